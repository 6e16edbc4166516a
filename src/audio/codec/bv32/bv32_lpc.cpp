// SPDX-License-Identifier: Apache-2.0
#include "audio/codec/bv32/bv32_lpc.h"

#include "audio/codec/bv32/bv32_basic_ops.h"
#include "audio/codec/bv32/bv32_chebyshev.h"
#include "audio/codec/bv32/bv32_constants.h"
#include "audio/codec/bv32/bv32_tables.h"
#include "audio/codec/bv32/bv32_vector_clones.h"

namespace vxs {
namespace bv32 {

using namespace ops;

// Runs the Levinson-Durbin recursion in double precision. L_Extract splits each 32-bit value into
// a high half and a 15-bit low half, and Mpy_32 multiplies two such pairs. ah/al hold the current
// coefficients shifted right by 4 for headroom. am/ae hold the prediction-error energy as a
// normalised mantissa and an exponent.
void levinson(int32_t* r, int16_t* a, int16_t* old_a) {
    int16_t rh[LPCO + 1], rl[LPCO + 1];
    int16_t ah[LPCO + 1], al[LPCO + 1];
    int16_t nh[LPCO + 1], nl[LPCO + 1];
    int16_t h, l;

    // One shift for every lag brings r[0] to full scale and keeps the ratios between lags, which
    // is all the recursion uses. The caller's r is changed too.
    const int16_t e0 = norm_l(r[0]);
    for (int i = 0; i <= LPCO; ++i) {
        r[i] = L_shl(r[i], e0);
        L_Extract(r[i], &rh[i], &rl[i]);
    }

    // First reflection coefficient k = -r[1]/r[0]: Div_32 works on the magnitude, and the sign is
    // set afterwards.
    int32_t k = Div_32(L_abs(r[1]), rh[0], rl[0]);
    if (r[1] > 0) k = L_negate(k);
    L_Extract(L_shr(k, 4), &ah[1], &al[1]);

    // The first-order error energy is r[0] times (1 - k^2)/2: k*k is halved and taken from 2^30.
    L_Extract(k, &h, &l);
    int32_t t = L_abs(Mpy_32(h, l, h, l));
    t = L_sub(1073741824, L_shr(t, 1));
    L_Extract(t, &h, &l);
    t = Mpy_32(rh[0], rl[0], h, l);
    int16_t ae = norm_l(t);
    int32_t am = L_shl(t, ae);
    // The exponent is one less than the normalising shift, which accounts for that halving.
    ae = sub(ae, 1);

    for (int i = 2; i <= LPCO; ++i) {
        int32_t s = 0;
        // s is the sum of r[j] a[i-j]. The shift left by 4 undoes the coefficients' headroom shift
        // before r[i] is added.
        for (int j = 1; j < i; ++j) s = L_add(s, Mpy_32(rh[j], rl[j], ah[i - j], al[i - j]));
        s = L_shl(s, 4);
        s = L_add(s, r[i]);

        int16_t e = norm_l(s);
        s = L_shl(s, e);
        t = L_abs(s);
        // Div_32 needs a numerator below its denominator. A magnitude at or above the error energy
        // is therefore halved, and e is lowered to match.
        if (L_sub(t, am) >= 0) {
            t = L_shr(t, 1);
            e = sub(e, 1);
        }
        int16_t amh, aml;
        L_Extract(am, &amh, &aml);
        t = Div_32(t, amh, aml);
        if (s > 0) t = L_negate(t);
        // Shifting by e - ae removes both normalisations, which leaves k = -s/alpha.
        k = L_shr(t, sub(e, ae));
        int16_t kh, kl;
        L_Extract(k, &kh, &kl);

        // A k whose rounded magnitude exceeds 32750 ends the recursion. a[0] becomes 4096 (1.0 in
        // Q12), a[1..] are copied from old_a, and old_a stays unchanged.
        if (sub(abs_s(ops::round(k)), 32750) > 0) {
            a[0] = 4096;
            for (int j = 1; j <= LPCO; ++j) a[j] = old_a[j];
            return;
        }

        // The new values a[j] + k a[i-j] go to nh/nl first. Later j still read ah[i-j], which an
        // in-place update would already have overwritten.
        for (int j = 1; j < i; ++j) {
            t = Mpy_32(ah[i - j], al[i - j], kh, kl);
            t = L_add(t, L_Comp(ah[j], al[j]));
            L_Extract(t, &nh[j], &nl[j]);
        }
        L_Extract(L_shr(k, 4), &nh[i], &nl[i]);

        // The error energy is multiplied by (1 - k^2)/2 and renormalised. ae again takes the shift
        // less one.
        t = L_abs(Mpy_32(kh, kl, kh, kl));
        t = L_sub(1073741824, L_shr(t, 1));
        L_Extract(t, &h, &l);
        t = Mpy_32(amh, aml, h, l);
        e = norm_l(t);
        am = L_shl(t, e);
        ae = sub(add(ae, e), 1);

        for (int j = 1; j <= i; ++j) {
            ah[j] = nh[j];
            al[j] = nl[j];
        }
    }

    a[0] = 4096;
    for (int j = 1; j <= LPCO; ++j) {
        // This removes the headroom shift. A coefficient of 1.0 is 2^27 here, shl 1 makes it 2^28,
        // and rounding to the top half gives 4096. Only a finished recursion updates old_a.
        a[j] = ops::round(L_shl(L_Comp(ah[j], al[j]), 1));
        old_a[j] = a[j];
    }
}

namespace {

// Builds two symmetric halves from a[1..8]. One takes a[i] + a[9-i] minus its previous term; the
// other takes a[i] - a[9-i] plus its previous term. Each term is kept as a mantissa and a norm_l
// exponent, starting from 16384 with exponent 6.
void polynomials(const int16_t* a, ChebyshevCoefs* ta, ChebyshevCoefs* tb) {
    int16_t fam[5], fae[5], fbm[5], fbe[5];
    fam[0] = fbm[0] = 16384;
    fae[0] = fbe[0] = 6;
    for (int i = 1; i <= 4; ++i) {
        const int j = 9 - i;
        int32_t t = L_mac0(L_mult0(a[i], 4096), a[j], 4096);
        t = L_sub(t, expandCoef(fam[i - 1], fae[i - 1]));
        fae[i] = norm_l(t);
        fam[i] = roundNormalised(t, fae[i]);

        t = L_msu0(L_mult0(a[i], 4096), a[j], 4096);
        t = L_add(t, expandCoef(fbm[i - 1], fbe[i - 1]));
        fbe[i] = norm_l(t);
        fbm[i] = roundNormalised(t, fbe[i]);
    }
    // The terms are stored in reverse order, so m[0] holds the last term, with its exponent raised
    // by one. c caches each term expanded by expandCoef.
    ta->m[0] = fam[4];
    ta->e[0] = add(fae[4], 1);
    tb->m[0] = fbm[4];
    tb->e[0] = add(fbe[4], 1);
    for (int k = 1; k <= 4; ++k) {
        ta->m[k] = fam[4 - k];
        ta->e[k] = fae[4 - k];
        tb->m[k] = fbm[4 - k];
        tb->e[k] = fbe[4 - k];
    }
    for (int k = 0; k <= 4; ++k) {
        ta->c[k] = expandCoef(ta->m[k], ta->e[k]);
        tb->c[k] = expandCoef(tb->m[k], tb->e[k]);
    }
}

// Linear interpolation of the root between (xlow, ylow) and (xhigh, yhigh).
int16_t interpolateRoot(int16_t xlow, int16_t ylow, int16_t yhigh, int16_t dx) {
    // Equal ends give no slope, so the midpoint of the interval is returned.
    int16_t dy = sub(ylow, yhigh);
    if (dy == 0) return add(xlow, shr(dx, 1));
    const int16_t sgn = dy;
    dy = abs_s(dy);
    // Computes xlow + ylow*dx/(ylow - yhigh). dy is normalised by e and dx raised by 6, and the
    // shift by 6 - e after the multiply undoes both.
    const int16_t e = norm_s(dy);
    dy = shl(dy, e);
    const int16_t q = div_s(shl(dx, 6), dy);
    int32_t s = L_shr(L_mult(q, ylow), sub(6, e));
    int16_t v = ops::round(s);
    if (sgn < 0) v = negate(v);
    return add(xlow, v);
}

// Lane blocks rounded up. For example, 10 points in 4-lane blocks need 3 blocks.
constexpr int kGridBlocks = (Ngrd + kChebyshevLanes - 1) / kChebyshevLanes;

// The grid in 32-bit lanes, the last point repeated to fill the last block.
struct GridPoints {
    int32_t x[kGridBlocks * kChebyshevLanes];
};

// Built once, on the first call. Repeating the last grid point gives the padding lanes an in-range
// input.
const GridPoints& gridPoints() {
    static const GridPoints points = [] {
        GridPoints p;
        for (int k = 0; k < kGridBlocks * kChebyshevLanes; ++k)
            p.x[k] = tab::grid[k < Ngrd ? k : Ngrd - 1];
        return p;
    }();
    return points;
}

// Both polynomials' values on the grid, evaluated a block of lanes at a time
// when the scan first reaches the block.
class GridValues {
  public:
    // Only pointers to ta and tb are kept, so both must outlive the object.
    GridValues(const ChebyshevCoefs* ta, const ChebyshevCoefs* tb)
        : points_(gridPoints()), coefs_{ta, tb} {}

