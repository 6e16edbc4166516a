// SPDX-License-Identifier: Apache-2.0
#include <iostream>

#include "vxs/asrdemo.h"
#include "vxs/vxs_asr_keys.h"
#include "vxs/vxs_sdk_constants.h"

namespace asrdemo {
namespace {

// The text given when the instance is already released, or when a post fails with no text of its
// own.
const char* const kFinishedText = " sdk is finished and released";
const char* const kPostErrorText = "post_audio_data ERROR";
const char* const kAppIdKey = "asr_param_key_app_id";

// The default log level: errors only. Level 6 (trace) stays available to a
// host that asks for it; the library never logs a secret at any level.
constexpr int kDefaultLogLevel = vxs::EVRDebugLogLevelError;

// Only the presence of the key counts: get_parameter's result is returned and the value it read is
// discarded.
bool hasString(const vxs::VXSSDKMessage& params, const std::string& key) {
    std::string value;
    return params.get_parameter(key, value);
}

// The same presence test for an int parameter.
bool hasInt(const vxs::VXSSDKMessage& params, const std::string& key) {
    int value = 0;
    return params.get_parameter(key, value);
}

}  // namespace

AsrdemoController::AsrdemoController(const std::string& app_name, const std::string& resource_path,
                                     ResultListener& listener)
    : _app_name(app_name),
      _resource_path(resource_path),
      _listener(listener),
      _push_params(vxs::ASR_CMD_PUSH_AUDIO) {
    // get_instance may write _error_msg; a null instance marks the controller failed, so the first
    // config() refuses and releases.
    _sdk = vxs::VXSpeechSDK::get_instance(vxs::SDK_TYPE_ASR, _error_msg);
    if (_sdk == nullptr) {
        _has_error = true;
        _error_msg = "VXSpeechSDK is NULL;";
    }
}

AsrdemoController::~AsrdemoController() {
    // The instance is released first; then the wait covers a callback still running, unless the
    // destructor runs on that callback's own thread, where waiting for it would never end.
    release();
    // A callback that released the instance itself may still be running on
    // the callback thread; it must not outlive the controller.
    std::unique_lock<std::mutex> lock(_callback_mutex);
    _callback_done.wait(lock, [this] {
        return _callbacks_running == 0 || _callback_thread == std::this_thread::get_id();
    });
}

void AsrdemoController::set_session_modes(bool chunked, bool long_speech) {
    _chunked = chunked;
    _long_speech = long_speech;
}

void AsrdemoController::set_extra_start_params(const vxs::VXSSDKMessage& extra) {
    _extra_start = extra;
}

bool AsrdemoController::config(vxs::VXSSDKMessage& params, std::string& error_msg) {
    // A second config, a finished controller or no instance all count as errors, as does an error
    // already recorded by the constructor.
    if (_is_configed || _is_finished || _sdk == nullptr) {
        _has_error = true;
        _error_msg = "vx_speech_control_impl has already initialized";
    }
    if (_has_error) {
        error_msg = "sdk is finished: " + _error_msg;
        // Every failing path of config() releases the instance, so the controller cannot be
        // configured afterwards.
        release();
        return false;
    }
    // Not under _finish_mutex: set_event_listener waits for a callback in
    // progress, and a callback may take _finish_mutex to release. No callback
    // can release the instance before its listener is set.
    vxs::VXSpeechSDK* sdk = nullptr;
    {
        std::lock_guard<std::mutex> lock(_finish_mutex);
        sdk = _sdk;
    }
    // The listener is set before any command is posted, so callbacks for the config and start
    // commands reach output_callback.
    if (sdk != nullptr) sdk->set_event_listener(&AsrdemoController::output_callback, this);
    if (!set_config_params(params)) {
        error_msg = "set_config_params ERROR: " + _error_msg;
        release();
        return false;
    }
    // The start command is posted right after the config, so a successful config() also begins the
    // recognition.
    if (!set_start_params()) {
        error_msg = "set_start_params ERROR: " + _error_msg;
        release();
        return false;
    }
    // Set only when both posts succeeded.
    _is_configed = true;
    return true;
}

bool AsrdemoController::set_config_params(vxs::VXSSDKMessage& params) {
    // The caller's message is renamed to the config command and filled in place.
    params.name = vxs::ASR_CMD_CONFIG;
    // The four string keys the caller must set; the first missing one names the error.
    for (const std::string& key : {std::string(kAppIdKey), vxs::ASR_PARAM_KEY_CHUNK_KEY,
                                   vxs::ASR_PARAM_KEY_SECRET_KEY, vxs::ASR_PARAM_KEY_PRODUCT_ID}) {
        if (!hasString(params, key)) {
            _has_error = true;
            _error_msg = key + " is not set ";
            return false;
        }
    }
    // The chunk and long-speech switches always come from set_session_modes and override what the
    // caller set.
    params.set_parameter(vxs::ASR_PARAM_KEY_CHUNK_ENABLE, _chunked ? 1 : 0);
    params.set_parameter(vxs::ASR_PARAM_KEY_ENABLE_LONG_SPEECH, _long_speech ? 1 : 0);
    // Defaults only fill keys the caller left unset; file names are appended to _resource_path
    // directly, so it has to end with a separator.
    if (!hasString(params, vxs::ASR_PARAM_KEY_MFE_DNN_DAT_FILE))
        params.set_parameter(vxs::ASR_PARAM_KEY_MFE_DNN_DAT_FILE,
                             _resource_path + "vxs_easr_mfe_dnn.dat");
    if (!hasString(params, vxs::ASR_PARAM_KEY_MFE_CMVN_DAT_FILE))
        params.set_parameter(vxs::ASR_PARAM_KEY_MFE_CMVN_DAT_FILE,
                             _resource_path + "vxs_easr_mfe_cmvn.dat");
    if (!hasInt(params, vxs::ASR_PARAM_KEY_COMPRESSION_TYPE))
        params.set_parameter(vxs::ASR_PARAM_KEY_COMPRESSION_TYPE, 1);
    if (!hasInt(params, vxs::COMMON_PARAM_KEY_DEBUG_LOG_LEVEL))
        params.set_parameter(vxs::COMMON_PARAM_KEY_DEBUG_LOG_LEVEL, kDefaultLogLevel);
    std::lock_guard<std::mutex> lock(_finish_mutex);
    // Tested and posted under _finish_mutex, so release() cannot take _sdk away between the test
    // and post().
    _has_error = _is_finished || _sdk == nullptr || !_sdk->post(params, _error_msg);
    if (_has_error && _error_msg.empty()) _error_msg = kFinishedText;
    return !_has_error;
}

bool AsrdemoController::set_start_params() {
    vxs::VXSSDKMessage start(vxs::ASR_CMD_START);
    // The extra string and int parameters are copied first; the app, platform and version set
    // after them replace any extra with the same key.
    for (const std::string& key : _extra_start.string_param_keys()) {
        std::string value;
        _extra_start.get_parameter(key, value);
        start.set_parameter(key, value);
    }
    for (const std::string& key : _extra_start.int_param_keys()) {
        int value = 0;
        _extra_start.get_parameter(key, value);
        start.set_parameter(key, value);
    }
    start.set_parameter(vxs::ASR_PARAM_KEY_APP, _app_name);
    start.set_parameter(vxs::ASR_PARAM_KEY_PLATFORM, std::string("linux"));
    start.set_parameter(vxs::ASR_PARAM_KEY_SDK_VERSION, std::string("LINUX TEST"));
    std::lock_guard<std::mutex> lock(_finish_mutex);
    _has_error = _is_finished || _sdk == nullptr || !_sdk->post(start, _error_msg);
    if (_has_error && _is_finished) _error_msg = kFinishedText;
    return !_has_error;
}

bool AsrdemoController::post_command(vxs::VXSSDKMessage& message, std::string& error_msg) {
    {
        // Held from the test to the end of post(): release() cannot take the
        // instance away in between. post() only queues, so this is short.
        std::lock_guard<std::mutex> lock(_finish_mutex);
        if (_is_finished || _sdk == nullptr) {
            error_msg = kFinishedText;
            return false;
        }
        // A successful post keeps the instance; a failure leaves the lock before release() takes
        // it again.
        _has_error = !_sdk->post(message, _error_msg);
        if (!_has_error) return true;
        error_msg = std::string(kPostErrorText) + ": " + _error_msg;
    }
    // A failed post ends the controller: the instance is released and every later post returns
    // kFinishedText.
    release();
    return false;
}

bool AsrdemoController::post_audio_data(const char* buf, int len, std::string& error_msg) {
    if (_is_finished) {
        error_msg = kFinishedText;
        return false;
    }
    // A null buffer or a negative length becomes an empty push, and kNothing gives set_parameter a
    // valid pointer for zero bytes.
    if (buf == nullptr || len < 0) len = 0;
    static const char kNothing = 0;
    // _push_params is reused for every push; each call replaces its data chunk.
    _push_params.set_parameter(vxs::DATA_CHUNK, buf ? buf : &kNothing, len);
    return post_command(_push_params, error_msg);
}

bool AsrdemoController::post_data_finish_and_stop(std::string& error_msg) {
    // The empty push goes out before the stop command.
    if (!post_audio_data(nullptr, 0, error_msg)) return false;
    return stop(error_msg);
}

bool AsrdemoController::stop(std::string& error_msg) {
    vxs::VXSSDKMessage message(vxs::ASR_CMD_STOP);
    return post_command(message, error_msg);
}

bool AsrdemoController::cancel(std::string& error_msg) {
    vxs::VXSSDKMessage message(vxs::ASR_CMD_CANCEL);
    return post_command(message, error_msg);
}

void AsrdemoController::release() {
    vxs::VXSpeechSDK* sdk = nullptr;
    {
        std::lock_guard<std::mutex> lock(_finish_mutex);
        // _is_finished is set before the pointer is taken, so later posts fail at once; a second
        // release() finds _sdk null and does nothing.
        _is_finished = true;
        sdk = _sdk;
        _sdk = nullptr;
    }
    // Outside the lock: release_instance waits for a callback in progress,
    // and that callback may itself call release().
    if (sdk != nullptr) vxs::VXSpeechSDK::release_instance(sdk);
}

// Cancel and long-speech end always end the session; chunk end ends it only in chunked mode
// without long speech, and finish only when neither mode is on.
bool AsrdemoController::is_last_status(vxs::VXSSDKMessage& message, int status) const {
    switch (status) {
        case vxs::EVoiceRecognitionClientWorkStatusCancel:
        case vxs::EVoiceRecognitionClientWorkStatusLongSpeechEnd:
            return true;
        case vxs::EVoiceRecognitionClientWorkStatusError: {
            // A start refused as busy leaves the running recognition alone.
            int domain = 0;
            int code = 0;
            message.get_parameter(vxs::CALLBACK_ERROR_DOMAIN, domain);
            message.get_parameter(vxs::CALLBACK_ERROR_CODE, code);
            // Example: domain EVRClientErrorDomainCommon with code 1 gives false, so the running
            // recognition and the instance stay.
            return !(domain == vxs::EVRClientErrorDomainCommon && code == 1);
        }
        case vxs::EVoiceRecognitionClientWorkStatusChunkEnd:
            return !_long_speech && _chunked;
        case vxs::EVoiceRecognitionClientWorkStatusFinish:
            return !_long_speech && !_chunked;
        default:
            return false;
    }
}

void AsrdemoController::output_callback(vxs::VXSSDKMessage& message, void* controller) {
    // Other messages are dropped before the counter is raised, so they never hold up the
    // destructor.
    if (message.name != vxs::asr_callback_name) {
        std::cerr << " message.name not correct:" << message.name << "\n";
        return;
    }
    int status = 0;
    if (!message.get_parameter(vxs::CALLBACK_ASR_STATUS, status)) {
        std::cerr << " message get status failed:\n";
        return;
    }
    auto* self = static_cast<AsrdemoController*>(controller);
    {
        std::lock_guard<std::mutex> lock(self->_callback_mutex);
        // Counted before the listener runs, so a destructor on another thread waits until this
        // callback has returned.
        ++self->_callbacks_running;
        self->_callback_thread = std::this_thread::get_id();
    }
    const bool last = self->is_last_status(message, status);
    // The instance is released before the listener hears the last status, so anything it posts
    // afterwards fails with kFinishedText.
    if (last) self->release();
    self->_listener.output_callback(message, status);
    // Modes with long speech off end on 14 or 5, which the listener does
    // not count as last by itself.
    if (last && (status == vxs::EVoiceRecognitionClientWorkStatusChunkEnd ||
                 status == vxs::EVoiceRecognitionClientWorkStatusFinish))
        self->_listener.on_last_status(status);
    // Taken again only after the listener returned; notify_all wakes a destructor waiting for the
    // count to reach zero.
    std::lock_guard<std::mutex> lock(self->_callback_mutex);
    --self->_callbacks_running;
    self->_callback_thread = std::thread::id();
    self->_callback_done.notify_all();
}

}  // namespace asrdemo
