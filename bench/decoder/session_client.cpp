// SPDX-License-Identifier: Apache-2.0
#include "session_client.h"

#include <thread>

#include "vxs/vxs_asr_keys.h"
#include "vxs/vxs_sdk_constants.h"

namespace decbench {

namespace {

// Bound on each waitFor; a wait that sees no wanted status within it returns false.
constexpr auto kStatusLimit = std::chrono::seconds(30);

// The error text is thrown away, so callers only learn whether the facade accepted the message.
bool post(vxs::VXSpeechSDK* asr, vxs::VXSSDKMessage message) {
    std::string error;
    return asr->post(message, error);
}

}  // namespace

// get_instance may return null; valid() reports that, and run() then returns at once. The listener
// is given `this`, which onEvent casts back.
SessionClient::SessionClient(const std::string& name, bool chunked, const std::string& server_url)
    : m_name(name), m_chunked(chunked), m_server_url(server_url) {
    std::string error;
    m_asr = vxs::VXSpeechSDK::get_instance(vxs::SDK_TYPE_ASR, error);
    if (m_asr) m_asr->set_event_listener(&SessionClient::onEvent, this);
}

SessionClient::~SessionClient() {
    if (m_asr) vxs::VXSpeechSDK::release_instance(m_asr);
}

// Runs on library threads. The time is taken on entry, before any parameter is read. Record-data
// and meter-level statuses return before the lock and never reach the list. For an error status
// the description replaces the result text.
void SessionClient::onEvent(vxs::VXSSDKMessage& message, void* self) {
    auto* client = static_cast<SessionClient*>(self);
    Event event{-1, std::string(), std::string(), Clock::now()};
    message.get_parameter(vxs::CALLBACK_ASR_STATUS, event.status);
    if (event.status == vxs::EVoiceRecognitionClientWorkStatusNewRecordData ||
        event.status == vxs::EVoiceRecognitionClientWorkStatusMeterLevel)
        return;
    message.get_parameter(vxs::CALLBACK_ASR_RESULT, event.text);
    message.get_parameter(vxs::CALLBACK_ERROR_SERIAL_NUM, event.sn);
    if (event.status == vxs::EVoiceRecognitionClientWorkStatusError)
        message.get_parameter(vxs::CALLBACK_ERROR_DESC, event.text);
    std::lock_guard<std::mutex> lock(client->m_mutex);
    client->m_events.push_back(event);
    client->m_changed.notify_all();
}

// The predicate is checked at once and after every notification, so events that arrived before the
// call count too. It returns the first event, in arrival order from `seen`, that carries any
// wanted status. With none after kStatusLimit it returns false and leaves `found` untouched.
bool SessionClient::waitFor(const std::vector<int>& wanted, size_t seen, Event* found) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kStatusLimit, [&] {
        for (size_t i = seen; i < m_events.size(); ++i) {
            for (int status : wanted) {
                if (m_events[i].status == status) {
                    *found = m_events[i];
                    return true;
                }
            }
        }
        return false;
    });
}

