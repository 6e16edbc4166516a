// SPDX-License-Identifier: Apache-2.0
// The single-request protocol's service, as the HTTP handler of a test Env:
// it reads each multipart body's marked, compressed document ("idx", "glb",
// "tok"), records the request and answers by package index. A test scripts
// the answer to each index (status, body, or a local error) and may hold any
// index until it releases it, so that answers can be made to arrive in any
// order; a held request the decoder cancels ends as the real one would.
// Without a script, a piece gets a search-mode partial answer with the text
// "GLB:piece N" and the last piece (negative index) a final one, "GLB:final".
// Requests for the token service ("/oauth/") are held until released, or,
// once issue_tokens() was called, answered with "tok-1", "tok-2", ...; a
// request carrying a refused token gets HTTP 401 as the service gives it.
//
// Threading: requests are answered on the decoder's request threads;
// scripting, releasing and reading the record may be done from any thread.
// Lock order: the answers' mutex alone (never held while a request waits).
#ifndef VXS_TESTS_DECODER_SINGLE_INDEXED_ANSWERS_H
#define VXS_TESTS_DECODER_SINGLE_INDEXED_ANSWERS_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "net/http_response.h"
#include "support/test_env.h"

namespace decoder_single {

struct IndexedRequest {
    int idx = 0;
    std::string glb;
    std::string tok;
    std::string document;  // the inflated JSON text
    size_t audio_bytes = 0;
    std::string url;         // connected to
    std::string origin_url;  // the server's real name (TLS and Host)
    std::string user_agent;  // the User-Agent header
    std::string content_type;
};

struct IndexedReply {
    int status = 200;
    std::string body;
    // A transport failure in place of an answer (status 0).
    vxs::Networking::HTTP_REQUEST_ERROR local_error = vxs::Networking::HTTP_REQUEST_OK;
    bool hold = false;  // answer only once released
};

// A search-mode answer: {"result":{"err_no":..,"idx":..,"res_type":..},"content":{"item":[text]}}.
std::string search_answer(int idx, int res_type, const std::string& text, int err_no = 0);

class IndexedAnswers {
  public:
    // Answers the requests of `env` from now on.
    explicit IndexedAnswers(const vxs_test::TestEnvPtr& env);
    ~IndexedAnswers();
    IndexedAnswers(const IndexedAnswers&) = delete;
    IndexedAnswers& operator=(const IndexedAnswers&) = delete;

    // The answer to the request with this index (negative for the last piece).
    void script(int idx, const IndexedReply& reply);
    // Every request from now on is held until released (release_all or release).
    void hold_all(bool hold);
    void release(int idx);
    // Releases everything held, now and later.
    void release_all();

    std::vector<IndexedRequest> requests() const;
    std::vector<int> indexes() const;
    // Token-service requests received.
    int token_requests() const;
    // Token requests get "tok-N" (N counting from 1) with this "expires_in";
    // past `limit` tokens they get {"error_description":"no more tokens"}.
    void issue_tokens(int expiresInSeconds, int limit = 1000);
    // Requests carrying `token` are refused with HTTP 401 from now on.
    void refuse_token(const std::string& token);
    // True once `count` requests arrived within `timeout`.
    bool wait_for_requests(size_t count, std::chrono::milliseconds timeout) const;

  private:
    struct State;
    std::shared_ptr<State> m_state;
    vxs_test::TestEnvPtr m_env;
};

}  // namespace decoder_single

#endif  // VXS_TESTS_DECODER_SINGLE_INDEXED_ANSWERS_H
