// SPDX-License-Identifier: Apache-2.0
#include "audio/event_manager_mic.h"

#include "core/common_keys.h"
#include "core/error_code.h"
#include "core/log.h"

namespace vxs {

namespace {

// The time key holds wall-clock microseconds as unsigned long long, the level key a float, the
// error key an encoded int32_t and the description key a string.
const char* const kTimeKey = "mills.unsigned_long_long";
const char* const kLastKey = "last.bool";
const char* const kLevelKey = "level.float";
const char* const kErrorKey = "error.int32_t";
const char* const kDescriptionKey = "desc.string";

// Written into every start's parameters regardless of what the caller asked for.
constexpr int kStartSampleRate = 16000;
constexpr float kDefaultPackageDuration = 0.08f;
// Audio events go out with this priority; priorities do not reorder messages.
constexpr uint8_t kDataPriority = 1;

}  // namespace

// The weak self pointer is stored before the module is returned, because start() hands _m_self to
// the recorder and the recorder reports back through it.
EventManagerMicPtr EventManagerMic::newEventManager(Memory::vxs_weak_ptr<Context> context,
                                                    EventManagerWeakPtr callback) {
    EventManagerMicPtr module = adoptModule(new EventManagerMic(context, callback));
    module->_m_self = module;
    return module;
}

EventManagerMic::EventManagerMic(const Memory::vxs_weak_ptr<Context>& context,
                                 const EventManagerWeakPtr& callback)
    : EventManager(context),
      _m_audio_recorder(recorder::AudioRecorder::get_instance()),
      _m_callback(callback) {}

EventManagerMic::~EventManagerMic() = default;

// A null message and any unrecognised name are ignored without a reply.
void EventManagerMic::send(MessagePtr& message) {
    if (!message) return;
    const std::string& name = message->name;
    if (name == MIC_CMD_START) {
        start(message);
    } else if (name == MIC_CMD_STOP) {
        stop();
    } else if (name == MIC_CMD_CANCEL) {
        cancel();
    } else if (name == MIC_CMD_PUSH_USER_AUDIO) {
        pushUserAudio(message);
    }
}

// A second start while running restarts nothing; it only repeats the begin notification, unless an
// error has closed the notifications.
void EventManagerMic::start(MessagePtr& message) {
    if (_m_running) {
        if (!_m_has_closed) postTimedNotification(MIC_CALLBACK_BEGIN);
        return;
    }
    // Running and the closed flag are set before the recorder is touched, since start_recorder can
    // report synchronously (recorder_started or recorder_error) from inside this call.
    _m_running = true;
    _m_has_closed = false;
    post(_m_callback, Message::make(MIC_CALLBACK_START_CALLED), 0);

    // The map is the owner's configuration itself: the defaults land there.
    if (!message->params) message->params = newParamMap();
    // The defaults land in the caller's own map, so the owner sees the forced sample rate
    // afterwards.
    applyStartDefaults(*message->params);

    // Both costs are measured on the monotonic clock in microseconds, separately for prepare and
    // for start.
    const uint64_t prepareBegin = env()->monotonicMicros();
    _m_audio_recorder->prepare_recorder();
    const uint64_t startBegin = env()->monotonicMicros();
    VXS_LOG_TRACE("[Mic:]start recorder prepare cost: %llu",
                  static_cast<unsigned long long>(startBegin - prepareBegin));
    _m_audio_recorder->start_recorder(_m_self, message->params);
    VXS_LOG_TRACE("[Mic:]start recorder cost: %llu",
                  static_cast<unsigned long long>(env()->monotonicMicros() - startBegin));
}

// Example: a map with sample rate 8000 and duration 0.04 ends with sample rate 16000 and duration
// 0.04, plus an empty audio file path.
void EventManagerMic::applyStartDefaults(ParamMap& params) {
    params[MIC_PARAM_KEY_SAMPLE_RATE] = paramBase(static_cast<int32_t>(kStartSampleRate));
    if (params.find(MIC_PARAM_KEY_PACKAGE_DURATION) == params.end()) {
        params[MIC_PARAM_KEY_PACKAGE_DURATION] = paramBase(kDefaultPackageDuration);
    }
    if (params.find(MIC_PARAM_KEY_AUDIO_FILE_PATH) == params.end()) {
        params[MIC_PARAM_KEY_AUDIO_FILE_PATH] = paramBase(std::string());
    }
}

// Stop finishes the recording while cancel stops it; both clear _m_running first, so a repeated
// stop or cancel does nothing.
void EventManagerMic::stop() {
    if (!_m_running) return;
    _m_running = false;
    _m_audio_recorder->finish_recorder(_m_self);
}

void EventManagerMic::cancel() {
    if (!_m_running) return;
    _m_running = false;
    _m_audio_recorder->stop_recorder(_m_self);
}

// Pushed audio is forwarded whether or not the module is running; the recorder decides what to do
// with it.
void EventManagerMic::pushUserAudio(MessagePtr& message) {
    if (_m_audio_recorder) _m_audio_recorder->process_user_audio_message(message, _m_self);
}

void EventManagerMic::postTimedNotification(const std::string& name) {
    MessagePtr notification = Message::make(name);
    (*notification->params)[kTimeKey] =
        paramBase::box<unsigned long long>(static_cast<unsigned long long>(env()->wallMicros()));
    post(_m_callback, notification, 0);
}

// Begin, end and cancel are suppressed once an error has closed the notifications, until the next
// start clears the flag.
void EventManagerMic::recorder_started(const recorder::AudioRecorderWeakPtr& /*recorder*/) {
    if (!_m_has_closed) postTimedNotification(MIC_CALLBACK_BEGIN);
}

void EventManagerMic::recorder_finished(const recorder::AudioRecorderWeakPtr& /*recorder*/) {
    if (!_m_has_closed) postTimedNotification(MIC_CALLBACK_END);
}

void EventManagerMic::recorder_stopped(const recorder::AudioRecorderWeakPtr& /*recorder*/) {
    if (!_m_has_closed) postTimedNotification(MIC_CALLBACK_CANCEL);
}

// The finish is posted unconditionally; setting _m_has_closed before cancel() keeps the cancel
// report that stop_recorder may raise from being posted after the finish.
void EventManagerMic::recorder_error(const recorder::AudioRecorderWeakPtr& /*recorder*/,
                                     int16_t code, std::string description) {
    MessagePtr finish = Message::make(MIC_CALLBACK_FINISH);
    (*finish->params)[kErrorKey] =
        paramBase(static_cast<int32_t>(encode_error(MIC_ERROR_CODE_CLASS, code)));
    (*finish->params)[kDescriptionKey] = paramBase(description);
    post(_m_callback, finish, 0);
    _m_has_closed = true;
    cancel();
}

void EventManagerMic::push_audio_data(const recorder::AudioRecorderWeakPtr& /*recorder*/,
                                      const Memory::vxs_shared_ptr<char>& buffer, int length) {
    // A negative length becomes 0, which also marks the buffer as the last one.
    if (length < 0) length = 0;
    MessagePtr data = Message::make(MIC_CALLBACK_DATA);
    (*data->params)[kLastKey] = paramBase(length < 1);
    data->data = buffer;  // the host's buffer itself, not a copy
    data->length = static_cast<uint32_t>(length);
    // The offset equals this buffer's length, not a running total across buffers.
    data->offset = static_cast<uint64_t>(length);
    post(_m_callback, data, kDataPriority);
}

// The level is posted as received, with no check on its range.
void EventManagerMic::current_level(float level) {
    MessagePtr notification = Message::make(MIC_CALLBACK_LEVEL);
    (*notification->params)[kLevelKey] = paramBase(level);
    post(_m_callback, notification, 0);
}

}  // namespace vxs
