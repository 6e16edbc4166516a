// SPDX-License-Identifier: Apache-2.0
#include "net/log_redaction.h"

#include <algorithm>
#include <cctype>

namespace vxs {
namespace Networking {

namespace {

// Runs of at least three times this many characters (12) keep this many leading characters before
// the mask; shorter runs are hidden whole.
constexpr size_t kKeptPrefix = 4;
// A run of this many token characters or more (17) is masked even when no secret-like field name
// comes before it, since unnamed long runs may be bearer tokens or keys.
constexpr size_t kLongRunMask = 17;

// Includes '/', '+', '%' and '.' so that base64, URL-encoded and dotted token values stay one run
// and are judged as a whole.
bool is_token_char(unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~' || c == '+' ||
           c == '/' || c == '%';
}

bool is_name_char(unsigned char c) {
    return std::isalnum(c) != 0 || c == '_' || c == '-' || c == '.';
}

// The name is taken by value and lowercased, then matched by substring, so "apiKey" becomes
// "apikey" and matches "key"; an empty name matches nothing.
bool names_a_secret(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const char* const kWords[] = {"token",  "key", "secret", "password",
                                         "passwd", "tok", "auth",   "client_id"};
    for (const char* word : kWords) {
        if (name.find(word) != std::string::npos) return true;
    }
    return false;
}

// The field name that ends just before text[pos] (a JSON `"name":` with
// optional blanks, or a form `name=`); empty when there is none.
std::string field_name_before(const std::string& text, size_t pos) {
    // Example: for `"access_token": "abc"` with pos at 'a', the first loop skips the quote and
    // blank, finds ':', the second loop skips the closing quote of the name, and the name loop
    // returns "access_token".
    size_t end = pos;
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '"')) --end;
    // No ':' or '=' right before the value (after blanks and quotes) means no field name, so only
    // the run's length can cause masking.
    if (end == 0 || (text[end - 1] != ':' && text[end - 1] != '=')) return std::string();
    --end;
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '"')) --end;
    size_t begin = end;
    while (begin > 0 && is_name_char(static_cast<unsigned char>(text[begin - 1]))) --begin;
    return text.substr(begin, end - begin);
}

// Short secrets are hidden whole: four characters of an eight-character key
// would give half of it away.
void append_masked(std::string& out, const std::string& run) {
    // Example: a 20-character run "abcdefghijklmnopqrst" gives "abcd***", while an 8-character
    // secret gives just "***".
    if (run.size() >= 3 * kKeptPrefix) out.append(run, 0, kKeptPrefix);
    out += "***";
}

}  // namespace

std::string redact_for_log(const char* text, size_t length) {
    // Null or empty input yields an empty string with no truncation marker.
    if (text == nullptr || length == 0) return std::string();
    const size_t shown = std::min(length, kMaxLoggedBodyBytes);
    std::string source(text, shown);
    for (char& c : source) {
        // Control bytes, newlines included, become '.' so one call always yields a single log
        // line; field names are then looked up in this cleaned copy.
        if (std::iscntrl(static_cast<unsigned char>(c)) != 0) c = '.';
    }

    std::string out;
    out.reserve(shown + 16);
    size_t pos = 0;
    while (pos < source.size()) {
        // Characters outside a token are copied unchanged one at a time.
        if (!is_token_char(static_cast<unsigned char>(source[pos]))) {
            out += source[pos++];
            continue;
        }
        size_t end = pos;
        while (end < source.size() && is_token_char(static_cast<unsigned char>(source[end]))) ++end;
        const std::string run = source.substr(pos, end - pos);
        const bool secret_value = names_a_secret(field_name_before(source, pos));
        // Example: "code=12345" is kept, "password=hunter2" becomes "password=***", and an unnamed
        // 40-character token keeps its first 4 characters before "***".
        if (secret_value || run.size() >= kLongRunMask) {
            append_masked(out, run);
        } else {
            out += run;
        }
        pos = end;
    }
    // The marker gives the full input length, e.g. a 2000-byte body is shown as its first 512
    // bytes, redacted, followed by "...(2000 bytes)"; a run cut at that boundary is judged only on
    // its shown part.
    if (length > shown) out += "...(" + std::to_string(length) + " bytes)";
    return out;
}

}  // namespace Networking
}  // namespace vxs
