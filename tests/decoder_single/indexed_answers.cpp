// SPDX-License-Identifier: Apache-2.0
#include "decoder_single/indexed_answers.h"

#include <cjson/cJSON.h>
#include <zlib.h>

#include <cstdlib>
#include <string>

namespace decoder_single {

namespace {

// Marks the parts of a request body; the terminator is this line with "--" added before the final
// CRLF.
const std::string kSeparator = "\r\n----VX**VR++LIB\r\n";

// The marked document (75 7B in place of the gzip magic) inflated.
bool inflate_marked(std::string bytes, std::string* text) {
    // The document must start with 'u' '{'; those two bytes are swapped for the gzip magic before
    // inflating.
    if (bytes.size() < 2 || bytes[0] != 'u' || bytes[1] != '{') return false;
    bytes[0] = '\x1f';
    bytes[1] = '\x8b';
    z_stream stream{};
    // windowBits 31 (15 plus 16) makes zlib expect a gzip header and trailer.
    if (inflateInit2(&stream, 31) != Z_OK) return false;
    stream.next_in = reinterpret_cast<Bytef*>(&bytes[0]);
    stream.avail_in = static_cast<uInt>(bytes.size());
    char buffer[4096];
    int status = Z_OK;
    // Appends each filled part of the 4 KiB buffer while inflate keeps returning Z_OK; only
    // reaching the stream end counts as success, so a truncated or broken document returns false
    // with partial text appended.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof(buffer);
        status = inflate(&stream, Z_NO_FLUSH);
        text->append(buffer, sizeof(buffer) - stream.avail_out);
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END;
}

// A missing member or one that is not a string gives an empty string.
std::string string_member(const cJSON* document, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(document, name);
    return cJSON_IsString(item) ? item->valuestring : "";
}

// Reads a body "\r\n--B\r\n" document "\r\n--B\r\n" audio "\r\n--B--\r\n".
bool read_body(const std::string& body, IndexedRequest* request) {
    // The body must begin with the separator; the document lies between it and the second
    // separator.
    if (body.compare(0, kSeparator.size(), kSeparator) != 0) return false;
    const size_t second = body.find(kSeparator, kSeparator.size());
    const std::string terminator = "\r\n----VX**VR++LIB--\r\n";
    // Requires room for at least a whole terminator after the second separator.
    if (second == std::string::npos || body.size() < second + kSeparator.size() + terminator.size())
        return false;
    if (!inflate_marked(body.substr(kSeparator.size(), second - kSeparator.size()),
                        &request->document))
        return false;
    // The audio is everything between the second separator and the last terminator-sized bytes;
    // those bytes are not compared with the terminator.
    request->audio_bytes = body.size() - terminator.size() - (second + kSeparator.size());
    cJSON* document = cJSON_Parse(request->document.c_str());
    if (document == nullptr) return false;
    // idx arrives as a JSON string; atoi turns a missing or non-numeric value into 0.
    request->idx = std::atoi(string_member(document, "idx").c_str());
    request->glb = string_member(document, "glb");
    request->tok = string_member(document, "tok");
    cJSON_Delete(document);
    return true;
}

}  // namespace

// search_answer(2, 1, "a", 0) gives
// {"result":{"err_no":0,"idx":2,"res_type":1},"content":{"item":["a"]}}; text is inserted as it
// stands.
std::string search_answer(int idx, int res_type, const std::string& text, int err_no) {
    return "{\"result\":{\"err_no\":" + std::to_string(err_no) + ",\"idx\":" + std::to_string(idx) +
           ",\"res_type\":" + std::to_string(res_type) + "},\"content\":{\"item\":[\"" + text +
           "\"]}}";
}

// Shared by the test thread and the HTTP handler; every field is read and written under mutex, and
// changed is notified when a request is recorded or a release is made.
struct IndexedAnswers::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<IndexedRequest> requests;
    int tokenRequests = 0;
    std::map<int, IndexedReply> scripted;
    std::set<int> released;
    bool hold_all = false;
    bool release_everything = false;
    int tokenLifetime = 0;  // > 0: token requests are answered with tokens
    int tokenLimit = 0;
    std::set<std::string> refusedTokens;

    // Takes the mutex itself, so it must be called without it held, as in the holdUntil
    // predicates.
    bool isReleased(int idx) {
        std::lock_guard<std::mutex> lock(mutex);
        return release_everything || released.count(idx) > 0;
    }
};

