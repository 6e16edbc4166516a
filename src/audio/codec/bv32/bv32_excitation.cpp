// SPDX-License-Identifier: Apache-2.0
#include "audio/codec/bv32/bv32_excitation.h"

#include <cstring>

#include "audio/codec/bv32/bv32_basic_ops.h"
#include "audio/codec/bv32/bv32_tables.h"
#include "audio/codec/bv32/bv32_vector_clones.h"
#include "audio/codec/bv32/bv32_wide_sums.h"

namespace vxs {
namespace bv32 {

using namespace ops;

namespace {

constexpr int kSignBit = 32;

inline int32_t pitchPrediction(const int16_t* x, int16_t pp, const int16_t* bq) {
    int32_t p = L_mult0(x[-pp + 1], bq[0]);
    p = L_mac0(p, x[-pp], bq[1]);
    return L_mac0(p, x[-pp - 1], bq[2]);
}

// Zero-state response of the short-term feedback loop to every codevector,
// zt[n][j] for codevector j: the operator sequence, one codevector at a time.
void zeroStateResponses(const ScaledCodebook& cb, const int16_t* aw, int16_t zt[VDIM][CBSZ]) {
    for (int j = 0; j < CBSZ; ++j) {
        int16_t z[VDIM];
        z[0] = shr(cb.cb[j][0], 1);
        for (int n = 1; n < VDIM; ++n) {
            int32_t acc = 0;
            for (int i = 0; i < n; ++i) acc = L_msu0(acc, z[i], aw[n - i]);
            acc = L_shl(acc, 4);
            acc = L_add(L_shr(L_deposit_h(cb.cb[j][n]), 1), acc);
            z[n] = ops::round(acc);
        }
        for (int n = 0; n < VDIM; ++n) zt[n][j] = z[n];
    }
}

// The same responses when sum |aw[1..8]| <= kMaxFeedbackSum, computed for all
// codevectors side by side. The feedback sum then cannot saturate (|z| <= 2^15,
// at most three taps), so it is formed plainly; L_shl(acc, 4) saturates exactly
// when acc leaves [MIN_32 / 16, MAX_32 / 16]. What remains is
// round(L_add(c 2^15, t)) for t = L_shl(acc, 4), which equals
// sat16(floor((c 2^15 + t + 2^15) / 2^16)) (see round_shl); with t split as
// th 2^16 + tl (0 <= tl < 2^16) that is sat16(th + floor((c 2^15 + tl + 2^15) / 2^16)),
// all in 32 bits.
inline int16_t feedbackResponse(int32_t acc, int16_t c) {
    constexpr int32_t kShiftMax = kMax32 / 16;
    constexpr int32_t kShiftMin = kMin32 / 16;
    const int32_t t = acc > kShiftMax ? kMax32 : (acc < kShiftMin ? kMin32 : acc * 16);
    const int32_t r = (t >> 16) + ((int32_t(c) * 32768 + (t & 0xFFFF) + 32768) >> 16);
    return sat16(r);
}

void zeroStateResponsesPlain(const ScaledCodebook& cb, const int16_t* aw, int16_t zt[VDIM][CBSZ]) {
    int16_t ct[VDIM][CBSZ];
    for (int j = 0; j < CBSZ; ++j) {
        for (int n = 0; n < VDIM; ++n) ct[n][j] = cb.cb[j][n];
    }
    for (int j = 0; j < CBSZ; ++j) zt[0][j] = static_cast<int16_t>(ct[0][j] >> 1);
    const int32_t a1 = aw[1], a2 = aw[2], a3 = aw[3];
    for (int j = 0; j < CBSZ; ++j) zt[1][j] = feedbackResponse(-zt[0][j] * a1, ct[1][j]);
    for (int j = 0; j < CBSZ; ++j)
        zt[2][j] = feedbackResponse(-zt[0][j] * a2 - zt[1][j] * a1, ct[2][j]);
    for (int j = 0; j < CBSZ; ++j)
        zt[3][j] = feedbackResponse(-zt[0][j] * a3 - zt[1][j] * a2 - zt[2][j] * a1, ct[3][j]);
}

// Largest sum |aw[1..8]| for which the short-term target's accumulator
// 4096 d - sum 2 f aw cannot saturate with |d|, |f| <= 2^15 (bv32_wide_sums.h):
// 2^27 + 2^16 * sum <= MAX_32. It also excludes aw[i] = -32768, the only tap
// for which L_mult saturates.
constexpr int32_t kMaxFeedbackSum = (kMax32 - (int32_t(4096) << 15)) / 65536;

// Target minus short-term noise feedback for the samples of one vector:
// L_shl(L_msu(... L_msu(L_mult(d[k], 2048), f[k-8], aw[8]) ..., f[k-1], aw[1]), 3)
// for k = 0..3, where f points at the feedback value of the vector's first
// sample. In plain mode (aw within kMaxFeedbackSum) no order of that sum can
// saturate, so the taps that reach back before the vector (i > k), whose
// feedback values neither pass over the vector changes, are summed once; only
// the taps i <= k, on the vector's own provisional or final feedback values,
// are summed at each call.
class VectorTarget {
  public:
    // awBefore[i - 1][k] is aw[i] for the taps i > k and 0 for the others, so
    // that the taps before the vector are summed for its four samples side by
    // side (f[0..2] must hold defined values; their products are 0).
    VectorTarget(const int16_t* d, const int16_t* f, const int16_t* aw,
                 const int32_t (*awBefore)[VDIM], bool plain)
        : d_(d), f_(f), aw_(aw), plain_(plain) {
        if (!plain_) return;
        int32_t taps[VDIM] = {};
        for (int i = 1; i <= LPCO; ++i) {
            for (int k = 0; k < VDIM; ++k) taps[k] += int32_t(f[k - i]) * awBefore[i - 1][k];
        }
        for (int k = 0; k < VDIM; ++k) before_[k] = 4096 * int32_t(d[k]) - 2 * taps[k];
    }