    // The first request for a point evaluates its whole block. Later requests read the cached
    // value, truncated to 16 bits.
    int16_t at(int poly, int g) {
        const int b = g / kChebyshevLanes;
        if (!filled_[poly][b]) {
            chebyshevLanes(&points_.x[b * kChebyshevLanes], *coefs_[poly],
                           &y_[poly][b * kChebyshevLanes]);
            filled_[poly][b] = true;
        }
        return static_cast<int16_t>(y_[poly][g]);
    }

  private:
    const GridPoints& points_;
    const ChebyshevCoefs* coefs_[2];
    int32_t y_[2][kGridBlocks * kChebyshevLanes];
    bool filled_[2][kGridBlocks] = {};
};

constexpr int kHalvings = 4;
// Four halvings need 1 + 2 + 4 + 8 = 15 midpoints.
constexpr int kHalvingPoints = (1 << kHalvings) - 1;
static_assert(kHalvingPoints < kChebyshevLanes, "one lane block holds every midpoint");

// Narrows the sign change between xlow and xhigh by four halvings. The
// midpoints of every possible path of decisions are known in advance, so they
// are evaluated together before the decisions are taken. They are held as a
// binary heap: the midpoint after midpoint i is 2i + 1 when the root lies
// below i, 2i + 2 when above.
void halve(const ChebyshevCoefs& t, int16_t* xlow, int16_t* ylow, int16_t* xhigh, int16_t* yhigh) {
    int16_t step[kHalvings + 1];
    step[0] = sub(*xhigh, *xlow);
    for (int k = 1; k <= kHalvings; ++k) step[k] = shr(step[k - 1], 1);

    // base[i] is the lower end for midpoint i: its parent's lower end when the
    // root lies below the parent, the parent itself when above. No sum can
    // saturate: every point lies between xlow and xhigh.
    int32_t x[kChebyshevLanes], y[kChebyshevLanes], base[kHalvingPoints];
    // Unused lanes get xlow so that every input is defined; their results are never read.
    for (int i = kHalvingPoints; i < kChebyshevLanes; ++i) x[i] = *xlow;
    base[0] = *xlow;
    for (int level = 0; level < kHalvings; ++level) {
        // Level n holds heap nodes 2^n - 1 through 2^(n+1) - 2, for example nodes 3 to 6 at level
        // 2. Each midpoint lies step[n+1] above its lower end.
        for (int i = (1 << level) - 1; i < (2 << level) - 1; ++i) {
            x[i] = base[i] + step[level + 1];
            if (level + 1 < kHalvings) {
                base[2 * i + 1] = base[i];
                base[2 * i + 2] = x[i];
            }
        }
    }
    chebyshevLanes(x, t, y);

    // A product with ylow that is not positive puts the sign change at or below the midpoint, so
    // the midpoint becomes the high end; otherwise it becomes the low end.
    for (int level = 0, i = 0; level < kHalvings; ++level) {
        const int16_t xi = static_cast<int16_t>(x[i]), yi = static_cast<int16_t>(y[i]);
        if (L_mult(*ylow, yi) <= 0) {
            *yhigh = yi;
            *xhigh = xi;
            i = 2 * i + 1;
        } else {
            *ylow = yi;
            *xlow = xi;
            i = 2 * i + 2;
        }
    }
}

}  // namespace

// Scans the grid for sign changes of one polynomial and narrows each with halve and
// interpolateRoot. Each root is mapped to an LSP through a piecewise-linear arc cosine table.
// After each root the scan restarts from that root on the other polynomial, so the roots alternate
// between the two.
BV32_VECTOR_CLONES void a2lsp(const int16_t* a, const int16_t* old_lsp, int16_t* lsp) {
    ChebyshevCoefs coefs[2];
    polynomials(a, &coefs[0], &coefs[1]);
    GridValues grid(&coefs[0], &coefs[1]);
    int poly = 0;

    int nf = 0;
    // The starting value sits above any root, so the ordering check cannot trigger on the first
    // root.
    int16_t xroot = 32767;
    int g = 0;
    int16_t xlow = tab::grid[0];
    int16_t ylow = grid.at(poly, 0);
    int ind = 0;

    while (g < Ngrd - 1 && nf < LPCO) {
        ++g;
        int16_t xhigh = xlow;
        int16_t yhigh = ylow;
        xlow = tab::grid[g];
        ylow = grid.at(poly, g);
        if (L_mult(ylow, yhigh) > 0) continue;

        halve(coefs[poly], &xlow, &ylow, &xhigh, &yhigh);
        const int16_t dx = sub(xhigh, xlow);
        int16_t xmid = interpolateRoot(xlow, ylow, yhigh, dx);

        while (tab::costable[ind] >= xmid && ind < 63) ++ind;
        ind = ind > 0 ? ind - 1 : 0;
        const int32_t s = L_mult(sub(xmid, tab::costable[ind]), tab::acosslope[ind]);
        // Each segment is worth 512 in Q15 (ind shifted left by 9), so 64 segments span 32768. The
        // slope term adds the offset within the segment.
        lsp[nf] = add(ops::round(L_shl(s, 4)), shl(static_cast<int16_t>(ind), 9));
        ++nf;

        // A root not below the previous one is moved a full dx below xlow.
        if (xmid >= xroot) xmid = static_cast<int16_t>(xlow - dx);
        xroot = xmid;
        poly ^= 1;
        xlow = xmid;
        // The restart point is not a grid point, so it is evaluated directly.
        ylow = chebyshev(xlow, coefs[poly]);
    }

    // A partial result is discarded, and old_lsp is copied in full.
    if (nf < LPCO) {
        for (int i = 0; i < LPCO; ++i) lsp[i] = old_lsp[i];
    }
}

namespace {

// Multiplies out 1 - 2c z^-1 + z^-2 for each of the four LSPs. c is the LSP's cosine, interpolated
// from costable, and f starts at 2^23 as 1.0.
void productPolynomial(int16_t l0, int16_t l2, int16_t l4, int16_t l6, int32_t* f) {
    const int16_t lsps[4] = {l0, l2, l4, l6};
    f[0] = L_mult(2048, 2048);
    for (int i = 1; i <= LPCO; ++i) f[i] = 0;
    for (int n = 1; n <= 4; ++n) {
        const int16_t l = lsps[n - 1];
        const int16_t k = shr(l, 9);
        const int16_t o = static_cast<int16_t>(l & 511);
        const int32_t s = L_mult(sub(tab::costable[k + 1], tab::costable[k]), o);
        const int16_t c = add(tab::costable[k], ops::round(L_shl(s, 6)));
        // Going downward keeps f[i-1] and f[i-2] at their old values during the in-place update.
        // After n factors the degree is 2n.
        for (int i = 2 * n; i >= 2; --i) {
            int16_t h, lo;
            L_Extract(f[i - 1], &h, &lo);
            f[i] = L_add(f[i], f[i - 2]);
            f[i] = L_sub(f[i], L_shl(Mpy_32_16(h, lo, c), 1));
        }
        // For f[1] the f[-1] term is zero, and 2c times 2^23 in Q15 is c*512, which is what L_msu
        // with 256 subtracts.
        f[1] = L_msu(f[1], c, 256);
    }
}

}  // namespace

// Forms P(1 + z^-1) + Q(1 - z^-1) without halving. p[0] + q[0] = 2^24, shifted by 4 and rounded,
// gives 4096. In a[1] the p[0] and q[0] terms cancel.
void lsp2a(const int16_t* lsp, int16_t* a) {
    int32_t p[LPCO + 1], q[LPCO + 1];
    productPolynomial(lsp[0], lsp[2], lsp[4], lsp[6], p);
    productPolynomial(lsp[1], lsp[3], lsp[5], lsp[7], q);
    a[0] = 4096;
    a[1] = ops::round(L_shl(L_add(p[1], q[1]), 4));
    for (int n = 2; n <= LPCO; ++n) {
        const int i = n - 1;
        int32_t s = L_add(p[i], p[n]);
        s = L_add(s, q[n]);
        s = L_sub(s, q[i]);
        a[n] = ops::round(L_shl(s, 4));
    }
}

void stabiliseLsp(int16_t* lsp) {
    bool swapped;
    do {
        swapped = false;
        for (int i = 0; i < LPCO - 1; ++i) {
            if (lsp[i] > lsp[i + 1]) {
                const int16_t t = lsp[i];
                lsp[i] = lsp[i + 1];
                lsp[i + 1] = t;
                swapped = true;
            }
        }
    } while (swapped);

    // The first ceiling leaves room for seven more LSPs at minimum spacing. Each later ceiling
    // rises by DLSPMIN, up to LSPMAX.
    int16_t hi = sub(LSPMAX, 7 * DLSPMIN);
    if (lsp[0] < LSPMIN) {
        lsp[0] = LSPMIN;
    } else if (lsp[0] > hi) {
        lsp[0] = hi;
    }
    for (int i = 0; i < LPCO - 1; ++i) {
        // Each floor comes from the already-clamped previous LSP, so it never exceeds the next
        // ceiling.
        const int16_t lo = add(lsp[i], DLSPMIN);
        hi = add(hi, DLSPMIN);
        if (lsp[i + 1] < lo) {
            lsp[i + 1] = lo;
        } else if (lsp[i + 1] > hi) {
            lsp[i + 1] = hi;
        }
    }
}

}  // namespace bv32
}  // namespace vxs
