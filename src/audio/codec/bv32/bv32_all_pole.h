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

// round_shl(acc, kShift) for 0 < kShift < 16: (acc 2^s + 2^15) >> 16 is
// floor((acc + 2^(15-s)) / 2^(16-s)), acc >> (16 - s) plus the bit below,
// which cannot overflow. The clamp to 16 bits sits on a branch that is taken
// only when the output saturates, so that a recursion through the output
// waits for the shifts and the addition alone.
template <int kShift>
inline int16_t roundShlOutput(int32_t acc) {
    static_assert(kShift > 0 && kShift < 16, "shift within the 32-bit form");
    const int32_t r = (acc >> (16 - kShift)) + ((acc >> (15 - kShift)) & 1);
    if (__builtin_expect(uint32_t(r + 32768) > 65535u, 0)) return r < 0 ? ops::kMin16 : ops::kMax16;
    return static_cast<int16_t>(r);
}

// One output of the recursion with taps a[1..m]; past[i] is the output i + 1
// samples back. kPlain only for taps that allPoleIsPlain accepts. The plain
// sum takes the product of the newest output last, so that the next output
// waits for one product and one subtraction after it.
template <bool kDoubled, bool kPlain>
inline int16_t allPoleOutput(const int16_t* a, int m, int16_t x, const int16_t* past) {
    int32_t acc;
    if (kPlain) {
        int32_t older = 0;
#pragma GCC unroll 8
        for (int i = m; i >= 2; --i) older += int32_t(a[i]) * past[i - 1];
        const int32_t base = 4096 * int32_t(x) - (kDoubled ? 2 * older : older);
        const int32_t newest = int32_t(a[1]) * past[0];
        acc = base - (kDoubled ? 2 * newest : newest);
    } else {
        acc = ops::L_mult0(4096, x);
        for (int i = m; i >= 1; --i) {
            acc =
                kDoubled ? ops::L_msu(acc, a[i], past[i - 1]) : ops::L_msu0(acc, a[i], past[i - 1]);
        }
    }
    constexpr int kShift = kDoubled ? 3 : 4;
    return roundShlOutput<kShift>(acc);
}

// One step of a plain recursion (taps that allPoleIsPlain accepts) without
// the clamp of its output: a run of such steps goes on as long as every
// output stays within 16 bits, and then each one is exactly allPoleOutput's.
// The clamp is what a recursion would wait for, so a block is run this way
// first and run again with allPoleOutput when an output left the 16-bit range
// (*outside set); until then the arithmetic is modulo 2^32, and an output
// whose rounding addition wrapped lies outside too. past[i] is the output
// i + 1 samples back, a[i] the taps, both as 32-bit values.
template <bool kDoubled, int kOrder>
inline int32_t allPoleStepUnclamped(const int32_t* a, int32_t x, const int32_t* past,
                                    uint32_t* outside) {
    // round_shl(acc, 3 or 4) = (acc + 2^(kDrop - 1)) >> kDrop
    constexpr int kDrop = kDoubled ? 13 : 12;
    uint32_t older = 0;
#pragma GCC unroll 8
    for (int i = kOrder; i >= 2; --i) older += uint32_t(a[i]) * uint32_t(past[i - 1]);
    const uint32_t base =
        uint32_t(x) * 4096u - (kDoubled ? 2 * older : older) + (uint32_t(1) << (kDrop - 1));
    const uint32_t newest = uint32_t(a[1]) * uint32_t(past[0]);
    const int32_t r = int32_t(base - (kDoubled ? 2 * newest : newest)) >> kDrop;
    *outside |= uint32_t(r + 32768) > 65535u;
    return r;
}

// Makes out the most recent of the m past outputs.
template <typename T>
inline void pushPast(T* past, int m, T out) {
    for (int i = m - 1; i > 0; --i) past[i] = past[i - 1];
    past[0] = out;
}

}  // namespace bv32
}  // namespace vxs

#endif  // VXS_AUDIO_CODEC_BV32_BV32_ALL_POLE_H
