// SPDX-License-Identifier: Apache-2.0
#include "vad/dnn/filter_bank.h"

#include <cmath>
#include <cstring>
#include <new>

#include "vad/dnn/frame_spectrum.h"

namespace vx_dnnvad {

namespace {

const double kPi = 3.14159265358979323846;
const float kLogFloor = 1.1920929e-7f;  // 2^-23
const float kPreEmphasis = 0.97f;

// Mel scale: 1127 * ln(1 + f / 700).
double Mel(double f) { return 1127.0 * std::log(1.0 + f / 700.0); }

template <class T>
T* newVector(int n) {
    // The n + 1 elements are zero-initialised, and element 0 stores n converted to T, so a short
    // vector needs n to fit in a short.
    T* v = new (std::nothrow) T[n + 1]();
    if (v) v[0] = static_cast<T>(n);
    return v;
}

// Four floats at any 4-byte boundary.
typedef float Float4 __attribute__((vector_size(16), aligned(4), may_alias));

void fillChannelMap(FBankInfo* fb, double mlo, int maxChan) {
    const int half = fb->fftN / 2;
    int chan = 1;
    for (int k = 1; k <= half; ++k) {
        // The mel value of bin k at frequency (k - 1) * sampleRate / fftN, because fres already
        // holds sampleRate / (fftN * 700).
        const float melk =
            static_cast<float>(1127.0 * std::log(1.0 + (k - 1) * static_cast<double>(fb->fres)));
        if (k < fb->klo || k > fb->khi) {
            fb->loChan[k] = -1;
            fb->loWt[k] = 0.0f;
            continue;
        }
        while (chan <= maxChan && fb->cf[chan] < melk) ++chan;
        int c = chan - 1;
        if (c >= maxChan) c = maxChan - 1;  // unreachable for bins below the high edge
        fb->loChan[k] = static_cast<short>(c);
        if (c > 0) {
            // The weight falls linearly from 1 at centre c to 0 at centre c + 1.
            fb->loWt[k] = (fb->cf[c + 1] - melk) / (fb->cf[c + 1] - fb->cf[c]);
        } else {
            // Below the first centre the lower edge is mlo, because cf[0] holds the vector's
            // length rather than a centre.
            fb->loWt[k] = (fb->cf[1] - melk) / (fb->cf[1] - static_cast<float>(mlo));
        }
    }
}

// Channels without bins of their own keep an empty run.
void fillChannelRuns(FBankInfo* fb) {
    // Every run starts empty at klo, so a channel that owns no bins sums nothing.
    for (int c = 0; c <= fb->numChans; ++c)
        fb->chanFirstBin[c] = fb->chanEndBin[c] = static_cast<short>(fb->klo);
    // The scan goes downward: the first bin met sets the end of the run and the last one met sets
    // its start. This relies on loChan never decreasing over the bins.
    for (int k = fb->khi; k >= fb->klo; --k) {
        const int c = fb->loChan[k];
        if (c < 0 || c > fb->numChans) continue;
        if (fb->chanEndBin[c] == fb->klo) fb->chanEndBin[c] = static_cast<short>(k + 1);
        fb->chanFirstBin[c] = static_cast<short>(k);
    }
}

}  // namespace

FBankInfo* InitFBank(int frameSize, int frameShift, int sampleRate, int numChans, float lopass,
                     float hipass, Boolean usePower, Boolean takeLogs) {
    if (frameSize < 16 || frameSize > 16384 || sampleRate <= 0 || numChans < 1 || lopass < 0 ||
        hipass <= lopass)
        return nullptr;
    FBankInfo* fb = new (std::nothrow) FBankInfo();
    if (!fb) return nullptr;
    fb->frameSize = frameSize;
    fb->frameShift = frameShift;
    fb->numChans = numChans;
    fb->sampleRate = sampleRate;
    fb->usePower = usePower;
    fb->takeLogs = takeLogs;
    fb->path = detectedCpuPath();
    fb->fftN = 2;
    while (fb->fftN < frameSize) fb->fftN *= 2;
    const int half = fb->fftN / 2;
    fb->fres = static_cast<float>(sampleRate) / (fb->fftN * 700.0f);
    const double mlo = Mel(lopass);
    const double mhi = Mel(hipass);
    // With 40 to 3800 Hz at 8000 Hz and fftN 256: klo = int(1.28 + 2.5) = 3 and khi = int(121.6 +
    // 0.5) = 122. klo is at least 2, so bin 1 (DC) never contributes, and khi is capped at fftN /
    // 2.
    const int klo = static_cast<int>(lopass / sampleRate * fb->fftN + 2.5);
    const int khi = static_cast<int>(hipass / sampleRate * fb->fftN + 0.5);
    fb->klo = klo < 2 ? 2 : klo;
    fb->khi = khi > half ? half : khi;
    // The extra channel supplies cf[numChans + 1], the high edge, which closes the top channel's
    // triangle.
    const int maxChan = numChans + 1;
    fb->cf = newVector<float>(maxChan);
    fb->loChan = newVector<short>(half);
    fb->loWt = newVector<float>(half);
    fb->x = newVector<float>(fb->fftN);
    fb->fbank = newVector<float>(numChans);
    fb->chanFirstBin = new (std::nothrow) short[numChans + 1]();
    fb->chanEndBin = new (std::nothrow) short[numChans + 1]();
    fb->lowerShare = newVector<float>(half);
    fb->upperShare = newVector<float>(half);
    if (!fb->cf || !fb->loChan || !fb->loWt || !fb->x || !fb->fbank || !fb->chanFirstBin ||
        !fb->chanEndBin || !fb->lowerShare || !fb->upperShare || !buildFftTables(fb)) {
        // Members not yet allocated are still null, because FBankInfo() value-initialises them, so
        // ClearFBank can release a partly built bank.
        ClearFBank(fb);
        return nullptr;
    }
    const float ms = static_cast<float>(mhi - mlo);
    // The centres are equally spaced in mel between mlo and mhi; i = maxChan gives exactly mhi.
    for (int i = 1; i <= maxChan; ++i) {
        fb->cf[i] =
            (static_cast<float>(i) / static_cast<float>(maxChan)) * ms + static_cast<float>(mlo);
    }
    fillChannelMap(fb, mlo, maxChan);
    fillChannelRuns(fb);
    return fb;
}

void ClearFBank(FBankInfo* fb) {
    if (!fb) return;
    delete[] fb->cf;
    delete[] fb->loChan;
    delete[] fb->loWt;
    delete[] fb->x;
    delete[] fb->fbank;
    delete[] fb->chanFirstBin;
    delete[] fb->chanEndBin;
    delete[] fb->lowerShare;
    delete[] fb->upperShare;
    freeFftTables(fb);
    delete fb;
}

FeOption* InitFEVad(CpuPath path) {
    FeOption* opt = new (std::nothrow) FeOption();
    if (!opt) return nullptr;
    opt->sampleRate = 8000;
    opt->frameSize = 200;
    opt->frameShift = 80;
    opt->lowCutoff = 40;
    opt->highCutoff = 3800;
    opt->fBankChanNum = 26;
    opt->cepstrumNum = 12;
    opt->cepstrumLift = 22;
    opt->lpcOrder = 12;
    opt->usePitch = FALSE;
    opt->useDnn = FALSE;
    opt->useEnergy = FALSE;
    opt->order = STATIC_ONLY;
    opt->ftype = FBANK;
    opt->wformat = PCM;
    opt->fbinfo = InitFBank(opt->frameSize, opt->frameShift, opt->sampleRate, opt->fBankChanNum,
                            static_cast<float>(opt->lowCutoff), static_cast<float>(opt->highCutoff),
                            TRUE, TRUE);
    // The window is built once here, so a frame allocates nothing.
    opt->hamWin = newVector<float>(opt->frameSize);
    if (!opt->fbinfo || !opt->hamWin) {
        KillFEVad(opt);
        return nullptr;
    }
    opt->fbinfo->path = path;
    GenHamWindow(opt->hamWin, opt->frameSize);
    return opt;
}

void KillFEVad(FeOption* opt) {
    if (!opt) return;
    ClearFBank(opt->fbinfo);
    delete[] opt->hamWin;
    delete opt;
}

// The frame helpers run four samples at a time (1-based data start at s + 1);
// the mean is summed in four lanes, combined in a fixed order.
void ZeroMeanFrame(float* s, int n) {
    Float4 lanes = {0.0f, 0.0f, 0.0f, 0.0f};
    int i = 1;
    for (; i + 3 <= n; i += 4) lanes += *reinterpret_cast<const Float4*>(s + i);
    // The four lane sums are combined pairwise, then the leftover samples are added one by one.
    // For n = 200 there are 50 vector steps and no leftovers.
    float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i <= n; ++i) sum += s[i];
    const float mean = sum / n;
    i = 1;
    for (; i + 3 <= n; i += 4) *reinterpret_cast<Float4*>(s + i) -= mean;
    for (; i <= n; ++i) s[i] -= mean;
}

