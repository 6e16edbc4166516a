// SPDX-License-Identifier: Apache-2.0
#include "facade_host.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "interface/vxs_speech_sdk_impl.h"
#include "support/quiescence.h"
#include "threads/blocking_work.h"
#include "vxs/vxs_asr_keys.h"
#include "vxs/vxs_sdk_constants.h"

namespace vxs_test {
namespace {

// The upper bound on each wait for a status or for the end of a recognition.
constexpr auto kRecognitionLimit = std::chrono::seconds(120);

// A failed post counts as a non-fatal test failure and returns false, so the caller can stop
// feeding.
bool post(vxs::VXSpeechSDK* asr, vxs::VXSSDKMessage message) {
    std::string error;
    const bool posted = asr->post(message, error);
    EXPECT_TRUE(posted) << message.name << ": " << error;
    return posted;
}

// A released recogniser's last requests (a closing package, one to a stalled
// service) end on the library's own threads: the program waits for them, up
// to their time-outs, before the process's static objects go.
class BlockingWorkEnds : public ::testing::Environment {
  public:
    void TearDown() override { vxs::Threads::BlockingWork::waitUntilNoneBusy(20000); }
};
// Registering at static initialisation makes gtest call TearDown once, after every test has run.
[[maybe_unused]] const ::testing::Environment* const kBlockingWorkEnds =
    ::testing::AddGlobalTestEnvironment(new BlockingWorkEnds);

}  // namespace

// Returns "" when the text isn't JSON, has no "results_recognition" array, or its first item isn't
// a string; for example, {"results_recognition":["go"]} gives "go".
std::string firstText(const std::string& result) {
    cJSON* json = cJSON_ParseWithLength(result.data(), result.size());
    const cJSON* texts = cJSON_GetObjectItemCaseSensitive(json, "results_recognition");
    const cJSON* first = cJSON_GetArrayItem(texts, 0);
    std::string text = cJSON_IsString(first) ? first->valuestring : "";
    cJSON_Delete(json);
    return text;
}

// When no instance is available m_asr stays null, and run() returns false at once.
FacadeHost::FacadeHost() {
    std::string error;
    m_asr = vxs::VXSpeechSDK::get_instance(vxs::SDK_TYPE_ASR, error);
    EXPECT_NE(m_asr, nullptr) << error;
}

// Skips the release when the listener or stopOnStatus has already released the recogniser.
FacadeHost::~FacadeHost() {
    if (m_asr && !m_released) vxs::VXSpeechSDK::release_instance(m_asr);
}

// Which status ends a run depends on the mode: long speech ends only at LongSpeechEnd, chunked
// ends at ChunkEnd, and single requests end at Finish. Cancel and Error always end a run.
bool FacadeHost::isLast(int status) const {
    switch (status) {
        case vxs::EVoiceRecognitionClientWorkStatusCancel:
        case vxs::EVoiceRecognitionClientWorkStatusError:
        case vxs::EVoiceRecognitionClientWorkStatusLongSpeechEnd:
            return true;
        case vxs::EVoiceRecognitionClientWorkStatusChunkEnd:
            return !m_current.longSpeech;
        case vxs::EVoiceRecognitionClientWorkStatusFinish:
            return !m_current.longSpeech && !m_current.chunked;
        default:
            return false;
    }
}

// Runs on the library's thread. Every parameter is optional, so a missing one leaves the HostEvent
// default in place.
void FacadeHost::onEvent(vxs::VXSSDKMessage& message, void* self) {
    auto* host = static_cast<FacadeHost*>(self);
    HostEvent event;
    message.get_parameter(vxs::CALLBACK_ASR_STATUS, event.status);
    message.get_parameter(vxs::CALLBACK_ASR_RESULT, event.result);
    message.get_parameter(vxs::CALLBACK_ERROR_DOMAIN, event.domain);
    message.get_parameter(vxs::CALLBACK_ERROR_CODE, event.code);
    message.get_parameter(vxs::CALLBACK_ERROR_DESC, event.description);
    message.get_parameter(vxs::CALLBACK_ERROR_SERIAL_NUM, event.sn);
    const char* data = nullptr;
    int length = 0;
    if (message.get_parameter(vxs::DATA_CHUNK, data, length)) event.bytes = length;
    const bool last = host->isLast(event.status);
    // The release happens before the event is recorded, so a waiting run() sees the last event
    // only after release_instance has returned.
    if (last && host->m_current.releaseInListener && !host->m_released) {
        vxs::VXSpeechSDK::release_instance(host->m_asr);
        host->m_released = true;
    }
    std::lock_guard<std::mutex> lock(host->m_mutex);
    // The hook runs under m_mutex and at most once per run, because m_hookCalled is reset only by
    // run().
    if (event.status == host->m_current.hookOnStatus && !host->m_hookCalled &&
        host->m_current.hook) {
        host->m_hookCalled = true;
        host->m_current.hook();
    }
    host->m_events.push_back(event);
    host->m_eventTimes.push_back(std::chrono::steady_clock::now());
    // m_ended and the event are published under the same lock, so a waiter that sees m_ended also
    // sees the last event.
    if (last) host->m_ended = true;
    host->m_changed.notify_all();
}

// Earlier events are kept, so runs on the same recogniser add up until forgetEvents(). The per-run
// flags are reset under the lock because the listener reads them.
bool FacadeHost::run(const Recognition& recognition, const std::vector<int16_t>& pcm) {
    if (m_asr == nullptr) return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_current = recognition;
        m_ended = false;
        m_hookCalled = false;
        m_stopMillis = -1;
    }
    // The context is used only to wait until the instance is idle after its last status.
    vxs::ContextPtr context = static_cast<vxs::VXSpeechSDKImpl*>(m_asr)->context();
    m_asr->set_event_listener(&FacadeHost::onEvent, this);

