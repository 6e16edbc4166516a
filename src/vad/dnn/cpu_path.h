// SPDX-License-Identifier: Apache-2.0
// Instruction-set paths of the detector's feature chain (down-sampler, FFT,
// frame helpers), chosen at run time. Every path computes bit for bit the same
// values: the chain is built without floating-point contraction (no fused
// multiply-adds anywhere, see src/vad/CMakeLists.txt), and a wide path runs
// the same operations in the same order as the generic one, only on more
// lanes per instruction. So the features, and the model trained on them, do
// not depend on the build type or on the CPU.
//
// Threading: detectedCpuPath() may be called from any thread; it reads the
// CPU's feature bits once. Lock order: no locks.
#ifndef VXS_VAD_DNN_CPU_PATH_H
#define VXS_VAD_DNN_CPU_PATH_H

namespace vx_dnnvad {

enum class CpuPath {
    kGeneric,  // the baseline instruction set of the build (SSE2 on x86-64)
    kAvx2,     // 256-bit vectors
};

// The widest path this CPU runs.
CpuPath detectedCpuPath();

}  // namespace vx_dnnvad

#if defined(__x86_64__) || defined(__i386__)
#define VXS_DNNVAD_HAVE_AVX2_PATH 1
// Compiles one function for the AVX2 path (no FMA: the path must round as the
// generic one does).
#define VXS_DNNVAD_AVX2_TARGET __attribute__((target("avx2")))
#endif

#endif  // VXS_VAD_DNN_CPU_PATH_H
