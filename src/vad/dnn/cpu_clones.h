// SPDX-License-Identifier: Apache-2.0
// Function multi-versioning of the network's kernels: one clone per
// instruction set, of which the loader picks the widest the CPU has (an
// indirect function, resolved while the program is being relocated). The
// feature chain does not use it: its values must not depend on the CPU (see
// cpu_path.h).
//
// ThreadSanitizer cannot run such a resolver: the resolver is instrumented and
// calls into the sanitizer runtime before that runtime is relocated, so the
// program crashes before main. Under ThreadSanitizer only the default version
// is built.
//
// Threading: compile-time only. Lock order: no locks.
#ifndef VXS_VAD_DNN_CPU_CLONES_H
#define VXS_VAD_DNN_CPU_CLONES_H

#if defined(__SANITIZE_THREAD__)
#define VXS_DNNVAD_NO_CLONES 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VXS_DNNVAD_NO_CLONES 1
#endif
#endif

#if defined(VXS_DNNVAD_NO_CLONES)
#define VXS_DNNVAD_CPU_CLONES
#else
#define VXS_DNNVAD_CPU_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#endif

// Multiply-adds fuse where the CPU has FMA. Clang has no per-function
// optimize attribute; it fuses within a statement by default.
#if defined(__clang__)
#define VXS_DNNVAD_FUSED_MULTIPLY_ADD
#else
#define VXS_DNNVAD_FUSED_MULTIPLY_ADD __attribute__((optimize("fp-contract=fast")))
#endif

#endif  // VXS_VAD_DNN_CPU_CLONES_H
