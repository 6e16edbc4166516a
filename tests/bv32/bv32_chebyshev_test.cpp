// SPDX-License-Identifier: Apache-2.0
// The LSP root search evaluates its polynomials in branch-free arithmetic,
// one point or a block of lanes at a time. Both are compared here with the
// saturating operator sequence they replace, on coefficients from the LPC
// analysis of ordinary filters and on coefficients chosen to drive every
// operator into saturation.
#include "audio/codec/bv32/bv32_chebyshev.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/codec/bv32/bv32_basic_ops.h"
#include "audio/codec/bv32/bv32_tables.h"

using namespace vxs::bv32;
using namespace vxs::bv32::ops;

namespace {

int16_t referenceChebyshev(int16_t x, const ChebyshevCoefs& t) {
    int16_t bm[4], be[4];
    bm[0] = t.m[4];
    be[0] = t.e[4];
    int32_t s = L_shr(L_mult(x, bm[0]), sub(be[0], 1));
    s = L_add(s, t.c[3]);
    be[1] = norm_l(s);
    bm[1] = round(L_shl(s, be[1]));
    for (int i = 2; i <= 3; ++i) {
        s = L_shr(L_mult(x, bm[i - 1]), sub(be[i - 1], 1));
        s = L_add(s, t.c[4 - i]);
        s = L_sub(s, L_shr(L_deposit_h(bm[i - 2]), be[i - 2]));
        be[i] = norm_l(s);
        bm[i] = round(L_shl(s, be[i]));
    }
    s = L_shr(L_mult(x, bm[3]), be[3]);
    s = L_add(s, t.c[0]);
    s = L_sub(s, L_shr(L_deposit_h(bm[2]), be[2]));
    return round(L_shl(s, 6));
}

class Lcg {
  public:
    explicit Lcg(uint32_t seed) : s_(seed) {}
    int16_t next16() {
        s_ = s_ * 1664525u + 1013904223u;
        return static_cast<int16_t>(s_ >> 16);
    }
    // From the high bits: the low bits of this generator have short periods.
    int below(int n) { return static_cast<uint16_t>(next16()) % n; }

  private:
    uint32_t s_;
};

ChebyshevCoefs coefs(const int16_t (&m)[5], const int16_t (&e)[5]) {
    ChebyshevCoefs t;
    for (int k = 0; k < 5; ++k) {
        t.m[k] = m[k];
        t.e[k] = e[k];
        t.c[k] = expandCoef(m[k], e[k]);
    }
    return t;
}

// The search's own shape: m[4] = 16384 with exponent 6, normalised mantissas
// (or zero), exponents from norm_l, c[0] with one more.
ChebyshevCoefs searchLike(Lcg& rng) {
    int16_t m[5], e[5];
    for (int k = 0; k < 4; ++k) {
        const int16_t v = rng.next16();
        e[k] = static_cast<int16_t>(rng.below(32));
        m[k] = rng.below(16) == 0 ? 0 : static_cast<int16_t>(v < 0 ? v | -16384 : v | 16384);
    }
    m[4] = 16384;
    e[4] = 6;
    e[0] = static_cast<int16_t>(e[0] + 1);
    return coefs(m, e);
}

// Anything within the documented range: exponents 0..31, any mantissa.
ChebyshevCoefs extreme(Lcg& rng) {
    static const int16_t kMantissas[] = {kMin16, kMax16, -16384, 16384, 1, -1, 0};
    int16_t m[5], e[5];
    for (int k = 0; k < 5; ++k) {
        m[k] = rng.below(2) ? kMantissas[rng.below(7)] : rng.next16();
        e[k] = static_cast<int16_t>(rng.below(4) == 0 ? 0 : rng.below(32));
    }
    return coefs(m, e);
}

TEST(Bv32Chebyshev, PointAndLanesMatchTheOperatorSequence) {
    Lcg rng(7);
    std::vector<int32_t> points;
    for (int g = 0; g < 60; ++g) points.push_back(tab::grid[g]);
    for (int32_t x : {-32768, -32767, -16384, -1, 0, 1, 16384, 32766, 32767}) points.push_back(x);
    for (int i = 0; i < 64; ++i) points.push_back(rng.next16());
    while (points.size() % kChebyshevLanes != 0) points.push_back(rng.next16());

    int mismatches = 0;
    for (int set = 0; set < 3000 && mismatches < 5; ++set) {
        const ChebyshevCoefs t = set % 2 ? extreme(rng) : searchLike(rng);
        for (size_t b = 0; b < points.size(); b += kChebyshevLanes) {
            int32_t lanes[kChebyshevLanes];
            chebyshevLanes(&points[b], t, lanes);
            for (int i = 0; i < kChebyshevLanes; ++i) {
                const int16_t x = static_cast<int16_t>(points[b + i]);
                const int16_t want = referenceChebyshev(x, t);
                const int16_t point = chebyshev(x, t);
                if (point != want || lanes[i] != want) {
                    ++mismatches;
                    ADD_FAILURE() << "set " << set << ", x " << x << ": operators " << want
                                  << ", point " << point << ", lane " << lanes[i];
                }
            }
        }
    }
}

}  // namespace
