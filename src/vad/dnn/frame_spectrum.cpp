// SPDX-License-Identifier: Apache-2.0
#include "vad/dnn/frame_spectrum.h"

#include <cmath>
#include <cstring>
#include <new>

#include "vad/dnn/cpu_path.h"
#include "vad/dnn/filter_bank.h"

namespace vx_dnnvad {

namespace {

const double kPi = 3.14159265358979323846;

// Four and eight floats at any 4-byte boundary. Only locals and pointers of
// these types are used: passing an eight-float vector by value would change
// the calling convention between the paths. They are never template
// arguments either, which would drop the alignment attribute.
typedef float Float4 __attribute__((vector_size(16), aligned(4), may_alias));
typedef float Float8 __attribute__((vector_size(32), aligned(4), may_alias));

// Forcing inlining puts each kernel's body inside the path function that calls it, so it is
// compiled with that function's target options, such as the AVX2 wrappers below.
#define VXS_DNNVAD_KERNEL __attribute__((always_inline)) inline

// The vector width of a path, the type inside a struct for the reason above:
// four lanes on the generic path (one SSE register), eight on the AVX2 one.
struct Lanes4 {
    typedef Float4 V;
    static constexpr int kLanes = 4;
};
struct Lanes8 {
    typedef Float8 V;
    static constexpr int kLanes = 8;
};

// Returns kLanes floats from p in reverse lane order. With Lanes4 and p = re + m, where m = M - k
// - 3, lane 0 holds re[M - k] and lane 3 holds re[M - k - 3], so lane j lines up with coefficient
// k + j on the forward side.
template <class W>
VXS_DNNVAD_KERNEL void loadReversed(const float* p, typename W::V& out) {
    const typename W::V v = *reinterpret_cast<const typename W::V*>(p);
    if constexpr (W::kLanes == 8) {
        out = __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
    } else {
        out = __builtin_shufflevector(v, v, 3, 2, 1, 0);
    }
}

// The inverse of loadReversed: lane j of v goes to p[kLanes - 1 - j], so the value for k + j lands
// at index M - (k + j).
template <class W>
VXS_DNNVAD_KERNEL void storeReversed(float* p, const typename W::V& v) {
    if constexpr (W::kLanes == 8) {
        *reinterpret_cast<typename W::V*>(p) =
            __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
    } else {
        *reinterpret_cast<typename W::V*>(p) = __builtin_shufflevector(v, v, 3, 2, 1, 0);
    }
}

// The bit-reversed load and the first two radix-2 stages at once (twiddles 1
// and -i): position p of the complex FFT holds z[bitRev[p]], where
// z[t] = in[2t] + i in[2t+1].
VXS_DNNVAD_KERNEL void loadFirstTwoStages(const float* in, const short* bitRev, float* re,
                                          float* im, int n) {
    // Each pass makes four outputs, so n must be a multiple of 4. Stage one pairs a0 with a1 and
    // a2 with a3. Stage two combines the pairs, and multiplying b3 by -i turns (b3r, b3i) into
    // (b3i, -b3r) without a twiddle table.
    for (int p = 0; p < n; p += 4) {
        const float* a0 = in + 2 * bitRev[p];
        const float* a1 = in + 2 * bitRev[p + 1];
        const float* a2 = in + 2 * bitRev[p + 2];
        const float* a3 = in + 2 * bitRev[p + 3];
        const float b0r = a0[0] + a1[0], b0i = a0[1] + a1[1];
        const float b1r = a0[0] - a1[0], b1i = a0[1] - a1[1];
        const float b2r = a2[0] + a3[0], b2i = a2[1] + a3[1];
        const float b3r = a2[0] - a3[0], b3i = a2[1] - a3[1];
        re[p] = b0r + b2r;
        im[p] = b0i + b2i;
        re[p + 2] = b0r - b2r;
        im[p + 2] = b0i - b2i;
        re[p + 1] = b1r + b3i;
        im[p + 1] = b1i - b3r;
        re[p + 3] = b1r - b3i;
        im[p + 3] = b1i + b3r;
    }
}

// One radix-2 stage of half-length `half` (a multiple of the lanes) on the
// block at re/im.
template <class W>
VXS_DNNVAD_KERNEL void butterflies(float* re, float* im, const float* wc, const float* ws,
                                   int half) {
    typedef typename W::V V;
    // Each lane is a butterfly: v = w x, then x becomes u - v and u becomes u + v. x is written
    // before u is updated, so both use the old u.
    for (int j = 0; j < half; j += W::kLanes) {
        V& ur = *reinterpret_cast<V*>(re + j);
        V& ui = *reinterpret_cast<V*>(im + j);
        V& xr = *reinterpret_cast<V*>(re + j + half);
        V& xi = *reinterpret_cast<V*>(im + j + half);
        const V wr = *reinterpret_cast<const V*>(wc + j);
        const V wi = *reinterpret_cast<const V*>(ws + j);
        const V vr = xr * wr - xi * wi;
        const V vi = xr * wi + xi * wr;
        xr = ur - vr;
        xi = ui - vi;
        ur += vr;
        ui += vi;
    }
}

// Radix-2 complex FFT (forward sign) of n >= 8 points of `in` in split form.
template <class W>
VXS_DNNVAD_KERNEL void complexFft(const float* in, const FBankInfo* fb, float* re, float* im,
                                  int n) {
    loadFirstTwoStages(in, fb->bitRev, re, im, n);
    // Loadfirst stages of half-length 1 and 2 are already done, so this starts at 4. Stage s uses
    // stageCos/stageSin entries s - 4 .. 2s - 5, the layout buildFftTables writes.
    for (int half = 4; half < n; half *= 2) {
        const float* wc = fb->stageCos + half - 4;
        const float* ws = fb->stageSin + half - 4;
        for (int start = 0; start < n; start += 2 * half) {
            // At half = 4 an eight-lane vector would span both the u and the x half of a group, so
            // that stage uses four lanes. On the generic path this test always holds.
            if (half >= W::kLanes) {
                butterflies<W>(re + start, im + start, wc, ws, half);
            } else {
                butterflies<Lanes4>(re + start, im + start, wc, ws, half);
            }
        }
    }
}

// Coefficient k of the real FFT from Z[k] and Z[M-k] of the M-point complex
// one: E = (Z[k] + conj Z[M-k]) / 2, O = (Z[k] - conj Z[M-k]) / 2i,
// X[k] = E + W^k O and X[M-k] = conj(E - W^k O); a vector of k at once, the
// M - k side read and written in reverse.
template <class W>
VXS_DNNVAD_KERNEL void splitIntoReal(const float* re, const float* im, const FBankInfo* fb,
                                     float* outRe, float* outIm, int n) {
    typedef typename W::V V;
    const int lanes = W::kLanes;
    outRe[0] = re[0] + im[0];
    outIm[0] = 0.0f;
    int k = 1;
    // Blocks of k run while the whole block stays at or below M/2. With M = 16, four lanes take k
    // = 1..4 (M - k side 12..15) and 5..8 (side 8..11), and eight lanes take 1..8 (side 8..15). At
    // k = M/2 both sides name the same index, and the reversed store, made second, decides its
    // value.
    for (; k + lanes - 1 <= n / 2; k += lanes) {
        const int m = n - k - (lanes - 1);  // the lowest M - k of the block
        const V rk = *reinterpret_cast<const V*>(re + k);
        const V ik = *reinterpret_cast<const V*>(im + k);
        V rm, iM;
        loadReversed<W>(re + m, rm);
        loadReversed<W>(im + m, iM);
        const V er = 0.5f * (rk + rm);
        const V ei = 0.5f * (ik - iM);
        const V or_ = 0.5f * (ik + iM);
        const V oi = -0.5f * (rk - rm);
        const V wr = *reinterpret_cast<const V*>(fb->splitCos + k);
        const V wi = *reinterpret_cast<const V*>(fb->splitSin + k);
        const V tr = wr * or_ - wi * oi;
        const V ti = wr * oi + wi * or_;
        *reinterpret_cast<V*>(outRe + k) = er + tr;
        *reinterpret_cast<V*>(outIm + k) = ei + ti;
        storeReversed<W>(outRe + m, er - tr);
        storeReversed<W>(outIm + m, ti - ei);
    }
    // A scalar tail handles the k left over from the blocks, up to M/2. When k == M/2, m == k and
    // the second pair of stores decides the value.
    for (; k <= n / 2; ++k) {
        const int m = n - k;
        const float er = 0.5f * (re[k] + re[m]);
        const float ei = 0.5f * (im[k] - im[m]);
        const float or_ = 0.5f * (im[k] + im[m]);
        const float oi = -0.5f * (re[k] - re[m]);
        const float wr = fb->splitCos[k];
        const float wi = fb->splitSin[k];
        const float tr = wr * or_ - wi * oi;
        const float ti = wr * oi + wi * or_;
        outRe[k] = er + tr;
        outIm[k] = ei + ti;
        outRe[m] = er - tr;
        outIm[m] = ti - ei;
    }
}

template <class W>
VXS_DNNVAD_KERNEL void realFftBody(const float* in, FBankInfo* fb) {
    // The fftN real samples are read as fftN/2 complex values, even samples real and odd samples
    // imaginary. They are transformed in fftRe/fftIm, then split into spectrumRe/spectrumIm.
    const int half = fb->fftN / 2;
    complexFft<W>(in, fb, fb->fftRe, fb->fftIm, half);
    splitIntoReal<W>(fb->fftRe, fb->fftIm, fb, fb->spectrumRe, fb->spectrumIm, half);
}

// Bin k (1-based) is DFT coefficient k - 1.
template <class W>
VXS_DNNVAD_KERNEL void sharesBody(FBankInfo* fb) {
    typedef typename W::V V;
    // Shifting the bases down by one lets bin k index coefficient k - 1 directly. loWt, lowerShare
    // and upperShare are indexed by the bin number itself.
    const float* re = fb->spectrumRe - 1;
    const float* im = fb->spectrumIm - 1;
    int k = fb->klo;
    for (; k + W::kLanes - 1 <= fb->khi; k += W::kLanes) {
        const V r = *reinterpret_cast<const V*>(re + k);
        const V i = *reinterpret_cast<const V*>(im + k);
        // e is the bin's power |X|^2. The upper share is whatever remains of e after the lower
        // share, not a product with a second weight.
        const V e = r * r + i * i;
        const V lower = *reinterpret_cast<const V*>(fb->loWt + k) * e;
        *reinterpret_cast<V*>(fb->lowerShare + k) = lower;
        *reinterpret_cast<V*>(fb->upperShare + k) = e - lower;
    }
    for (; k <= fb->khi; ++k) {
        const float e = re[k] * re[k] + im[k] * im[k];
        fb->lowerShare[k] = fb->loWt[k] * e;
        fb->upperShare[k] = e - fb->lowerShare[k];
    }
}

template <class W>
VXS_DNNVAD_KERNEL void prepareBody(const float* wave, const float* window, float preEmphasis,
                                   float* out, int n) {
    typedef typename W::V V;
    // The mean is summed in four lanes on every path, even the eight-lane one, and the lanes are
    // combined in one fixed order, so both paths get the same mean.
    Float4 lanes = {0.0f, 0.0f, 0.0f, 0.0f};
    int i = 0;
    for (; i + 4 <= n; i += 4) lanes += *reinterpret_cast<const Float4*>(wave + i);
    float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < n; ++i) sum += wave[i];
    const float mean = sum / n;
    // The first sample has no predecessor, so pre-emphasis uses the sample itself: (x0 - m)(1 -
    // k). window is 1-based, hence window[i + 1] for sample i.
    out[0] = ((wave[0] - mean) * (1.0f - preEmphasis)) * window[1];
    i = 1;
    // The mean is taken from both the sample and its predecessor before the pre-emphasis product,
    // as in the tail. For n = 400, four lanes cover 1..396 with a tail of 397..399, and eight
    // lanes cover 1..392 with a tail of 393..399.
    for (; i + W::kLanes <= n; i += W::kLanes) {
        const V now = *reinterpret_cast<const V*>(wave + i) - mean;
        const V before = *reinterpret_cast<const V*>(wave + i - 1) - mean;
        *reinterpret_cast<V*>(out + i) =
            (now - before * preEmphasis) * *reinterpret_cast<const V*>(window + i + 1);
    }
    for (; i < n; ++i)
        out[i] = ((wave[i] - mean) - (wave[i - 1] - mean) * preEmphasis) * window[i + 1];
}

template <class W>
VXS_DNNVAD_KERNEL void frameSharesBody(const float* wave, const float* window, float preEmphasis,
                                       FBankInfo* fb) {
    // prepareBody writes only the first frameSize entries of padded, while the FFT reads all fftN
    // of them, so the rest must hold zeros, as buildFftTables leaves them.
    prepareBody<W>(wave, window, preEmphasis, fb->padded, fb->frameSize);
    realFftBody<W>(fb->padded, fb);
    sharesBody<W>(fb);
}

void realFftGeneric(const float* in, FBankInfo* fb) { realFftBody<Lanes4>(in, fb); }
void sharesGeneric(FBankInfo* fb) { sharesBody<Lanes4>(fb); }
void frameSharesGeneric(const float* wave, const float* window, float k, FBankInfo* fb) {
    frameSharesBody<Lanes4>(wave, window, k, fb);
}

#if defined(VXS_DNNVAD_HAVE_AVX2_PATH)
VXS_DNNVAD_AVX2_TARGET void realFftAvx2(const float* in, FBankInfo* fb) {
    realFftBody<Lanes8>(in, fb);
}
VXS_DNNVAD_AVX2_TARGET void sharesAvx2(FBankInfo* fb) { sharesBody<Lanes8>(fb); }
VXS_DNNVAD_AVX2_TARGET void frameSharesAvx2(const float* wave, const float* window, float k,
                                            FBankInfo* fb) {
    frameSharesBody<Lanes8>(wave, window, k, fb);
}

// Only the kAvx2 path picks the eight-lane functions. Every other path runs the four-lane code.
bool wide(const FBankInfo* fb) { return fb->path == CpuPath::kAvx2; }
#endif

}  // namespace

