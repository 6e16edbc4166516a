// SPDX-License-Identifier: Apache-2.0
#include "audio/codec/bv32/bv32_lsp_quantiser.h"

#include <algorithm>

#include "audio/codec/bv32/bv32_basic_ops.h"
#include "audio/codec/bv32/bv32_constants.h"
#include "audio/codec/bv32/bv32_lpc.h"
#include "audio/codec/bv32/bv32_tables.h"
#include "audio/codec/bv32/bv32_vector_clones.h"
#include "audio/codec/bv32/bv32_wide_sums.h"

namespace vxs {
namespace bv32 {

using namespace ops;

namespace {

constexpr int kStage1Size = 128;
constexpr int kStage2Size = 32;
constexpr int kSplit1Dim = 3;
constexpr int kSplit2Dim = 5;
// Used when no split-1 candidate keeps the first three LSPs ordered.
constexpr int kSplit1Fallback = 1;

void lspWeights(const int16_t* lsp, int16_t* w) {
    int16_t d[LPCO - 1];
    int16_t dmin = 32767;
    for (int i = 0; i < LPCO - 1; ++i) {
        d[i] = sub(lsp[i + 1], lsp[i]);
        if (d[i] < dmin) dmin = d[i];
    }
    w[0] = div_s(dmin, d[0]);
    for (int i = 1; i < LPCO - 1; ++i) w[i] = div_s(dmin, d[i] < d[i - 1] ? d[i] : d[i - 1]);
    w[LPCO - 1] = div_s(dmin, d[LPCO - 2]);
}

// What the exact stage-1 search needs of the codebook: its peak magnitude,
// the energy of each entry, and the entries transposed for loops over the
// codebook.
struct Stage1Codebook {
    int32_t peak = 0;
    int64_t energy[kStage1Size] = {};
    int16_t transposed[LPCO][kStage1Size] = {};
    Stage1Codebook() {
        for (int j = 0; j < kStage1Size; ++j) {
            for (int k = 0; k < LPCO; ++k) {
                const int16_t v = tab::lspecb1[j][k];
                const int32_t m = v < 0 ? -int32_t(v) : int32_t(v);
                if (m > peak) peak = m;
                energy[j] += int32_t(v) * v;
                transposed[k][j] = v;
            }
        }
    }
};

// The distortions are sums of squares, so a saturating accumulator only ever
// clips them to MAX_32, which never beats the running best; when no difference
// e - cb can leave the 16-bit range the exact sums give the same choice. They
// are |e|^2 + |cb|^2 - 2 e.cb, where |e|^2 is common to all entries; the bound
// |e[k]| + |cb[k]| <= 32767 limits each product to 16384^2, so e.cb (and each
// of its partial sums) fits in 32 bits.
int searchStage1(const int16_t* e) {
    static const Stage1Codebook kCodebook;
    int32_t peak = 0;
    for (int k = 0; k < LPCO; ++k) {
        const int32_t m = e[k] < 0 ? -int32_t(e[k]) : e[k];
        if (m > peak) peak = m;
    }

    int idx = 0;
    if (peak + kCodebook.peak <= kMax16) {
        int32_t dot[kStage1Size] = {};
        for (int k = 0; k < LPCO; ++k) {
            for (int j = 0; j < kStage1Size; ++j)
                dot[j] += int32_t(e[k]) * kCodebook.transposed[k][j];
        }
        // The first entry with the least distortion, as one minimum over keys
        // (dist + 2^34) * 128 + j: |dist| < 2^34 (energies below 8 2^30, each
        // product of the dot below 2^28), so the keys are positive and order
        // as (dist, j) do.
        constexpr int64_t kOffset = int64_t(1) << 34;
        int64_t least = INT64_MAX;
        for (int j = 0; j < kStage1Size; ++j) {
            const int64_t dist = kCodebook.energy[j] - 2 * int64_t(dot[j]);
            const int64_t key = (dist + kOffset) * kStage1Size + j;
            least = key < least ? key : least;
        }
        if (least / kStage1Size - kOffset < kMax32 - wide::sumSquares(e, LPCO))
            idx = static_cast<int>(least % kStage1Size);
        return idx;
    }
    int32_t best = kMax32;
    for (int j = 0; j < kStage1Size; ++j) {
        const int16_t* cb = tab::lspecb1[j];
        int32_t dist = 0;
        for (int k = 0; k < LPCO; ++k) {
            const int16_t t = sub(e[k], cb[k]);
            dist = L_mac0(dist, t, t);
        }
        if (dist < best) {
            best = dist;
            idx = j;
        }
    }
    return idx;
}

// A stage-2 codebook transposed, for loops over its entries.
template <int Dim>
struct Stage2Codebook {
    int16_t transposed[Dim][kStage2Size];
    explicit Stage2Codebook(const int16_t (*cb)[Dim]) {
        for (int j = 0; j < kStage2Size; ++j) {
            for (int k = 0; k < Dim; ++k) transposed[k][j] = cb[j][k];
        }
    }
};

// Weighted distortion of every entry: the chain dist = L_mac0(dist, u, t)
// with t = sub(target, shr(cb, 1)) and u = extract_h(L_mult0(w, t)), for
// weights w >= 0 (as div_s gives them). Each u = floor(w t / 2^16) then has
// the sign of t (or is 0), so every term u t is >= 0 and the chain from 0 only
// grows: it gives min(exact sum, MAX_32). The exact sums (at most 5 * 2^29 <
// 2^32) are formed instead; a sum the chain would clip to MAX_32 loses against
// a running best of at most MAX_32 either way, so the searches choose the same
// entry.
template <int Dim>
void weightedDistortions(const int16_t* target, const int16_t* w, const Stage2Codebook<Dim>& cb,
                         uint32_t* dist) {
    for (int j = 0; j < kStage2Size; ++j) dist[j] = 0;
    for (int k = 0; k < Dim; ++k) {
        const int32_t wk = w[k], tk = target[k];
        for (int j = 0; j < kStage2Size; ++j) {
            int32_t t = tk - (cb.transposed[k][j] >> 1);
            t = t > kMax16 ? kMax16 : t;
            t = t < kMin16 ? kMin16 : t;
            const int32_t u = (wk * t) >> 16;
            dist[j] += static_cast<uint32_t>(u * t);
        }
    }
}

int searchSplit1(const int16_t* e2, const int16_t* w, const int16_t* base) {
    static const Stage2Codebook<kSplit1Dim> kCodebook(tab::lspecb21);
    uint32_t dist[kStage2Size];
    weightedDistortions(e2, w, kCodebook, dist);
    uint32_t best = kMax32;
    int idx = kSplit1Fallback;
    for (int j = 0; j < kStage2Size; ++j) {
        const int16_t* cb = tab::lspecb21[j];
        const int16_t c0 = add(base[0], shr(cb[0], 4));
        const int16_t c1 = add(base[1], shr(cb[1], 4));
        const int16_t c2 = add(base[2], shr(cb[2], 4));
        const bool admissible = c0 >= 0 && c1 >= c0 && c2 >= c1;
        if (admissible && dist[j] < best) {
            best = dist[j];
            idx = j;
        }
    }
    return idx;
}

int searchSplit2(const int16_t* e2, const int16_t* w) {
    static const Stage2Codebook<kSplit2Dim> kCodebook(tab::lspecb22);
    uint32_t dist[kStage2Size];
    weightedDistortions(e2, w, kCodebook, dist);
    uint32_t best = kMax32;
    int idx = 0;
    for (int j = 0; j < kStage2Size; ++j) {
        if (dist[j] < best) {
            best = dist[j];
            idx = j;
        }
    }
    return idx;
}

// Quantised residual (q1*8 + q2*2) >> 4 kept as its low 16 bits.
inline int16_t combineStages(int16_t q1, int16_t q2) {
    return extract_l(L_shr(L_add(L_shl(q1, 3), L_shl(q2, 1)), 4));
}

void stage2Vector(int idx1, int idx2, int16_t* q2) {
    for (int k = 0; k < kSplit1Dim; ++k) q2[k] = shr(tab::lspecb21[idx1][k], 1);
    for (int k = 0; k < kSplit2Dim; ++k) q2[kSplit1Dim + k] = shr(tab::lspecb22[idx2][k], 1);
}

}  // namespace

void predictLsp(const int16_t* lsppm, int16_t* elsp) {
    // Each prediction is a chain of doubled products of the predictor row and
    // the memory: with the largest row sum R of |lspp| and the largest |lsppm| M,
    // no partial sum exceeds 2 R M; when that fits the plain sum is exact.
    static const int32_t kLargestRowSum = [] {
        int32_t largest = 0;
        for (int i = 0; i < LPCO; ++i)
            largest = std::max(largest, wide::sumMagnitudes(tab::lspp[i], 0, LSPPORDER - 1));
        return largest;
    }();
    int32_t peak = 0;
    for (int k = 0; k < LPCO * LSPPORDER; ++k)
        peak = std::max(peak, lsppm[k] < 0 ? -int32_t(lsppm[k]) : int32_t(lsppm[k]));
    const bool plain = 2 * int64_t(kLargestRowSum) * peak <= kMax32;
    for (int i = 0; i < LPCO; ++i) {
        int32_t acc = 0;
        if (plain) {
            acc = 2 * wide::dotInRange(tab::lspp[i], lsppm + i * LSPPORDER, LSPPORDER);
        } else {
            for (int k = 0; k < LSPPORDER; ++k)
                acc = L_mac(acc, tab::lspp[i][k], lsppm[i * LSPPORDER + k]);
        }
        elsp[i] = round_shl(acc, 1);
    }
}

void updateLspPredictor(int16_t* lsppm, const int16_t* qe) {
    for (int i = 0; i < LPCO; ++i) {
        int16_t* m = lsppm + i * LSPPORDER;
        for (int k = LSPPORDER - 1; k > 0; --k) m[k] = m[k - 1];
        m[0] = qe[i];
    }
}

BV32_VECTOR_CLONES void quantiseLsp(const int16_t* lsp, int16_t* lsppm, int16_t* lspq,
                                    int16_t* lspidx) {
    int16_t w[LPCO], elsp[LPCO], e[LPCO], e2[LPCO], base[kSplit1Dim], q2[LPCO], qe[LPCO];
    lspWeights(lsp, w);
    predictLsp(lsppm, elsp);
    for (int i = 0; i < LPCO; ++i) e[i] = shl(sub(sub(lsp[i], tab::lspmean[i]), elsp[i]), 1);

    lspidx[0] = static_cast<int16_t>(searchStage1(e));
    const int16_t* q1 = tab::lspecb1[lspidx[0]];
    for (int i = 0; i < LPCO; ++i) e2[i] = shl(sub(e[i], q1[i]), 2);
    for (int i = 0; i < kSplit1Dim; ++i)
        base[i] = add(add(shr(q1[i], 1), elsp[i]), tab::lspmean[i]);

    lspidx[1] = static_cast<int16_t>(searchSplit1(e2, w, base));
    lspidx[2] = static_cast<int16_t>(searchSplit2(e2 + kSplit1Dim, w + kSplit1Dim));
    stage2Vector(lspidx[1], lspidx[2], q2);

    for (int i = 0; i < LPCO; ++i) qe[i] = combineStages(q1[i], q2[i]);
    updateLspPredictor(lsppm, qe);
    for (int i = 0; i < LPCO; ++i) lspq[i] = add(add(qe[i], elsp[i]), tab::lspmean[i]);
    stabiliseLsp(lspq);
}

void decodeLsp(const int16_t* lspidx, int16_t* lsplast, int16_t* lsppm, int16_t* lspq) {
    int16_t elsp[LPCO], q2[LPCO], qe[LPCO];
    predictLsp(lsppm, elsp);
    const int16_t* q1 = tab::lspecb1[lspidx[0]];
    stage2Vector(lspidx[1], lspidx[2], q2);
    for (int i = 0; i < LPCO; ++i) {
        qe[i] = combineStages(q1[i], q2[i]);
        lspq[i] = add(add(qe[i], elsp[i]), tab::lspmean[i]);
    }
    if (lspq[0] < 0 || lspq[1] < lspq[0] || lspq[2] < lspq[1]) {
        for (int i = 0; i < LPCO; ++i) {
            lspq[i] = lsplast[i];
            qe[i] = sub(sub(lspq[i], elsp[i]), tab::lspmean[i]);
        }
    }
    updateLspPredictor(lsppm, qe);
    stabiliseLsp(lspq);
    for (int i = 0; i < LPCO; ++i) lsplast[i] = lspq[i];
}

}  // namespace bv32
}  // namespace vxs
