// SPDX-License-Identifier: Apache-2.0
#include "vad/event_manager_vad.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/common_keys.h"
#include "core/error_code.h"
#include "core/log.h"
#include "vad/dnn/detector.h"
#include "vad/dnn/dnn_vad_types.h"

namespace vxs {

namespace {

using vx_dnnvad::DetectResult;

// Descriptions carried in the "desc.string" of a finish event; each failure path passes one of
// these to postFinish.
const char* const kStartError = "VAD start: start error.";
const char* const kStopError = "VAD stop: stop error.";
const char* const kNoSpeechError = "VAD detect: no speech.";
const char* const kTooShortError = "VAD detect: speech too short.";
const char* const kUnknownError = "VAD detect: error unknown.";
const char* const kSendError = "Send audio data to VAD failed.";
const char* const kFetchError = "Get vad processed data failed.";
const char* const kMissingParamsError = "VAD data missing parameters!";

// Codes passed to postFinish, which combines them with VAD_ERROR_CODE_CLASS into "error.int32_t".
constexpr int16_t kErrorGeneral = 1;
constexpr int16_t kErrorNoSpeech = 2;
constexpr int16_t kErrorTooShort = 3;

// Parameter keys of the callback events; the suffix after the dot names the value's type.
const char* const kTimeKey = "mills.unsigned_long_long";
const char* const kLastKey = "last.bool";
const char* const kDetectKey = "detect.string";
const char* const kDetectSpeaking = "speaking";
const char* const kStartPosKey = "start_pos.int";
const char* const kErrorKey = "error.int32_t";
const char* const kDescriptionKey = "desc.string";

// Fetch buffer length in bytes; start resets to it before any "vad.start" parameter can change it.
constexpr int32_t kDefaultRecordBufLen = 163840;
// Largest fetch accepted from "vad.start", bytes (about 9 minutes at 16 kHz).
constexpr int64_t kMaxRecordBufLen = 16 * 1024 * 1024;
// "vad.start" key 3 is given in units of this many bytes.
constexpr int kRecordBufLenUnit = 40;
// Longest piece of a push fed to the detector before a detection pass, ms.
// One pass must not span both the onset of speech and the end-back time after
// it (300 ms, see configureDetector): such a pass leaves the detector in
// "speech to silence" straight from silence, and it then hands back nothing of
// the utterance's beginning.
constexpr int kDetectorPieceMs = 200;
// "No limit" for the detector's waits in long speech: 2^30 frames.
constexpr float kUnlimitedFrames = 1073741824.0f;
// Audio events go out with this priority; priorities do not reorder messages.
constexpr uint8_t kDataPriority = 1;

// False when the key is absent, as well as when its value is false.
bool readBool(const ParamMap& params, const char* key) {
    const paramBase* value = findParam(params, key);
    return value && value->valueBool();
}

// The key as a whole decimal number; false for any other text.
bool numericKey(const std::string& text, long* key) {
    // Only the whole text counts as the number: "13" gives 13, while "", "13a" and out-of-range
    // text (errno set) give false.
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    *key = value;
    return true;
}

}  // namespace

// With no counters given, the module gets a fresh set of its own, so m_counters is never empty
// afterwards.
EventManagerVadPtr EventManagerVad::newEventManager(Memory::vxs_weak_ptr<Context> context,
                                                    EventManagerWeakPtr callback,
                                                    AsrStreamCountersPtr counters) {
    if (!counters) counters = AsrStreamCountersPtr(new AsrStreamCounters());
    return adoptModule(new EventManagerVad(context, callback, counters));
}

EventManagerVad::EventManagerVad(const Memory::vxs_weak_ptr<Context>& context,
                                 const EventManagerWeakPtr& callback,
                                 const AsrStreamCountersPtr& counters)
    : EventManager(context), _m_callback(callback), m_counters(counters) {}

EventManagerVad::~EventManagerVad() = default;

uint64_t EventManagerVad::nowMicros() const { return env()->wallMicros(); }

// Null messages and unknown names are dropped silently; cancel is handled exactly like stop.
void EventManagerVad::send(MessagePtr& message) {
    if (!message) return;
    const std::string& name = message->name;
    if (name == VAD_CMD_DATA) {
        data(message);
    } else if (name == VAD_CMD_START) {
        start(message);
    } else if (name == VAD_CMD_STOP || name == VAD_CMD_CANCEL) {
        stop();
    } else if (name == VAD_CMD_CONFIG) {
        config(message);
    }
}

// ---- start, config, stop -----------------------------------------------------------

void EventManagerVad::start(MessagePtr& message) {
    // Every setting goes back to its default first, so a restart never inherits the previous
    // session's parameters; clearing _is_cancelled lets data through again.
    _record_buf_len = kDefaultRecordBufLen;
    _pre_status = 0;
    _is_cancelled = false;
    _has_send_start = false;
    _is_enable_long_speech = false;
    _is_enable_long_press = false;
    _is_enable_wayfar = false;
    _is_play_start_tone = false;
    _max_speech_pause = 0;
    _max_wait_speech_duration = 0;
    _is_enable_server_vad = false;
    _sample_rate = 16000;
    _vad_config_strategy = VAD_CONFIG_STRTEGY_SINGLE_SENTENCE;
    _vad_proxy.set_lib_type(VAD_LIB_MFE);
    _vad_proxy.set_enable_vad(true);
    _vad_proxy.set_long_speech(false);
    _vad_proxy.set_audio_sample_rate_8K(false);
    m_closedEndSample = -1;

    // Entries with no value or a non-numeric key are skipped; the rest are applied one by one in
    // the map's iteration order.
    if (message->params) {
        for (const auto& entry : *message->params) {
            long key = 0;
            if (entry.second.hasValue() && numericKey(entry.first, &key))
                applyStartParameter(key, entry.second);
        }
    }
    // Checked only after all parameters are applied, because keys 4 and 9 can change both values.
    const bool knownRate = _sample_rate == 8000 || _sample_rate == 16000;
    const bool knownStrategy = _vad_config_strategy >= VAD_CONFIG_STRTEGY_MULTI_SENTENCE &&
                               _vad_config_strategy <= VAD_CONFIG_STRTEGY_SHAKE;
    if (!knownRate) VXS_LOG_ERROR("[VAD] sample rate %d is not 8000 or 16000", _sample_rate);
    if (!knownStrategy)
        VXS_LOG_ERROR("[VAD] unknown strategy %d", static_cast<int>(_vad_config_strategy));
    // Short-circuit order: the detector is configured and initialised only for a known rate and
    // strategy; any failure posts a finish, which sets _is_cancelled, so later data is ignored.
    if (!knownRate || !knownStrategy || !configureDetector() || _vad_proxy.init_vad() != 0) {
        postFinish(kErrorGeneral, kStartError);
        return;
    }
    // Music and shake recognition take the audio as pushed.
    if (_vad_config_strategy == VAD_CONFIG_STRTEGY_MUSIC ||
        _vad_config_strategy == VAD_CONFIG_STRTEGY_SHAKE)
        _vad_proxy.set_bypass_vad(true);
    // The buffer is reallocated only when its size changes; otherwise the previous one is reused.
    if (m_fetchBuffer.size() != static_cast<size_t>(_record_buf_len))
        m_fetchBuffer.assign(static_cast<size_t>(_record_buf_len), 0);
    // Cleared so that an end event carries a last-speech time only once a speech frame has been
    // seen in this session.
    _last_speech_frame = -1;
    _last_speech_time.clear();
}

void EventManagerVad::applyStartParameter(long key, const paramBase& value) {
    switch (key) {
        case 0:
            // Any value other than VAD_LIB_MODELVAD selects VAD_LIB_MFE.
            _vad_proxy.set_lib_type(value.valueInt() == VAD_LIB_MODELVAD ? VAD_LIB_MODELVAD
                                                                         : VAD_LIB_MFE);
            break;
        case 2:
            _vad_proxy.set_enable_vad(value.valueBool());
            break;
        case 3: {
            // Example: 4096 units give 4096 x 40 = 163840 bytes, the default. Zero, negative or
            // over-16-MiB results are warned about, and the previous length is kept.
            const int64_t bytes = value.valueInt64() * kRecordBufLenUnit;
            if (bytes < 2 || bytes > kMaxRecordBufLen) {
                VXS_LOG_WARN("[VAD] record buffer length %lld ignored",
                             static_cast<long long>(bytes));
            } else {
                // Kept even so that a fetch always holds whole 16-bit samples.
                _record_buf_len = static_cast<int32_t>(bytes & ~int64_t{1});
            }
            break;
        }
        case 4:
            // Stored unchecked here; start rejects values outside the four strategies afterwards.
            _vad_config_strategy = static_cast<VAD_CONFIG_STRTEGY>(value.valueInt());
            break;
        case 5:
            _is_enable_wayfar = value.valueBool();
            break;
        case 6:
            _is_play_start_tone = value.valueBool();
            break;
        case 7:
            _max_wait_speech_duration = value.valueFloat();
            break;
        case 8:
            _is_enable_server_vad = value.valueBool();
            break;
        case 9:
            // Any rate other than 8000 leaves the 8 kHz flag off; start then rejects rates other
            // than 8000 or 16000.
            _sample_rate = value.valueInt();
            _vad_proxy.set_audio_sample_rate_8K(_sample_rate == 8000);
            break;
        case 10:
            _vad_proxy.set_model_dat_path(value.valueString());
            break;
        case 11:
            _vad_proxy.set_dnn_model_file(value.valueString());
            break;
        case 12:
            _vad_proxy.set_dnn_cmvn_model_file(value.valueString());
            break;
        case 13:
            _is_enable_long_speech = value.valueBool();
            _vad_proxy.set_long_speech(_is_enable_long_speech);
            break;
        case 14:
            _max_speech_pause = value.valueFloat();
            break;
        default:
            break;
    }
}

// Frame values in 10 ms frames. Only the sentence strategies configure the
// detector; false when it refuses a setting.
bool EventManagerVad::configureDetector() {
    // Music and shake strategies leave the detector at its own settings and count as success.
    const bool multi = _vad_config_strategy == VAD_CONFIG_STRTEGY_MULTI_SENTENCE;
    if (!multi && _vad_config_strategy != VAD_CONFIG_STRTEGY_SINGLE_SENTENCE) return true;
    using namespace vx_dnnvad;
    VADProxy& proxy = _vad_proxy;
    // Return codes are ORed together, so every setting is attempted even after one fails, and any
    // nonzero code makes the result false.
    int failed = 0;
    failed |= proxy.set_parameter(MFE_PARAM_SPEECH_START_THRESHOLD, 0.15f);
    failed |= proxy.set_parameter(MFE_PARAM_SPEECH_END_THRESHOLD, 0.1f);
    failed |= proxy.set_parameter(MFE_PARAM_SAMPLE_RATE, static_cast<float>(_sample_rate));
    failed |= proxy.set_parameter(MFE_PARAM_MAX_SPEECH_DURATION, 5000);
    // A minimum speech duration is set only for single sentences; multi-sentence mode leaves it at
    // the detector's setting.
    if (!multi) failed |= proxy.set_parameter(MFE_PARAM_MIN_SPEECH_DURATION, 50);
    // A pause below one frame means "not given": 49 frames, about 490 ms.
    failed |= proxy.set_parameter(MFE_PARAM_MAX_SPEECH_PAUSE,
                                  _max_speech_pause < 1 ? 49.0f : _max_speech_pause);
    failed |= proxy.set_parameter(MFE_PARAM_START_BACK_FRAME, 40);
    failed |= proxy.set_parameter(MFE_PARAM_END_BACK_FRAME, 30);
    failed |= proxy.set_parameter(MFE_PARAM_USE_VAD, 1);
    failed |= proxy.set_parameter(MFE_PARAM_LOG_LEVEL, 0);
    // The default is written back into the member, so it persists until the next start.
    if (_max_wait_speech_duration < 1) _max_wait_speech_duration = 50;
    failed |=
        proxy.set_parameter(MFE_PARAM_MAX_WAIT_DURATION,
                            _is_enable_long_speech ? kUnlimitedFrames : _max_wait_speech_duration);
    // The wait for the first speech: unlimited in long speech, otherwise 600 frames (6 s) for
    // multi and 1000 frames (10 s) for single sentences.
    failed |= proxy.set_parameter(MFE_PARAM_MAX_WAIT_DURATION_BEGIN, _is_enable_long_speech
                                                                         ? kUnlimitedFrames
                                                                     : multi ? 600.0f
                                                                             : 1000.0f);
    return failed == 0;
}

void EventManagerVad::config(MessagePtr& message) {
    if (!message->params) return;
    // Only the long-press key is read; without it nothing changes.
    const paramBase* longPress = findParam(*message->params, VAD_PARAM_KEY_ENABLE_LONG_PRESS_MODE);
    if (!longPress) return;
    _is_enable_long_press = longPress->valueBool();
    _vad_proxy.set_long_press(_is_enable_long_press);
    if (_vad_config_strategy == VAD_CONFIG_STRTEGY_MUSIC ||
        _vad_config_strategy == VAD_CONFIG_STRTEGY_SHAKE)
        _vad_proxy.set_bypass_vad(true);
}

// Runs once per session: a second stop, or a stop after a finish, does nothing; a failed exit
// posts a finish.
void EventManagerVad::stop() {
    if (_is_cancelled) return;
    _is_cancelled = true;
    if (_vad_proxy.exit_vad() != 0) postFinish(kErrorGeneral, kStopError);
}

// ---- data ----------------------------------------------------------------------------

void EventManagerVad::data(MessagePtr& message) {
    // Ignored before the first start and after any stop, finish or closed single sentence.
    if (_is_cancelled) return;
    if (!message->params) {
        postFinish(kErrorGeneral, kMissingParamsError);
        return;
    }
    switch (_vad_config_strategy) {
        case VAD_CONFIG_STRTEGY_MULTI_SENTENCE:
            data_sentence(message, false);
            break;
        case VAD_CONFIG_STRTEGY_SINGLE_SENTENCE:
            data_sentence(message, true);
            break;
        default:
            data_music_shake(message);
            break;
    }
}

// The count rounds down, so an odd trailing byte is dropped. An unaligned payload is copied into
// m_alignedSamples, whose pointer stays valid only until the next call.
const short* EventManagerVad::samplesOf(const MessagePtr& message, int64_t* count) {
    const char* payload = message->data.getPTR();
    *count = payload ? static_cast<int64_t>(message->length / 2) : 0;
    if (*count == 0) return nullptr;
    if (reinterpret_cast<uintptr_t>(payload) % alignof(short) == 0)
        return reinterpret_cast<const short*>(payload);
    m_alignedSamples.resize(static_cast<size_t>(*count));
    std::memcpy(m_alignedSamples.data(), payload, static_cast<size_t>(*count) * sizeof(short));
    return m_alignedSamples.data();
}

// Example: at 16000 Hz the detector piece is 16000/1000 x 200 x 2 = 6400 bytes (3200 at 8000 Hz).
// With no proxy limit (0) the fetch buffer length is used instead.
uint32_t EventManagerVad::pieceBytes() const {
    const uint32_t limit = _vad_proxy.max_push_bytes();
    const uint32_t detectorPiece =
        static_cast<uint32_t>(_sample_rate / 1000 * kDetectorPieceMs * 2);
    uint32_t bytes =
        limit > 0 ? std::min(limit, detectorPiece) : static_cast<uint32_t>(_record_buf_len);
    // Bypassed audio waits in the raw copy until fetched: never more than it holds.
    bytes = std::min<uint32_t>(bytes, VADProxy::kRawCopyBytes);
    // Rounded down to whole samples, and never below one sample, so the feeding loops always
    // advance.
    return std::max<uint32_t>(bytes & ~1u, 2);
}

void EventManagerVad::data_sentence(MessagePtr& message, bool single) {
    const bool last = readBool(*message->params, kLastKey);
    int64_t count = 0;
    const short* samples = samplesOf(message, &count);
    // The stream byte position before this push; the counters are advanced before the feed, so
    // curSentenceEndPos already covers the whole push.
    const int64_t pos = m_counters->procLen;
    if (count > 0) {
        m_counters->procLen += static_cast<int64_t>(message->length);
        m_counters->curSentenceEndPos = m_counters->procLen;
        feedSentencePieces(samples, count, pos, single);
    } else if (last) {
        m_counters->curSentenceEndPos = pos;
    }
    // The final flush runs only when the feed did not stop the module: an empty send marks the end
    // of the input, then one last detection pass releases what the detector still holds.
    if (!last || _is_cancelled) return;
    if (_vad_proxy.send_pcm_data(nullptr, 0) < 0) {
        postFinish(kErrorGeneral, kSendError);
        return;
    }
    act(_vad_proxy.vad_detect(), single, m_counters->procLen);
}

void EventManagerVad::feedSentencePieces(const short* samples, int64_t count, int64_t streamPos,
                                         bool single) {
    // In samples: 6400 bytes give 3200-sample pieces.
    const int64_t piece = pieceBytes() / 2;
    int64_t offset = 0;
    // Offset where the latest re-feed began; used to notice a second close at the same offset
    // without progress.
    int64_t refedFrom = -1;
    while (offset < count && !_is_cancelled) {
        const int64_t n = std::min(count - offset, piece);
        // The proxy's sample count before this piece, so the closed sentence's end can be turned
        // into an offset inside the piece.
        const int64_t before = _vad_proxy.received_samples();
        if (_vad_proxy.send_pcm_data(samples + offset, static_cast<uint32_t>(n)) < 0) {
            postFinish(kErrorGeneral, kSendError);
            return;
        }
        const int status = _vad_proxy.vad_detect();
        if (single) VXS_LOG_DEBUG("[QS]vad_status=%d", status);
        // Stream byte position of the piece's first sample: 2 bytes per sample after the push's
        // start.
        const Outcome outcome = act(status, single, streamPos + offset * 2);
        if (outcome == Outcome::kStopped) return;
        int64_t advance = n;
        if (outcome == Outcome::kClosed) {
            // Long speech: the audio after the closed sentence's end belongs
            // to the next sentence; the reset detector takes it again.
            advance =
                m_closedEndSample < 0 ? n : std::clamp(m_closedEndSample - before, int64_t{0}, n);
            if (advance < n) {
                // A second close at the same re-fed offset with zero advance would loop for ever;
                // the piece is taken whole instead.
                if (advance == 0 && refedFrom == offset)
                    advance = n;  // no progress: give up
                else
                    refedFrom = offset + advance;
            }
        }
        offset += advance;
    }
}

EventManagerVad::Outcome EventManagerVad::act(int status, bool single, int64_t startPos) {
    int16_t errorCode = 0;
    const char* error = nullptr;
    Outcome outcome = Outcome::kGoOn;
    // Posts a begin only on a change of status and only when none was sent for this sentence, then
    // hands back whatever the detector releases.
    auto speech = [&](int current) {
        if (single) record_last_speech_time();
        if (current != _pre_status && !_has_send_start) postBegin();
        if (!deliver(startPos)) {
            errorCode = kErrorGeneral;
            error = kFetchError;
        }
    };
    switch (status) {
        case DetectResult::RET_SILENCE:
            // In long press, silence is treated as speech so that the bypassed audio keeps
            // flowing.
            if (_is_enable_long_press) {
                speech(status);
            } else if (_pre_status == DetectResult::RET_SILENCE_TO_SPEECH) {
                // The detector may release the end of the speech with this
                // pass (a pause within one push): hand it back in both modes.
                if (!_has_send_start) postBegin();
                if (!deliver(startPos)) {
                    errorCode = kErrorGeneral;
                    error = kFetchError;
                }
            }
            break;
        case DetectResult::RET_SILENCE_TO_SPEECH:
            speech(status);
            break;
        case DetectResult::RET_SPEECH_TOO_LONG:
            if (single) VXS_LOG_DEBUG("vad RET_SPEECH_TOO_LONG");
            [[fallthrough]];  // closes like a normal end
        case DetectResult::RET_SPEECH_TO_SILENCE:
            if (single) record_last_speech_time();
            outcome = close(startPos);
            break;
        case DetectResult::RET_NO_SPEECH:
            errorCode = kErrorNoSpeech;
            error = kNoSpeechError;
            break;
        case DetectResult::RET_SPEECH_TOO_SHORT:
            errorCode = kErrorTooShort;
            error = kTooShortError;
            break;
        default:
            errorCode = kErrorGeneral;
            error = kUnknownError;
            break;
    }
    // After a closed sentence the previous status becomes silence, so the next sentence's onset
    // counts as a change and gets its own begin.
    _pre_status = outcome == Outcome::kClosed ? DetectResult::RET_SILENCE : status;
    // The finish is posted after the status update; it sets _is_cancelled, which ends the feeding
    // loop.
    if (error) {
        postFinish(errorCode, error);
        return Outcome::kStopped;
    }
    return outcome;
}

bool EventManagerVad::deliver(int64_t startPos) {
    char* buffer = m_fetchBuffer.data();
    const int max = static_cast<int>(m_fetchBuffer.size());
    // A fetch that fills the buffer may leave more behind, so fetching repeats until one returns
    // less than the buffer size (possibly 0).
    for (;;) {
        const int count = _vad_proxy.get_encoded_data(buffer, static_cast<uint32_t>(max));
        if (count < 0) return false;
        if (count > 0) {
            if (!_has_send_start) postBegin();
            postData(buffer, count, false, startPos);
        }
        if (count < max) return true;
    }
}

// Unlike deliver, this always posts at least one data event: the one whose fetch comes back short
// is marked last, even with zero bytes.
EventManagerVad::Outcome EventManagerVad::close(int64_t startPos) {
    char* buffer = m_fetchBuffer.data();
    const int max = static_cast<int>(m_fetchBuffer.size());
    bool failed = false;
    for (;;) {
        const int count = _vad_proxy.get_encoded_data(buffer, static_cast<uint32_t>(max));
        // Even when a fetch fails, the end is still posted before the finish.
        if (count < 0) {
            failed = true;
            break;
        }
        if (count > 0 && !_has_send_start) postBegin();
        postData(buffer, count, count < max, startPos);
        if (count < max) break;
    }
    postEnd();
    Outcome outcome = Outcome::kStopped;
    // Long speech keeps the module running: the end sample is remembered for feedSentencePieces,
    // the begin flag is cleared for the next sentence, and the detector is reset. Otherwise the
    // module stops after one sentence.
    if (_is_enable_long_speech) {
        m_closedEndSample = _vad_proxy.closed_utterance_end_sample();
        _has_send_start = false;
        _vad_proxy.reset_long_speech();
        outcome = Outcome::kClosed;
    } else {
        _is_cancelled = true;
    }
    if (failed) {
        postFinish(kErrorGeneral, kFetchError);
        return Outcome::kStopped;
    }
    return outcome;
}

void EventManagerVad::data_music_shake(MessagePtr& message) {
    const bool last = readBool(*message->params, kLastKey);
    int64_t count = 0;
    const short* samples = samplesOf(message, &count);
    char* buffer = m_fetchBuffer.data();
    const int max = static_cast<int>(m_fetchBuffer.size());
    const int64_t piece = pieceBytes() / 2;
    // Each piece is drained in full before the next one is sent; audio goes out with start
    // position 0 and no begin event.
    for (int64_t offset = 0; offset < count; offset += piece) {
        const int64_t n = std::min(count - offset, piece);
        if (_vad_proxy.send_pcm_data(samples + offset, static_cast<uint32_t>(n)) < 0) {
            postFinish(kErrorGeneral, kSendError);
            return;
        }
        for (;;) {
            const int got = _vad_proxy.get_encoded_data(buffer, static_cast<uint32_t>(max));
            if (got < 0) {
                postFinish(kErrorGeneral, kFetchError);
                return;
            }
            if (got > 0) postData(buffer, got, false, 0);
            if (got < max) break;
        }
    }
    if (!last) return;
    // The end of the input ends the recognition: the last data, then the end.
    _vad_proxy.send_pcm_data(nullptr, 0);
    // The short fetch carries the last flag, even with zero bytes, then the end follows and the
    // module stops.
    for (;;) {
        const int got = _vad_proxy.get_encoded_data(buffer, static_cast<uint32_t>(max));
        if (got < 0) {
            postFinish(kErrorGeneral, kFetchError);
            return;
        }
        postData(buffer, got, got < max, 0);
        if (got < max) break;
    }
    postEnd();
    _is_cancelled = true;
}

// The timestamp changes only when the detector reports a new last speech frame, so it records when
// that frame was first seen, in milliseconds since the epoch.
void EventManagerVad::record_last_speech_time() {
    const int64_t frame = _vad_proxy.get_last_speech_frame();
    if (frame == _last_speech_frame) return;
    _last_speech_frame = frame;
    _last_speech_time = std::to_string(nowMicros() / 1000);
}

// ---- notifications -------------------------------------------------------------------

void EventManagerVad::postBegin() {
    // Set before posting so that no second begin goes out for the same sentence.
    _has_send_start = true;
    MessagePtr begin = Message::make(VAD_CALLBACK_BEGIN);
    (*begin->params)[kTimeKey] = paramBase::box<unsigned long long>(nowMicros());
    post(_m_callback, begin, 0);
}

// The bytes are copied into a new array freed with the array destructor, so the caller's buffer
// can be reused right away. A zero length sends the flags without a payload.
void EventManagerVad::postData(const char* bytes, int length, bool last, int64_t startPos) {
    MessagePtr data = Message::make(VAD_CALLBACK_DATA);
    ParamMap& params = *data->params;
    params[kDetectKey] = paramBase(std::string(kDetectSpeaking));
    params[kLastKey] = paramBase(last);
    params[kStartPosKey] = paramBase(startPos);
    if (length > 0) {
        Memory::vxs_shared_ptr<char> payload(new char[static_cast<size_t>(length)]);
        payload.setCustomDestructor(&Memory::vxs_shared_ptr<char>::arrayDestructor);
        std::memcpy(payload.getPTR(), bytes, static_cast<size_t>(length));
        data->data = payload;
        data->length = static_cast<uint32_t>(length);
    }
    post(_m_callback, data, kDataPriority);
}

void EventManagerVad::postEnd() {
    MessagePtr end = Message::make(VAD_CALLBACK_END);
    (*end->params)[kTimeKey] = paramBase::box<unsigned long long>(nowMicros());
    // Present only once a speech frame was recorded since the latest start.
    if (_last_speech_frame != -1)
        (*end->params)[VAD_PARAM_KEY_LAST_SPEECH_TIME_STRING] = paramBase(_last_speech_time);
    post(_m_callback, end, 0);
}

// Stops the module before posting, so all later data is ignored until the next start.
void EventManagerVad::postFinish(int16_t code, const char* description) {
    _is_cancelled = true;
    MessagePtr finish = Message::make(VAD_CALLBACK_FINISH);
    (*finish->params)[kErrorKey] =
        paramBase(static_cast<int32_t>(encode_error(VAD_ERROR_CODE_CLASS, code)));
    (*finish->params)[kDescriptionKey] = paramBase(std::string(description));
    post(_m_callback, finish, 0);
}

}  // namespace vxs
