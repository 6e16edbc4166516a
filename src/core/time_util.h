// SPDX-License-Identifier: Apache-2.0
// Clock and time-string helpers.
//
// Threading: every function is reentrant.
#ifndef VXS_CORE_TIME_UTIL_H
#define VXS_CORE_TIME_UTIL_H

#include <cstdint>

namespace vxs {

// Microseconds since the Unix epoch (wall clock): for time stamps that are
// shown. It may jump or be slewed: never measure a duration with it.
uint64_t get_current_time();

// Microseconds on the system's monotonic clock (CLOCK_MONOTONIC, the clock of
// std::chrono::steady_clock): durations, time-outs and timer deadlines.
uint64_t get_monotonic_time();

// The buffer size format_timestamp needs.
constexpr int kTimestampBufferSize = 64;

// Formats an audio position of `pos` bytes as "mm:ss.mmm", or "hh:mm:ss.mmm"
// once it reaches an hour, into `buf` (kTimestampBufferSize bytes) and returns
// `buf`. A negative position, a non-positive sample size or rate, or a null
// buffer give "" (a static empty string, not `buf`).
const char* format_timestamp(int64_t pos, int bytes_per_sample, int rate, char* buf);

}  // namespace vxs

#endif  // VXS_CORE_TIME_UTIL_H
