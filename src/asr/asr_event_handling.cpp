// SPDX-License-Identifier: Apache-2.0
// The recognition session: the reports of its modules, and the statuses it
// sends the host.
#include <cinttypes>
#include <cstdio>

#include "asr/event_manager_asr.h"
#include "core/common_keys.h"
#include "core/error_code.h"
#include "core/log.h"
#include "core/uuid_factory.h"
#include "decoder/asr_result.h"
#include "decoder/decoder_message_keys.h"
#include "vxs/vxs_sdk_constants.h"

namespace vxs {
namespace {

// Server errors that end only the current sentence of a long speech.
bool endsOnlyTheSentence(int encodedError) {
    // Used only by vr_handler, and only while a long-speech recognition is running. A matching
    // server error is reported to the host as a ChunkEnd status that asks for a loop, not as an
    // error. Any other encoded value, such as a network error, still reaches the host as an error.
    return encodedError == EVRClientErrorCodeServerSpeechQualityProblem ||
           encodedError == EVRClientErrorCodeServerNoFindResult ||
           encodedError == EVRClientErrorCodeServerRecognError;
}

// Accepts any numeric box through numberValue and truncates it toward zero, so a stored 2.9 reads
// as 2. A missing key or a box that is not numeric gives the fallback.
int intParam(const ParamMap& params, const char* key, int fallback) {
    const paramBase* value = findParam(params, key);
    double number = 0;
    return value && value->numberValue(&number) ? static_cast<int>(number) : fallback;
}

// Only a box that holds a std::string yields text. A missing key or a box of another kind gives an
// empty string, not an error.
std::string stringParam(const ParamMap& params, const char* key) {
    const paramBase* value = findParam(params, key);
    return value && value->holds<std::string>() ? *value->get<std::string>() : std::string();
}

// Copies the bytes into a new array so the host event does not share the decoder result's buffer.
// For a length of 0 it still allocates one byte, so the box holds a live pointer. It copies
// nothing if the allocation returned null.
paramBase bytesBox(const uint8_t* data, uint32_t length) {
    Memory::vxs_shared_ptr<char> copy = Memory::vxs_make_array<char>(length > 0 ? length : 1);
    if (length > 0 && copy) std::copy(data, data + length, copy.getPTR());
    return paramBase::box(copy);
}

}  // namespace

// Builds the host callback event. Every status carries its number and the decoder serial number.
// The payload then depends on the status: attached bytes, a meter level, error fields, or a result
// value.
MessagePtr EventManagerAsr::callbackMessage(int workStatus, const paramBase& workStatusInfo,
                                            uint32_t audioDataLen, int encodedError,
                                            const std::string& errorDescription) const {
    MessagePtr event = Message::make(asr_callback_name);
    ParamMap& params = *event->params;
    params[CALLBACK_ASR_STATUS] = paramBase(int32_t{workStatus});
    params[CALLBACK_ERROR_SERIAL_NUM] = paramBase(m_decoder_sn);
    switch (workStatus) {
        case EVoiceRecognitionClientWorkStatusNewRecordData:
        case EVoiceRecognitionClientWorkStatusChunkThirdData:
        case EVoiceRecognitionClientWorkStatusChunkVPRes:
        case EVoiceRecognitionClientWorkStatusChunkNlu:
            // The bytes are attached only when workStatusInfo holds a shared char array. If it
            // holds a null array, the length is forced to 0, so the host never gets a length
            // without data.
            if (const auto* bytes = workStatusInfo.get<Memory::vxs_shared_ptr<char>>()) {
                event->data = *bytes;
                event->length = *bytes ? audioDataLen : 0;
            }
            break;
        case EVoiceRecognitionClientWorkStatusMeterLevel:
            // The level arrives already scaled to an int by process_mic_event.
            params[CALLBACK_ASR_LEVEL] = paramBase(int32_t{workStatusInfo.valueInt()});
            break;
        case EVoiceRecognitionClientWorkStatusError: {
            int16_t domain = 0;
            int16_t code = 0;
            // Splits the single encoded number back into the domain and code fields that the host
            // reads separately.
            decode_error(encodedError, domain, code);
            params[CALLBACK_ERROR_DOMAIN] = paramBase(domain);
            params[CALLBACK_ERROR_CODE] = paramBase(code);
            params[CALLBACK_ERROR_DESC] = paramBase(errorDescription);
            break;
        }
        default:
            // Every other status always gets a result entry: either the info as given, or an empty
            // string when the info holds no value.
            params[CALLBACK_ASR_RESULT] =
                workStatusInfo.hasValue() ? workStatusInfo : paramBase(std::string());
            break;
    }
    return event;
}

// Reads the callback pointer afresh on each delivery. When no callback is set, the event is
// dropped without a trace. The copy exists because send takes a non-const reference.
void EventManagerAsr::deliver(const MessagePtr& event) {
    EventManagerPtr callback = m_event_callback.getPTR();
    if (!callback) return;
    MessagePtr handed = event;
    callback->send(handed);
}

// Every status bound for the host passes through here. The order is: the cancel filter, then the
// checks that need a callback, then delivery, then the stop, finish or loop commands. The commands
// still run when no callback is set.
void EventManagerAsr::vr_handler(int workStatus, const paramBase& workStatusInfo,
                                 uint32_t audioDataLen, int encodedError,
                                 const std::string& errorDescription, bool needFinish,
                                 bool needStop, bool needLoop) {
    VXS_LOG_DEBUG(
        "vr_handler work_status=%d, encoded_err=%d, err_desc=%s, need_finish=%d, need_stop=%d, "
        "need_loop=%d",
        workStatus, encodedError, errorDescription.c_str(), needFinish ? 1 : 0, needStop ? 1 : 0,
        needLoop ? 1 : 0);
    VXS_LOG_DEBUG("vr_handler m_has_cancelled=%d, m_need_cancelled_callback=%d",
                  m_has_cancelled ? 1 : 0, m_need_cancelled_callback ? 1 : 0);
    // Example: after a cancel, a Cancel status always passes. The first Error passes once and
    // clears m_need_cancelled_callback, and any later Error is dropped. Flushes, finishes and all
    // other statuses are dropped, together with their stop, finish or loop commands.
    if (m_has_cancelled) {
        // After the end only the Cancel status, or one error in its place.
        if (workStatus == EVoiceRecognitionClientWorkStatusError && m_need_cancelled_callback) {
            m_need_cancelled_callback = false;
        } else if (workStatus != EVoiceRecognitionClientWorkStatusCancel) {
            return;
        }
    }
    if (m_event_callback.getPTR()) {
        // Once finalResult has run, a later End is swallowed. Its stop request is skipped too,
        // because the return comes before the commands.
        if (workStatus == EVoiceRecognitionClientWorkStatusEnd && m_has_recoged_finally) return;
        // The loop is requested through reportStatus, which calls back into vr_handler. The flags
        // of this call are then ignored by the return that follows.
        if (workStatus == EVoiceRecognitionClientWorkStatusError && m_settings.longSpeech &&
            m_vr_is_running && endsOnlyTheSentence(encodedError)) {
            VXS_LOG_DEBUG("long speech: sentence ends on server error %d", encodedError);
            reportStatus(EVoiceRecognitionClientWorkStatusChunkEnd, m_decoder_sn, false, false,
                         true);
            return;
        }
        deliver(callbackMessage(workStatus, workStatusInfo, audioDataLen, encodedError,
                                errorDescription));
    }
    // Stop and finish are independent of each other; a loop replaces both.
    MessagePtr internal = Message::make("empty");
    // A loop takes precedence over stop and finish: when needLoop is set, neither of them runs.
    if (needLoop) {
        VXS_LOG_TRACE("%s", "long speech: loop");
        loop(internal);
        return;
    }
    // When both are set, stop runs before cancel_internal.
    if (needStop) stop(internal);
    if (needFinish) cancel_internal(internal);
}

// A plain status whose text becomes the result. It carries no audio length and no error.
void EventManagerAsr::reportStatus(int workStatus, const std::string& text, bool needFinish,
                                   bool needStop, bool needLoop) {
    vr_handler(workStatus, paramBase(text), 0, 0, std::string(), needFinish, needStop, needLoop);
}

// Encodes domain and code into one number for vr_handler. It never stops the recording or loops;
// finishing is optional.
void EventManagerAsr::reportError(int16_t domain, int16_t code, const std::string& description,
                                  bool needFinish) {
    vr_handler(EVoiceRecognitionClientWorkStatusError, paramBase(), 0, encode_error(domain, code),
               description, needFinish, false, false);
}

// Turns a module's finish report into a host error. Encoded values 0 to 2 produce nothing. Without
// a host callback it returns before vr_handler, so even a failing finish then triggers no
// cancel_internal.
void EventManagerAsr::finish_callback_handler(const MessagePtr& message) {
    if (!m_event_callback.getPTR()) return;
    const int encoded = intParam(*message->params, DecoderMessageKeys::kError, 0);
    if (encoded <= 2) return;  // 0 to 2: a normal finish
    const std::string description = stringParam(*message->params, DecoderMessageKeys::kDescription);
    VXS_LOG_DEBUG("Encounter error: %s", description.c_str());
    vr_handler(EVoiceRecognitionClientWorkStatusError, paramBase(), 0, encoded, description, true,
               false, false);
}

void EventManagerAsr::process_mic_event(MessagePtr& message) {
    const std::string& name = message->name;
    if (name == MIC_CALLBACK_DATA) {
        // Audio goes to the voice-activity detector before the host hears of it. The forward
        // shares this message's params map and data buffer; neither is copied.
        MessagePtr forward = Message::make(VAD_CMD_DATA, message->params);
        forward->data = message->data;
        forward->offset = message->offset;
        forward->length = message->length;
        post(m_vad_weak, forward, 0);
        vr_handler(EVoiceRecognitionClientWorkStatusNewRecordData, paramBase::box(message->data),
                   message->length, 0, std::string(), false, false, false);
    } else if (name == MIC_CALLBACK_LEVEL) {
        const paramBase* level = findParam(*message->params, "level.float");
        // The microphone level is a float scaled by 100 and truncated, e.g. 0.376 becomes 37. A
        // missing level reports 0.
        const int value = level ? static_cast<int>(100 * level->valueFloat()) : 0;
        vr_handler(EVoiceRecognitionClientWorkStatusMeterLevel, paramBase(int32_t{value}), 0, 0,
                   std::string(), false, false, false);
    } else if (name == MIC_CALLBACK_BEGIN) {
        // The text is cut at 255 characters if the identity and serial number are longer.
        char text[256];
        std::snprintf(text, sizeof text, "cuid=%s&sn=%s&nettype=%d",
                      UUIDFactory::getIdentity().c_str(), m_decoder_sn.c_str(),
                      m_settings.networkType);
        reportStatus(EVoiceRecognitionClientWorkStatusStartWorkIng, text);
    } else if (name == MIC_CALLBACK_END) {
        VXS_LOG_DEBUG("%s", "[ASR]: mic callback end.");
        reportStatus(EVoiceRecognitionClientWorkStatusRecorderEnd);
    } else if (name == MIC_CALLBACK_CANCEL) {
        // A mic Cancel is reported at most once per m_need_cancelled_callback being set; it shares
        // that flag with the error path of vr_handler.
        if (!m_need_cancelled_callback) return;
        VXS_LOG_TRACE("%s", "[ASR]: mic callback cancelled.");
        m_need_cancelled_callback = false;
        reportStatus(EVoiceRecognitionClientWorkStatusCancel);
    } else if (name == MIC_CALLBACK_FINISH) {
        finish_callback_handler(message);
    }
}

void EventManagerAsr::process_vad_event(MessagePtr& message) {
    const std::string& name = message->name;
    if (name == VAD_CALLBACK_DATA) {
        process_audio_data(message);
    } else if (name == VAD_CALLBACK_BEGIN) {
        // In long speech only the first voice start is reported, so the host sees one Start for
        // many sentences.
        if (m_settings.longSpeech && m_has_sent_voice_start) return;
        m_has_sent_voice_start = true;
        reportStatus(EVoiceRecognitionClientWorkStatusStart);
    } else if (name == VAD_CALLBACK_END) {
        // In long speech an end of speech is ignored until m_has_stopped is set. Only outside long
        // speech does End also request a stop.
        if (m_settings.longSpeech && !m_has_stopped) return;
        const paramBase* last = findParam(*message->params, "vad_last_speech_time.string");
        vr_handler(EVoiceRecognitionClientWorkStatusEnd, last ? *last : paramBase(std::string()), 0,
                   0, std::string(), false, !m_settings.longSpeech, false);
    } else if (name == VAD_CALLBACK_FINISH) {
        // The detector's finish counts only while no decoder result has arrived. process_dec_event
        // sets is_callback_asr_result as soon as any DEC data message comes in.
        if (!is_callback_asr_result) finish_callback_handler(message);
    }
}

// Frame and package sizes are taken from the first engine that begins, while the frame size is
// still 0. The cached audio is sent before the queued audio, so it keeps its place in time.
void EventManagerAsr::engineBegan(const MessagePtr& message) {
    if (m_encoder_frame_size == 0) {
        m_encoder_frame_size = intParam(*message->params, DecoderMessageKeys::kFrameSize, 0);
        m_audio_package_size = intParam(*message->params, DecoderMessageKeys::kPackageSize, 0);
    }
    process_cached_audio();
    feedQueuedAudio();
}

void EventManagerAsr::engineFailed(const EventManagerWeakPtr& engine, const MessagePtr& message) {
    // An engine counts as part of this recognition only while the recognition runs and the engine
    // is still in m_engine_list.
    const bool listed = m_vr_is_running && [&] {
        for (const EventManagerWeakPtr& entry : m_engine_list)
            if (isEngine(entry, engine)) return true;
        return false;
    }();
    const int encoded = intParam(*message->params, DecoderMessageKeys::kError, 0);
    const std::string description = stringParam(*message->params, DecoderMessageKeys::kDescription);
    if (!listed && isEngine(engine, m_kws_weak)) {
        // The keyword engine outside the running recognition (a failed
        // load): its error is its own and ends nothing.
        if (encoded > 2)
            deliver(callbackMessage(EVoiceRecognitionClientWorkStatusError, paramBase(), 0, encoded,
                                    description));
        return;
    }
    if (!listed) {
        // A late report of an ended recognition: the filter decides.
        finish_callback_handler(message);
        return;
    }
    // With one engine left, there is nothing to fall back to. If an earlier engine failed over,
    // that first engine's saved error replaces a failing report; otherwise the report goes through
    // the usual finish filter.
    if (m_engine_list.size() < 2) {
        if (m_fallback_error != 0 && encoded > 2) {
            // The fallback could not take over: the host hears why the first
            // engine failed, not why the fallback did.
            vr_handler(EVoiceRecognitionClientWorkStatusError, paramBase(), 0, m_fallback_error,
                       m_fallback_error_desc, true, false, false);
            return;
        }
        finish_callback_handler(message);
        return;
    }
    // The front of m_engine_list is the active engine. Under the both-engines strategy, or when a
    // waiting engine fails, the engine is only removed. Otherwise its error is kept for the case
    // where the next engine fails too.
    const bool active = isEngine(m_engine_list.front(), engine);
    removeEngine(engine);
    if (m_settings.strategy == EVR_STRATEGY_BOTH || !active) return;
    m_fallback_error = encoded;
    m_fallback_error_desc = description;
    // The new front engine is started with the saved start message, through the start call that
    // matches its kind.
    if (isEngine(m_engine_list.front(), m_kws_weak)) {
        start_kws(m_start_message);
    } else {
        start_dec(m_start_message);
    }
}

// Reads the positions of the oldest sentence and its receive times from the timeline. When no
// sentence is queued, the previous positions stay and are used as they are.
void EventManagerAsr::takeSentencePositions() {
    if (m_audio_sentences.empty()) {
        VXS_LOG_ERROR("%s", "empty m_audio_sentences");
        return;
    }
    _cur_sentence_start_pos = m_audio_sentences.front()->get_stc_start_pos();
    _cur_sentence_end_pos = m_audio_sentences.front()->get_stc_end_pos();
    _cur_sentence_recv_first_pack_time = m_timeline.get_recv_pack_time(_cur_sentence_start_pos);
    _cur_sentence_recv_last_pack_time = m_timeline.get_recv_pack_time(_cur_sentence_end_pos);
}

void EventManagerAsr::finalResult(const std::string& response) {
    // Set first, so that an End arriving later is dropped by vr_handler.
    m_has_recoged_finally = true;
    VXS_LOG_DEBUG("Final result: %s", response.c_str());
    takeSentencePositions();
    const uint64_t now = nowMicros();
    // Times are in microseconds and are logged in milliseconds by dividing by 1000. The audio
    // length divides the position span by sampleRate*2, e.g. a span of 32000 at 16000 gives 1 s.
    _hard_delay_cost_us = now - _cur_sentence_recv_last_pack_time;
    if (_is_cur_sentence_first_response) {
        _response_cost_us = now - _cur_sentence_recv_first_pack_time;
        _is_cur_sentence_first_response = false;
    }
    VXS_LOG_INFO(
        "Statistics info, sn[%s], sn_cost[%lld]ms, response_cost[%lld]ms, hard_delay[%lld]ms, "
        "recv_interval:[%lld]ms, now:[%lld], recv_first_pack_time:[%lld], "
        "recv_last_pack_time:[%lld], audio_len[%f]s",
        m_decoder_sn.c_str(),
        static_cast<long long>(now - _cur_sentence_recv_first_pack_time) / 1000,
        static_cast<long long>(_response_cost_us) / 1000,
        static_cast<long long>(_hard_delay_cost_us) / 1000,
        (static_cast<long long>(_cur_sentence_recv_last_pack_time) -
         static_cast<long long>(_cur_sentence_recv_first_pack_time)) /
            1000,
        static_cast<long long>(now), static_cast<long long>(_cur_sentence_recv_first_pack_time),
        static_cast<long long>(_cur_sentence_recv_last_pack_time),
        static_cast<double>(_cur_sentence_end_pos - _cur_sentence_start_pos) /
            (m_settings.sampleRate * 2.0));
    std::string text = AsrResultFinisher::add_time_info(
        response, _cur_sentence_start_pos, _cur_sentence_end_pos, m_settings.sampleRate);
    // Timeline entries before the sentence end are dropped only after the positions and times
    // above have been read from it.
    m_timeline.remove_audio_info_before_pos(_cur_sentence_end_pos);
    if (text.empty()) text = response;
    const std::string normalized = m_finisher.normalize_final_result(
        text, m_settings.protocol,
        m_config.stringValue(ASR_PARAM_KEY_OFFLINE_ENGINE_TRIGGERED_WAKEUP_WORD));
    // Outside chunk mode a final result also finishes the recognition, and loops instead when long
    // speech is on. In chunk mode the session waits for the END result type.
    reportStatus(EVoiceRecognitionClientWorkStatusFinish, normalized.empty() ? text : normalized,
                 !m_settings.enableChunk, false, m_settings.longSpeech && !m_settings.enableChunk);
}

void EventManagerAsr::process_dec_event(MessagePtr& message) {
    const std::string& name = message->name;
    if (name == DEC_CALLBACK_BEGIN) {
        engineBegan(message);
        return;
    }
    if (name == DEC_CALLBACK_FINISH) {
        engineFailed(m_dec_weak, message);
        return;
    }
    if (name == DEC_CALLBACK_LOG) {
        VXS_LOG_DEBUG("%s", "Feedback Log.");
        reportStatus(EVoiceRecognitionClientWorkStatusFeedback,
                     stringParam(*message->params, DecoderMessageKeys::kLog));
        return;
    }
    if (name != DEC_CALLBACK_DATA) return;
    // Set even when the result box below turns out to be empty, which already stops the detector's
    // finish from counting.
    is_callback_asr_result = true;
    const paramBase* boxed = findParam(*message->params, DecoderMessageKeys::kResult);
    const auto* held = boxed ? boxed->get<Memory::vxs_shared_ptr<ASRResult>>() : nullptr;
    if (held == nullptr || !*held) return;
    const ASRResult& result = **held;
    VXS_LOG_DEBUG("response type: %d res: %d", static_cast<int>(result.get_type()),
                  static_cast<int>(result.get_res_type()));
    const std::string& response = result.get_response();
    // Single and multi finish results go to finalResult whatever their type, and skip the switch
    // below.
    if (result.get_res_type() == ASR_RES_TYPE_SINGLE_FINISH ||
        result.get_res_type() == ASR_RES_TYPE_MULTI_FINISH) {
        finalResult(response);
        return;
    }
    const uint32_t rawLength = result.get_raw_data_len();
    // Statuses 11, 12 and 13 carry a copy of the result's raw bytes.
    const auto reportBytes = [&](int status) {
        vr_handler(status, bytesBox(result.get_raw_data().getPTR(), rawLength), rawLength, 0,
                   std::string(), false, false, false);
    };
    switch (result.get_type()) {
        case EVR_RESULT_TYPE_EMPTY:
            VXS_LOG_DEBUG("%s", "Empty response");
            break;
        case EVR_RESULT_TYPE_PARTIAL: {
            VXS_LOG_DEBUG("Partial result: %s", response.c_str());
            takeSentencePositions();
            if (_is_cur_sentence_first_response) {
                _response_cost_us = nowMicros() - _cur_sentence_recv_first_pack_time;
                _is_cur_sentence_first_response = false;
            }
            const std::string text = AsrResultFinisher::add_time_info(
                response, _cur_sentence_start_pos, _cur_sentence_end_pos, m_settings.sampleRate);
            reportStatus(EVoiceRecognitionClientWorkStatusFlushData,
                         text.empty() ? response : text);
            break;
        }
        case EVR_RESULT_TYPE_NBEST:
            VXS_LOG_DEBUG("NBest result: %s", response.c_str());
            break;
        case EVR_RESULT_TYPE_CN:
            VXS_LOG_DEBUG("cn result: %s", response.c_str());
            // A CN result finishes the recognition at once, or loops in long speech, without the
            // timing and time-info steps of finalResult.
            reportStatus(EVoiceRecognitionClientWorkStatusFinish, response, true, false,
                         m_settings.longSpeech);
            break;
        case EVR_RESULT_TYPE_RESOURCE:
            VXS_LOG_DEBUG("resource result: %s", response.c_str());
            break;
        case EVR_RESULT_TYPE_THIRD:
            VXS_LOG_DEBUG("Chunk third party data, length: %d", static_cast<int>(rawLength));
            reportBytes(EVoiceRecognitionClientWorkStatusChunkThirdData);
            break;
        case EVR_RESULT_TYPE_NLU:
            VXS_LOG_DEBUG("Chunk nlu data, length: %d", static_cast<int>(rawLength));
            reportBytes(EVoiceRecognitionClientWorkStatusChunkNlu);
            break;
        case EVR_RESULT_TYPE_END:
            VXS_LOG_DEBUG("%s", "Chunk end.");
            // The chunk end carries the serial number as its text. It finishes the recognition, or
            // loops in long speech.
            reportStatus(EVoiceRecognitionClientWorkStatusChunkEnd, m_decoder_sn, true, false,
                         m_settings.longSpeech);
            break;
        case EVR_RESULT_TYPE_VP_RES:
            VXS_LOG_DEBUG("vp_res, length: %d", static_cast<int>(rawLength));
            reportBytes(EVoiceRecognitionClientWorkStatusChunkVPRes);
            break;
        default:
            break;
    }
}

void EventManagerAsr::process_kws_event(MessagePtr& message) {
    const std::string& name = message->name;
    if (name == KWS_CALLBACK_DATA) {
        const std::string content = stringParam(*message->params, "content.string");
        // Type 1 is an intermediate keyword result, shown as a flush. Any other type is normalised
        // and reported as a final result that finishes the recognition.
        if (intParam(*message->params, "type.int", 0) == 1) {
            reportStatus(EVoiceRecognitionClientWorkStatusFlushData, content);
            return;
        }
        const std::string normalized = m_finisher.normalize_final_result(
            content, m_settings.protocol,
            m_config.stringValue(ASR_PARAM_KEY_OFFLINE_ENGINE_TRIGGERED_WAKEUP_WORD));
        reportStatus(EVoiceRecognitionClientWorkStatusFinish,
                     normalized.empty() ? content : normalized, true);
    } else if (name == KWS_CALLBACK_LOADED || name == KWS_CALLBACK_UNLOADED) {
        // Loading belongs to no recognition: reported whether one runs or not.
        const int status = name == KWS_CALLBACK_LOADED ? EVoiceRecognitionClientWorkStatusLoaded
                                                       : EVoiceRecognitionClientWorkStatusUnLoaded;
        // Delivered directly, so neither the cancel filter nor the engine checks of vr_handler
        // apply.
        deliver(callbackMessage(status, paramBase(std::string()), 0, 0, std::string()));
    } else if (name == KWS_CALLBACK_BEGIN) {
        engineBegan(message);
    } else if (name == KWS_CALLBACK_FINISH) {
        engineFailed(m_kws_weak, message);
    }
}

}  // namespace vxs
