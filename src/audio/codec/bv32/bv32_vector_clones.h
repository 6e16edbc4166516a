// SPDX-License-Identifier: Apache-2.0
// Marks the codec's hot loop functions for an AVX2 copy chosen at load time.
//
// BV32_VECTOR_CLONES before a function definition makes the compiler build it
// twice, for the baseline instruction set and for AVX2, and pick one when the
// library is loaded (GCC function multi-versioning through an ifunc, on x86-64
// Linux; elsewhere the macro is empty). The helpers a marked function calls
// are inlined into it (flatten), so that they are built for AVX2 too. Both
// copies compute the same integers: only the width of the vectorised loops
// differs, which is what the wide-arithmetic sums and element-wise loops of
// those functions gain from.
//
// Clang refuses target_clones with flatten, so its builds keep the baseline
// code. So do ThreadSanitizer builds: the loader runs the instrumented
// choosing function while relocating the program, before the sanitizer's
// runtime is set up.
//
// Threading: the choice is made once by the dynamic loader before any call.
// Lock order: no locks.
#ifndef VXS_AUDIO_CODEC_BV32_BV32_VECTOR_CLONES_H
#define VXS_AUDIO_CODEC_BV32_BV32_VECTOR_CLONES_H

#if defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    defined(__x86_64__) && defined(__linux__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define BV32_VECTOR_CLONES __attribute__((target_clones("avx2", "default"), flatten))
#endif
#endif

#ifndef BV32_VECTOR_CLONES
#define BV32_VECTOR_CLONES
#endif

#endif  // VXS_AUDIO_CODEC_BV32_BV32_VECTOR_CLONES_H
