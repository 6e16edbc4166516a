// SPDX-License-Identifier: Apache-2.0
#include "decoder_client.h"

#include <cstring>
#include <thread>

#include "core/common_keys.h"
#include "decoder/asr_result.h"
#include "request_material.h"

namespace decbench {

namespace {

using vxs::Memory::vxs_shared_ptr;

// How long each wait may last: the begin callback after start, the final result after the last
// package, and the end result after the final one. kCancelGrace is how long the destructor sleeps
// after posting cancel.
constexpr auto kBeginLimit = std::chrono::seconds(20);
constexpr auto kFinalLimit = std::chrono::seconds(30);
constexpr auto kEndLimit = std::chrono::seconds(5);
constexpr auto kCancelGrace = std::chrono::milliseconds(300);

const char* const kLastKey = "last.bool";
const char* const kResultKey = "result.vxs_shared_ptr<ASRResult>";
const char* const kErrorKey = "error.int32_t";
const char* const kDescriptionKey = "desc.string";
const char* const kPackageSizeKey = "audio_package_size.int";

// Gives null both when the message carries no parameter map and when the key is absent, so callers
// handle the two cases the same way.
const vxs::paramBase* find_param(const vxs::MessagePtr& message, const char* key) {
    if (!message->params) return nullptr;
    auto found = message->params->find(key);
    return found == message->params->end() ? nullptr : &found->second;
}

// Gives an empty pointer when the parameter is missing or its get yields null, so callers test
// only the returned pointer.
vxs_shared_ptr<vxs::ASRResult> result_of(const vxs::MessagePtr& message) {
    const vxs::paramBase* value = find_param(message, kResultKey);
    const auto* result = value ? value->get<vxs_shared_ptr<vxs::ASRResult>>() : nullptr;
    return result ? *result : vxs_shared_ptr<vxs::ASRResult>();
}

// A result counts as final only when its type is not an error and its result kind is a single or
// multi finish. wait_for_final skips partial results.
bool is_final(const vxs::ASRResult& result) {
    const vxs::ASR_RES_TYPE kind = result.get_res_type();
    return result.get_type() != vxs::EVR_RESULT_TYPE_ERROR &&
           (kind == vxs::ASR_RES_TYPE_SINGLE_FINISH || kind == vxs::ASR_RES_TYPE_MULTI_FINISH);
}

// Builds "error <code> <description>". For example, code 3 with description "timeout" gives "error
// 3 timeout". A missing code reads as 0, and a missing description leaves a trailing space ("error
// 0 ").
std::string finish_text(const vxs::MessagePtr& message) {
    const vxs::paramBase* error = find_param(message, kErrorKey);
    const vxs::paramBase* description = find_param(message, kDescriptionKey);
    const std::string* text = description ? description->get<std::string>() : nullptr;
    return "error " + std::to_string(error ? error->valueInt32() : 0) + " " + (text ? *text : "");
}

}  // namespace

vxs_shared_ptr<StampingRecorder> StampingRecorder::create(
    const vxs::Memory::vxs_weak_ptr<vxs::Context>& context) {
    return adoptModule(new StampingRecorder(context));
}

// The stamp is taken before locking, so time spent waiting for the mutex does not count toward the
// arrival time. The notify comes after the lock is released, so a woken waiter can take the mutex
// at once.
void StampingRecorder::send(vxs::MessagePtr& message) {
    const Clock::time_point now = Clock::now();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(Stamped{message, now});
    }
    m_arrived.notify_all();
}

std::vector<StampingRecorder::Stamped> StampingRecorder::wait_beyond(size_t seen,
                                                                     Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers messages that arrived before the wait began and spurious wakeups. On a
    // time-out the list may hold nothing new, and callers then loop until their own deadline check
    // ends them.
    m_arrived.wait_until(lock, deadline, [&] { return m_messages.size() > seen; });
    // Returns a copy of the whole list, so callers keep their own index `seen` into it across
    // calls.
    return m_messages;
}

// Called at the start of each run, so index 0 in the waits is that utterance's first callback.
void StampingRecorder::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
}

DecoderClient::DecoderClient(const std::string& name, DecoderFactory factory, bool chunked,
                             const std::string& server_url, int package_ms)
    : m_name(name), m_chunked(chunked), m_server_url(server_url), m_package_ms(package_ms) {
    m_context = vxs::Context::newContext();
    // If the context cannot be made, the recorder and decoder stay null and valid() reports false.
    if (!m_context) return;
    m_recorder = StampingRecorder::create(m_context);
    m_decoder = factory(m_context, m_recorder);
}

DecoderClient::~DecoderClient() {
    if (!m_decoder) return;
    // Closes the transfers of the last utterance before the module goes.
    post_to_decoder(vxs::Message::make(vxs::DEC_CMD_CANCEL));
    std::this_thread::sleep_for(kCancelGrace);
}

void DecoderClient::post_to_decoder(const vxs::MessagePtr& message) {
    // Straight to the decoder's own entry point, as the session's messages
    // reach it: the figures are the decoder's, not the context queue's.
    vxs::MessagePtr handed = message;
    // The copy exists because send() takes a non-const reference.
    m_decoder->send(handed);
}