// On failure it returns at once and leaves what was already allocated in fb. freeFftTables can
// release that partial set, since delete[] of a null pointer does nothing.
bool buildFftTables(FBankInfo* fb) {
    const int half = fb->fftN / 2;
    fb->stageCos = new (std::nothrow) float[half]();
    fb->stageSin = new (std::nothrow) float[half]();
    fb->bitRev = new (std::nothrow) short[half]();
    fb->splitCos = new (std::nothrow) float[half + 1]();
    fb->splitSin = new (std::nothrow) float[half + 1]();
    fb->fftRe = new (std::nothrow) float[half]();
    fb->fftIm = new (std::nothrow) float[half]();
    fb->spectrumRe = new (std::nothrow) float[half]();
    fb->spectrumIm = new (std::nothrow) float[half]();
    fb->padded = new (std::nothrow) float[fb->fftN]();
    if (!fb->stageCos || !fb->stageSin || !fb->bitRev || !fb->splitCos || !fb->splitSin ||
        !fb->fftRe || !fb->fftIm || !fb->spectrumRe || !fb->spectrumIm || !fb->padded)
        return false;
    // Stage s stores exp(-i pi j / s) for j = 0..s-1 at offset s - 4. For s = 4 that is angles 0,
    // -pi/4, -pi/2 and -3pi/4 at entries 0..3, and stage 8 follows at 4..11.
    for (int stageHalf = 4; stageHalf < half; stageHalf *= 2) {
        for (int j = 0; j < stageHalf; ++j) {
            const double angle = -kPi * j / stageHalf;
            fb->stageCos[stageHalf - 4 + j] = static_cast<float>(std::cos(angle));
            fb->stageSin[stageHalf - 4 + j] = static_cast<float>(std::sin(angle));
        }
    }
    // bits is the smallest count with 2^bits >= half, and each index is mirrored over those bits.
    // For half = 8, index 1 (001) maps to 4 (100) and index 6 (110) maps to 3 (011).
    int bits = 0;
    while ((1 << bits) < half) ++bits;
    for (int i = 0; i < half; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        fb->bitRev[i] = static_cast<short>(r);
    }
    // W^k = exp(-2 pi i k / fftN) for k = 0..half. For fftN = 512 and k = 128 the angle is pi/2,
    // so W is -i.
    for (int k = 0; k <= half; ++k) {
        fb->splitCos[k] = static_cast<float>(std::cos(2.0 * kPi * k / fb->fftN));
        fb->splitSin[k] = static_cast<float>(-std::sin(2.0 * kPi * k / fb->fftN));
    }
    return true;
}

