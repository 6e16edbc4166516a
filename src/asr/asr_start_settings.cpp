// SPDX-License-Identifier: Apache-2.0
#include "asr/asr_start_settings.h"

#include "core/log.h"
#include "decoder/request_keys.h"

namespace vxs {

// A configured rate other than 0 is returned as is, whatever the network. Without one, NO and 2G
// networks give 8000 and every other network type gives 16000. For example, (0, 2G) gives 8000,
// (0, WIFI) gives 16000 and (8000, WIFI) gives 8000.
int resolve_sample_rate(int configuredRate, int networkType) {
    if (configuredRate != 0) return configuredRate;
    return networkType == EVR_NETWORK_TYPE_NO || networkType == EVR_NETWORK_TYPE_2G ? 8000 : 16000;
}

bool resolve_property_list(const std::vector<int>& properties, int cityId,
                           TVXVoiceRecognitionMode* mode) {
    // Set when any entry is the map property; the city id is checked only after the whole list has
    // been read.
    bool hasMap = false;
    for (int property : properties) {
        VXS_LOG_TRACE("PROPERTY:%d", property);
        switch (property) {
            case EVoiceRecognitionPropertyShake:
                // Shake, input and song must be the only entry. A list such as {shake, map} fails
                // here, before `mode` is written for the shake entry.
                if (properties.size() != 1) return false;
                *mode = EVR_MODE_SHAKE;
                break;
            case EVoiceRecognitionPropertyInput:
                if (properties.size() != 1) return false;
                *mode = EVR_MODE_MULTI_SENTENCE;
                break;
            case EVoiceRecognitionPropertySong:
                if (properties.size() != 1) return false;
                *mode = EVR_MODE_MUSIC;
                break;
            default:
                *mode = EVR_MODE_SINGLE_SENTENCE;
                if (property == EVoiceRecognitionPropertyMap) hasMap = true;
                break;
        }
    }
    // With map present, the city id must lie in 1..10000. For example, {map} with city 0 fails,
    // and {map} with city 1 passes.
    return !hasMap || (cityId >= 1 && cityId <= 10000);
}

const char* defaultProductId(int language, TVXVoiceRecognitionMode mode) {
    // Only multi-sentence mode picks the input product; every other mode, including shake and
    // music, gets the search product.
    const bool input = mode == EVR_MODE_MULTI_SENTENCE;
    switch (language) {
        case EVoiceRecognitionLanguageCantonese:
            return input ? ASR_INPUT_PRODUCT_ID_YUE_HANS_CN : ASR_SEARCH_PRODUCT_ID_YUE_HANS_CN;
        case EVoiceRecognitionLanguageEnglish:
            return input ? ASR_INPUT_PRODUCT_ID_EN_GB : ASR_SEARCH_PRODUCT_ID_EN_GB;
        case EVoiceRecognitionLanguageSichuanDialect:
            return input ? ASR_INPUT_PRODUCT_SICHUAN_CN : ASR_SEARCH_PRODUCT_SICHUAN_CN;
        default:
            // Languages other than Cantonese, English and Sichuan dialect, including the default
            // 0, fall back to the plain products.
            return input ? ASR_INPUT_PRODUCT_ID : ASR_SEARCH_PRODUCT_ID;
    }
}

int resolve_protocol(int configuredProtocol, TVXVoiceRecognitionMode mode, bool enableNlu) {
    // A configured protocol other than 0 overrides the choice by mode.
    if (configuredProtocol != 0) return configuredProtocol;
    switch (mode) {
        case EVR_MODE_MULTI_SENTENCE:
            return EPROTOCOL_POST_PROTOCOL;
        case EVR_MODE_MUSIC:
            return EPROTOCOL_SEARCH_MUSIC_PROTOCOL;
        case EVR_MODE_SHAKE:
            return EPROTOCOL_KELP_NLU_PROTOCOL;
        default:
            // Single-sentence mode and any unlisted mode depend on the NLU flag. For example,
            // enableNlu true gives the NLU protocol, and false gives the n-best search protocol.
            return enableNlu ? EPROTOCOL_KELP_NLU_PROTOCOL : EPROTOCOL_SEARCH_NBEST;
    }
}

namespace {

// The server is chosen by mode only when no server URL was configured and the recognition is not
// on the open platform.
const char* serverOfMode(TVXVoiceRecognitionMode mode) {
    switch (mode) {
        case EVR_MODE_MULTI_SENTENCE:
            return ASR_INPUT_SERVER;
        case EVR_MODE_MUSIC:
            return ASR_MUSIC_SERVER;
        case EVR_MODE_SHAKE:
            return ASR_SHAKE_SERVER;
        default:
            return ASR_SEARCH_SERVER;
    }
}

int networkTypeOf(const ParamMap& start) {
    const paramBase* value = findParam(start, ASR_PARAM_KEY_NETWORK_STATUS.c_str());
    double number = 0;
    // The network status is taken only when it is numeric and inside the range NO..WIFI. A
    // missing, non-numeric or out-of-range value falls through to the default.
    if (value && value->numberValue(&number) && number >= EVR_NETWORK_TYPE_NO &&
        number <= EVR_NETWORK_TYPE_WIFI)
        return static_cast<int>(number);
    return EVR_NETWORK_TYPE_WIFI;  // what the facade adds to every message
}

}  // namespace

bool resolveStartSettings(const AsrConfiguration& config, const ParamMap& start,
                          TVXVoiceRecognitionMode previousMode, AsrStartSettings* out,
                          AsrError* error) {
    // Built in a local and copied to `*out` only on success, so `*out` is left untouched on every
    // failure path.
    AsrStartSettings settings;
    settings.networkType = networkTypeOf(start);
    settings.strategy = config.intValue(ASR_PARAM_KEY_STRATEGY, EVR_STRATEGY_ONLINE);
    settings.kwsType =
        config.intValue(ASR_PARAM_KEY_OFFLINE_ENGINE_TYPE, EVR_OFFLINE_ENGINE_GRAMMER);
    settings.enableChunk = config.boolValue(ASR_PARAM_KEY_CHUNK_ENABLE, false);
    settings.longSpeech = config.boolValue(ASR_PARAM_KEY_ENABLE_LONG_SPEECH, false);

    const int configuredRate = config.intValue(ASR_PARAM_KEY_SAMPLE_RATE, 0);
    // The strategy is downgraded before the sample rate is chosen. BOTH with a non-grammar offline
    // engine therefore runs as online-first, and it takes the 16000 branch below.
    if (settings.strategy == EVR_STRATEGY_BOTH && settings.kwsType != EVR_OFFLINE_ENGINE_GRAMMER)
        settings.strategy = EVR_STRATEGY_ONLINE_PRI;
    if (settings.strategy == EVR_STRATEGY_ONLINE) {
        settings.sampleRate = resolve_sample_rate(configuredRate, settings.networkType);
    } else {
        // The offline engines run at 16 kHz; a rate the host set explicitly
        // still wins, as its audio is at that rate.
        settings.sampleRate = configuredRate != 0 ? configuredRate : 16000;
    }

    settings.mode = previousMode;
    // The city id defaults to 1, so a map property passes unless a city id outside 1..10000 was
    // configured. `settings.mode` is seeded with `previousMode`, so an empty list carries the last
    // recognition's mode forward.
    if (!resolve_property_list(config.intListValue(ASR_PARAM_KEY_PROPERTY_LIST),
                               config.intValue(ASR_PARAM_KEY_CITY_ID, 1), &settings.mode)) {
        *error = AsrError{40, 2, "ASR: property list invalid"};
        return false;
    }

    settings.productId = config.stringValue(ASR_PARAM_KEY_PRODUCT_ID);
    // An empty product id marks the recognition as open-platform. The same flag later selects the
    // open-platform server.
    if (settings.productId.empty()) {
        settings.openPlatform = true;
        if (settings.strategy == EVR_STRATEGY_OFFLINE) {
            *error = AsrError{40, 4,
                              "ASR: offline recognition needs a product id; the audio is not "
                              "sent online instead"};
            return false;
        }
        // The language and the mode just resolved pick the fallback product.
        settings.productId =
            defaultProductId(config.intValue(ASR_PARAM_KEY_LANGUAGE, 0), settings.mode);
    }

    settings.serverUrl = config.stringValue(ASR_PARAM_KEY_SERVER_URL);
    if (settings.serverUrl.empty()) {
        const std::string chunkKey = config.stringValue(ASR_PARAM_KEY_CHUNK_KEY);
        // A non-empty client key with no '.' also marks open-platform. This is checked only when
        // no server URL was configured, and it applies even when a product id was set.
        if (!chunkKey.empty() && chunkKey.find('.') == std::string::npos)
            settings.openPlatform = true;
        settings.serverUrl =
            settings.openPlatform ? ASR_OPENAPI_SERVER : serverOfMode(settings.mode);
    }

    settings.protocol = resolve_protocol(config.intValue(ASR_PARAM_KEY_PROTOCOL, 0), settings.mode,
                                         config.boolValue(ASR_PARAM_KEY_ENABLE_NLU, false));

    settings.compression =
        config.intValue(ASR_PARAM_KEY_COMPRESSION_TYPE, EVR_AUDIO_COMPRESSION_BV32);
    // AMR is replaced by BV32 only when the network is Wi-Fi; on every other network the
    // configured AMR is kept.
    if (settings.compression == EVR_AUDIO_COMPRESSION_AMR &&
        settings.networkType == EVR_NETWORK_TYPE_WIFI)
        settings.compression = EVR_AUDIO_COMPRESSION_BV32;

    *out = settings;
    return true;
}

}  // namespace vxs
