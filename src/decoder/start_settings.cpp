// SPDX-License-Identifier: Apache-2.0
#include "decoder/start_settings.h"

#include "decoder/request_keys.h"

namespace vxs {

// Each key is read only when present, so an absent key leaves the default set in StartSettings;
// apart from the encoding and sample-rate checks below, values are taken as given.
StartSettings readStartSettings(const ParamMap& params) {
    StartSettings settings;
    if (const paramBase* network = findParam(params, ASR_ONLINE_PARAM_KEY_NET_INT)) {
        // networkGiven is kept apart from network because the default network is also
        // EVR_NETWORK_TYPE_NO, and networkUnavailable must fail only an explicit 0.
        settings.networkGiven = true;
        settings.network = static_cast<TVXVoiceRecognitionNetworkType>(network->valueInt());
    }
    if (const paramBase* encoding = findParam(params, ASR_ONLINE_PARAM_KEY_AUE_INT)) {
        const int value = encoding->valueInt();
        // An encoding outside PCM..AMR is dropped and the BV32 default stays, so no unchecked
        // integer is cast into the enum.
        if (value >= EVR_AUDIO_COMPRESSION_PCM && value <= EVR_AUDIO_COMPRESSION_AMR)
            settings.encoding = static_cast<TVXVoiceRecognitionAudioCompressionType>(value);
    }
    if (const paramBase* rate = findParam(params, ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT))
        settings.sampleRateHz = rate->valueInt() == 16000 ? 16000 : 8000;
    if (const paramBase* package = findParam(params, ASR_ONLINE_PARAM_KEY_PACKAGE_SIZE_MS_INT))
        settings.packageMs = package->valueInt();
    if (const paramBase* feedback = findParam(params, ASR_ONLINE_PARAM_KEY_ENABLE_FEEDBACK))
        settings.feedback = feedback->valueBool();
    if (const paramBase* longSpeech = findParam(params, ASR_ONLINE_PARAM_KEY_ENABLE_LONG_SPEECH))
        settings.longSpeech = longSpeech->valueBool();
    if (const paramBase* url = findParam(params, ASR_ONLINE_PARAM_KEY_SERVER_URL))
        settings.serverUrl = url->valueString();
    if (const paramBase* sn = findParam(params, ASR_ONLINE_PARAM_KEY_SN_STRING))
        settings.serialNumber = sn->valueString();
    if (const paramBase* protocol = findParam(params, ASR_ONLINE_PARAM_KEY_PTC_STRING))
        settings.protocol = protocol->valueString();
    if (const paramBase* agent = findParam(params, ASR_ONLINE_PARAM_KEY_BROWER_UA_STRING)) {
        // hasUserAgent marks presence on its own, since a given user agent may be an empty string.
        settings.hasUserAgent = true;
        settings.userAgent = agent->valueString();
    }
    return settings;
}

int StartSettings::packageBytes(int frameBytes) const {
    // A negative length is clamped to 0 before the arithmetic, so it ends up as one frame below.
    const int64_t milliseconds = packageMs < 0 ? 0 : packageMs;
    // The product is computed in 64 bits. For example, 16000 Hz and 160 ms give 16000 * 160 * 2 /
    // 1000 = 5120 bytes.
    int64_t bytes = static_cast<int64_t>(sampleRateHz) * milliseconds * 2 / 1000;
    // A frameBytes of 0 or less skips rounding. Otherwise, 5120 bytes with 640-byte frames stays
    // 5120, with 3000-byte frames becomes (1 + 1) * 3000 = 6000, and 0 bytes becomes one frame.
    if (frameBytes > 0 && (bytes == 0 || bytes % frameBytes != 0))
        bytes = (bytes / frameBytes + 1) * frameBytes;
    return static_cast<int>(bytes);
}

}  // namespace vxs
