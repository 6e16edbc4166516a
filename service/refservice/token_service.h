// SPDX-License-Identifier: Apache-2.0
// The token endpoint of the client-credentials grant: a form body
// "grant_type=client_credentials&client_id=..&client_secret=.." gets
// {"access_token", "expires_in"} for the configured client, or
// {"error", "error_description"}. Without a configured client every
// non-empty pair of credentials is accepted (a demonstration set-up).
// Issued tokens are valid for `expires_in` seconds and forgotten after; at
// most `max_tokens` are kept (the oldest go first).
//
// Threading: safe from any thread.
// Lock order: TokenService::m_mutex only (a leaf).
#ifndef VXS_SERVICE_REFSERVICE_TOKEN_SERVICE_H
#define VXS_SERVICE_REFSERVICE_TOKEN_SERVICE_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace vxs {
namespace refservice {

constexpr const char* kTokenPath = "/oauth/2.0/token";
constexpr int kTokenLifetimeSeconds = 30 * 24 * 3600;

struct TokenAnswer {
    int status = 200;
    std::string body;
    std::string client_id;
};

class TokenService {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `now` is the clock tokens expire by (tests give their own).
    TokenService(std::string client_id, std::string client_secret,
                 int lifetime_seconds = kTokenLifetimeSeconds, size_t max_tokens = 10000,
                 Clock now = &std::chrono::steady_clock::now);
    TokenAnswer answer(const std::string& form_body);
    // Issued by this service and not yet expired.
    bool is_valid(const std::string& token) const;
    size_t tokens_kept() const;

  private:
    std::string issue();
    void forget_expired(std::chrono::steady_clock::time_point now);

    const std::string m_client_id;
    const std::string m_client_secret;
    const int m_lifetime_seconds;
    const size_t m_max_tokens;
    const Clock m_now;
    mutable std::mutex m_mutex;
    std::map<std::string, std::chrono::steady_clock::time_point> m_issued;  // token: expiry
    std::multimap<std::chrono::steady_clock::time_point, std::string> m_by_expiry;
};

// A loggable stand-in for a key or token: "(none)" when empty, "***" when
// shorter than 12 characters, otherwise its first 4 characters and "***".
std::string mask_secret(const std::string& value);

// The value of `name` in an application/x-www-form-urlencoded body
// (percent-decoded); false when absent.
bool form_value(const std::string& body, const std::string& name, std::string* value);

}  // namespace refservice
}  // namespace vxs

#endif  // VXS_SERVICE_REFSERVICE_TOKEN_SERVICE_H
