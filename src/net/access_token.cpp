// SPDX-License-Identifier: Apache-2.0
#include "net/access_token.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/json_util.h"
#include "core/log.h"
#include "net/http_request.h"
#include "net/http_request_maker.h"
#include "net/http_response.h"
#include "net/log_redaction.h"
#include "net/shared_c_string.h"
#include "net/token_endpoint.h"
#include "net/token_request_body.h"
#include "threads/blocking_work.h"
#include "threads/dispatch_task.h"

namespace vxs {
namespace Networking {

using Memory::vxs_shared_ptr;
using Memory::vxs_shared_ptr_base;

const char* const ACCESS_TOKEN_ERR_REQ_FAILED2 =
    "FAILED TO GET ACCESS TOKEN, REQUEST FAILED (execute error %d)";
const char* const ACCESS_TOKEN_ERR_EMPTY_RESP =
    "FAILED TO GET ACCESS TOKEN, EMPTY DATA (HTTP STATUS %d)";

namespace {

// Also the error the object starts with, before any keys are set.
const char kNoKeys[] = "NO API/SECRET KEY";
const char kNoResponse[] =
    "FAILED TO GET ACCESS TOKEN, REQUEST FAILED (execute error response object was NULL)";
const char kUnparsable[] = "FAILED TO GET ACCESS TOKEN, FAILED TO PARSE RESPONSE!";
const char kNoMembers[] =
    "Unknown error while getting access token. JSON is missing both access_token and "
    "error_description fields";
const char kCancelled[] = "Cancelled";
const char kNotStarted[] =
    "FAILED TO GET ACCESS TOKEN, REQUEST FAILED (the request could not be started)";
const char kNotEncoded[] =
    "FAILED TO GET ACCESS TOKEN, REQUEST FAILED (the keys could not be encoded)";
const int64_t kTokenRequestTimeoutMs = 15000;
const uint64_t kMicrosPerSecond = 1000000;
// The refetch margin is a tenth of the lifetime, at most this.
const uint64_t kMaxRefreshMarginMicros = 60 * kMicrosPerSecond;
// Lifetimes above this (about 30 years) count as none.
const double kMaxLifetimeSeconds = 1e9;

// The result is cut at 255 characters; the format must read exactly one int.
std::string format_number(const char* format, int number) {
    char text[256];
    std::snprintf(text, sizeof text, format, number);
    return text;
}

// Null on either side counts as different, so two null keys over null stored keys still bump the
// generation and rewrite the error.
bool same_text(const vxs_shared_ptr<char>& a, const vxs_shared_ptr<char>& b) {
    return a.getPTR() && b.getPTR() && std::strcmp(a.getPTR(), b.getPTR()) == 0;
}

// A non-empty string member of a JSON object, or null.
const char* string_member(const cJSON* object, const char* name) {
    // An empty string counts as missing, so an answer with "access_token":"" falls through to its
    // error_description.
    const cJSON* item = cJSON_IsObject(object) ? get_json_item(object, name) : nullptr;
    if (!cJSON_IsString(item) || !item->valuestring || item->valuestring[0] == '\0') return nullptr;
    return item->valuestring;
}

// When a token fetched at `fetchBeganMicros` is due for a refetch: its
// lifetime less the margin (the smaller of 60 s and a tenth of the lifetime);
// 0 without a positive "expires_in".
uint64_t refresh_point(const cJSON* answer, uint64_t fetchBeganMicros) {
    // Example: expires_in 300 gives a tenth, 30 s, as margin, so the token is due 270 s after the
    // fetch began; 2592000 gets a margin capped at 60 s. NaN fails the > 0 test, and the upper
    // bound keeps the product well inside uint64_t.
    const cJSON* expiresIn = get_json_item(answer, "expires_in");
    if (!cJSON_IsNumber(expiresIn) || !(expiresIn->valuedouble > 0) ||
        expiresIn->valuedouble > kMaxLifetimeSeconds)
        return 0;
    const uint64_t lifetime = static_cast<uint64_t>(expiresIn->valuedouble * kMicrosPerSecond);
    const uint64_t margin = std::min(kMaxRefreshMarginMicros, lifetime / 10);
    return fetchBeganMicros + lifetime - margin;
}

}  // namespace

// The constructor is private, so every instance comes from here with selfPtr set; startFetchLocked
// turns that weak reference into the strong one the pool task holds.
vxs_shared_ptr<vxs_AccessToken> vxs_AccessToken::alloc(const EnvPtr& env) {
    vxs_shared_ptr<vxs_AccessToken> token(new vxs_AccessToken());
    token->m_env = env ? env : Env::process();
    token->selfPtr = token;
    return token;
}

vxs_AccessToken::vxs_AccessToken()
    : _ERROR_DESCRIPTION(make_shared_c_string(kNoKeys)),
      _accessTokenLock(new Threads::Synchronization::AppConditionMutex(1)),
      _keyGeneration(0) {}

vxs_AccessToken::~vxs_AccessToken() { delete _accessTokenLock; }

void vxs_AccessToken::setErrorLocked(const std::string& description) {
    _ERROR_DESCRIPTION = make_shared_c_string(description);
}

void vxs_AccessToken::setKeys(vxs_shared_ptr<char> apiKey, vxs_shared_ptr<char> secretKey) {
    _accessTokenLock->Lock();
    if (same_text(_API_KEY, apiKey) && same_text(_SECRET_KEY, secretKey)) {
        _accessTokenLock->Unlock();
        return;
    }
    // A fetch still running for the old keys sees the new generation, drops
    // its answer and starts the next fetch itself; this call never waits.
    ++_keyGeneration;
    _ACCESS_TOKEN = vxs_shared_ptr<char>();
    _API_KEY = apiKey;
    _SECRET_KEY = secretKey;
    // The token is already cleared, so while a key is missing callers get kNoKeys as the reason.
    if (!has_text(_API_KEY) || !has_text(_SECRET_KEY)) {
        setErrorLocked(kNoKeys);
    } else if (_accessTokenLock->getCurrentCondition() == 1) {
        startFetchLocked();
    }
    _accessTokenLock->Unlock();
}

bool vxs_AccessToken::isApiKeyInfoSet() {
    Threads::Synchronization::AppLock lock(_accessTokenLock);
    return has_text(_API_KEY) && has_text(_SECRET_KEY);
}

// Marks a fetch as running and queues it; on failure the object is ready
// again, with the reason recorded.
bool vxs_AccessToken::startFetchLocked() {
    // Empty when selfPtr no longer yields the object; no task is made then and the failure path
    // runs.
    vxs_shared_ptr<vxs_AccessToken> self = selfPtr.getPTR();
    vxs_shared_ptr<Threads::ASRDispatchTaskBase> task(
        self.getPTR() ? new Threads::ASRDispatchTaskWithResPointer<vxs_AccessToken>(
                            self, &vxs_AccessToken::updateToken, nullptr)
                      : nullptr);
    // Condition 0 is set before the task is queued so callers see a fetch running; on failure it
    // returns to 1, and the broadcast wakes callers already waiting, as when updateToken restarts
    // a fetch after a key change.
    _accessTokenLock->setCurrentCondition(0);
    if (task.getPTR() && Threads::BlockingWork::run(task)) return true;
    VXS_LOG_ERROR("Failed to start the access token request");
    setErrorLocked(kNotStarted);
    _accessTokenLock->setCurrentCondition(1);
    _accessTokenLock->broadcast();
    return false;
}

// Reads the generation and keys under the lock and clears the previous result. It then makes the
// request without the lock so setKeys and readers are not held up, and relocks to store the answer
// only if the generation is unchanged.
void vxs_AccessToken::updateToken(vxs_shared_ptr_base* /*parameter*/) {
    _accessTokenLock->Lock();
    const uint64_t generation = _keyGeneration;
    const std::string apiKey = shared_c_string_text(_API_KEY);
    const std::string secretKey = shared_c_string_text(_SECRET_KEY);
    if (apiKey.empty() || secretKey.empty()) {
        // The keys were taken away before this fetch began.
        setErrorLocked(kNoKeys);
        _accessTokenLock->unlockWithCondition(1);
        return;
    }
    // Clearing here means a failed fetch leaves no old token behind; waiters keep waiting because
    // the condition stays 0.
    _ERROR_DESCRIPTION = vxs_shared_ptr<char>();
    _ACCESS_TOKEN = vxs_shared_ptr<char>();
    m_refreshAtMicros = 0;
    _accessTokenLock->Unlock();

    // The lifetime counts from the request: the service started it no earlier.
    const uint64_t fetchBegan = m_env->monotonicMicros();
    std::string requestError;
    cJSON* answer = getAccessTokenFromOpenApiWithKeys(apiKey, secretKey, &requestError);

    _accessTokenLock->Lock();
    // Keys changed during the request, so the answer belongs to old keys and is freed unread. With
    // keys present a new fetch starts and the condition stays 0, so waiters wait for it; without
    // keys the object becomes ready with the kNoKeys error setKeys recorded.
    if (generation != _keyGeneration) {
        cJSON_Delete(answer);
        const bool keysSet = has_text(_API_KEY) && has_text(_SECRET_KEY);
        if (keysSet) {
            // startFetchLocked leaves the object ready itself when it fails.
            startFetchLocked();
            _accessTokenLock->Unlock();
        } else {
            _accessTokenLock->unlockWithCondition(1);
        }
        return;
    }
    storeAnswerLocked(answer, requestError, fetchBegan);
    cJSON_Delete(answer);
    // Condition 1 marks the fetch finished for the loop in waitAccessTokenProc.
    _accessTokenLock->unlockWithCondition(1);
}

// A null answer keeps the request's reason. An access_token wins over an error_description in the
// same answer, and a token answer leaves the error empty, as updateToken cleared it.
void vxs_AccessToken::storeAnswerLocked(cJSON* answer, const std::string& requestError,
                                        uint64_t fetchBeganMicros) {
    if (!answer) {
        setErrorLocked(requestError);
        return;
    }
    if (const char* token = string_member(answer, "access_token")) {
        _ACCESS_TOKEN = make_shared_c_string(token, std::strlen(token));
        m_refreshAtMicros = refresh_point(answer, fetchBeganMicros);
    } else if (const char* description = string_member(answer, "error_description")) {
        setErrorLocked(description);
    } else {
        setErrorLocked(kNoMembers);
    }
}

// Each failing step writes its reason to error and returns null: keys that cannot be encoded, no
// response, a transport error code, a body of at most one byte, or text that does not parse.
cJSON* vxs_AccessToken::getAccessTokenFromOpenApiWithKeys(const std::string& apiKey,
                                                          const std::string& secretKey,
                                                          std::string* error) {
    std::string body;
    if (!build_token_request_body(apiKey, secretKey, &body)) {
        *error = kNotEncoded;
        return nullptr;
    }
    vxs_shared_ptr<vxs_HttpRequest> request =
        vxs_HttpRequest::requestWithUrl(get_access_token_url());
    // When no request object could be made, no call is made and the missing response below reports
    // kNoResponse.
    if (request.getPTR()) {
        request->_METHOD = HTTP_REQUEST_METHOD_POST;
        request->_TIMEOUT_MS = kTokenRequestTimeoutMs;
        request->_BODY_DATA = make_shared_c_string(body);
        request->_BODY_LENGTH = static_cast<int64_t>(body.size());
    }
    if (can_log(kLogTrace)) {
        VXS_LOG_TRACE("Access token request: %s", token_request_body_for_log(apiKey).c_str());
    }

    vxs_shared_ptr<vxs_HttpResponse> response =
        request.getPTR() ? m_env->executeHttp(request) : vxs_shared_ptr<vxs_HttpResponse>();
    if (!response.getPTR()) {
        *error = kNoResponse;
        return nullptr;
    }
    if (response->get_local_request_error() != HTTP_REQUEST_OK) {
        *error = format_number(ACCESS_TOKEN_ERR_REQ_FAILED2, response->get_local_request_error());
        return nullptr;
    }
    const char* data = response->get_response_data().getPTR();
    // No data means length 0, which the empty-body check below reports with the HTTP status.
    const size_t length = data ? response->body_length() : 0;
    if (can_log(kLogTrace)) {
        VXS_LOG_TRACE("Access token response: %s",
                      redact_for_log(data ? data : "", length).c_str());
    }
    if (length <= 1) {
        *error = format_number(ACCESS_TOKEN_ERR_EMPTY_RESP, response->get_http_status());
        return nullptr;
    }
    cJSON* answer = read_json(data, length);
    if (!answer) *error = kUnparsable;
    return answer;
}

vxs_shared_ptr<char> vxs_AccessToken::waitAccessTokenProc(vxs_shared_ptr<char>* errorDescription,
                                                          bool* cancelHandle, bool* cancelled) {
    // Runs with the lock held. The cancel handle is checked only while a fetch runs, so a handle
    // already set on a ready object returns the cache as it is. Each wake, whether from the fetch
    // ending or a cancellation broadcast, rechecks both.
    while (_accessTokenLock->getCurrentCondition() != 1) {
        // A cancelled wait ends whether or not the caller can be told why.
        if (cancelHandle && *cancelHandle) {
            VXS_LOG_DEBUG("Accesstoken get was cancelled!");
            if (errorDescription) *errorDescription = make_shared_c_string(kCancelled);
            *cancelled = true;
            return vxs_shared_ptr<char>();
        }
        // m_waiters counts only callers asleep in wait; waiterCount reports it.
        ++m_waiters;
        _accessTokenLock->wait();
        --m_waiters;
    }
    return _ACCESS_TOKEN;
}

void vxs_AccessToken::logTokenStateLocked() {
    // Credentials pass through mask_credential and the error text through redact_for_log; nothing
    // is formatted below debug level.
    if (!can_log(kLogDebug)) return;
    const std::string lastError = shared_c_string_text(_ERROR_DESCRIPTION);
    VXS_LOG_DEBUG("get accessToken, skey: %s, apikey: %s, accessToken: %s, lastError: %s",
                  mask_credential(shared_c_string_text(_SECRET_KEY), 0).c_str(),
                  mask_credential(shared_c_string_text(_API_KEY), 4).c_str(),
                  mask_credential(shared_c_string_text(_ACCESS_TOKEN), 0).c_str(),
                  redact_for_log(lastError.data(), lastError.size()).c_str());
}

void vxs_AccessToken::dropDueTokenLocked() {
    // A refresh point of 0 means the answer gave no lifetime, so the token is kept.
    if (!has_text(_ACCESS_TOKEN) || m_refreshAtMicros == 0) return;
    if (m_env->monotonicMicros() < m_refreshAtMicros) return;
    VXS_LOG_DEBUG("The access token is due for renewal");
    _ACCESS_TOKEN = vxs_shared_ptr<char>();
    m_refreshAtMicros = 0;
}

void vxs_AccessToken::dropRejectedToken(const std::string& rejected) {
    Threads::Synchronization::AppLock lock(_accessTokenLock);
    // Compared by text, so a token fetched after the rejected one was handed out stays cached.
    if (rejected.empty() || shared_c_string_text(_ACCESS_TOKEN) != rejected) return;
    VXS_LOG_INFO("The service refused the access token; it is fetched again");
    _ACCESS_TOKEN = vxs_shared_ptr<char>();
    m_refreshAtMicros = 0;
}

vxs_shared_ptr<char> vxs_AccessToken::getAccessToken(vxs_shared_ptr<char>* errorDescription,
                                                     bool* cancelHandle) {
    _accessTokenLock->Lock();
    // A token due for renewal counts as none: this call fetches a new one.
    if (_accessTokenLock->getCurrentCondition() == 1) dropDueTokenLocked();
    // Recorded before waiting. When a running fetch ends without a token, this call does not start
    // another and reports that fetch's error; when the object was idle with no token, for instance
    // after an earlier failure, it starts a fetch and waits for it.
    const bool fetchWasIdle = _accessTokenLock->getCurrentCondition() == 1;
    bool cancelled = false;
    vxs_shared_ptr<char> token = waitAccessTokenProc(errorDescription, cancelHandle, &cancelled);
    const auto handleSet = [cancelHandle] { return cancelHandle && *cancelHandle; };

    if (!cancelled && !has_text(token) && !handleSet()) {
        logTokenStateLocked();
        const bool keysSet = has_text(_API_KEY) && has_text(_SECRET_KEY);
        if (keysSet && fetchWasIdle && startFetchLocked()) {
            token = waitAccessTokenProc(errorDescription, cancelHandle, &cancelled);
            if (!cancelled) logTokenStateLocked();
        }
    }
    // A cancelled wait already wrote "Cancelled"; a handle set with no wait leaves
    // errorDescription untouched.
    if (!cancelled && !has_text(token) && !handleSet() && errorDescription) {
        const std::string reason = shared_c_string_text(_ERROR_DESCRIPTION);
        *errorDescription = make_shared_c_string(reason);
    }
    _accessTokenLock->Unlock();
    return cancelled ? vxs_shared_ptr<char>() : token;
}

int vxs_AccessToken::waiterCount() {
    Threads::Synchronization::AppLock lock(_accessTokenLock);
    return m_waiters;
}

void vxs_AccessToken::cancelTokenWaitWithHandle(bool* cancelHandle) {
    if (!cancelHandle) {
        VXS_LOG_ERROR("Must provide a handle for cancelling");
        return;
    }
    // The handle is written under the lock, which waiters hold while testing it, so none can miss
    // this broadcast. Every waiter wakes, and those with other handles go back to waiting.
    _accessTokenLock->Lock();
    *cancelHandle = true;
    _accessTokenLock->broadcast();
    _accessTokenLock->Unlock();
}

}  // namespace Networking
}  // namespace vxs
