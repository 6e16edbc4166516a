// SPDX-License-Identifier: Apache-2.0
// VADProxy: one voice-activity detector as the VAD module sees it. It wraps the
// neural detector vx_dnnvad::CMFE, or the model segmenter of the offline
// engine interface (InterfaceSync, which fails every call unless an engine is
// installed), and keeps a copy of the raw input so that detection can be
// bypassed (long-press mode): the audio then comes back as pushed.
//
// Use: set the parameters (set_parameter, the setters), init_vad; per piece
// of audio send_pcm_data, vad_detect, get_encoded_data; send_pcm_data with no
// samples marks the end of the input, after which vad_detect makes the
// detector's end-of-input pass once and get_encoded_data hands back the
// speech it still held; reset_long_speech between sentences; exit_vad.
//
// A push is taken whole up to max_push_bytes() (the neural detector's limit,
// 2.5 s of audio); larger pushes must be split by the caller. Nothing is lost
// to the caller's fetch size either: whatever does not fit into one
// get_encoded_data stays for the next call (raw copy, detection off, and the
// detector's own hand-back alike).
//
// Threading: none inside; one thread at a time (the instance's serial queue).
// Lock order: no locks.
#ifndef VXS_VAD_VAD_PROXY_H
#define VXS_VAD_VAD_PROXY_H

#include <cstdint>
#include <string>
#include <vector>

#include "audio/pcm_queue.h"
#include "vad/vad_param_keys.h"

namespace vx_dnnvad {
class CMFE;
}  // namespace vx_dnnvad

namespace vxs {

class VADProxy {
  public:
    // Capacity of the raw-input copy, bytes.
    static constexpr int kRawCopyBytes = 1048576;

    VADProxy();
    ~VADProxy();
    VADProxy(const VADProxy&) = delete;
    VADProxy& operator=(const VADProxy&) = delete;

    // Loads the detector (after reset()); 0, or the detector's failure code.
    // With detection off nothing is loaded and the result is 0.
    int init_vad();
    // Releases what init_vad loaded; 0 when nothing was loaded.
    int exit_vad();
    // Forgets input, positions and modes (not the parameters).
    void reset();
    // Between two sentences of long speech: forgets input and positions and
    // resets the detector, which stays loaded.
    void reset_long_speech();
    // Passes a detector parameter on (neural detector with detection on
    // only; otherwise 0).
    int set_parameter(int id, float value);
    void set_enable_vad(bool enable);

    // Takes `count` samples; no samples marks the end of the input. 0, or a
    // negative detector code (for example a push above max_push_bytes()).
    int send_pcm_data(const short* samples, uint32_t count);
    // The detection result (vx_dnnvad::DetectResult) for the input so far.
    int vad_detect();
    // Copies at most `maxBytes` of the audio to hand back into `out` (the
    // caller's buffer) and returns the byte count; a negative detector code
    // on failure. What does not fit stays for the next call.
    int get_encoded_data(char* out, uint32_t maxBytes);

    // Largest push send_pcm_data takes, bytes; 0 when there is no limit
    // (detection off, bypassed, or the model segmenter).
    uint32_t max_push_bytes() const;
    // The neural detector's last speech frame, -1 for none or for the model
    // segmenter.
    int64_t get_last_speech_frame() const;
    // The input sample (counted like received_samples) up to which the latest
    // closed utterance was handed back: what follows belongs to the next one.
    // -1 when unknown.
    int64_t closed_utterance_end_sample() const;
    // Samples received since the last reset.
    int64_t received_samples() const { return _total_data_length; }

    void set_lib_type(VAD_LIB_TYPE type) { _vad_lib_type = type; }
    VAD_LIB_TYPE lib_type() const { return _vad_lib_type; }
    bool enable_vad() const { return _enable_vad; }
    void set_audio_sample_rate_8K(bool is8k) { _is_audio_sample_rate_8K = is8k; }
    void set_dnn_model_file(const std::string& path) { _dnn_model_file = path; }
    void set_dnn_cmvn_model_file(const std::string& path) { _dnn_cmvn_model_file = path; }
    void set_model_dat_path(const std::string& path) { _model_dat_path = path; }
    void set_long_speech(bool on) { _is_long_speech = on; }
    // Long-press mode: detection bypassed, the raw input handed back.
    void set_long_press(bool on) { _is_long_press = _bypass_vad = on; }
    // Bypass alone (music and shake recognition hand back the raw input).
    void set_bypass_vad(bool on) { _bypass_vad = on; }
    bool bypass_vad() const { return _bypass_vad; }
    bool is_long_press() const { return _is_long_press; }
    bool is_end() const { return _is_end; }
    bool has_initialized() const { return _has_initialized; }

  private:
    int detect_neural();
    int detect_model();
    int fetch_raw_copy(char* out, uint32_t maxBytes);
    int fetch_model(char* out, uint32_t maxBytes);

    vx_dnnvad::CMFE* _MFE_instance;
    VAD_LIB_TYPE _vad_lib_type = VAD_LIB_MFE;
    // The input with detection off, not yet handed back: bytes from
    // m_noCompressRead on.
    std::vector<char> _no_compress_data;
    size_t m_noCompressRead = 0;
    bool _enable_vad = true;
    bool _is_audio_sample_rate_8K = false;
    bool _is_end = false;
    bool _has_initialized = false;
    std::string _dnn_model_file;
    std::string _dnn_cmvn_model_file;
    int _dnnvad_cur_state = 0;
    int _dnnvad_pre_state = 0;
    int _model_start_pos = -1;
    int _model_end_pos = -1;
    int64_t _model_cur_pos = -1;
    std::string _model_dat_path;
    PCMQueuePtr _model_original_data;
    bool _is_long_press = false;
    bool _bypass_vad = false;
    int64_t _total_data_length = 0;
    bool _is_long_speech = false;
    // The end-of-input pass of the neural detector was made.
    bool m_finalPassDone = false;
};

}  // namespace vxs

#endif  // VXS_VAD_VAD_PROXY_H