void PreEmphasise(float* s, int n, float k) {
    // Downwards, so that every s[i - 1] read is still the original sample.
    int i = n;
    // Requiring i - 3 >= 2 keeps the read of s[i - 4 .. i - 1] at index 1 or above, never element
    // 0. For n = 200 the vector blocks cover 5..200 and the scalar loop finishes bins 4, 3 and 2.
    for (; i - 3 >= 2; i -= 4) {
        Float4* now = reinterpret_cast<Float4*>(s + i - 3);
        const Float4 before = *reinterpret_cast<const Float4*>(s + i - 4);
        *now -= before * k;
    }
    for (; i >= 2; --i) s[i] -= s[i - 1] * k;
    // The first sample has no predecessor, so it is scaled as if preceded by itself.
    s[1] *= 1.0f - k;
}

void GenHamWindow(float* win, int n) {
    // A symmetric Hamming window: win[1] and win[n] are both 0.08, and the peak is in the middle.
    const double a = 2.0 * kPi / (n - 1);
    for (int i = 1; i <= n; ++i) win[i] = static_cast<float>(0.54 - 0.46 * std::cos(a * (i - 1)));
}

void Ham(float* s, const float* win, int n) {
    int i = 1;
    for (; i + 3 <= n; i += 4)
        *reinterpret_cast<Float4*>(s + i) *= *reinterpret_cast<const Float4*>(win + i);
    for (; i <= n; ++i) s[i] *= win[i];
}