// Walks the messages once by index, carrying `seen` across wakeups. A finish seen before any begin
// is an error, and other messages are skipped. The begin's package size must equal the byte length
// of the first package: a begin saying 5120 for 5120-byte packages passes, and a begin without the
// size is reported as 0 bytes.
bool DecoderClient::wait_for_begin(size_t package_bytes, std::string* error) {
    const Clock::time_point deadline = Clock::now() + kBeginLimit;
    for (size_t seen = 0; Clock::now() < deadline;) {
        const auto messages = m_recorder->wait_beyond(seen, deadline);
        for (; seen < messages.size(); ++seen) {
            const vxs::MessagePtr& message = messages[seen].message;
            if (message->name == vxs::DEC_CALLBACK_FINISH) {
                *error = "start: " + finish_text(message);
                return false;
            }
            if (message->name != vxs::DEC_CALLBACK_BEGIN) continue;
            const vxs::paramBase* size = find_param(message, kPackageSizeKey);
            if (!size || static_cast<size_t>(size->valueInt()) != package_bytes) {
                *error = "the decoder asks for packages of " +
                         std::to_string(size ? size->valueInt() : 0) + " bytes, not " +
                         std::to_string(package_bytes);
                return false;
            }
            return true;
        }
    }
    *error = "no \"dec.callback.begin\"";
    return false;
}

// Succeeds on the first data callback whose result is final. client_ms runs from the moment the
// last package was handed over to that callback's arrival stamp. A finish callback ends the wait
// with its error text and leaves ok false.
void DecoderClient::wait_for_final(Clock::time_point last_handed, UtteranceOutcome* outcome) {
    const Clock::time_point deadline = Clock::now() + kFinalLimit;
    for (size_t seen = 0; Clock::now() < deadline;) {
        const auto messages = m_recorder->wait_beyond(seen, deadline);
        for (; seen < messages.size(); ++seen) {
            const vxs::MessagePtr& message = messages[seen].message;
            if (message->name == vxs::DEC_CALLBACK_FINISH) {
                outcome->error = finish_text(message);
                return;
            }
            if (message->name != vxs::DEC_CALLBACK_DATA) continue;
            vxs_shared_ptr<vxs::ASRResult> result = result_of(message);
            if (!result || !is_final(*result)) continue;
            outcome->ok = true;
            outcome->client_ms = ms_between(last_handed, messages[seen].at);
            outcome->text = result->get_response();
            return;
        }
    }
    outcome->error = "no final result";
}

// Used after a final result from a chunked decoder. It returns on an END-type result or a finish
// callback, and a time-out returns silently.
void DecoderClient::wait_for_end() {
    const Clock::time_point deadline = Clock::now() + kEndLimit;
    for (size_t seen = 0; Clock::now() < deadline;) {
        const auto messages = m_recorder->wait_beyond(seen, deadline);
        for (; seen < messages.size(); ++seen) {
            vxs_shared_ptr<vxs::ASRResult> result = result_of(messages[seen].message);
            if (result && result->get_type() == vxs::EVR_RESULT_TYPE_END) return;
            if (messages[seen].message->name == vxs::DEC_CALLBACK_FINISH) return;
        }
    }
}

UtteranceOutcome DecoderClient::run(const Utterance& utterance, const CodecSetting& setting,
                                    const std::string& sn, const Pacing& pacing) {
    UtteranceOutcome outcome;
    m_recorder->clear();
    post_to_decoder(vxs::Message::make(vxs::DEC_CMD_START,
                                       start_params(setting, m_package_ms, sn, m_server_url)));
    // `packages` must not be empty, since front() gives the package size the begin callback is
    // checked against.
    if (!wait_for_begin(utterance.packages.front().size(), &outcome.error)) return outcome;
    // The schedule counts from the moment the begin was seen, not from when start was posted.
    const Clock::time_point start = Clock::now();
    const size_t count = utterance.packages.size();
    Clock::time_point first_handed, last_handed;
    for (size_t i = 0; i < count; ++i) {
        std::this_thread::sleep_until(package_due(start, i, count, pacing));
        pass_gate(pacing, sn, i, count);
        // first_handed is taken after the due time and the gate, so span_ms covers only the
        // handing-over.
        if (i == 0) first_handed = Clock::now();
        const std::string& pcm = utterance.packages[i];
        vxs::MessagePtr data = vxs::Message::make(vxs::DEC_CMD_DATA);
        // Each package gets its own buffer, copied from the utterance's PCM bytes, and the message
        // holds it.
        data->data = vxs::Memory::vxs_make_array<char>(pcm.size());
        memcpy(data->data.getPTR(), pcm.data(), pcm.size());
        data->length = static_cast<uint32_t>(pcm.size());
        if (i + 1 == count) {
            (*data->params)[kLastKey] = true;
            // Stamped before posting, so the client-side figure includes the time post_to_decoder
            // takes for the last package.
            last_handed = Clock::now();
        }
        post_to_decoder(data);
    }
    wait_for_final(last_handed, &outcome);
    // With a single package, first and last are the same moment and the span is 0.
    outcome.span_ms = ms_between(first_handed, last_handed);
    // The end result is awaited only for chunked decoders, and only after a successful final.
    if (outcome.ok && m_chunked) wait_for_end();
    return outcome;
}

}  // namespace decbench
