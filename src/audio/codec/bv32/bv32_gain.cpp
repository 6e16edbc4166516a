// SPDX-License-Identifier: Apache-2.0
#include "audio/codec/bv32/bv32_gain.h"

#include "audio/codec/bv32/bv32_basic_ops.h"
#include "audio/codec/bv32/bv32_constants.h"
#include "audio/codec/bv32/bv32_math.h"
#include "audio/codec/bv32/bv32_state.h"
#include "audio/codec/bv32/bv32_tables.h"

namespace vxs {
namespace bv32 {

using namespace ops;

namespace {

// Turns a Q11 codebook entry into Q25 (value times 2^14) and adds the prediction elg; for example,
// value 2048 (1.0) adds 2^25.
inline int32_t codebookLogGain(int16_t value, int32_t elg) {
    return L_add(L_shr(L_deposit_h(value), 2), elg);
}

inline int16_t clampBin(int16_t v, int16_t bins) {
    if (v < 0) return 0;
    if (v >= bins) return static_cast<int16_t>(bins - 1);
    return v;
}

// Row (signal level) and column (last gain change) of the gain-change limit table.
int16_t gainChangeLimit(const int32_t* prevlg, int32_t level) {
    const int16_t row =
        clampBin(shr(sub(shr(extract_h(L_sub(prevlg[0], level)), 9), LGLB), 1), NGB);
    const int16_t col =
        clampBin(shr(sub(shr(extract_h(L_sub(prevlg[0], prevlg[1])), 9), LGCLB), 1), NGCB);
    return tab::lgclimit[row][col];
}

// Drops the oldest entry and leaves lgpm[0] for the caller to write.
void shiftGainMemory(int16_t* lgpm) {
    for (int i = LGPORDER - 1; i > 0; --i) lgpm[i] = lgpm[i - 1];
}

// Energies below TMinE map straight to MinE. Otherwise the result is ei in Q25 plus the Q15
// fraction ef moved up by 10 bits to Q25.
int32_t logGainOfEnergy(int32_t ee) {
    if (ee < TMinE) return MinE;
    int16_t ei, ef;
    Log2(Mpy_32_16(ee, 6554), &ei, &ef);
    ei = sub(ei, 4);
    return L_add(L_shl(L_deposit_h(ei), 9), L_shr(L_deposit_h(ef), 6));
}

// mul(A, c) of the level estimator: A split into DPF, times a Q15 constant.
inline int32_t mul(int32_t a, int16_t c) { return Mpy_32_16(a, c); }

}  // namespace

// Starts from lgmean[0] with 15 fractional bits, adds the unshifted products of lgp and lgpm, then
// halves the sum.
int32_t predictLogGain(const int16_t* lgpm) {
    int32_t elg = L_shr(L_deposit_h(tab::lgmean[0]), 1);
    for (int i = 0; i < LGPORDER; ++i) elg = L_mac0(elg, tab::lgp[i], lgpm[i]);
    return L_shr(elg, 1);
}

int16_t quantiseLogGain(int32_t ee, int32_t level, int32_t* prevlg, int16_t* lgpm, int32_t* lgq) {
    const int32_t lg = logGainOfEnergy(ee);
    const int32_t elg = predictLogGain(lgpm);
    // Scales the Q25 prediction error up by 2 bits, then takes the high half, giving Q11 to match
    // the codebook.
    const int16_t pe = ops::round(L_shl(L_sub(lg, elg), 2));

    int16_t dmin = 32767;
    int r = 0;
    // The nearest entry is searched in idxord order; with a strict comparison, the first of equal
    // distances wins.
    for (int k = 0; k < LGPECBSZ; ++k) {
        const int16_t dd = abs_s(sub(pe, tab::lgpecb[tab::idxord[k]]));
        if (dd < dmin) {
            dmin = dd;
            r = k;
        }
    }
    int32_t q = codebookLogGain(tab::lgpecb[tab::idxord[r]], elg);
    const int32_t limit = L_add(prevlg[0], L_deposit_h(gainChangeLimit(prevlg, level)));
    // Steps back through idxord while the gain exceeds the limit; at r = 0 the entry is kept even
    // if it is still too high.
    while (q > limit && r > 0) {
        --r;
        q = codebookLogGain(tab::lgpecb[tab::idxord[r]], elg);
    }
    const int16_t gidx = tab::idxord[r];

    prevlg[1] = prevlg[0];
    prevlg[0] = q;
    shiftGainMemory(lgpm);
    lgpm[0] = tab::lgpecb[gidx];
    *lgq = q;
    return gidx;
}

int32_t decodeLogGain(int16_t gidx, int32_t level, int32_t* prevlg, int16_t* lgpm, int16_t* nclglim,
                      int16_t* lctimer) {
    const int32_t elg = predictLogGain(lgpm);
    int32_t lgq = codebookLogGain(tab::lgpecb[gidx], elg);

    // A decoded gain just below the minimum snaps to it when the next larger
    // codebook level is closer to the minimum.
    if (gidx < LGPECBSZ - 1) {
        const int32_t lnh = codebookLogGain(tab::lgpecb_nh[gidx], elg);
        constexpr int32_t kSnapPoint = MinE - 8192;
        if (lgq < kSnapPoint && L_abs(L_sub(lnh, kSnapPoint)) < L_abs(L_sub(lgq, kSnapPoint))) {
            lgq = MinE;
        }
    }

    const int16_t limit = gainChangeLimit(prevlg, level);
    shiftGainMemory(lgpm);
    // The change in Q9 is compared with the table limit, which is read before prevlg moves.
    const int16_t lgc = extract_h(L_sub(lgq, prevlg[0]));
    // Holds the previous gain and stores the error that reproduces it. Consecutive holds are
    // counted up to NCLGLIM_TRAPPED; reaching that count sets lctimer, and the limiter then stays
    // off until lctimer counts back to zero.
    if (lgc > limit && gidx > 0 && *lctimer == 0) {
        lgq = prevlg[0];
        lgpm[0] = extract_h(L_shl(L_sub(lgq, elg), 2));
        *nclglim = static_cast<int16_t>(*nclglim + 1);
        if (*nclglim > NCLGLIM_TRAPPED) *nclglim = NCLGLIM_TRAPPED;
    } else {
        lgpm[0] = tab::lgpecb[gidx];
        *nclglim = 0;
    }
    prevlg[1] = prevlg[0];
    prevlg[0] = lgq;

    if (*lctimer > 0) *lctimer = static_cast<int16_t>(*lctimer - 1);
    if (*nclglim == NCLGLIM_TRAPPED) *lctimer = LEVEL_CONVERGENCE_TIME;
    return lgq;
}

// lgq >> 10 is Q15; L_Extract splits it into the whole and Q15 fractional parts of lgq/2. For
// example, lgq = 4.0 gives gi = 2, gf = 0 and Pow2(20, 0).
int32_t linearGain(int32_t lgq) {
    int16_t gi, gf;
    L_Extract(L_shr(lgq, 10), &gi, &gf);
    return Pow2(add(gi, 18), gf);
}

// lmax and lmin jump to new extremes, or else decay toward lmean. level moves only when lg passes
// the threshold between lmean and lmax, through two cascaded smoothers: first x1, then level.
void estimateLevel(LevelEstimator* est, int32_t lg) {
    if (lg > est->lmax) {
        est->lmax = lg;
    } else {
        est->lmax = L_add(mul(L_sub(est->lmax, est->lmean), estl_alpha), est->lmean);
    }
    if (lg < est->lmin) {
        est->lmin = lg;
    } else {
        est->lmin = L_add(mul(L_sub(est->lmin, est->lmean), estl_alpha), est->lmean);
    }
    est->lmean =
        L_add(mul(L_shr(L_add(est->lmax, est->lmin), 1), estl_beta1), mul(est->lmean, estl_beta));
    const int32_t lth = L_add(est->lmean, mul(L_sub(est->lmax, est->lmean), estl_TH));
    if (lg > lth) {
        est->x1 = L_add(mul(est->x1, estl_a), mul(lg, estl_a1));
        est->level = L_add(mul(est->level, estl_a), mul(est->x1, estl_a1));
    }
}

}  // namespace bv32
}  // namespace vxs