    vxs::VXSSDKMessage config(vxs::ASR_CMD_CONFIG);
    config.set_parameter(vxs::ASR_PARAM_KEY_SERVER_URL, recognition.serverUrl);
    config.set_parameter(vxs::ASR_PARAM_KEY_CHUNK_ENABLE, recognition.chunked ? 1 : 0);
    config.set_parameter(vxs::ASR_PARAM_KEY_CHUNK_KEY, std::string("e2eclient"));
    config.set_parameter(vxs::ASR_PARAM_KEY_COMPRESSION_TYPE, recognition.compression);
    config.set_parameter(vxs::ASR_PARAM_KEY_SAMPLE_RATE, recognition.rate);
    config.set_parameter(vxs::ASR_PARAM_KEY_ENABLE_LONG_SPEECH, recognition.longSpeech ? 1 : 0);
    config.set_parameter(vxs::ASR_PARAM_KEY_ENABLE_LOCAL_VAD, recognition.localVad ? 1 : 0);
    config.set_parameter(vxs::ASR_PARAM_KEY_MFE_DNN_DAT_FILE,
                         std::string(VXS_SOURCE_DIR "/models/vxs_easr_mfe_dnn.dat"));
    config.set_parameter(vxs::ASR_PARAM_KEY_MFE_CMVN_DAT_FILE,
                         std::string(VXS_SOURCE_DIR "/models/vxs_easr_mfe_cmvn.dat"));
    if (!recognition.apiKey.empty()) {
        config.set_parameter(vxs::ASR_PARAM_KEY_API_KEY, recognition.apiKey);
        config.set_parameter(vxs::ASR_PARAM_KEY_SECRET_KEY, recognition.secretKey);
    }
    vxs::VXSSDKMessage start(vxs::ASR_CMD_START);
    start.set_parameter(vxs::ASR_PARAM_KEY_PLATFORM, std::string("Linux"));
    start.set_parameter(vxs::ASR_PARAM_KEY_APP, std::string("e2e"));
    start.set_parameter(vxs::ASR_PARAM_KEY_SDK_VERSION, std::string("1"));
    // 4G: AMR stays AMR (on Wi-Fi it is sent as BroadVoice32).
    start.set_parameter(vxs::ASR_PARAM_KEY_NETWORK_STATUS, vxs::EVR_NETWORK_TYPE_4G);
    // Start is posted only if config was posted.
    if (!post(m_asr, config) || !post(m_asr, start)) return false;