    // The target of sample k with the feedback values f[0..k-1] as they are now.
    int32_t at(int k) const {
        if (plain_) {
            int32_t taps = 0;
            for (int i = 1; i <= k; ++i) taps += int32_t(f_[k - i]) * aw_[i];
            return L_shl(before_[k] - 2 * taps, 3);
        }
        int32_t acc = L_mult(d_[k], 2048);
        for (int i = LPCO; i >= 1; --i) acc = L_msu(acc, f_[k - i], aw_[i]);
        return L_shl(acc, 3);
    }

  private:
    const int16_t* d_;
    const int16_t* f_;
    const int16_t* aw_;
    bool plain_;
    int32_t before_[VDIM];
};

// Zero-state responses with what the fast codebook search needs.
struct ZeroStateCodebook {
    int16_t zt[VDIM][CBSZ];  // zt[k][j]: sample k of codevector j's response
    uint32_t energy[CBSZ];   // sum of z^2 per codevector, modulo 2^32
    int32_t peak;            // largest |z| over the codebook
};

inline int32_t magnitude(int16_t v) { return v < 0 ? -int32_t(v) : int32_t(v); }

// Saturating error energy of one signed codevector.
inline int32_t vectorError(const int16_t* zir4, const ZeroStateCodebook& zs, int j, bool negative) {
    int32_t e = 0;
    for (int k = 0; k < VDIM; ++k) {
        const int16_t z = zs.zt[k][j];
        const int16_t v = negative ? add(zir4[k], z) : sub(zir4[k], z);
        e = L_mac0(e, v, v);
    }
    return e;
}

// For equal errors the lower index and the positive sign win.
int16_t searchSaturating(const int16_t* zir4, const ZeroStateCodebook& zs) {
    int32_t emin = kMax32;
    int16_t best = 0;
    for (int j = 0; j < CBSZ; ++j) {
        const int32_t ep = vectorError(zir4, zs, j, false);
        if (L_sub(ep, emin) < 0) {
            emin = ep;
            best = static_cast<int16_t>(j);
        }
        const int32_t en = vectorError(zir4, zs, j, true);
        if (L_sub(en, emin) < 0) {
            emin = en;
            best = static_cast<int16_t>(j + kSignBit);
        }
    }
    return best;
}

// Same result as searchSaturating when no difference zir4 -/+ z can leave the
// 16-bit range (|zir4[k]| + |z[k]| <= 32767):
//  - The errors are then exactly |zir4|^2 + |z|^2 -/+ 2 zir4.z, each at most
//    4 * 32767^2 < 2^32, so they are exact in unsigned 32-bit arithmetic
//    (intermediate wrap-arounds cancel). The bound also limits each product to
//    16384^2, so zir4.z itself fits in 32 bits.
//  - For one shape the sign that makes the cross term negative gives the
//    smaller error; on a tie (zir4.z = 0) the positive sign wins because the
//    saturating search tries it first.
//  - An error the 32-bit accumulator would clip to MAX_32 never beats the
//    running minimum, which starts there.
// So the saturating search picks the first shape with the smallest error
// |zir4|^2 + |z|^2 - 2 |zir4.z|, with the sign of zir4.z, if that error is
// below MAX_32.
int16_t searchExact(const int16_t* zir4, const ZeroStateCodebook& zs) {
    int32_t dot[CBSZ] = {};
    for (int k = 0; k < VDIM; ++k) {
        for (int j = 0; j < CBSZ; ++j) dot[j] += int32_t(zir4[k]) * zs.zt[k][j];
    }
    uint32_t ez = 0;
    for (int k = 0; k < VDIM; ++k) ez += static_cast<uint32_t>(int32_t(zir4[k]) * zir4[k]);

    uint32_t err[CBSZ];
    for (int j = 0; j < CBSZ; ++j) {
        const uint32_t cross = static_cast<uint32_t>(dot[j] < 0 ? -dot[j] : dot[j]);
        err[j] = ez + zs.energy[j] - 2 * cross;
    }
    // The least error, then the first index with it: two minimum reductions
    // over 32-bit lanes.
    uint32_t least = UINT32_MAX;
    for (int j = 0; j < CBSZ; ++j) least = err[j] < least ? err[j] : least;
    if (least >= uint32_t(kMax32)) return 0;
    uint32_t first = CBSZ;
    for (int j = 0; j < CBSZ; ++j) {
        const uint32_t index = err[j] == least ? uint32_t(j) : uint32_t(CBSZ);
        first = index < first ? index : first;
    }
    const int j = static_cast<int>(first);
    return static_cast<int16_t>(dot[j] < 0 ? j + kSignBit : j);
}

int16_t searchCodebook(const int16_t* zir, const ZeroStateCodebook& zs) {
    int16_t zir4[VDIM];
    int32_t peak = 0;
    for (int k = 0; k < VDIM; ++k) {
        zir4[k] = shl(zir[k], 2);
        if (magnitude(zir4[k]) > peak) peak = magnitude(zir4[k]);
    }
    if (peak + zs.peak <= kMax16) return searchExact(zir4, zs);
    return searchSaturating(zir4, zs);
}

void prepareZeroState(const ScaledCodebook& cb, const int16_t* aw, bool plain,
                      ZeroStateCodebook* zs) {
    if (plain) {
        zeroStateResponsesPlain(cb, aw, zs->zt);
    } else {
        zeroStateResponses(cb, aw, zs->zt);
    }
    int32_t peak = 0;
    for (int j = 0; j < CBSZ; ++j) {
        uint32_t e = 0;
        for (int k = 0; k < VDIM; ++k) {
            const int32_t z = zs->zt[k][j];
            e += static_cast<uint32_t>(z * z);
            const int32_t m = z < 0 ? -z : z;
            peak = m > peak ? m : peak;
        }
        zs->energy[j] = e;
    }
    zs->peak = peak;
}

}  // namespace

int16_t normaliseGain(int32_t gain, int16_t* gexp) {
    *gexp = sub(norm_l(gain), 2);
    return round_shl(gain, *gexp);
}

void scaleCodebook(int32_t gain, ScaledCodebook* out) {
    const int16_t g = normaliseGain(gain, &out->gexp);
    for (int j = 0; j < CBSZ; ++j) {
        for (int k = 0; k < VDIM; ++k) out->cb[j][k] = mult_r(g, tab::cccb[j][k]);
    }
}

// Largest sum |bq[0..2]| for which no step of the pitch residual below can
// saturate: every partial sum lies within 2^15 (16384 + sum |bq|), and with
// the rounding addition it stays at most MAX_32 while that is below 65535 2^15.
constexpr int32_t kMaxPlainTapSum = 65534 - 16384;

BV32_VECTOR_CLONES int32_t pitchResidualEnergy(const int16_t* d, int16_t pp, const int16_t* bq) {
    if (magnitude(bq[0]) + magnitude(bq[1]) + magnitude(bq[2]) <= kMaxPlainTapSum) {
        // Then r = (t + 2^15) >> 16 exactly, and the chain of L_mac(ee, r, r)
        // from 0 only grows: it gives min(2 sum r^2, MAX_32) (bv32_wide_sums.h;
        // L_mult(r, r) clips only for r = -32768, where the sum is past MAX_32 anyway).
        int64_t ee = 0;
        for (int n = 0; n < SFSZ; ++n) {
            const int16_t* x = d + n;
            const int32_t t = int32_t(x[0]) * 32768 - int32_t(bq[0]) * x[-pp + 1] -
                              int32_t(bq[1]) * x[-pp] - int32_t(bq[2]) * x[-pp - 1];
            const int32_t r = (t + 32768) >> 16;
            ee += r * r;
        }
        return ee * 2 > kMax32 ? kMax32 : static_cast<int32_t>(ee * 2);
    }
    int32_t ee = 0;
    for (int n = 0; n < SFSZ; ++n) {
        const int16_t* x = d + n;
        int32_t t = L_mult(x[0], 16384);
        t = L_msu0(t, bq[0], x[-pp + 1]);
        t = L_msu0(t, bq[1], x[-pp]);
        t = L_msu0(t, bq[2], x[-pp - 1]);
        const int16_t r = ops::round(t);
        ee = L_mac(ee, r, r);
    }
    return ee;
}

BV32_VECTOR_CLONES void quantiseExcitation(const ExcitationInput& in, int16_t* d, int16_t* stnfm,
                                           int16_t* ls, int16_t* ln, int16_t* qvidx) {
    const ScaledCodebook& cb = *in.cb;
    const int16_t g3 = sub(cb.gexp, 3);
    const bool plain = wide::sumMagnitudes(in.aw, 1, LPCO) <= kMaxFeedbackSum;
    int16_t fbuf[LPCO + SFSZ] = {};
    std::memcpy(fbuf, stnfm, sizeof(int16_t) * LPCO);
    int32_t awBefore[LPCO][VDIM];
    for (int i = 1; i <= LPCO; ++i) {
        for (int k = 0; k < VDIM; ++k) awBefore[i - 1][k] = i > k ? in.aw[i] : 0;
    }
    int16_t* f = fbuf + LPCO;

    ZeroStateCodebook zs;
    prepareZeroState(cb, in.aw, plain, &zs);

    for (int v = 0; v < NVPSF; ++v) {
        const int n0 = VDIM * v;
        int32_t ppv[VDIM], ltfv[VDIM];
        for (int k = 0; k < VDIM; ++k) {
            const int n = n0 + k;
            ppv[k] = pitchPrediction(ls + n, in.pp, in.bq);
            const int32_t q = L_shl(L_mult0(ln[n - in.pp], in.beta), 2);
            ltfv[k] = L_add(ppv[k], q);
        }

        // Zero-input response: provisional feedback values feed the later samples.
        const VectorTarget target(d + n0, f + n0, in.aw, awBefore, plain);
        int16_t zir[VDIM];
        for (int k = 0; k < VDIM; ++k) {
            const int n = n0 + k;
            const int32_t acc = target.at(k);
            zir[k] = round_shl(L_sub(acc, ltfv[k]), g3);
            f[n] = ops::round(L_sub(acc, ppv[k]));
        }

        const int16_t idx = searchCodebook(zir, zs);
        qvidx[v] = idx;
        const int16_t* shape = cb.cb[idx & (kSignBit - 1)];
        const bool negative = (idx & kSignBit) != 0;

        for (int k = 0; k < VDIM; ++k) {
            const int n = n0 + k;
            const int32_t acc = target.at(k);
            const int16_t c = negative ? static_cast<int16_t>(-shape[k]) : shape[k];
            const int32_t q = L_shr(L_deposit_h(c), cb.gexp);
            const int32_t u = L_sub(L_sub(acc, ltfv[k]), q);
            ln[n] = round_shl(u, 1);
            const int32_t e = L_add(q, ppv[k]);
            ls[n] = round_shl(e, 1);
            d[n] = ls[n];
            f[n] = ops::round(L_sub(acc, e));
        }
    }
    std::memcpy(stnfm, f + SFSZ - LPCO, sizeof(int16_t) * LPCO);
}

int32_t decodeExcitation(const int16_t* qvidx, int16_t g, int16_t gexp, int16_t pp,
                         const int16_t* bq, int16_t* ls, int32_t* ex) {
    int16_t t[SFSZ];
    for (int v = 0; v < NVPSF; ++v) {
        const bool negative = (qvidx[v] & kSignBit) != 0;
        const int16_t* shape = tab::cccb[qvidx[v] & (kSignBit - 1)];
        for (int k = 0; k < VDIM; ++k) {
            const int n = VDIM * v + k;
            const int32_t p = pitchPrediction(ls + n, pp, bq);
            // The scaled codebook entry, computed only for the shapes received.
            int32_t q = L_shr(L_deposit_h(mult_r(g, shape[k])), gexp);
            if (negative) q = L_negate(q);
            const int32_t e = L_add(p, q);
            ex[n] = e;
            ls[n] = round_shl(e, 1);
            t[n] = ops::round(q);
        }
    }
    return wide::saturatingSumSquares(0, t, SFSZ);
}

}  // namespace bv32
}  // namespace vxs
