// SPDX-License-Identifier: Apache-2.0
// The LSP root search's polynomial evaluation: the Chebyshev series of one of
// the two LSP polynomials at a point x (Q15 cosine), its coefficients and the
// partial sums held as a 16-bit mantissa and an exponent.
//
// The evaluation is a fixed sequence of the codec's saturating operators
// (L_mult, L_shr, L_add, L_sub, norm_l, round). chebyshev() and
// chebyshevLanes() form the same integers in branch-free 32-bit arithmetic:
// saturation from the sign bits, every shift within range. chebyshevLanes()
// evaluates kChebyshevLanes points at once, in vector registers where the
// compiler has per-lane shifts.
//
// Threading: pure functions without state. Lock order: no locks.
#ifndef VXS_AUDIO_CODEC_BV32_BV32_CHEBYSHEV_H
#define VXS_AUDIO_CODEC_BV32_BV32_CHEBYSHEV_H

#include <cstdint>
#include <cstring>

#include "audio/codec/bv32/bv32_basic_ops.h"

namespace vxs {
namespace bv32 {

// Series coefficient k held as mantissa and exponent: value = (m << 16) >> e.
struct ChebyshevCoefs {
    int16_t m[5];
    int16_t e[5];
    int32_t c[5];  // each coefficient expanded to 32 bits, as every evaluation uses it
};

inline int32_t expandCoef(int16_t m, int16_t e) { return ops::L_shr(ops::L_deposit_h(m), e); }

// Mantissa of s for its exponent e = norm_l(s): round(L_shl(s, e)). The shift
// by norm_l never saturates, and the rounding addition can saturate only
// upwards (for a shifted value of at least 0x7FFF8000, giving 32767).
inline int16_t roundNormalised(int32_t s, int16_t e) {
    const int64_t r = (int64_t(s) * (int64_t(1) << e) + 32768) >> 16;
    return static_cast<int16_t>(r > ops::kMax16 ? ops::kMax16 : r);
}

namespace cheb {

// Each helper is one operator of the evaluation in branch-free 32-bit
// arithmetic; every value is an int32_t whatever its operator's width. Right
// shifts of negative values are arithmetic and unsigned values convert back
// modulo 2^32, as everywhere in this codec.

// L_add and L_sub: the overflow shows in the sign bits.
inline int32_t satAdd(int32_t a, int32_t b) {
    const uint32_t r = uint32_t(a) + uint32_t(b);
    const int32_t overflow = int32_t((uint32_t(a) ^ r) & (uint32_t(b) ^ r)) >> 31;
    return (((a >> 31) ^ ops::kMax32) & overflow) | (int32_t(r) & ~overflow);
}

inline int32_t satSub(int32_t a, int32_t b) {
    const uint32_t r = uint32_t(a) - uint32_t(b);
    const int32_t overflow = int32_t((uint32_t(a) ^ uint32_t(b)) & (uint32_t(a) ^ r)) >> 31;
    return (((a >> 31) ^ ops::kMax32) & overflow) | (int32_t(r) & ~overflow);
}

// L_mult(x, m) for 16-bit x and m.
inline int32_t mult(int32_t x, int32_t m) {
    const int32_t p = x * m;
    return p == 0x40000000 ? ops::kMax32 : int32_t(uint32_t(p) << 1);
}

// L_shr(v, e - 1) for 0 <= e <= 31: a right shift, or for e = 0 a saturating
// doubling.
inline int32_t shrBelow(int32_t v, int32_t e) {
    const int32_t doubled = int32_t(uint32_t(v) << 1);
    const int32_t twice = (v ^ doubled) < 0 ? ((v >> 31) ^ ops::kMax32) : doubled;
    return e == 0 ? twice : v >> ((e - 1) & 31);
}

// expandCoef(m, e) for 0 <= e <= 31.
inline int32_t expand(int32_t m, int32_t e) { return int32_t(uint32_t(m) << 16) >> e; }

// roundNormalised(s, n) for n = norm_l(s).
inline int32_t mantissa(int32_t s, int32_t n) {
    const int32_t v = int32_t(uint32_t(s) << n);
    return v >= 0x7FFF8000 ? ops::kMax16 : (v + 32768) >> 16;
}

// norm_l(s): the leading zeros of 2 s' + 1 with s' = s for s >= 0 and ~s
// below (31 for s = -1), and 0 for s = 0.
inline int32_t norm(int32_t s) {
    const uint32_t mag = uint32_t(s ^ (s >> 31));
    return s == 0 ? 0 : __builtin_clz((mag << 1) | 1);
}

// round_shl(v, 6): (64 v + 32768) >> 16 = floor((v + 512) / 1024), clamped to
// 16 bits.
inline int16_t roundShl6(int32_t v) {
    const int32_t r = (v >> 10) + ((v >> 9) & 1);
    return static_cast<int16_t>(r > ops::kMax16 ? ops::kMax16
                                                : (r < ops::kMin16 ? ops::kMin16 : r));
}

}  // namespace cheb

namespace cheb {

// The evaluation at one point in plain arithmetic: false when an operator
// would saturate or an exponent is zero for a nonzero value (then *y is not
// set), as in chebyshevLanesUsual below.
inline bool chebyshevUsual(int16_t x, const ChebyshevCoefs& t, int16_t* y) {
    const int32_t m0 = t.m[4], e0 = t.e[4];
    if (x == ops::kMin16 || e0 == 0) return false;
    // s -> (its exponent, its mantissa); false for the unusual values.
    auto normalised = [](int32_t v, int32_t* e, int32_t* m) {
        *e = norm(v);
        const uint32_t w = uint32_t(v) << *e;
        *m = int32_t(w + 32768) >> 16;
        return (*e != 0 || v == 0) && int32_t(w) < 0x7FFF8000;
    };
    auto product = [x](int32_t m) { return int32_t(uint32_t(x * m) << 1); };
    int32_t s, e1, m1, e2, m2, e3, m3;
    if (__builtin_add_overflow(product(m0) >> (e0 - 1), t.c[3], &s) || !normalised(s, &e1, &m1) ||
        __builtin_add_overflow(product(m1) >> ((e1 - 1) & 31), t.c[2], &s) ||
        __builtin_sub_overflow(s, expand(m0, e0), &s) || !normalised(s, &e2, &m2) ||
        __builtin_add_overflow(product(m2) >> ((e2 - 1) & 31), t.c[1], &s) ||
        __builtin_sub_overflow(s, expand(m1, e1), &s) || !normalised(s, &e3, &m3) ||
        __builtin_add_overflow(product(m3) >> e3, t.c[0], &s) ||
        __builtin_sub_overflow(s, expand(m2, e2), &s))
        return false;
    *y = static_cast<int16_t>(roundShl6(s));
    return true;
}

}  // namespace cheb

// The series at x, for coefficients whose exponents e[1..4] lie within 0..31
// (as norm_l gives them). The partial sums b3, b2, b1 are rounded to mantissa
// and exponent; y = x b1 - b2 + c0 in Q9. Plain arithmetic first, and the
// saturating operators only where it does not serve.
inline int16_t chebyshev(int16_t x, const ChebyshevCoefs& t) {
    using namespace cheb;
    int16_t y;
    if (chebyshevUsual(x, t, &y)) return y;
    const int32_t m0 = t.m[4], e0 = t.e[4];
    int32_t s = satAdd(shrBelow(mult(x, m0), e0), t.c[3]);
    const int32_t e1 = norm(s), m1 = mantissa(s, e1);
    s = satSub(satAdd(shrBelow(mult(x, m1), e1), t.c[2]), expand(m0, e0));
    const int32_t e2 = norm(s), m2 = mantissa(s, e2);
    s = satSub(satAdd(shrBelow(mult(x, m2), e2), t.c[1]), expand(m1, e1));
    const int32_t e3 = norm(s), m3 = mantissa(s, e3);
    s = satSub(satAdd(mult(x, m3) >> e3, t.c[0]), expand(m2, e2));
    return static_cast<int16_t>(roundShl6(s));
}

constexpr int kChebyshevLanes = 16;

namespace cheb {

using Lanes = int32_t[kChebyshevLanes];

// Kept a loop, so that the vectoriser rather than the complete unrolling
// sees each lane loop.
#define BV32_LANE_LOOP _Pragma("GCC unroll 1")

// norm() on every lane, with the magnitudes it came from. Vector units have
// no leading-zero count, so the exponent comes from the magnitude as a float;
// the conversion may round up to the next power of two, which the test
// against that power takes back.
inline void exponents(const Lanes s, Lanes e, Lanes mag) {
    float f[kChebyshevLanes];
    BV32_LANE_LOOP
    for (int i = 0; i < kChebyshevLanes; ++i) {
        mag[i] = s[i] ^ (s[i] >> 31);
        f[i] = static_cast<float>(mag[i]);
    }
    uint32_t bits[kChebyshevLanes];
    std::memcpy(bits, f, sizeof bits);
    BV32_LANE_LOOP
    for (int i = 0; i < kChebyshevLanes; ++i) {
        // k = floor(log2 mag), or at most -127 for mag = 0 (s = -1), where
        // the limit gives norm_l's 31; s = 0 clears it to 0.
        int32_t k = int32_t(bits[i] >> 23) - 127;
        k -= int32_t((uint32_t(1) << (k & 31)) > uint32_t(mag[i]));
        const int32_t n = 30 - k < 31 ? 30 - k : 31;
        e[i] = n & -int32_t(s[i] != 0);
    }
}

// norm() and mantissa() on every lane.
inline void normalise(const Lanes s, Lanes e, Lanes m) {
    Lanes mag;
    exponents(s, e, mag);
    BV32_LANE_LOOP
    for (int i = 0; i < kChebyshevLanes; ++i) m[i] = mantissa(s[i], e[i]);
}

// normalise() where no lane needs norm_l's zero exponent for a nonzero value
// (|s| >= 2^30) nor the mantissa's clamp: *unusual collects those lanes as
// nonzero values, and their e and m are then meaningless.
inline void normaliseUsual(const Lanes s, Lanes e, Lanes m, Lanes unusual) {
    Lanes mag;
    exponents(s, e, mag);
    BV32_LANE_LOOP
    for (int i = 0; i < kChebyshevLanes; ++i) {
        const uint32_t v = uint32_t(s[i]) << e[i];
        m[i] = int32_t(v + 32768) >> 16;
        unusual[i] |= (mag[i] >> 30) | int32_t(int32_t(v) >= 0x7FFF8000);
    }
}

// The evaluation for the usual lanes: no operator saturates and no exponent
// is zero for a nonzero value, so each operator is its plain form. Returns
// false, with y meaningless, when some lane is not usual.
inline bool chebyshevLanesUsual(const int32_t* x, const ChebyshevCoefs& t, int32_t* y) {
    Lanes s, m1, e1, m2, e2, m3, e3, unusual = {}, wrapped = {};
    const int32_t m0 = t.m[4], e0 = t.e[4];
    if (e0 == 0) return false;
    const int32_t expand0 = expand(m0, e0);
    // s = a + b (or a - b), with the lanes where that wraps kept in wrapped's sign.
    auto addTo = [&wrapped](int i, int32_t a, int32_t b) {
        const uint32_t r = uint32_t(a) + uint32_t(b);
        wrapped[i] |= int32_t((uint32_t(a) ^ r) & (uint32_t(b) ^ r));
        return int32_t(r);
    };
    auto subFrom = [&wrapped](int i, int32_t a, int32_t b) {
        const uint32_t r = uint32_t(a) - uint32_t(b);
        wrapped[i] |= int32_t((uint32_t(a) ^ uint32_t(b)) & (uint32_t(a) ^ r));
        return int32_t(r);
    };
    // L_mult is the plain doubling for x > -32768.
    auto product = [](int32_t xi, int32_t m) { return int32_t(uint32_t(xi * m) << 1); };
    BV32_LANE_LOOP
    for (int i = 0; i < kChebyshevLanes; ++i) {
        unusual[i] = int32_t(x[i] == ops::kMin16);
        s[i] = addTo(i, product(x[i], m0) >> (e0 - 1), t.c[3]);
    }
    normaliseUsual(s, e1, m1, unusual);
    BV32_LANE_LOOP
    for (int i = 0; i < kChebyshevLanes; ++i)
        s[i] = subFrom(i, addTo(i, product(x[i], m1[i]) >> ((e1[i] - 1) & 31), t.c[2]), expand0);
    normaliseUsual(s, e2, m2, unusual);
    BV32_LANE_LOOP
    for (int i = 0; i < kChebyshevLanes; ++i)
        s[i] = subFrom(i, addTo(i, product(x[i], m2[i]) >> ((e2[i] - 1) & 31), t.c[1]),
                       expand(m1[i], e1[i]));
    normaliseUsual(s, e3, m3, unusual);
    BV32_LANE_LOOP
    for (int i = 0; i < kChebyshevLanes; ++i)
        y[i] = roundShl6(
            subFrom(i, addTo(i, product(x[i], m3[i]) >> e3[i], t.c[0]), expand(m2[i], e2[i])));
    int32_t any = 0;
    BV32_LANE_LOOP
    for (int i = 0; i < kChebyshevLanes; ++i) any |= unusual[i] | (wrapped[i] >> 31);
    return any == 0;
}

// The evaluation with every operator's saturation.
inline void chebyshevLanesSaturating(const int32_t* x, const ChebyshevCoefs& t, int32_t* y) {
    Lanes s, m1, e1, m2, e2, m3, e3;
    const int32_t m0 = t.m[4], e0 = t.e[4];
    const int32_t expand0 = expand(m0, e0);
    BV32_LANE_LOOP
    for (int i = 0; i < kChebyshevLanes; ++i) s[i] = satAdd(shrBelow(mult(x[i], m0), e0), t.c[3]);
    normalise(s, e1, m1);
    BV32_LANE_LOOP
    for (int i = 0; i < kChebyshevLanes; ++i)
        s[i] = satSub(satAdd(shrBelow(mult(x[i], m1[i]), e1[i]), t.c[2]), expand0);
    normalise(s, e2, m2);
    BV32_LANE_LOOP
    for (int i = 0; i < kChebyshevLanes; ++i)
        s[i] = satSub(satAdd(shrBelow(mult(x[i], m2[i]), e2[i]), t.c[1]), expand(m1[i], e1[i]));
    normalise(s, e3, m3);
    BV32_LANE_LOOP
    for (int i = 0; i < kChebyshevLanes; ++i)
        y[i] = roundShl6(satSub(satAdd(mult(x[i], m3[i]) >> e3[i], t.c[0]), expand(m2[i], e2[i])));
}

}  // namespace cheb

// y[i] = chebyshev(x[i], t) for kChebyshevLanes points, the lanes side by
// side. Points and values are 16-bit numbers in 32-bit lanes, so that every
// loop runs on full-width vectors. The block runs in plain arithmetic first
// and again with the saturations only when some lane needed one.
inline void chebyshevLanes(const int32_t* x, const ChebyshevCoefs& t, int32_t* y) {
    if (!cheb::chebyshevLanesUsual(x, t, y)) cheb::chebyshevLanesSaturating(x, t, y);
}

#undef BV32_LANE_LOOP

}  // namespace bv32
}  // namespace vxs

#endif  // VXS_AUDIO_CODEC_BV32_BV32_CHEBYSHEV_H
