// SPDX-License-Identifier: Apache-2.0
// One step of the BroadVoice32 all-pole filters (AP-Q0, and AP-Q1 with its
// doubled products), for the filters themselves and for loops that run such a
// recursion interleaved with others.
//
// The accumulator 4096 x - sum a[i] w (sum 2 a[i] w for AP-Q1) is a chain of
// saturating operators. With |x|, |w| <= 2^15 no step of it can saturate when
// 2^27 + 2^15 (2^16 for AP-Q1) * sum |a[1..m]| <= MAX_32; such taps are
// "plain" and the step sums without checks (see bv32_wide_sums.h). The bound
// also excludes a[i] = -32768, the only tap for which L_mult saturates.
//
// Threading: pure functions without state. Lock order: no locks.
#ifndef VXS_AUDIO_CODEC_BV32_BV32_ALL_POLE_H
#define VXS_AUDIO_CODEC_BV32_BV32_ALL_POLE_H

#include <cstdint>

#include "audio/codec/bv32/bv32_basic_ops.h"
#include "audio/codec/bv32/bv32_wide_sums.h"

namespace vxs {
namespace bv32 {

template <bool kDoubled>
constexpr int32_t kMaxPoleSum = (ops::kMax32 - (int32_t(4096) << 15)) / (kDoubled ? 65536 : 32768);

template <bool kDoubled>
inline bool allPoleIsPlain(const int16_t* a, int m) {
    return wide::sumMagnitudes(a, 1, m) <= kMaxPoleSum<kDoubled>;
}

// One output of the recursion with taps a[1..m]; past[i] is the output i + 1
// samples back. kPlain only for taps that allPoleIsPlain accepts.
template <bool kDoubled, bool kPlain>
inline int16_t allPoleOutput(const int16_t* a, int m, int16_t x, const int16_t* past) {
    int32_t acc;
    if (kPlain) {
        int32_t taps = 0;
#pragma GCC unroll 8
        for (int i = m; i >= 1; --i) taps += int32_t(a[i]) * past[i - 1];
        acc = 4096 * int32_t(x) - (kDoubled ? 2 * taps : taps);
    } else {
        acc = ops::L_mult0(4096, x);
        for (int i = m; i >= 1; --i) {
            acc =
                kDoubled ? ops::L_msu(acc, a[i], past[i - 1]) : ops::L_msu0(acc, a[i], past[i - 1]);
        }
    }
    return ops::round_shl(acc, kDoubled ? 3 : 4);
}

// Makes out the most recent of the m past outputs.
inline void pushPast(int16_t* past, int m, int16_t out) {
    for (int i = m - 1; i > 0; --i) past[i] = past[i - 1];
    past[0] = out;
}

}  // namespace bv32
}  // namespace vxs

#endif  // VXS_AUDIO_CODEC_BV32_BV32_ALL_POLE_H