    const char* bytes = reinterpret_cast<const char*>(pcm.data());
    const size_t total = pcm.size() * sizeof(int16_t);
    // With pieceBytes 640 and 1000 bytes of audio, the pieces are 640 and 360 bytes. With
    // cancelAfterBytes 1280, the pieces at 0 and 640 are pushed, then the cancel is posted at 1280
    // and the loop stops. The end of input and stop are still posted.
    for (size_t at = 0; at < total; at += recognition.pieceBytes) {
        if (recognition.cancelAfterBytes > 0 && at >= recognition.cancelAfterBytes) {
            post(m_asr, vxs::VXSSDKMessage(vxs::ASR_CMD_CANCEL));
            break;
        }
        vxs::VXSSDKMessage push(vxs::ASR_CMD_PUSH_AUDIO);
        push.set_parameter(vxs::DATA_CHUNK, bytes + at,
                           static_cast<int>(std::min(recognition.pieceBytes, total - at)));
        if (!post(m_asr, push)) return false;
    }
    vxs::VXSSDKMessage end(vxs::ASR_CMD_PUSH_AUDIO);
    // A zero-length chunk marks the end of the input.
    end.set_parameter(vxs::DATA_CHUNK, bytes, 0);
    post(m_asr, end);
    post(m_asr, vxs::VXSSDKMessage(vxs::ASR_CMD_STOP));
    if (recognition.stopOnStatus >= 0) return stopOnStatus(context);

    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, kRecognitionLimit, [&] { return m_ended; })) return false;
    lock.unlock();
    // Whatever would follow the last status has been delivered by now.
    return waitUntilInstanceIdle(context);
}

bool FacadeHost::stopOnStatus(const vxs::ContextPtr& context) {
    using Clock = std::chrono::steady_clock;
    // The predicate is true once any recorded event has the wanted status, or once the run has
    // already ended.
    const auto seen = [this] {
        for (const HostEvent& event : m_events)
            if (event.status == m_current.stopOnStatus) return true;
        return m_ended;
    };
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, kRecognitionLimit, seen)) return false;
    lock.unlock();
    // Timing starts when the wanted status has been seen, just before the release or cancel is
    // issued.
    const Clock::time_point posted = Clock::now();
    const auto millisSince = [posted](Clock::time_point at) {
        return std::chrono::duration<double, std::milli>(at - posted).count();
    };
    // On release the stop time is how long release_instance took to return. There is no idle wait,
    // because the instance is gone.
    if (m_current.releaseOnStatus) {
        vxs::VXSpeechSDK::release_instance(m_asr);
        m_released = true;
        m_stopMillis = millisSince(Clock::now());
        return true;
    }
    post(m_asr, vxs::VXSSDKMessage(vxs::ASR_CMD_CANCEL));
    lock.lock();
    if (!m_changed.wait_for(lock, kRecognitionLimit, [this] { return m_ended; })) return false;
    // The recognition may have ended on its own before the cancel was read.
    m_stopMillis = std::max(0.0, millisSince(m_eventTimes.back()));
    lock.unlock();
    return waitUntilInstanceIdle(context);
}

// Both vectors are cleared together so that their entries stay paired index by index.
void FacadeHost::forgetEvents() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
    m_eventTimes.clear();
}

// Returns a copy taken under the lock, because the listener may still be appending.
std::vector<HostEvent> FacadeHost::events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<int> FacadeHost::statuses() const {
    std::vector<int> out;
    for (const HostEvent& event : events()) {
        if (event.status != vxs::EVoiceRecognitionClientWorkStatusNewRecordData &&
            event.status != vxs::EVoiceRecognitionClientWorkStatusMeterLevel)
            out.push_back(event.status);
    }
    return out;
}

// An error shows its domain/code and description, and a result is cut to its first 120 characters.
std::string FacadeHost::describe() const {
    std::string out;
    for (const HostEvent& event : events()) {
        if (event.status == vxs::EVoiceRecognitionClientWorkStatusNewRecordData ||
            event.status == vxs::EVoiceRecognitionClientWorkStatusMeterLevel)
            continue;
        out += "\n  " + std::to_string(event.status);
        if (event.status == vxs::EVoiceRecognitionClientWorkStatusError) {
            out += " " + std::to_string(event.domain) + "/" + std::to_string(event.code) + " " +
                   event.description;
        } else if (!event.result.empty()) {
            out += " " + event.result.substr(0, 120);
        }
    }
    return out;
}

// Gives one entry per Finish status, which is "" when that result has no first text.
std::vector<std::string> FacadeHost::finalTexts() const {
    std::vector<std::string> out;
    for (const HostEvent& event : events()) {
        if (event.status == vxs::EVoiceRecognitionClientWorkStatusFinish)
            out.push_back(firstText(event.result));
    }
    return out;
}

}  // namespace vxs_test