void freeFftTables(FBankInfo* fb) {
    delete[] fb->stageCos;
    delete[] fb->stageSin;
    delete[] fb->bitRev;
    delete[] fb->splitCos;
    delete[] fb->splitSin;
    delete[] fb->fftRe;
    delete[] fb->fftIm;
    delete[] fb->spectrumRe;
    delete[] fb->spectrumIm;
    delete[] fb->padded;
}

// When the AVX2 path is not compiled in, every call runs the generic code, whatever fb->path
// holds.
void realFftSplit(const float* in, FBankInfo* fb) {
#if defined(VXS_DNNVAD_HAVE_AVX2_PATH)
    if (wide(fb)) return realFftAvx2(in, fb);
#endif
    realFftGeneric(in, fb);
}

void binShares(FBankInfo* fb) {
#if defined(VXS_DNNVAD_HAVE_AVX2_PATH)
    if (wide(fb)) return sharesAvx2(fb);
#endif
    sharesGeneric(fb);
}

void frameShares(const float* wave, const float* window, float preEmphasis, FBankInfo* fb) {
#if defined(VXS_DNNVAD_HAVE_AVX2_PATH)
    if (wide(fb)) return frameSharesAvx2(wave, window, preEmphasis, fb);
#endif
    frameSharesGeneric(wave, window, preEmphasis, fb);
}

}  // namespace vx_dnnvad
