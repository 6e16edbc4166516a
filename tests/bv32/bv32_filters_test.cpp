// SPDX-License-Identifier: Apache-2.0
// The filters and the autocorrelation skip the operators' saturation checks
// where a bound proves that no step can saturate. Both sides of each bound are
// compared here with the plain operator sequences they replace, on coefficient
// sets and signals from quiet speech to full-scale extremes.
#include "audio/codec/bv32/bv32_filters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/codec/bv32/bv32_basic_ops.h"
#include "audio/codec/bv32/bv32_constants.h"
#include "audio/codec/bv32/bv32_tables.h"

using namespace vxs::bv32;
using namespace vxs::bv32::ops;

namespace {

// The filters as the operator sequences define them.
void referenceAz(const int16_t* a, int m, const int16_t* x, int16_t* y, int n, int shift) {
    // Each output is the Q12 sum a[0]*x[k] + ... + a[m]*x[k-m] without product doubling, then
    // shifted and rounded. It reads m samples before x[0], so callers pass a pointer into a buffer
    // that has that history.
    for (int k = 0; k < n; ++k) {
        int32_t acc = L_mult0(a[0], x[k]);
        for (int i = 1; i <= m; ++i) acc = L_mac0(acc, a[i], x[k - i]);
        y[k] = round(L_shl(acc, shift));
    }
}

// w holds the m memory samples followed by each output, so w[k + m - i] is y[k - i]. The
// accumulator starts at x[k] scaled by 4096, which is 1.0 in Q12. The doubled form uses L_msu with
// shift 3, and the plain form uses L_msu0 with shift 4, so both scale by the same total. The
// memory ends as the last m entries of w.
void referenceAp(bool doubled, const int16_t* a, int m, const int16_t* x, int16_t* y, int n,
                 int16_t* mem) {
    std::vector<int16_t> w(mem, mem + m);
    for (int k = 0; k < n; ++k) {
        int32_t acc = L_mult0(4096, x[k]);
        for (int i = m; i >= 1; --i)
            acc = doubled ? L_msu(acc, a[i], w[k + m - i]) : L_msu0(acc, a[i], w[k + m - i]);
        w.push_back(round(L_shl(acc, doubled ? 3 : 4)));
    }
    for (int k = 0; k < n; ++k) y[k] = w[m + k];
    for (int i = 0; i < m; ++i) mem[i] = w[n + i];
}

// The windowed signal's energy is first estimated on samples shifted down by 4. That gives sh = 4
// - norm_l / 2, clamped at 0, which is applied before the real sums. Every lag is scaled by the
// exponent that normalises r[0]. The sums start at 1, so an all-zero input still gives r[0] = 1 <<
// 30.
void referenceAutocorrelation(const int16_t* x, const int16_t* win, int32_t* r) {
    int16_t b[WINSZ];
    for (int n = 0; n < WINSZ; ++n) b[n] = mult_r(x[n], win[n]);
    int32_t s = 1;
    for (int n = 0; n < WINSZ; ++n) s = L_mac0(s, shr(b[n], 4), shr(b[n], 4));
    int16_t sh = sub(4, shr(norm_l(s), 1));
    if (sh < 0) sh = 0;
    for (int n = 0; n < WINSZ; ++n) b[n] = shr(b[n], sh);
    s = 1;
    for (int n = 0; n < WINSZ; ++n) s = L_mac0(s, b[n], b[n]);
    const int16_t e = norm_l(s);
    r[0] = L_shl(s, e);
    for (int j = 1; j <= LPCO; ++j) {
        s = 0;
        for (int n = 0; n < WINSZ - j; ++n) s = L_mac0(s, b[n], b[n + j]);
        r[j] = L_shl(s, e);
    }
}

class Lcg {
  public:
    explicit Lcg(uint32_t seed) : s_(seed) {}
    int16_t next(int amplitude) {
        s_ = s_ * 1664525u + 1013904223u;
        // This takes the top 16 bits of the state, because the low bits of this generator repeat
        // quickly.
        const int32_t v = static_cast<int32_t>(s_ >> 16) - 32768;  // -32768..32767
        // The value is scaled by amplitude / 32768, so an amplitude of 32768 keeps the full range.
        return static_cast<int16_t>(int64_t(v) * amplitude / 32768);
    }

