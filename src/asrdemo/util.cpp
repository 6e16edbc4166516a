// SPDX-License-Identifier: Apache-2.0
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "vxs/asrdemo.h"

namespace asrdemo {

namespace {

// One line "<label>: key=value; ..." for the parameters of one kind, none
// when there are none.
template <class T>
void appendKind(std::ostringstream& out, vxs::VXSSDKMessage& params, const char* label,
                const std::vector<std::string>& keys) {
    // A kind with no keys adds no line at all.
    if (keys.empty()) return;
    out << label << ": ";
    for (const std::string& key : keys) {
        // Value-initialised, so a key that cannot be read as T prints as 0 or as empty text.
        T value{};
        params.get_parameter(key, value);
        out << key << "=" << value << "; ";
    }
    out << "\n";
}

}  // namespace

// The lines come in the order name, string, int, float; a message without a name or parameters
// gives empty text.
std::string Util::params_to_string(vxs::VXSSDKMessage& params) {
    std::ostringstream out;
    if (!params.name.empty()) out << "name: " << params.name << "\n";
    appendKind<std::string>(out, params, "string", params.string_param_keys());
    appendKind<int>(out, params, "int", params.int_param_keys());
    appendKind<float>(out, params, "float", params.float_param_keys());
    return out.str();
}

uint64_t Util::current_timestamp() {
    // Milliseconds since the epoch on the system clock, which moves when the wall clock is set.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

std::string Util::get_gmt_time() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The millisecond part comes from the same now as the seconds, so the two always agree.
    const int millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm local{};
    // Local time of the process's time zone; localtime_r writes to the caller's struct rather than
    // a shared one.
    localtime_r(&seconds, &local);
    char text[64];
    // Year, month and day joined by dashes, then hours, minutes and seconds, then milliseconds in
    // three digits.
    std::snprintf(text, sizeof(text), "%d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  millis);
    return text;
}

uint64_t Util::cal_speech_duration_ms(int bytes, int sample_rate) {
    // 16-bit mono samples: at 16000 Hz that is 32 bytes per ms, so 3200 bytes give 100 ms;
    // division truncates, and rates under 500 Hz give 0 bytes per ms and a result of 0.
    const int bytesPerMs = sample_rate * 2 / 1000;
    if (bytes <= 0 || bytesPerMs <= 0) return 0;
    return static_cast<uint64_t>(bytes / bytesPerMs);
}

uint64_t Util::cal_speech_8k_duration_ms(int bytes) { return cal_speech_duration_ms(bytes, 8000); }

uint64_t Util::cal_speech_16k_duration_ms(int bytes) {
    return cal_speech_duration_ms(bytes, 16000);
}

}  // namespace asrdemo