void Realft(float* x, FBankInfo* fb) {
    // realFftSplit works on the 0-based view x + 1 and leaves the coefficients in the split
    // arrays, which are interleaved back into x.
    realFftSplit(x + 1, fb);
    for (int k = 0; k < fb->fftN / 2; ++k) {
        x[2 * k + 1] = fb->spectrumRe[k];
        x[2 * k + 2] = fb->spectrumIm[k];
    }
}

namespace {

// Channel c: the upper shares of the bins below its centre, then the lower
// shares of the bins above it, in bin order; then the logs.
void channelLogs(const FBankInfo* fb, float* fbank) {
    for (int c = 1; c <= fb->numChans; ++c) {
        float sum = 0.0f;
        // Bins whose lower channel is c - 1 lie between centres c - 1 and c and give channel c
        // their upper share; bins whose lower channel is c give their lower share.
        for (int k = fb->chanFirstBin[c - 1]; k < fb->chanEndBin[c - 1]; ++k)
            sum += fb->upperShare[k];
        for (int k = fb->chanFirstBin[c]; k < fb->chanEndBin[c]; ++k) sum += fb->lowerShare[k];
        // The floor keeps the log finite for an empty or silent channel: ln(2^-23) is about
        // -15.94.
        fbank[c] = std::log(sum < kLogFloor ? kLogFloor : sum);
    }
}

}  // namespace

void Wave2FBank(const float* s, float* fbank, FBankInfo* fb) {
    float* x = fb->x;
    for (int i = 1; i <= fb->frameSize; ++i) x[i] = s[i];
    // Zero padding up to fftN, which is 200 samples into 256 for the detector.
    for (int i = fb->frameSize + 1; i <= fb->fftN; ++i) x[i] = 0.0f;
    realFftSplit(x + 1, fb);
    binShares(fb);
    channelLogs(fb, fbank);
}

int Wav2CepOneFrame(const float* wave, int sampNumber, float* out, int& outDim, FeOption* opt) {
    if (!opt || !opt->fbinfo || !opt->hamWin || !wave || !out) return -1;
    FBankInfo* fb = opt->fbinfo;
    if (sampNumber != opt->frameSize || fb->frameSize != opt->frameSize ||
        fb->numChans != opt->fBankChanNum)
        return -1;
    // Mean removal, pre-emphasis with 0.97 and the Hamming window run in one pass here, giving the
    // same values as the separate helpers.
    frameShares(wave, opt->hamWin, kPreEmphasis, fb);
    channelLogs(fb, fb->fbank);
    // fbank is 1-based, so the copy starts at index 1 and out receives numChans values from index
    // 0.
    std::memcpy(out, fb->fbank + 1, fb->numChans * sizeof(float));
    outDim = fb->numChans;
    return 0;
}

}  // namespace vx_dnnvad
