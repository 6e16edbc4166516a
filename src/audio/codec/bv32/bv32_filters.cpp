// SPDX-License-Identifier: Apache-2.0
#include "audio/codec/bv32/bv32_filters.h"

#include <cstring>

#include "audio/codec/bv32/bv32_all_pole.h"
#include "audio/codec/bv32/bv32_basic_ops.h"
#include "audio/codec/bv32/bv32_constants.h"
#include "audio/codec/bv32/bv32_tables.h"
#include "audio/codec/bv32/bv32_vector_clones.h"
#include "audio/codec/bv32/bv32_wide_sums.h"

namespace vxs {
namespace bv32 {

using namespace ops;

namespace {

// Largest sum |a[0..m]| for which the all-zero accumulator sum a[i] x cannot
// saturate with |x| <= 2^15 (bv32_wide_sums.h).
constexpr int32_t kMaxZeroSum = kMax32 / 32768;

constexpr int kMaxWork = LPCO + FRSZ;

}  // namespace

namespace {

// kOrder > 0 fixes the order at compile time (m == kOrder) so that the tap
// loop unrolls and the sample loop can be vectorised.
template <bool kPlain, int kOrder>
void azFilterWith(const int16_t* a, int m, const int16_t* x, int16_t* y, int n, int shift) {
    if (kOrder > 0) m = kOrder;
    for (int k = 0; k < n; ++k) {
        int32_t acc;
        if (kPlain) {
            acc = 0;
#pragma GCC unroll 9
            for (int i = 0; i <= m; ++i) acc += int32_t(a[i]) * x[k - i];
        } else {
            acc = L_mult0(a[0], x[k]);
            for (int i = 1; i <= m; ++i) acc = L_mac0(acc, a[i], x[k - i]);
        }
        y[k] = round_shl(acc, shift);
    }
}

}  // namespace

BV32_VECTOR_CLONES void azFilter(const int16_t* a, int m, const int16_t* x, int16_t* y, int n,
                                 int shift) {
    if (wide::sumMagnitudes(a, 0, m) > kMaxZeroSum) {
        azFilterWith<false, 0>(a, m, x, y, n, shift);
    } else if (m == LPCO) {
        azFilterWith<true, LPCO>(a, m, x, y, n, shift);
    } else {
        azFilterWith<true, 0>(a, m, x, y, n, shift);
    }
}

namespace {

// Order fixed at compile time: the recent outputs live in a small array that
// the compiler keeps in registers, so each output feeds the next one without
// a round trip through memory.
//
// Plain taps run the block unclamped first (allPoleStepUnclamped), into a
// buffer of their own since x and y may alias; only a block with an output
// outside 16 bits runs again with the clamp.
template <bool kDoubled, int kOrder>
bool apFilterUnclamped(const int16_t* a, const int16_t* x, int16_t* y, int n, int16_t* mem,
                       bool update) {
    int32_t taps[kOrder + 1], past[kOrder];
    for (int i = 0; i <= kOrder; ++i) taps[i] = a[i];
    for (int i = 0; i < kOrder; ++i) past[i] = mem[kOrder - 1 - i];
    int16_t out[kMaxWork];
    uint32_t outside = 0;
    for (int k = 0; k < n; ++k) {
        const int32_t r = allPoleStepUnclamped<kDoubled, kOrder>(taps, x[k], past, &outside);
        pushPast(past, kOrder, r);
        out[k] = static_cast<int16_t>(r);
    }
    if (outside) return false;
    std::memcpy(y, out, sizeof(int16_t) * n);
    if (update) {
        for (int i = 0; i < kOrder; ++i) mem[kOrder - 1 - i] = static_cast<int16_t>(past[i]);
    }
    return true;
}

template <bool kDoubled, bool kPlain, int kOrder>
void apFilterFixed(const int16_t* a, const int16_t* x, int16_t* y, int n, int16_t* mem,
                   bool update) {
    if (kPlain && apFilterUnclamped<kDoubled, kOrder>(a, x, y, n, mem, update)) return;
    int16_t past[kOrder];
    for (int i = 0; i < kOrder; ++i) past[i] = mem[kOrder - 1 - i];
    for (int k = 0; k < n; ++k) {
        const int16_t out = allPoleOutput<kDoubled, kPlain>(a, kOrder, x[k], past);
        pushPast(past, kOrder, out);
        y[k] = out;
    }
    if (update) {
        for (int i = 0; i < kOrder; ++i) mem[kOrder - 1 - i] = past[i];
    }
}

template <bool kDoubled, bool kPlain>
void apFilterAnyOrder(const int16_t* a, int m, const int16_t* x, int16_t* y, int n, int16_t* mem,
                      bool update) {
    int16_t w[kMaxWork];  // mem, then the outputs
    std::memcpy(w, mem, sizeof(int16_t) * m);
    int16_t past[LPCO];
    for (int k = 0; k < n; ++k) {
        for (int i = 0; i < m; ++i) past[i] = w[k + m - 1 - i];
        w[k + m] = allPoleOutput<kDoubled, kPlain>(a, m, x[k], past);
    }
    std::memcpy(y, w + m, sizeof(int16_t) * n);
    if (update) std::memcpy(mem, w + n, sizeof(int16_t) * m);
}

template <bool kDoubled, bool kPlain>
void apFilterWith(const int16_t* a, int m, const int16_t* x, int16_t* y, int n, int16_t* mem,
                  bool update) {
    if (m == LPCO) {
        apFilterFixed<kDoubled, kPlain, LPCO>(a, x, y, n, mem, update);
    } else if (m == 1) {
        apFilterFixed<kDoubled, kPlain, 1>(a, x, y, n, mem, update);
    } else {
        apFilterAnyOrder<kDoubled, kPlain>(a, m, x, y, n, mem, update);
    }
}

template <bool kDoubled>
void apFilterOfOrder(const int16_t* a, int m, const int16_t* x, int16_t* y, int n, int16_t* mem,
                     bool update) {
    if (allPoleIsPlain<kDoubled>(a, m)) {
        apFilterWith<kDoubled, true>(a, m, x, y, n, mem, update);
    } else {
        apFilterWith<kDoubled, false>(a, m, x, y, n, mem, update);
    }
}

}  // namespace

void apFilterQ0(const int16_t* a, int m, const int16_t* x, int16_t* y, int n, int16_t* mem,
                bool update) {
    apFilterOfOrder<false>(a, m, x, y, n, mem, update);
}

void apFilterQ1(const int16_t* a, int m, const int16_t* x, int16_t* y, int n, int16_t* mem,
                bool update) {
    apFilterOfOrder<true>(a, m, x, y, n, mem, update);
}

BV32_VECTOR_CLONES void autocorrelation(const int16_t* x, const int16_t* win, int32_t* r) {
    int16_t b[WINSZ], t[WINSZ];
    for (int n = 0; n < WINSZ; ++n) b[n] = mult_r(x[n], win[n]);

    for (int n = 0; n < WINSZ; ++n) t[n] = shr(b[n], 4);
    int32_t s = wide::saturatingSumSquares(1, t, WINSZ);
    int16_t sh = sub(4, shr(norm_l(s), 1));
    if (sh < 0) sh = 0;
    for (int n = 0; n < WINSZ; ++n) b[n] = shr(b[n], sh);

    // The lags' products are bounded by the energy (bv32_wide_sums.h): when it
    // fits, none of their accumulations can saturate.
    const int64_t energy = 1 + wide::sumSquares(b, WINSZ);
    const bool plain = energy <= kMax32;
    s = plain ? static_cast<int32_t>(energy) : kMax32;
    const int16_t e = norm_l(s);
    r[0] = L_shl(s, e);
    for (int j = 1; j <= LPCO; ++j) {
        if (plain) {
            s = wide::dotInRange(b, b + j, WINSZ - j);
        } else {
            s = 0;
            for (int n = 0; n < WINSZ - j; ++n) s = L_mac0(s, b[n], b[n + j]);
        }
        r[j] = L_shl(s, e);
    }
}

void lagWindow(int32_t* r) {
    for (int i = 1; i <= LPCO; ++i) {
        int16_t hi, lo;
        L_Extract(r[i], &hi, &lo);
        r[i] = Mpy_32(hi, lo, tab::sstwinl_h[i - 1], tab::sstwinl_l[i - 1]);
    }
}

}  // namespace bv32
}  // namespace vxs
