// SPDX-License-Identifier: Apache-2.0
#include "interface/typed_boxing.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "interface/key_suffix.h"

namespace vxs {
namespace {

// Only spaces and tabs count, so a trailing newline, as in "5\n", makes parse_number reject the
// text.
bool only_spaces(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    return *text == '\0';
}

// A whole text that is one finite number ("16000", "-3.5", " 1e3 ").
bool parse_number(const std::string& text, double* out) {
    if (text.empty()) return false;
    // strtod sets errno only on error, so it is cleared first to keep a stale ERANGE from
    // rejecting a good number.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Rejected: no digits at all ("abc"), a value out of double range ("1e999", and also an
    // underflow such as "1e-400"), trailing text ("12px"), or "inf" and "nan", which strtod
    // accepts but are not finite. strtod itself skips leading whitespace.
    if (end == text.c_str() || errno == ERANGE || !only_spaces(end) || !std::isfinite(value))
        return false;
    *out = value;
    return true;
}

// Only these three spellings of each word are recognised; anything else must be a number, so "2"
// gives true, "0.0" gives false, and "yes" fails.
bool parse_bool(const std::string& text, bool* out) {
    if (text == "true" || text == "TRUE" || text == "True") {
        *out = true;
        return true;
    }
    if (text == "false" || text == "FALSE" || text == "False") {
        *out = false;
        return true;
    }
    double number = 0;
    if (!parse_number(text, &number)) return false;
    *out = number != 0;
    return true;
}

template <class Integer>
bool integral_in_range(double value) {
    return std::isfinite(value) && std::trunc(value) == value &&
           value >= static_cast<double>(std::numeric_limits<Integer>::min()) &&
           value <= static_cast<double>(std::numeric_limits<Integer>::max());
}

std::string format_float(float value) {
    char text[32];
    // Nine significant digits are enough for any float to read back as the same float; for
    // example, 0.1f becomes "0.100000001".
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

// Boxes a number as `type`; false when the number does not fit that type.
bool box_number(KeyType type, double value, paramBase& out) {
    switch (type) {
        // Int and Int32 both box an int32_t.
        case KeyType::Int:
        case KeyType::Int32:
            if (!integral_in_range<int32_t>(value)) return false;
            out = paramBase(static_cast<int32_t>(value));
            return true;
        case KeyType::Int16:
            if (!integral_in_range<int16_t>(value)) return false;
            out = paramBase(static_cast<int16_t>(value));
            return true;
        case KeyType::UnsignedLongLong:
            // Exact in a double only up to 2^53, which covers every time stamp.
            if (value < 0 || value > 9007199254740992.0 || std::trunc(value) != value) return false;
            out = paramBase::box(static_cast<unsigned long long>(value));
            return true;
        case KeyType::Bool:
            // Any number converts to a boolean: 0 gives false, anything else gives true.
            out = paramBase(value != 0);
            return true;
        case KeyType::Float:
            // Only a magnitude above the largest float is rejected; a value that merely loses
            // precision in a float is accepted as rounded.
            if (std::fabs(value) > std::numeric_limits<float>::max()) return false;
            out = paramBase(static_cast<float>(value));
            return true;
        // String, ByteArray, VectorString, OtherKnown and Unknown reach this branch. The callers
        // handle String and Unknown before calling, so here these types mean no numeric conversion
        // exists.
        default:
            return false;
    }
}

template <class T>
bool take(const paramBase& value, double* out) {
    // A match has to be the exact held type; get<T> gives null for any other type, and the caller
    // then tries the next type.
    const T* held = value.get<T>();
    if (held == nullptr) return false;
    *out = static_cast<double>(*held);
    return true;
}

}  // namespace

bool box_string_for_key(const std::string& key, const std::string& value, paramBase& out) {
    // For example, "x.int" with "16000" gives int32 16000; "x.int" with "3.5" gives false;
    // "x.bool" with "True" gives true; a key with no known suffix keeps the text.
    const KeyType type = key_type_of(key);
    if (type == KeyType::String || type == KeyType::Unknown) {
        out = paramBase(value);
        return true;
    }
    if (type == KeyType::Bool) {
        bool flag = false;
        if (!parse_bool(value, &flag)) return false;
        out = paramBase(flag);
        return true;
    }
    double number = 0;
    // ByteArray, VectorString and OtherKnown keys also reach this line, and they fail either in
    // parsing or in box_number's default branch.
    return parse_number(value, &number) && box_number(type, number, out);
}

bool box_int_for_key(const std::string& key, int value, paramBase& out) {
    const KeyType type = key_type_of(key);
    if (type == KeyType::Unknown) {
        out = paramBase(static_cast<int32_t>(value));
        return true;
    }
    if (type == KeyType::String) {
        out = paramBase(std::to_string(value));
        return true;
    }
    // For example, "x.bool" with 2 gives true, "x.int16_t" with 70000 gives false, and "x.float"
    // with 3 gives 3.0f.
    return box_number(type, static_cast<double>(value), out);
}

bool box_float_for_key(const std::string& key, float value, paramBase& out) {
    const KeyType type = key_type_of(key);
    if (type == KeyType::Unknown) {
        out = paramBase(value);
        return true;
    }
    if (type == KeyType::String) {
        out = paramBase(format_float(value));
        return true;
    }
    // An integer key takes a float only when it is whole: 2.0f boxes as 2, while 2.5f gives false.
    return box_number(type, static_cast<double>(value), out);
}

bool box_bytes_for_key(const std::string& key, const ByteArray& value, paramBase& out) {
    const KeyType type = key_type_of(key);
    if (type == KeyType::ByteArray || type == KeyType::Unknown) {
        out = paramBase::box(value);
        return true;
    }
    if (type == KeyType::String) {
        // The bytes are copied as they are, embedded zeros included; a null pointer or a length of
        // 0 or less gives an empty string.
        const char* bytes = value.first.getPTR();
        out = paramBase(bytes && value.second > 0
                            ? std::string(bytes, static_cast<size_t>(value.second))
                            : std::string());
        return true;
    }
    // Numeric, boolean, vector and other typed keys never take a byte array.
    return false;
}

bool numeric_value(const paramBase& value, double* out) {
    // The types are tried in order and the first exact match wins. Any 64-bit value above 2^53 may
    // lose precision when converted to double.
    return take<int32_t>(value, out) || take<int16_t>(value, out) || take<bool>(value, out) ||
           take<float>(value, out) || take<int8_t>(value, out) || take<int64_t>(value, out) ||
           take<long long>(value, out) || take<unsigned long long>(value, out) ||
           take<uint32_t>(value, out) || take<uint16_t>(value, out) || take<uint8_t>(value, out) ||
           take<double>(value, out);
}

}  // namespace vxs
