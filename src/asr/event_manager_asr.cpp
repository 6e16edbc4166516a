// SPDX-License-Identifier: Apache-2.0
// The recognition session: construction and registration, routing, the
// host's commands, and the start of the modules of a recognition.
#include "asr/event_manager_asr.h"

#include <cmath>

#include "core/common_keys.h"
#include "core/log.h"
#include "core/platform_paths.h"
#include "core/time_util.h"
#include "core/uuid_factory.h"
#include "decoder/decoder_message_keys.h"
#include "decoder/request_keys.h"
#include "net/shared_c_string.h"
#include "vxs/vxs_asr_keys.h"

namespace vxs {
namespace {

// The configuration key under which `kws_load` stores the resolved grammar text; `kws_unload`
// empties it again.
const char kGrammarRules[] = "grammar_rules";

// The first four characters of a key, for the log.
std::string masked(const std::string& key) {
    // Keys of four characters or fewer are hidden completely, so no part of a short key reaches
    // the log.
    return key.size() <= 4 ? std::string("***") : key.substr(0, 4) + "***";
}

void copyIfPresent(const ParamMap& from, const std::string& key, ParamMap& to,
                   const std::string& as) {
    // A key that is absent leaves `to` unchanged; an existing entry under `as` is overwritten when
    // the key is present.
    if (const paramBase* value = findParam(from, key.c_str())) to[as] = *value;
}

}  // namespace

EventManagerAsrPtr EventManagerAsr::newEventManager(const Memory::vxs_weak_ptr<Context>& context,
                                                    const EventManagerWeakPtr& callback,
                                                    const AsrSubModules& modules) {
    return adoptModule(new EventManagerAsr(context, callback, modules));
}

EventManagerAsr::EventManagerAsr(const Memory::vxs_weak_ptr<Context>& context,
                                 const EventManagerWeakPtr& callback, const AsrSubModules& modules)
    : EventManager(context),
      m_modules(modules),
      m_event_callback(callback),
      m_stream_counters(new AsrStreamCounters()) {
    // The token is allocated only when the callback is live. With a dead callback `m_token` stays
    // empty, and `config` then skips setting keys.
    if (callback.getPTR()) {
        m_token = Networking::vxs_AccessToken::alloc();
    } else {
        VXS_LOG_FATAL("%s", "Recorder callback is null!");
    }
}

EventManagerAsr::~EventManagerAsr() { VXS_LOG_DEBUG("%s", "in ~EventManagerAsr!"); }

void EventManagerAsr::send(MessagePtr& message) {
    if (!message) return;
    // Every handler below dereferences `params`, so a missing map is replaced with an empty one
    // before routing.
    if (!message->params) message->params = newParamMap();
    // Routing uses the first three characters of the name; a shorter name yields a shorter prefix
    // and matches none of them.
    const std::string prefix = message->name.substr(0, 3);
    if (prefix == "asr") {
        process_asr_event(message);
    } else if (prefix == "mic") {
        process_mic_event(message);
    } else if (prefix == "vad") {
        process_vad_event(message);
    } else if (prefix == "dec") {
        process_dec_event(message);
    } else if (prefix == "kws") {
        process_kws_event(message);
    } else if (message->name == VXS_COMMAND_SET_WRITABLE_LIBRARY_DATA_PATH) {
        const paramBase* path =
            findParam(*message->params, VXS_PARAM_KEY_WRITABLE_LIBRARY_DATA_PATH.c_str());
        if (path && path->holds<std::string>())
            PlatformPaths::setWriteableLibraryDataPath(*path->get<std::string>());
    }
}

void EventManagerAsr::process_asr_event(MessagePtr& message) {
    const std::string& name = message->name;
    // Any other name with the asr prefix is ignored.
    if (name == ASR_CMD_PUSH_AUDIO) {
        push_audio(message);
    } else if (name == ASR_CMD_CONFIG) {
        config(message);
    } else if (name == ASR_CMD_START) {
        start(message);
    } else if (name == ASR_CMD_STOP) {
        stop(message);
    } else if (name == ASR_CMD_CANCEL) {
        cancel(message);
    } else if (name == ASR_CMD_KWS_LOAD) {
        kws_load(message);
    } else if (name == ASR_CMD_KWS_UNLOAD) {
        kws_unload(message);
    }
}

void EventManagerAsr::postTo(const EventManagerWeakPtr& target, const std::string& name,
                             const ParamMapPtr& params) {
    // Posted with no delay; a null map is replaced with an empty one so the receiver always gets
    // params.
    post(target, Message::make(name, params ? params : newParamMap()), 0);
}

void EventManagerAsr::config(MessagePtr& message) {
    const AsrConfiguration::Effects effects = m_config.apply(*message->params);
    // Each effect is applied only when its key was present in this config message.
    if (effects.logLevelGiven) set_log_level(effects.logLevel);
    if (effects.keysGiven && m_token)
        m_token->setKeys(Networking::make_shared_c_string(effects.apiKey),
                         Networking::make_shared_c_string(effects.secretKey));
    // A long-press setting is forwarded to the VAD only if the VAD already exists; otherwise it
    // reaches the VAD later through the configuration it is started with.
    if (effects.longPressGiven && m_vad) postTo(m_vad_weak, VAD_CMD_CONFIG, message->params);
}

void EventManagerAsr::start(MessagePtr& message) {
    if (m_vr_is_running) {
        // The running recognition goes on; the host can tell this error from
        // its end by the code.
        reportError(EVRClientErrorDomainCommon, 1, "ASR: engine is busy.", false);
        return;
    }
    // Per-recognition state is reset before the settings are resolved, so nothing from the last
    // recognition leaks into this one.
    is_callback_asr_result = false;
    m_decoder_sn = UUIDFactory::generateUUID();
    _is_cur_sentence_first_response = true;
    VXS_LOG_DEBUG("start sn=%s", m_decoder_sn.c_str());
    m_encoder_frame_size = 0;
    m_audio_package_size = 0;
    m_vr_is_running = true;
    m_has_stopped = false;
    m_has_cancelled = false;
    m_need_cancelled_callback = false;
    m_has_recoged_finally = false;
    m_engine_is_running = true;
    m_has_sent_voice_start = false;
    m_audio_sentences.clear();
    m_sentence_end_sent = false;
    m_audio_message.clear();
    m_fallback_error = 0;
    m_fallback_error_desc.clear();

    AsrError error;
    AsrStartSettings settings;
    // `m_vr_mode` is passed so that an empty property list keeps the last mode.
    if (!resolveStartSettings(m_config, *message->params, m_vr_mode, &settings, &error)) {
        reportError(error.domain, error.code, error.description, true);
        return;
    }
    // Stored before `start_mic` and `start_vad`, because both read the rate and mode from these
    // fields.
    m_settings = settings;
    m_vr_mode = settings.mode;

    start_mic();
    start_vad();
    // Must be set before `start_engine_helper`, because the create calls pass `m_start_message` to
    // `start_dec` and `start_kws`. A null message there makes both do nothing.
    m_start_message = message;
    start_engine_helper();
    // The saved-audio file is opened after the modules are started; a failure is only logged by
    // the saver and does not stop the recognition.
    if (m_config.saveAudioEnabled()) m_saver.create_audio_file(m_config.saveAudioPath());
}

void EventManagerAsr::start_mic() {
    // The mic is made once and reused for later recognitions; the weak pointer is the one messages
    // are posted to.
    if (!m_mic) {
        m_mic = m_modules.makeMic(m_context, getSelfPtr());
        m_mic_weak = m_mic;
    }
    // The resolved rate is written into the configuration itself, and the whole configuration is
    // then posted to the mic.
    m_config.set(MIC_PARAM_KEY_SAMPLE_RATE, paramBase(int32_t{m_settings.sampleRate}));
    postTo(m_mic_weak, MIC_CMD_START, m_config.valuesPtr());
}

void EventManagerAsr::start_vad() {
    if (!m_vad) {
        m_vad = m_modules.makeVad(m_context, getSelfPtr(), m_stream_counters);
        m_vad_weak = m_vad;
    }
    const ParamMap& cfg = m_config.values();
    ParamMapPtr params = newParamMap();
    ParamMap& vad = *params;
    // Model VAD needs both the flag and a data file; without the file the flag has no effect.
    const bool modelVad = m_config.boolValue(ASR_PARAM_KEY_ENABLE_MODEL_VAD, false) &&
                          m_config.has(ASR_PARAM_KEY_MODEL_VAD_DAT_FILE);
    vad["0"] = paramBase(int32_t{modelVad ? 1 : 0});
    vad["2"] = paramBase(m_config.boolValue(ASR_PARAM_KEY_ENABLE_LOCAL_VAD, true));
    // For 16000 Hz this is ceil(1280.0) * 2 = 2560; for 8000 Hz it is ceil(640.0) * 2 = 1280.
    vad["3"] = paramBase(static_cast<int32_t>(std::ceil(m_settings.sampleRate * 0.08)) * 2);
    vad["4"] = paramBase(int32_t{m_vr_mode});
    vad["5"] = paramBase(m_config.boolValue(ASR_PARAM_KEY_ENABLE_DRC, false));
    vad["6"] = paramBase(m_config.boolValue(ASR_PARAM_KEY_START_TONE, false));
    vad["8"] = paramBase(int32_t{1});
    vad["9"] = paramBase(int32_t{m_settings.sampleRate});
    vad["13"] = paramBase(m_settings.longSpeech);
    if (modelVad) copyIfPresent(cfg, ASR_PARAM_KEY_MODEL_VAD_DAT_FILE, vad, "10");
    copyIfPresent(cfg, ASR_PARAM_KEY_MFE_DNN_DAT_FILE, vad, "11");
    copyIfPresent(cfg, ASR_PARAM_KEY_MFE_CMVN_DAT_FILE, vad, "12");
    float value = 0;
    // These two entries are added only when the float is configured; otherwise the keys are left
    // out of the VAD params.
    if (m_config.floatValue(ASR_PARAM_KEY_MAX_WAIT_DURATION, &value)) vad["7"] = paramBase(value);
    if (m_config.floatValue(ASR_PARAM_KEY_MAX_SPEECH_PAUSE, &value)) vad["14"] = paramBase(value);
    postTo(m_vad_weak, VAD_CMD_START, params);
}

void EventManagerAsr::start_engine_helper() {
    // The engine list describes only the current recognition, so it is rebuilt on each start.
    m_engine_list.clear();
    m_audio_message.clear();
    switch (m_settings.strategy) {
        case EVR_STRATEGY_ONLINE:
            create_dec_engine(true);
            break;
        case EVR_STRATEGY_OFFLINE:
            create_kws_engine(true);
            break;
        case EVR_STRATEGY_ONLINE_PRI:
            // In online-first mode both engines are listed but only the decoder starts now, and
            // the keyword engine is added unstarted. Offline-first does the reverse.
            create_dec_engine(true);
            create_kws_engine(false);
            break;
        case EVR_STRATEGY_OFFLINE_PRI:
            create_kws_engine(true);
            create_dec_engine(false);
            break;
        default:
            // Every other strategy, including BOTH, starts both engines at once.
            create_dec_engine(true);
            create_kws_engine(true);
            break;
    }
}

void EventManagerAsr::create_dec_engine(bool startNow) {
    // The chunk and the single decoder are each made once and kept. `m_dec_weak` points at
    // whichever one this recognition uses, so later decoder commands follow the current choice.
    if (m_settings.enableChunk) {
        if (!m_dec_chunk) m_dec_chunk = m_modules.makeChunkDecoder(m_context, getSelfPtr());
        m_dec_weak = m_dec_chunk;
    } else {
        if (!m_dec) m_dec = m_modules.makeSingleDecoder(m_context, getSelfPtr());
        m_dec_weak = m_dec;
    }
    m_engine_list.push_back(m_dec_weak);
    if (startNow) start_dec(m_start_message);
}

void EventManagerAsr::create_kws_engine(bool startNow) {
    if (!m_kws) {
        m_kws = m_modules.makeKws(m_context, getSelfPtr());
        m_kws_weak = m_kws;
    }
    m_engine_list.push_back(m_kws_weak);
    if (startNow) start_kws(m_start_message);
}

ParamMapPtr EventManagerAsr::decoderStartParams(const MessagePtr& startMessage) const {
    const ParamMap& start = *startMessage->params;
    const ParamMap& cfg = m_config.values();
    ParamMapPtr params = newParamMap();
    ParamMap& dec = *params;
    dec[ASR_ONLINE_PARAM_KEY_SN_STRING] = paramBase(m_decoder_sn);
    dec[ASR_ONLINE_PARAM_KEY_NET_INT] = paramBase(int32_t{m_settings.networkType});
    dec[ASR_ONLINE_PARAM_KEY_PDT_STRING] = paramBase(m_settings.productId);
    // The protocol number is sent as a decimal string, for example 305 becomes "305".
    dec[ASR_ONLINE_PARAM_KEY_PTC_STRING] = paramBase(std::to_string(m_settings.protocol));
    // Missing platform or app name is only logged; the decoder is started without them.
    if (findParam(start, ASR_PARAM_KEY_PLATFORM.c_str())) {
        copyIfPresent(start, ASR_PARAM_KEY_PLATFORM, dec, ASR_ONLINE_PARAM_KEY_PLATFORM_STRING);
    } else {
        VXS_LOG_ERROR("%s", "[ASR:]set decoder params missing platform.");
    }
    if (findParam(start, ASR_PARAM_KEY_APP.c_str())) {
        copyIfPresent(start, ASR_PARAM_KEY_APP, dec, ASR_ONLINE_PARAM_KEY_APP_STRING);
    } else {
        VXS_LOG_ERROR("%s", "[ASR:]set decoder params missing app name.");
    }
    // The shared access token is boxed, so the decoder receives the token object that `config`
    // sets the keys on.
    dec[ASR_ONLINE_PARAM_KEY_TOK] = paramBase::box(m_token);
    std::vector<TVXVoiceRecognitionProperty> properties;
    // The raw list is sent unvalidated; `resolveStartSettings` has already rejected invalid lists
    // before this runs.
    for (int property : m_config.intListValue(ASR_PARAM_KEY_PROPERTY_LIST))
        properties.push_back(static_cast<TVXVoiceRecognitionProperty>(property));
    dec[ASR_ONLINE_PARAM_KEY_PROP_LIST] = paramBase::box(properties);
    dec[ASR_ONLINE_PARAM_KEY_CITY_ID_INT] =
        paramBase(int32_t{m_config.intValue(ASR_PARAM_KEY_CITY_ID, 1)});
    dec[ASR_ONLINE_PARAM_KEY_ENABLE_CONTACTS_BOOL] =
        paramBase(m_config.boolValue(ASR_PARAM_KEY_ENABLE_CONTACTS, false));
    dec[ASR_ONLINE_PARAM_KEY_ENABLE_SERVER_VAD_BOOL] =
        paramBase(m_config.boolValue(ASR_PARAM_KEY_ENABLE_SERVER_VAD, true));
    dec[ASR_ONLINE_PARAM_KEY_DISABLE_PUNC_BOOL] =
        paramBase(m_config.boolValue(ASR_PARAM_KEY_DISABLE_PUNCTUATION, false));
    dec[ASR_ONLINE_PARAM_KEY_PUNC_EXT_MODE_INT] =
        paramBase(int32_t{m_config.intValue(ASR_PARAM_KEY_PUNCTUATION_EXT_MODE, 0)});
    dec[ASR_ONLINE_PARAM_KEY_ENABLE_EARLY_RETURNS_BOOL] =
        paramBase(m_config.boolValue(ASR_PARAM_KEY_ENABLE_EARLY_RETURN, true));
    dec[ASR_ONLINE_PARAM_KEY_AUE_INT] = paramBase(int32_t{m_settings.compression});
    dec[ASR_ONLINE_PARAM_KEY_USER_PARAMS] = paramBase::box(m_config.extensions());
    dec[ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT] = paramBase(int32_t{m_settings.sampleRate});
    dec[ASR_ONLINE_PARAM_KEY_PACKAGE_SIZE_MS_INT] = paramBase(int32_t{160});
    dec[ASR_ONLINE_PARAM_KEY_SERVER_URL] = paramBase(m_settings.serverUrl);
    copyIfPresent(cfg, ASR_PARAM_KEY_BROWSER_USER_AGENT, dec,
                  ASR_ONLINE_PARAM_KEY_BROWER_UA_STRING);
    copyIfPresent(cfg, ASR_PARAM_KEY_BUA, dec, ASR_ONLINE_PARAM_KEY_BUA_STRING);
    copyIfPresent(start, ASR_PARAM_KEY_COK, dec, ASR_ONLINE_PARAM_KEY_COOKIE_STRING);
    copyIfPresent(start, ASR_PARAM_KEY_PU, dec, ASR_ONLINE_PARAM_KEY_PU_STRING);
    copyIfPresent(start, ASR_PARAM_KEY_FRM, dec, ASR_ONLINE_PARAM_KEY_FROM_STRING);
    copyIfPresent(start, ASR_PARAM_KEY_RSV, dec, ASR_ONLINE_PARAM_KEY_RESERVED);
    // The host's version is joined to the core version with ':'; a version that is not a string is
    // dropped.
    if (const paramBase* version = findParam(start, ASR_PARAM_KEY_SDK_VERSION.c_str())) {
        if (version->holds<std::string>())
            dec[ASR_ONLINE_PARAM_KEY_VER_STRING] =
                paramBase(*version->get<std::string>() + ":" + ASR_CORE_VERSION);
    }
    const std::string chunkKey = m_config.stringValue(ASR_PARAM_KEY_CHUNK_KEY);
    // Presence, not content, decides: a configured empty key is still sent as an empty chunk key.
    if (m_config.has(ASR_PARAM_KEY_CHUNK_KEY)) {
        dec[ASR_ONLINE_PARAM_KEY_CHUNK_KEY] = paramBase(chunkKey);
        // The same no-'.' test as in `resolveStartSettings` also sends the key as an API key,
        // matching its open-platform choice.
        if (!chunkKey.empty() && chunkKey.find('.') == std::string::npos) {
            dec[ASR_ONLINE_PARAM_KEY_API_KEY] = paramBase(chunkKey);
            VXS_LOG_DEBUG("api_key:%s", masked(chunkKey).c_str());
        } else {
            VXS_LOG_DEBUG("chunk_key:%s", masked(chunkKey).c_str());
        }
    }
    copyIfPresent(cfg, ASR_PARAM_KEY_CHUNK_PARAM, dec, ASR_ONLINE_PARAM_KEY_CHUNK_PARAM);
    copyIfPresent(cfg, ASR_PARAM_KEY_APP_ID, dec, ASR_ONLINE_PARAM_KEY_APP_ID);
    copyIfPresent(cfg, ASR_PARAM_KEY_VP_PARAMS, dec, ASR_ONLINE_PARAM_KEY_VP_PARAMS);
    copyIfPresent(cfg, ASR_PARAM_KEY_CUID, dec, ASR_ONLINE_PARAM_KEY_UID_STRING);
    copyIfPresent(start, ASR_PARAM_KEY_REALTIME_DATA, dec, ASR_ONLINE_PARAM_KEY_REALTIME_DATA);
    copyIfPresent(cfg, ASR_PARAM_KEY_ENABLE_FEEDBACK, dec, ASR_ONLINE_PARAM_KEY_ENABLE_FEEDBACK);
    dec[ASR_ONLINE_PARAM_KEY_ENABLE_LONG_SPEECH] = paramBase(m_settings.longSpeech);
    return params;
}

void EventManagerAsr::start_dec(const MessagePtr& startMessage) {
    if (!startMessage) return;
    // The decoder params are rebuilt from the stored settings at each start, including the
    // deferred start of a fallback decoder.
    postTo(m_dec_weak, DEC_CMD_START, decoderStartParams(startMessage));
}

void EventManagerAsr::start_kws(const MessagePtr& startMessage) {
    if (!startMessage) return;
    // The keyword engine gets the host's start params unchanged, unlike the decoder.
    postTo(m_kws_weak, KWS_CMD_START, startMessage->params);
}

void EventManagerAsr::stop(MessagePtr& message) {
    // Stop acts once per running recognition. The mic stops capturing and the decoder gets the
    // host's params; the VAD is not sent anything here.
    if (!m_vr_is_running || m_has_stopped) return;
    m_has_stopped = true;
    postTo(m_mic_weak, MIC_CMD_STOP, newParamMap());
    postTo(m_dec_weak, DEC_CMD_STOP, message->params);
}

void EventManagerAsr::cancel(MessagePtr& message) {
    if (!m_vr_is_running || m_has_cancelled) return;
    // The flag marks a host-requested cancel. `cancel_internal` reads it to tell the decoder, to
    // copy realtime data and to decide the cancel status.
    m_need_cancelled_callback = true;
    cancel_internal(message);
}

void EventManagerAsr::cancel_internal(const MessagePtr& message) {
    VXS_LOG_DEBUG("1cancel_internal m_vr_is_running=%d", m_vr_is_running ? 1 : 0);
    // The guard is repeated here because `cancel_internal` can be entered without going through
    // `cancel`.
    if (!m_vr_is_running || m_has_cancelled) return;
    m_vr_is_running = false;
    VXS_LOG_DEBUG("2cancel_internal m_vr_is_running=%d", m_vr_is_running ? 1 : 0);
    m_has_cancelled = true;
    postTo(m_mic_weak, MIC_CMD_CANCEL, newParamMap());
    postTo(m_vad_weak, VAD_CMD_CANCEL, newParamMap());
    ParamMapPtr params = newParamMap();
    (*params)[DecoderMessageKeys::kUserCancel] = paramBase(m_need_cancelled_callback);
    if (m_need_cancelled_callback && message && message->params)
        copyIfPresent(*message->params, ASR_PARAM_KEY_REALTIME_DATA, *params,
                      ASR_PARAM_KEY_REALTIME_DATA);
    postTo(m_dec_weak, DEC_CMD_CANCEL, params);
    // The recognition's saved audio and push times end with it.
    m_saver.close();
    m_timeline.clear();
    // The cancel status is reported here only when stop had already been handled; otherwise the
    // flag stays set.
    if (m_has_stopped && m_need_cancelled_callback) {
        m_need_cancelled_callback = false;
        reportStatus(EVoiceRecognitionClientWorkStatusCancel);
    }
}

void EventManagerAsr::kws_load(MessagePtr& message) {
    // Loading can happen before any start, so the keyword module is made here if needed and then
    // reused by `create_kws_engine`.
    if (!m_kws) {
        m_kws = m_modules.makeKws(m_context, getSelfPtr());
        m_kws_weak = m_kws;
    }
    GrammarSources sources;
    sources.grammarFile = m_config.stringValue(ASR_PARAM_KEY_OFFLINE_ENGINE_GRAMMER_FILE_PATH);
    sources.wakeupWordsFile =
        m_config.stringValue(ASR_PARAM_KEY_OFFLINE_ENGINE_WAKEUP_WORDS_FILE_PATH);
    sources.slots = m_config.stringValue(ASR_PARAM_KEY_OFFLINE_ENGINE_GRAMMER_SLOT);
    m_finisher.resolve_grammar_file(sources);
    // The resolved grammar text goes into the configuration, so the whole configuration posted
    // below carries it.
    m_config.set(kGrammarRules, paramBase(m_finisher.grammarText()));
    (void)message;
    postTo(m_kws_weak, KWS_CMD_LOAD_ENGINE, m_config.valuesPtr());
}

void EventManagerAsr::kws_unload(MessagePtr& message) {
    // Both the resolved grammar and its copy in the configuration are cleared, so a later load
    // starts from the configured files again.
    m_finisher.clear();
    m_config.set(kGrammarRules, paramBase(std::string()));
    postTo(m_kws_weak, KWS_CMD_UNLOAD_ENGINE, message->params);
}

uint64_t EventManagerAsr::nowMicros() const {
    ContextPtr context = m_context.getPTR();
    // The context's clock is used while the context is alive; after it is gone, the process
    // monotonic clock is used instead.
    return context ? context->env()->monotonicMicros() : get_monotonic_time();
}

bool EventManagerAsr::isEngine(const EventManagerWeakPtr& engine,
                               const EventManagerWeakPtr& other) const {
    EventManagerPtr a = engine.getPTR();
    EventManagerPtr b = other.getPTR();
    // Requiring `a` to be live keeps two expired pointers from counting as the same engine.
    return a && a.getPTR() == b.getPTR();
}

void EventManagerAsr::removeEngine(const EventManagerWeakPtr& engine) {
    // Only the first matching entry is erased.
    for (auto it = m_engine_list.begin(); it != m_engine_list.end(); ++it) {
        if (isEngine(*it, engine)) {
            m_engine_list.erase(it);
            return;
        }
    }
}

}  // namespace vxs
