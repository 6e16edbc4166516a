// SPDX-License-Identifier: Apache-2.0
#include "token_service.h"

#include <cjson/cJSON.h>
#include <openssl/rand.h>

#include "marked_document.h"

namespace vxs {
namespace refservice {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Form encoding writes a space as '+', so it is decoded here before percent escapes are
        // handled.
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            // Two hex digits make one byte, e.g. "%2F" gives 2*16+15 = 47. An escape with a
            // non-hex digit is copied as it stands.
            out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string error_body(const char* error, const std::string& description) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "error", error);
    cJSON_AddStringToObject(root, "error_description", description.c_str());
    std::string text = print_compact(root);
    cJSON_Delete(root);
    return text;
}

}  // namespace

bool form_value(const std::string& body, const std::string& name, std::string* value) {
    size_t start = 0;
    // The <= bound also visits the empty piece after a trailing '&' or of an empty body. Pairs
    // without '=' are skipped, and the first matching name wins.
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        const std::string pair = body.substr(start, end - start);
        const size_t equals = pair.find('=');
        if (equals != std::string::npos && percent_decode(pair.substr(0, equals)) == name) {
            *value = percent_decode(pair.substr(equals + 1));
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::string mask_secret(const std::string& value) {
    if (value.empty()) return "(none)";
    if (value.size() < 12) return "***";
    return value.substr(0, 4) + "***";
}

TokenService::TokenService(std::string client_id, std::string client_secret, int lifetime_seconds,
                           size_t max_tokens, Clock now)
    : m_client_id(std::move(client_id)),
      m_client_secret(std::move(client_secret)),
      m_lifetime_seconds(lifetime_seconds > 0 ? lifetime_seconds : 1),
      m_max_tokens(max_tokens == 0 ? 1 : max_tokens),
      m_now(std::move(now)) {}

void TokenService::forget_expired(std::chrono::steady_clock::time_point now) {
    while (!m_by_expiry.empty() &&
           (m_by_expiry.begin()->first <= now || m_by_expiry.size() > m_max_tokens)) {
        m_issued.erase(m_by_expiry.begin()->second);
        m_by_expiry.erase(m_by_expiry.begin());
    }
}

size_t TokenService::tokens_kept() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_issued.size();
}

std::string TokenService::issue() {
    unsigned char random[24];
    // 24 random bytes become 48 lowercase hex digits after the "vxs." prefix. An empty string
    // tells answer that no token could be made.
    if (RAND_bytes(random, sizeof(random)) != 1) return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string token = "vxs.";
    for (unsigned char byte : random) {
        token.push_back(digits[byte >> 4]);
        token.push_back(digits[byte & 15]);
    }
    const auto now = m_now();
    const auto expiry = now + std::chrono::seconds(m_lifetime_seconds);
    // Random bytes and the clock are read before the lock. Only the two maps need it, and they
    // must change together.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_issued[token] = expiry;
    m_by_expiry.emplace(expiry, token);
    // Pruning runs only on issue, so expired tokens can stay in the maps until the next issue.
    // is_valid checks the expiry itself.
    forget_expired(now);
    return token;
}

bool TokenService::is_valid(const std::string& token) const {
    const auto now = m_now();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_issued.find(token);
    // Valid means strictly before the expiry, so a token is refused at its expiry instant.
    return found != m_issued.end() && found->second > now;
}

TokenAnswer TokenService::answer(const std::string& form_body) {
    TokenAnswer answer;
    std::string grant, id, secret;
    if (!form_value(form_body, "grant_type", &grant) || grant != "client_credentials") {
        answer.status = 400;
        answer.body = error_body("unsupported_grant_type", "grant_type must be client_credentials");
        return answer;
    }
    // Missing credentials leave the strings empty, which fails both checks below.
    form_value(form_body, "client_id", &id);
    form_value(form_body, "client_secret", &secret);
    answer.client_id = id;
    const bool configured = !m_client_id.empty();
    // With no client configured, any non-empty id and secret pass. Otherwise both must match the
    // configured pair exactly.
    const bool accepted = configured ? (id == m_client_id && secret == m_client_secret)
                                     : (!id.empty() && !secret.empty());
    if (!accepted) {
        answer.status = 401;
        answer.body = error_body("invalid_client", "unknown client id or wrong client secret");
        return answer;
    }
    const std::string token = issue();
    if (token.empty()) {
        answer.status = 500;
        answer.body = error_body("server_error", "no random bytes for a token");
        return answer;
    }
    // Success keeps the default status 200. The client id was already copied into the answer for
    // the caller.
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "access_token", token.c_str());
    cJSON_AddNumberToObject(root, "expires_in", m_lifetime_seconds);
    cJSON_AddStringToObject(root, "scope", "recognition");
    answer.body = print_compact(root);
    cJSON_Delete(root);
    return answer;
}

}  // namespace refservice
}  // namespace vxs
