// SPDX-License-Identifier: Apache-2.0
#include "core/time_util.h"

#include <sys/time.h>
#include <time.h>

#include <cstdio>

namespace vxs {

uint64_t get_current_time() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Seconds are widened to 64 bits before scaling. For example, tv_sec 2 and tv_usec 500 give
    // 2000500.
    return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

uint64_t get_monotonic_time() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Nanoseconds are truncated to whole microseconds, so 1 s plus 1999 ns gives 1000001.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

const char* format_timestamp(int64_t pos, int bytes_per_sample, int rate, char* buf) {
    if (!buf || pos < 0 || bytes_per_sample <= 0 || rate <= 0) return "";
    // 64-bit: bytes per second of a large rate would overflow an int.
    const int64_t bytesPerSecond = static_cast<int64_t>(bytes_per_sample) * rate;
    // With 2 bytes per sample at rate 16000, bytesPerSecond is 32000. Position 2416000 then gives
    // 75 seconds and a remainder of 16000 bytes, which is 500 ms, printed as "01:15.500".
    const int64_t seconds = pos / bytesPerSecond;
    const int64_t millis = (pos % bytesPerSecond) * 1000 / bytesPerSecond;
    const int hours = static_cast<int>(seconds / 3600);
    const int minutes = static_cast<int>(seconds / 60 % 60);
    const int secs = static_cast<int>(seconds % 60);
    // A position of 3725 seconds prints with hours as "01:02:05.mmm". Hours are not wrapped at 24.
    if (hours != 0) {
        std::snprintf(buf, kTimestampBufferSize, "%02d:%02d:%02d.%03d", hours, minutes, secs,
                      static_cast<int>(millis));
    } else {
        std::snprintf(buf, kTimestampBufferSize, "%02d:%02d.%03d", minutes, secs,
                      static_cast<int>(millis));
    }
    return buf;
}

}  // namespace vxs
