// SPDX-License-Identifier: Apache-2.0
// The host controller layer: one recogniser with fixed defaults for hosts
// that do not want to speak the facade's messages themselves.
//
// AsrdemoController owns one "ASRCore" instance. config() completes the
// host's configuration (checks the identity keys, switches the chunked
// protocol and long speech on, names the detector model files under the
// resource path, PCM compression, log level 2: errors only) and starts the
// recognition in the same call; post_audio_data() pushes audio, an empty push
// ends the input; stop() and cancel() end it. Every callback is turned into a
// call on the host's ResultListener. Commands posted: "asr.config",
// "asr.start", "asr.push_audio", "asr.stop", "asr.cancel". A failing call
// fills its error text ("set_config_params ERROR: ...", "post_audio_data
// ERROR: ...", " sdk is finished and released", ...) and releases the
// recogniser; a released controller cannot be used again.
//
// StatusListener adds a flag that turns true at the session's last callback
// (cancel 7, error 8, long speech end 17; with long speech off, the chunk end
// 14 of the chunked protocol or the final result 5 of single requests). Util
// holds formatting and timing helpers.
//
// Threading: the host calls the controller from its own thread(s); the
// listener is called on the library's callback thread, one call at a time.
// The recogniser is released on whichever thread sees the end first. A post
// holds the controller's lock from its "finished?" test until the instance has
// queued the message, and release() takes the instance out under the same
// lock before releasing it, so a post never reaches an instance that is being
// released. The destructor waits for a callback in progress on another thread.
// The busy error (domain 40, code 1: a start while a recognition runs) does
// not end the running recognition and releases nothing.
// Lock order: _finish_mutex, then the instance's queue (post); the facade's
// listener lock is never taken under _finish_mutex (set_event_listener and
// release_instance run with no controller lock held), _callback_mutex alone.
#ifndef VXS_ASRDEMO_H
#define VXS_ASRDEMO_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "vxs/export.h"
#include "vxs/vxs_sdk_message.h"
#include "vxs/vxs_speech_sdk.h"

namespace asrdemo {

// Implemented by the host; output_callback dispatches a callback by status.
class VXS_EXPORT ResultListener {
  public:
    virtual ~ResultListener();
    // 0 on_start_working, 1 on_start, 2 on_end, 4 on_flush_data, 5 on_finish,
    // 7 on_cancel, 8 on_error, 13 on_nlu, 17 on_long_speech_end; after 7, 8
    // (unless busy) and 17 also on_last_status. Other statuses are ignored.
    virtual void output_callback(vxs::VXSSDKMessage& message, int status);
    virtual void on_start_working() {}
    virtual void on_start() {}
    virtual void on_end() {}
    virtual void on_flush_data(const std::string& result) { (void)result; }
    virtual void on_finish(const std::string& result) = 0;
    virtual void on_nlu(const std::string& data) { (void)data; }
    virtual void on_long_speech_end() {}
    virtual void on_error(int domain, int code, const std::string& desc, const std::string& sn) = 0;
    virtual void on_cancel() {}
    virtual void on_last_status(int status) { (void)status; }
};

// A listener with a flag a host thread may poll.
class VXS_EXPORT StatusListener : public ResultListener {
  public:
    StatusListener();
    ~StatusListener() override;
    void on_last_status(int status) override;
    virtual bool is_finished() const;

  protected:
    std::atomic<bool> finished;
};

class VXS_EXPORT AsrdemoController {
  public:
    // Obtains the recogniser; on failure the controller is born with an error
    // ("VXSpeechSDK is NULL;") and config() fails.
    AsrdemoController(const std::string& app_name, const std::string& resource_path,
                      ResultListener& listener);
    virtual ~AsrdemoController();
    AsrdemoController(const AsrdemoController&) = delete;
    AsrdemoController& operator=(const AsrdemoController&) = delete;

    // The protocol and sentence mode config() writes (both on by default:
    // chunked protocol, long speech). Call before config().
    void set_session_modes(bool chunked, bool long_speech);
    // String and integer entries that config() adds to the "asr.start"
    // message (for example the network type); the controller's own three
    // start keys win. Call before config().
    void set_extra_start_params(const vxs::VXSSDKMessage& extra);

    // Completes `params` in place, posts it as "asr.config" and starts.
    bool config(vxs::VXSSDKMessage& params, std::string& error_msg);
    // Pushes `len` bytes of PCM; a null or empty buffer ends the input.
    bool post_audio_data(const char* buf, int len, std::string& error_msg);
    // Ends the input and stops.
    bool post_data_finish_and_stop(std::string& error_msg);
    bool stop(std::string& error_msg);
    bool cancel(std::string& error_msg);
    // Releases the recogniser; idempotent, from any thread.
    void release();

    // Registered with the recogniser; `controller` is the controller.
    static void output_callback(vxs::VXSSDKMessage& message, void* controller);

  private:
    bool post_command(vxs::VXSSDKMessage& message, std::string& error_msg);
    bool set_config_params(vxs::VXSSDKMessage& params);
    bool set_start_params();
    bool is_last_status(vxs::VXSSDKMessage& message, int status) const;

    const std::string _app_name;
    const std::string _resource_path;
    ResultListener& _listener;
    bool _is_configed = false;
    std::atomic<bool> _is_finished{false};
    std::mutex _finish_mutex;
    bool _has_error = false;
    std::string _error_msg;
    vxs::VXSpeechSDK* _sdk = nullptr;
    vxs::VXSSDKMessage _push_params;
    bool _chunked = true;
    bool _long_speech = true;
    vxs::VXSSDKMessage _extra_start;
    // Callbacks in progress, so that the destructor outlives them.
    std::mutex _callback_mutex;
    std::condition_variable _callback_done;
    int _callbacks_running = 0;
    std::thread::id _callback_thread;
};

class VXS_EXPORT Util {
  public:
    // "name: ...\n", "string: k=v; ...\n", "int: ...\n", "float: ...\n".
    static std::string params_to_string(vxs::VXSSDKMessage& params);
    // Milliseconds since the Unix epoch.
    static uint64_t current_timestamp();
    // The local time as "2026-12-13 08:01:02.345".
    static std::string get_gmt_time();
    // Duration of 16-bit mono PCM in milliseconds (integer divisions).
    static uint64_t cal_speech_duration_ms(int bytes, int sample_rate);
    static uint64_t cal_speech_8k_duration_ms(int bytes);
    static uint64_t cal_speech_16k_duration_ms(int bytes);
};

}  // namespace asrdemo

#endif  // VXS_ASRDEMO_H