  private:
    uint32_t s_;
};

struct Signal {
    const char* name;
    int amplitude;  // of the random part; 0 gives a full-scale square wave
};

const Signal kSignals[] = {
    {"quiet", 200}, {"speech-like", 6000}, {"full-scale", 32768}, {"square", 0}};

std::vector<int16_t> makeSignal(const Signal& s, int length, uint32_t seed) {
    Lcg rng(seed);
    std::vector<int16_t> x(length);
    for (int i = 0; i < length; ++i)
        x[i] = s.amplitude ? rng.next(s.amplitude) : ((i / 7) % 2 ? kMax16 : kMin16);
    return x;
}

struct Taps {
    const char* name;
    std::vector<int16_t> a;  // a[0..8], Q12
};

// From taps well inside the no-saturation bounds to taps far beyond them.
const Taps kTaps[] = {
    {"mild", {4096, -3000, 1500, -700, 300, -150, 80, -40, 20}},
    {"resonant", {4096, -12000, 9000, -6000, 4000, -2500, 1500, -800, 300}},
    {"at the bound", {4096, -8000, 7000, -5000, 4000, -3000, 2000, -1000, 719}},
    {"beyond", {4096, -32000, 30000, -28000, 26000, -24000, 22000, -20000, 18000}},
    {"extreme", {4096, -32768, -32768, 32767, -32768, 32767, -32768, -32768, 32767}},
};

TEST(Bv32Filters, AllZeroAndAllPoleMatchTheOperatorSequences) {
    constexpr int kHistory = LPCO;
    uint32_t seed = 1;
    for (const Taps& t : kTaps) {
        for (const Signal& s : kSignals) {
            // A separate seed for each taps-and-signal pair gives each pair its own random signal.
            // The first kHistory samples are the history that the all-zero filter reads before the
            // frame.
            const std::vector<int16_t> x = makeSignal(s, kHistory + FRSZ, seed++);
            const int16_t* in = x.data() + kHistory;
            for (int shift : {4, 5}) {
                int16_t got[FRSZ], want[FRSZ];
                azFilter(t.a.data(), LPCO, in, got, FRSZ, shift);
                referenceAz(t.a.data(), LPCO, in, want, FRSZ, shift);
                EXPECT_EQ(std::vector<int16_t>(got, got + FRSZ),
                          std::vector<int16_t>(want, want + FRSZ))
                    << "all-zero, " << t.name << ", " << s.name << ", shift " << shift;
            }
            for (bool doubled : {false, true}) {
                // Orders below LPCO use only a[0..m] of the same taps, which checks bounds that
                // depend on the order.
                for (int m : {1, 3, LPCO}) {
                    int16_t memGot[LPCO], memWant[LPCO];
                    // Both filters start from identical memory, taken from the history samples.
                    for (int i = 0; i < m; ++i) memGot[i] = memWant[i] = x[i];
                    int16_t got[FRSZ], want[FRSZ];
                    if (doubled) {
                        apFilterQ1(t.a.data(), m, in, got, FRSZ, memGot, true);
                    } else {
                        apFilterQ0(t.a.data(), m, in, got, FRSZ, memGot, true);
                    }
                    referenceAp(doubled, t.a.data(), m, in, want, FRSZ, memWant);
                    EXPECT_EQ(std::vector<int16_t>(got, got + FRSZ),
                              std::vector<int16_t>(want, want + FRSZ))
                        << "all-pole Q" << doubled << ", order " << m << ", " << t.name << ", "
                        << s.name;
                    EXPECT_EQ(std::vector<int16_t>(memGot, memGot + m),
                              std::vector<int16_t>(memWant, memWant + m))
                        << "memory, all-pole Q" << doubled << ", order " << m << ", " << t.name
                        << ", " << s.name;
                }
            }
        }
    }
}

TEST(Bv32Filters, AutocorrelationMatchesTheOperatorSequence) {
    const int16_t silent[WINSZ] = {};
    std::vector<int16_t> flat(WINSZ, kMax16);
    uint32_t seed = 100;
    for (const Signal& s : kSignals) {
        const std::vector<int16_t> x = makeSignal(s, WINSZ, seed++);
        // This covers the codec's own window, a flat full-scale window that maximises every
        // product, and an all-zero window that leaves only the sums' starting value.
        for (const int16_t* win : {tab::winl, static_cast<const int16_t*>(flat.data()), silent}) {
            int32_t got[LPCO + 1], want[LPCO + 1];
            autocorrelation(x.data(), win, got);
            referenceAutocorrelation(x.data(), win, want);
            EXPECT_EQ(std::vector<int32_t>(got, got + LPCO + 1),
                      std::vector<int32_t>(want, want + LPCO + 1))
                << s.name;
        }
    }
}

}  // namespace
