// SPDX-License-Identifier: Apache-2.0
// One frame's power spectrum for the detector's front end: the frame
// preparation (mean removal, pre-emphasis, Hamming window) and the real FFT
// (an fftN/2-point complex radix-2 FFT in split form, then the split into the
// real transform), with the tables they use.
//
// Every CPU path (see cpu_path.h) runs the same operations in the same order
// on each value, so the spectrum is bit for bit the same on every path and
// build: the generic path runs the wide vectors as pairs of narrower ones.
//
// Threading: the functions use the FBankInfo's scratch buffers; an FBankInfo
// belongs to one thread at a time. Lock order: no locks.
#ifndef VXS_VAD_DNN_FRAME_SPECTRUM_H
#define VXS_VAD_DNN_FRAME_SPECTRUM_H

namespace vx_dnnvad {

struct FBankInfo;

// Allocates and fills fb's FFT tables and scratch buffers (fftN set). False
// on allocation failure (ClearFBank frees what was made).
bool buildFftTables(FBankInfo* fb);
void freeFftTables(FBankInfo* fb);

// Complex DFT coefficients 0 .. fftN/2 - 1 of the real frame `in` (fftN
// values, 0-based) into fb->spectrumRe / fb->spectrumIm, on fb's CPU path. Coefficient
// 0 is the real DC term (its imaginary part is set to 0).
void realFftSplit(const float* in, FBankInfo* fb);

// The power of DFT coefficients klo-1 .. khi-1 in fb->spectrumRe /
// fb->spectrumIm split between each bin's lower and upper channel
// (fb->lowerShare and fb->upperShare, 1-based bins klo .. khi), on fb's CPU path.
void binShares(FBankInfo* fb);

// One whole frame: frameSize raw samples -> fb->padded with the mean removed
// (summed in four lanes, combined in a fixed order), pre-emphasised with
// `preEmphasis` and multiplied by `window` (1-based, frameSize), as
// ZeroMeanFrame, PreEmphasise and Ham do; then realFftSplit and binShares.
// On fb's CPU path.
void frameShares(const float* wave, const float* window, float preEmphasis, FBankInfo* fb);

}  // namespace vx_dnnvad

#endif  // VXS_VAD_DNN_FRAME_SPECTRUM_H