UtteranceOutcome SessionClient::run(const Utterance& utterance, const CodecSetting& setting,
                                    const std::string&, const Pacing& pacing) {
    UtteranceOutcome outcome;
    if (m_asr == nullptr) {
        outcome.error = "no recogniser";
        return outcome;
    }
    {
        // Drops the previous utterance's events, so the waits below, which all scan from index 0,
        // see only this one's.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }
    vxs::VXSSDKMessage config(vxs::ASR_CMD_CONFIG);
    config.set_parameter(vxs::ASR_PARAM_KEY_SERVER_URL, m_server_url);
    config.set_parameter(vxs::ASR_PARAM_KEY_CHUNK_ENABLE, m_chunked ? 1 : 0);
    config.set_parameter(vxs::ASR_PARAM_KEY_CHUNK_KEY, std::string("benchclient"));
    config.set_parameter(vxs::ASR_PARAM_KEY_COMPRESSION_TYPE, setting.compression);
    config.set_parameter(vxs::ASR_PARAM_KEY_SAMPLE_RATE, setting.rate);
    config.set_parameter(vxs::ASR_PARAM_KEY_ENABLE_LOCAL_VAD, 0);
    vxs::VXSSDKMessage start(vxs::ASR_CMD_START);
    start.set_parameter(vxs::ASR_PARAM_KEY_PLATFORM, std::string("Linux"));
    start.set_parameter(vxs::ASR_PARAM_KEY_APP, std::string("bench"));
    start.set_parameter(vxs::ASR_PARAM_KEY_SDK_VERSION, std::string("1"));
    start.set_parameter(vxs::ASR_PARAM_KEY_NETWORK_STATUS, vxs::EVR_NETWORK_TYPE_4G);
    // Start is not posted when config is refused.
    if (!post(m_asr, config) || !post(m_asr, start)) {
        outcome.error = "post refused";
        return outcome;
    }
    Event started;
    // The serial number comes from the start event, so outcome.sn is set only once recognition has
    // begun.
    if (!waitFor({vxs::EVoiceRecognitionClientWorkStatusStartWorkIng}, 0, &started)) {
        outcome.error = "no start status";
        return outcome;
    }
    outcome.sn = started.sn;
    const size_t count = utterance.packages.size();
    // `first` anchors every due time: with a 20 ms interval, 3 packages and a 100 ms settle,
    // packages go at 20, 40 and 160 ms after it.
    const Clock::time_point first = Clock::now();
    Clock::time_point last = first;
    for (size_t i = 0; i < count; ++i) {
        std::this_thread::sleep_until(package_due(first, i, count, pacing));
        pass_gate(pacing, outcome.sn, i, count);
        vxs::VXSSDKMessage push(vxs::ASR_CMD_PUSH_AUDIO);
        const std::string& package = utterance.packages[i];
        push.set_parameter(vxs::DATA_CHUNK, package.data(), static_cast<int>(package.size()));
        // Stamped just before the post, so client_ms runs from the hand-over of the last package.
        last = Clock::now();
        post(m_asr, push);
    }
    vxs::VXSSDKMessage end(vxs::ASR_CMD_PUSH_AUDIO);
    end.set_parameter(vxs::DATA_CHUNK, "", 0);
    post(m_asr, end);
    post(m_asr, vxs::VXSSDKMessage(vxs::ASR_CMD_STOP));

    Event final;
    // Whichever of Finish or Error comes first in the list decides the outcome.
    if (!waitFor({vxs::EVoiceRecognitionClientWorkStatusFinish,
                  vxs::EVoiceRecognitionClientWorkStatusError},
                 0, &final)) {
        outcome.error = "no final result";
        return outcome;
    }
    if (final.status == vxs::EVoiceRecognitionClientWorkStatusError) {
        outcome.error = final.text;
        return outcome;
    }
    outcome.ok = true;
    Event partial;
    // The earliest flush event counts only if it came before the final result.
    if (waitFor({vxs::EVoiceRecognitionClientWorkStatusFlushData}, 0, &partial) &&
        partial.at < final.at)
        outcome.first_partial_ms = ms_between(first, partial.at);
    outcome.client_ms = ms_between(last, final.at);
    outcome.span_ms = ms_between(first, last);
    outcome.text = final.text;
    // The next utterance starts from an ended recognition.
    Event ended;
    // The result is ignored; the wait only holds the next run back. When chunked, -2 takes
    // Finish's place, so the Finish already seen does not end the wait; otherwise that Finish ends
    // it at once.
    waitFor({vxs::EVoiceRecognitionClientWorkStatusChunkEnd,
             vxs::EVoiceRecognitionClientWorkStatusError,
             m_chunked ? -2 : vxs::EVoiceRecognitionClientWorkStatusFinish},
            0, &ended);
    return outcome;
}

}  // namespace decbench
