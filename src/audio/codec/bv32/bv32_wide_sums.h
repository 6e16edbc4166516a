// SPDX-License-Identifier: Apache-2.0
// Sums of 16-bit products computed in plain wide arithmetic, and the bounds
// under which they give exactly what a chain of the saturating operators gives.
//
// A chain acc = L_mac0(acc, x[i], y[i]) (or L_msu0, or L_mac with its doubled
// product) differs from the plain sum only if one of its partial sums leaves
// the 32-bit range. Two facts let the hot loops skip the per-step check:
//  - Every partial sum of start + sum p[i] lies within |start| + sum |p[i]|.
//    When that bound is at most MAX_32 no step saturates, in any order, and
//    the plain sum (reordered or vectorised as the compiler likes) is the
//    saturating one.
//  - For products of two signals, sum |x[i] y[i]| <= (sum x[i]^2 + sum y[i]^2)/2,
//    so the energy of the samples involved bounds every correlation of them.
//  - A chain of squares from a start >= 0 only grows: it saturates exactly when
//    its exact total exceeds MAX_32, and stays at MAX_32 from then on, so its
//    result is min(exact total, MAX_32).
//
// Threading: pure functions without state. Lock order: no locks.
#ifndef VXS_AUDIO_CODEC_BV32_BV32_WIDE_SUMS_H
#define VXS_AUDIO_CODEC_BV32_BV32_WIDE_SUMS_H

#include <cstdint>

#include "audio/codec/bv32/bv32_basic_ops.h"

namespace vxs {
namespace bv32 {
namespace wide {

// Exact sum of x[i]^2 (at most n * 2^30).
inline int64_t sumSquares(const int16_t* x, int n) {
    int64_t s = 0;
    for (int i = 0; i < n; ++i) s += int32_t(x[i]) * x[i];
    return s;
}

// L_mac0(... L_mac0(start, x[0], x[0]) ..., x[n-1], x[n-1]) for start >= 0.
inline int32_t saturatingSumSquares(int32_t start, const int16_t* x, int n) {
    const int64_t s = start + sumSquares(x, n);
    return s > ops::kMax32 ? ops::kMax32 : static_cast<int32_t>(s);
}

// Plain sum of x[i]*y[i]. Only for operands whose bound (above) is at most
// MAX_32, which also keeps every 32-bit partial sum of any order in range.
inline int32_t dotInRange(const int16_t* x, const int16_t* y, int n) {
    int32_t s = 0;
    for (int i = 0; i < n; ++i) s += int32_t(x[i]) * y[i];
    return s;
}

// Sum of |c[i]| over c[first..last]: with |x| <= 2^15 a filter whose taps
// satisfy 2^15 * sum |c| + |start| <= MAX_32 never saturates its accumulator.
inline int32_t sumMagnitudes(const int16_t* c, int first, int last) {
    int32_t s = 0;
    for (int i = first; i <= last; ++i) s += c[i] < 0 ? -int32_t(c[i]) : int32_t(c[i]);
    return s;
}

}  // namespace wide
}  // namespace bv32
}  // namespace vxs

#endif  // VXS_AUDIO_CODEC_BV32_BV32_WIDE_SUMS_H