// The handler keeps the state alive through its own shared_ptr copy and reaches the env through a
// raw pointer; the destructor clears the handler.
IndexedAnswers::IndexedAnswers(const vxs_test::TestEnvPtr& env)
    : m_state(std::make_shared<State>()), m_env(env) {
    std::shared_ptr<State> state = m_state;
    vxs_test::TestEnv* raw = env.getPTR();
    using vxs_test::TestEnv;
    env->setHttpHandler([state, raw](const TestEnv::Request& request) {
        // Token requests are counted first; with a lifetime set, request N gets "tok-N" while N is
        // within the limit and 401 after. Example: issue_tokens(60, 2) gives tok-1, tok-2, then
        // 401.
        if (request.url.find("/oauth/") != std::string::npos) {
            int lifetime = 0;
            int number = 0;
            int limit = 0;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                number = ++state->tokenRequests;
                lifetime = state->tokenLifetime;
                limit = state->tokenLimit;
                // The lock is dropped before answering so a held request never blocks the test
                // thread.
                state->changed.notify_all();
            }
            if (lifetime > 0 && number > limit)
                return TestEnv::answer(401, "{\"error_description\":\"no more tokens\"}");
            if (lifetime > 0) {
                return TestEnv::answer(200, "{\"access_token\":\"tok-" + std::to_string(number) +
                                                "\",\"expires_in\":" + std::to_string(lifetime) +
                                                "}");
            }
            // The token service never answers unless released.
            if (!raw->holdUntil(request, [state] { return state->isReleased(0); }))
                return TestEnv::answer(0, "", vxs::Networking::HTTP_REQUEST_ABORTED);
            return TestEnv::answer(503, "");
        }
        IndexedRequest recorded;
        recorded.url = request.url;
        recorded.origin_url = request.originUrl;
        auto header = [&](const char* name) {
            auto found = request.headers.find(name);
            return found == request.headers.end() ? std::string() : found->second;
        };
        recorded.user_agent = header("User-Agent");
        recorded.content_type = header("Content-Type");
        // A body that does not parse is answered 400 and is not recorded.
        if (!read_body(request.body, &recorded)) return TestEnv::answer(400, "");
        IndexedReply reply;
        bool hold = false;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->requests.push_back(recorded);
            state->changed.notify_all();
            auto found = state->scripted.find(recorded.idx);
            // A refused token wins over a scripted reply, which wins over the default. By default
            // a negative idx is the last request and gets glb + ":final" as res_type 3; others get
            // glb + ":piece N" as res_type 1.
            if (state->refusedTokens.count(recorded.tok) > 0) {
                reply.status = 401;
                reply.body = search_answer(recorded.idx, 3, "", -3004);
            } else if (found != state->scripted.end()) {
                reply = found->second;
            } else {
                const bool last = recorded.idx < 0;
                const std::string text =
                    recorded.glb + (last ? ":final" : ":piece " + std::to_string(recorded.idx));
                reply.body = search_answer(recorded.idx, last ? 3 : 1, text);
            }
            hold = reply.hold || state->hold_all;
        }
        const int idx = recorded.idx;
        // The wait happens outside the lock and ends when release(idx) or release_all is called.
        if (hold && !raw->holdUntil(request, [state, idx] { return state->isReleased(idx); }))
            return TestEnv::answer(0, "", vxs::Networking::HTTP_REQUEST_ABORTED);
        // A scripted local error replaces any HTTP status and body.
        if (reply.local_error != vxs::Networking::HTTP_REQUEST_OK)
            return TestEnv::answer(0, "", reply.local_error);
        return TestEnv::answer(reply.status, reply.body);
    });
}

// Releases every held request first so no handler thread is left waiting, then installs an empty
// handler.
IndexedAnswers::~IndexedAnswers() {
    release_all();
    m_env->setHttpHandler(vxs_test::TestEnv::HttpHandler());
}

// Replaces any earlier script for the same index.
void IndexedAnswers::script(int idx, const IndexedReply& reply) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->scripted[idx] = reply;
}

// Read once as each request arrives; turning it off later does not free requests already held.
void IndexedAnswers::hold_all(bool hold) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->hold_all = hold;
}

// A released index stays released, so later requests with that index are answered without waiting.
void IndexedAnswers::release(int idx) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->released.insert(idx);
    m_state->changed.notify_all();
}

void IndexedAnswers::release_all() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->release_everything = true;
    m_state->changed.notify_all();
}

std::vector<IndexedRequest> IndexedAnswers::requests() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->requests;
}

std::vector<int> IndexedAnswers::indexes() const {
    std::vector<int> indexes;
    for (const IndexedRequest& request : requests()) indexes.push_back(request.idx);
    return indexes;
}

int IndexedAnswers::token_requests() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->tokenRequests;
}

// A lifetime of 0 or less puts token requests back into the hold-until-released mode.
void IndexedAnswers::issue_tokens(int expiresInSeconds, int limit) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->tokenLifetime = expiresInSeconds;
    m_state->tokenLimit = limit;
}

// Search requests carrying this token get 401 with err_no -3004.
void IndexedAnswers::refuse_token(const std::string& token) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->refusedTokens.insert(token);
}

// Counts every request recorded since construction, including ones still held; returns false if
// fewer than count arrive before the timeout.
bool IndexedAnswers::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->changed.wait_for(lock, timeout,
                                     [&] { return m_state->requests.size() >= count; });
}

}  // namespace decoder_single
