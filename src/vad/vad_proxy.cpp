// SPDX-License-Identifier: Apache-2.0
#include "vad/vad_proxy.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/log.h"
#include "offline/interface_sync.h"
#include "vad/dnn/detector.h"
#include "vad/dnn/dnn_vad_types.h"

namespace vxs {

namespace {

using vx_dnnvad::DetectResult;

// The model segmenter calls speech longer than this (samples) too long.
constexpr int64_t kModelMaxSpeechSamples = 799999;
// Model segmenter start position meaning "no speech at all".
constexpr int kModelNoSpeech = -4;

}  // namespace

// Owns the CMFE through a raw pointer that the destructor deletes; the header deletes copying, so
// no second instance can delete the same detector. The raw copy holds up to kRawCopyBytes (1048576
// bytes, 524288 samples).
VADProxy::VADProxy()
    : _MFE_instance(new vx_dnnvad::CMFE()),
      _model_original_data(PCMQueue::newQueue(kRawCopyBytes)) {}

// Only the detector object made in the constructor is deleted here; exit_vad is not called.
VADProxy::~VADProxy() { delete _MFE_instance; }

// Leaves the settings alone: _enable_vad, _vad_lib_type, _is_long_speech and the model paths. It
// does not call mfeReset, unlike reset_long_speech; init_vad calls this before loading, and
// exit_vad calls it before releasing.
void VADProxy::reset() {
    _is_end = false;
    _has_initialized = false;
    _is_long_press = false;
    _bypass_vad = false;
    _no_compress_data.clear();
    m_noCompressRead = 0;
    // Both positions at -1 is the "segmenter has said nothing yet" state. detect_model reads it as
    // silence, and fetch_model hands nothing back while the start is negative.
    _model_start_pos = _model_end_pos = -1;
    _model_cur_pos = -1;
    if (_model_original_data) _model_original_data->reset();
    _total_data_length = 0;
    _dnnvad_cur_state = _dnnvad_pre_state = 0;
    // Cleared so that the next end of input gets exactly one fresh end-of-input pass in
    // vad_detect.
    m_finalPassDone = false;
}

// Unlike reset, it keeps _has_initialized, the detection-off buffer and the neural detector's
// previous and current states. It resets only the neural detector, never the model segmenter.
void VADProxy::reset_long_speech() {
    _is_end = false;
    _is_long_press = false;
    _bypass_vad = false;
    _model_start_pos = _model_end_pos = -1;
    _model_cur_pos = -1;
    if (_model_original_data) _model_original_data->reset();
    // The sample count and the raw copy restart together. fetch_model relies on this: it reads the
    // copy's first byte as received bytes minus held bytes, and that only holds if both start from
    // zero.
    _total_data_length = 0;
    m_finalPassDone = false;
    if (_vad_lib_type == VAD_LIB_MFE) _MFE_instance->mfeReset();
}

// Parameters given while detection is off, or for the model segmenter, are dropped and 0 is
// returned. They are not stored for later.
int VADProxy::set_parameter(int id, float value) {
    if (!_enable_vad || _vad_lib_type != VAD_LIB_MFE) return 0;
    return _MFE_instance->mfeSetParam(id, value);
}

void VADProxy::set_enable_vad(bool enable) {
    // The flag is stored before the call, so set_parameter's guard sees the new value. Enabling
    // passes 1.0 on; disabling makes the guard return before the detector is reached.
    _enable_vad = enable;
    set_parameter(vx_dnnvad::MFE_PARAM_USE_VAD, enable ? 1.0f : 0.0f);
}

int VADProxy::init_vad() {
    // Clears state left over from an earlier session before anything is loaded.
    reset();
    if (!_enable_vad) return 0;
    int result = 0;
    if (_vad_lib_type == VAD_LIB_MFE) {
        VXS_LOG_TRACE("current vad: MFE");
        result = _MFE_instance->mfeInit(_dnn_model_file.c_str(), _dnn_cmvn_model_file.c_str());
    } else {
        VXS_LOG_TRACE("current vad: ModelVAD");
        result = InterfaceSync::AudioSegInitial(_model_dat_path.c_str(), 0);
    }
    // Only a 0 result marks the instance as loaded; exit_vad relies on this flag to decide whether
    // there is anything to release.
    if (result == 0) _has_initialized = true;
    return result;
}

int VADProxy::exit_vad() {
    // After a failed init, or a second exit, nothing is released. reset() clears the flag, so a
    // repeated call returns 0.
    if (!_has_initialized) return 0;
    reset();
    if (!_enable_vad) return 0;
    return _vad_lib_type == VAD_LIB_MFE ? _MFE_instance->mfeExit() : InterfaceSync::AudioSegFree();
}

int VADProxy::send_pcm_data(const short* samples, uint32_t count) {
    // A null pointer is treated like an empty push, that is, as the end-of-input marker.
    if (!samples) count = 0;
    // Counted before any branch, so the count includes detection-off and bypass input;
    // detect_model and fetch_model rely on it.
    _total_data_length += count;
    const int bytes = static_cast<int>(count * sizeof(short));
    if (!_enable_vad) {
        if (count == 0) {
            _is_end = true;
            return 0;
        }
        // Compacts before appending. Example: 1000 bytes held with 600 already read leaves 400
        // bytes, and the new push is appended after them. When everything was read, the buffer is
        // simply emptied.
        if (m_noCompressRead == _no_compress_data.size()) {
            _no_compress_data.clear();
            m_noCompressRead = 0;
        } else if (m_noCompressRead > 0) {
            _no_compress_data.erase(_no_compress_data.begin(),
                                    _no_compress_data.begin() + m_noCompressRead);
            m_noCompressRead = 0;
        }
        const char* bytesIn = reinterpret_cast<const char*>(samples);
        _no_compress_data.insert(_no_compress_data.end(), bytesIn, bytesIn + bytes);
        return 0;
    }
    // With detection on, an empty push still reaches the detector below: the neural detector gets
    // a null pointer with count 0, and the segmenter gets _is_end true.
    if (count == 0) {
        _is_end = true;
        VXS_LOG_TRACE("END.");
    } else if (_model_original_data) {
        // Every non-empty push is copied even while detection runs, because bypass mode and
        // fetch_model both read audio from this copy.
        _model_original_data->queueAudio(reinterpret_cast<const uint8_t*>(samples), bytes);
    }
    // In bypass the detector is never fed; the audio comes back only through the raw copy.
    if (_bypass_vad) {
        VXS_LOG_TRACE("bypass VAD: long press mode.");
        return 0;
    }
    if (_vad_lib_type == VAD_LIB_MFE)
        return _MFE_instance->mfeSendData(count ? samples : nullptr, static_cast<int>(count));
    // The segmenter writes its speech start and end, in samples since its last reset, into the two
    // position fields.
    return InterfaceSync::AudioSegDetect(const_cast<short*>(samples), static_cast<int>(count),
                                         _is_end, &_model_start_pos, &_model_end_pos);
}

int VADProxy::vad_detect() {
    // With no detection, the whole input counts as one utterance: speech on every call until the
    // end marker, then speech-to-silence.
    if (!_enable_vad || _bypass_vad)
        return _is_end ? DetectResult::RET_SPEECH_TO_SILENCE : DetectResult::RET_SILENCE_TO_SPEECH;
    // Once the end marker has arrived, the result is always speech-to-silence. m_finalPassDone
    // keeps the neural detector's last pass to a single call. The segmenter already got the end
    // flag in send_pcm_data.
    if (_is_end) {
        // The detector's end-of-input pass settles what it still holds, so
        // that the following fetches hand it back; the sentence closes
        // whatever that pass says.
        if (_vad_lib_type == VAD_LIB_MFE && !m_finalPassDone) _MFE_instance->mfeDNNDetect();
        m_finalPassDone = true;
        return DetectResult::RET_SPEECH_TO_SILENCE;
    }
    return _vad_lib_type == VAD_LIB_MFE ? detect_neural() : detect_model();
}

int VADProxy::detect_neural() {
    // Reading a result depends on the state before it, so the previous state is kept before each
    // new detection.
    _dnnvad_pre_state = _dnnvad_cur_state;
    _dnnvad_cur_state = _MFE_instance->mfeDNNDetect();
    VXS_LOG_DEBUG("[QS]pre_state=%d, dnnvad_cur_state=%d", _dnnvad_pre_state, _dnnvad_cur_state);
    switch (_dnnvad_cur_state) {
        case vx_dnnvad::SILENCE:
            return DetectResult::RET_SILENCE;
        case vx_dnnvad::NO_SPEECH:
            // NO_SPEECH right after a state other than SILENCE closes the sentence. After SILENCE
            // it means nothing was said, which long-speech mode reports as plain silence.
            if (_dnnvad_pre_state != vx_dnnvad::SILENCE) return DetectResult::RET_SPEECH_TO_SILENCE;
            return _is_long_speech ? DetectResult::RET_SILENCE : DetectResult::RET_NO_SPEECH;
        case vx_dnnvad::SPEECH_TOO_LONG:
            return DetectResult::RET_SPEECH_TOO_LONG;
        case vx_dnnvad::SPEECH_PAUSE:
            // In long speech, only the first SPEECH_PAUSE of a run closes the sentence; the pauses
            // after it read as silence.
            if (_is_long_speech && _dnnvad_pre_state != vx_dnnvad::SPEECH_PAUSE)
                return DetectResult::RET_SPEECH_TO_SILENCE;
            return DetectResult::RET_SILENCE;
        default:
            return DetectResult::RET_SILENCE_TO_SPEECH;
    }
}

int VADProxy::detect_model() {
    // Case order matters. First: no answer yet. Next: -4 (no speech at all). Next: any other
    // negative start (silence). Next: an end found, where only an end above 0 closes the sentence.
    // Last: speech still open.
    if (_model_start_pos == -1 && _model_end_pos == -1) return DetectResult::RET_SILENCE;
    if (_model_start_pos == kModelNoSpeech)
        return _is_long_speech ? DetectResult::RET_SILENCE : DetectResult::RET_NO_SPEECH;
    if (_model_start_pos < 0) return DetectResult::RET_SILENCE;
    if (_model_end_pos >= 0)
        return _model_end_pos > 0 ? DetectResult::RET_SPEECH_TO_SILENCE : DetectResult::RET_SILENCE;
    // The limit is on all samples since the last reset, not on samples since the speech start. At
    // 16 kHz, 800000 samples is 50 s. The segmenter is reset before the cut is reported.
    if (_total_data_length > kModelMaxSpeechSamples) {
        InterfaceSync::AudioSegReset();
        return DetectResult::RET_SPEECH_TOO_LONG;
    }
    return DetectResult::RET_SILENCE_TO_SPEECH;
}

int VADProxy::get_encoded_data(char* out, uint32_t maxBytes) {
    if (!out || maxBytes == 0) return 0;
    // The clamp keeps the later casts to int non-negative.
    if (maxBytes > static_cast<uint32_t>(INT_MAX)) maxBytes = static_cast<uint32_t>(INT_MAX);
    if (!_enable_vad) {
        // Example: 1000 unread bytes and maxBytes 640 copy 640 and move the cursor to 640. The
        // next call copies 360, reaches the end and empties the buffer.
        const size_t held = _no_compress_data.size() - m_noCompressRead;
        const size_t count = std::min<size_t>(held, maxBytes);
        if (count > 0) std::memcpy(out, _no_compress_data.data() + m_noCompressRead, count);
        m_noCompressRead += count;
        if (m_noCompressRead == _no_compress_data.size()) {
            _no_compress_data.clear();
            m_noCompressRead = 0;
        }
        return static_cast<int>(count);
    }
    if (_bypass_vad) return fetch_raw_copy(out, maxBytes);
    if (_vad_lib_type != VAD_LIB_MFE) return fetch_model(out, maxBytes);
    int length = 0;
    const int code = _MFE_instance->mfeGetCallbackData(out, &length, static_cast<int>(maxBytes));
    VXS_LOG_DEBUG("[QS]mfeGetCallbackData tmp=%d, ret=%d", length, code);
    // A non-zero detector code takes precedence over the length. Negative codes and an empty
    // hand-back are returned before the raw copy is touched.
    const int result = code != 0 ? code : length;
    if (result < 1) return result;
    // Every successful hand-back empties the raw copy. A later switch to bypass therefore returns
    // only input pushed after this point.
    if (_model_original_data) _model_original_data->reset();
    return result;
}

int VADProxy::fetch_raw_copy(char* out, uint32_t maxBytes) {
    // With no queue there is nothing to hand back, so 0 is returned.
    if (!_model_original_data) return 0;
    return _model_original_data->dequeSamples(reinterpret_cast<uint8_t*>(out),
                                              static_cast<int>(maxBytes), true);
}

int VADProxy::fetch_model(char* out, uint32_t maxBytes) {
    // Nothing is handed back until the segmenter reports a non-negative speech start.
    if (!_model_original_data || _model_start_pos < 0) return 0;
    // Byte positions since the last reset; the raw copy's first byte is at
    // `held` bytes before the end of the input.
    const int64_t received = _total_data_length * 2;
    const int64_t held = _model_original_data->length();
    const int64_t speechStart = static_cast<int64_t>(_model_start_pos) * 2;
    // _model_cur_pos starts at -1, so the first fetch after a start always aligns the copy to it.
    // Example: 32000 bytes received and all held puts the copy at byte 0; a start sample of 4000
    // gives speechStart 8000, so 8000 bytes are dropped. With only 20000 held, the copy begins at
    // 12000, past the start, and nothing is dropped.
    if (_model_cur_pos < speechStart) {
        const int64_t drop = std::min(held, std::max<int64_t>(0, speechStart - (received - held)));
        if (drop > 0) {
            _model_original_data->shiftToLogicPos(_model_original_data->logicStart() + drop);
        }
        _model_cur_pos = speechStart;
    }
    int64_t want = _model_original_data->length();
    // Up to the end sample (excluded), so that whole samples go out.
    if (_model_end_pos > 0)
        want = std::min<int64_t>(want, static_cast<int64_t>(_model_end_pos) * 2 - _model_cur_pos);
    want = std::min<int64_t>(want, maxBytes);
    if (want <= 0) return 0;
    const int count = _model_original_data->dequeSamples(reinterpret_cast<uint8_t*>(out),
                                                         static_cast<int>(want), true);
    // The position advances by what was actually dequeued, so the rest of a partial fetch comes on
    // the next call.
    _model_cur_pos += count;
    VXS_LOG_TRACE("cur_pos: %d", static_cast<int>(_model_cur_pos));
    return count;
}

uint32_t VADProxy::max_push_bytes() const {
    // Only the neural detector limits a push; 0 here means no limit.
    if (!_enable_vad || _bypass_vad || _vad_lib_type != VAD_LIB_MFE) return 0;
    const float ringBytes = _MFE_instance->mfeGetParam(vx_dnnvad::MFE_PARAM_MAX_DATA_BYTES);
    // The parameter arrives as a float and half of it is returned. Example: 160000 gives 80000. A
    // value of 0 or less gives 0.
    return ringBytes > 0 ? static_cast<uint32_t>(ringBytes / 2) : 0;
}

int64_t VADProxy::get_last_speech_frame() const {
    // -1 for the model segmenter.
    if (_vad_lib_type != VAD_LIB_MFE) return -1;
    return _MFE_instance->mfeGetLastSpeechFrame();
}

int64_t VADProxy::closed_utterance_end_sample() const {
    if (_vad_lib_type != VAD_LIB_MFE || !_enable_vad) return -1;
    const std::vector<vx_dnnvad::_VADINFO_>& segments = _MFE_instance->segments();
    // An empty list, or a last segment whose end is still negative (open), gives -1.
    if (segments.empty() || segments.back().utt_e < 0) return -1;
    // A sentence closed by a pause was handed back up to its end frame; one
    // cut for being too long, up to everything the detector had taken in.
    return std::min(_MFE_instance->mfeGetSamplespot(segments.back().utt_e),
                    _MFE_instance->samplesAccepted());
}

}  // namespace vxs
