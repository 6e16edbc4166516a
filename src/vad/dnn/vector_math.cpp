// SPDX-License-Identifier: Apache-2.0
#include "vad/dnn/vector_math.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "vad/dnn/cpu_clones.h"

namespace vx_dnnvad {

unsigned int qn_math = 0;

namespace {

const double kFexpScale = 1512775.3951951857;  // 2^20 / ln 2
const int32_t kFexpOffset = 1072632447;
const double kFexpLimit = 700.0;

bool inFexpRange(double y) { return y > -kFexpLimit && y < kFexpLimit; }

double guardedFexp(double y) { return inFexpRange(y) ? fexp(y) : std::exp(y); }

float maxOf(int n, const float* in) {
    float m = in[0];
    for (int i = 1; i < n; ++i) {
        if (in[i] > m) m = in[i];
    }
    return m;
}

template <double (*Exp)(double)>
void softmaxWith(int n, const float* in, float* out) {
    if (n <= 0) return;
    const float m = maxOf(n, in);
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        out[i] = static_cast<float>(Exp(static_cast<double>(in[i] - m)));
        sum += out[i];
    }
    const float scale = 1.0f / sum;
    for (int i = 0; i < n; ++i) out[i] *= scale;
}

double exactExp(double y) { return std::exp(y); }

// may_alias: the blocks are views of plain float arrays.
typedef float FloatBlock __attribute__((vector_size(kWeightBlock * sizeof(float)), may_alias));
const int kBlocksPerPass = 8;  // accumulators kept in registers at once

}  // namespace

double fexp(double y) {
    const int32_t upper = static_cast<int32_t>(kFexpScale * y) + kFexpOffset;
    const uint64_t bits = static_cast<uint64_t>(static_cast<uint32_t>(upper)) << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

namespace {

float sigmoidOne(float in) {
    return static_cast<float>(1.0 / (1.0 + guardedFexp(-static_cast<double>(in))));
}

}  // namespace

// Four at a time, the fast exponential's bit construction done on all four
// lanes at once; a group with a value outside the fast range (or a NaN) is
// done one by one, so every output equals sigmoidOne's.
VXS_DNNVAD_CPU_CLONES void qn_fe_sigmoid_vf_vf(int n, const float* in, float* out) {
    typedef double Double4 __attribute__((vector_size(32)));
    typedef int32_t Int4 __attribute__((vector_size(16)));
    typedef int64_t Long4 __attribute__((vector_size(32)));
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const Double4 y = -Double4{in[i], in[i + 1], in[i + 2], in[i + 3]};
        const Long4 inRange = (y > -kFexpLimit) & (y < kFexpLimit);
        if (!(inRange[0] && inRange[1] && inRange[2] && inRange[3])) {
            for (int k = i; k < i + 4; ++k) out[k] = sigmoidOne(in[k]);
            continue;
        }
        const Int4 upper = __builtin_convertvector(kFexpScale * y, Int4) + kFexpOffset;
        const Long4 bits = (__builtin_convertvector(upper, Long4) & 0xffffffffLL) << 32;
        Double4 e;
        std::memcpy(&e, &bits, sizeof e);
        const Double4 s = 1.0 / (1.0 + e);
        for (int k = 0; k < 4; ++k) out[i + k] = static_cast<float>(s[k]);
    }
    for (; i < n; ++i) out[i] = sigmoidOne(in[i]);
}

void qn_nv_softmax_vf_vf(int n, const float* in, float* out) { softmaxWith<exactExp>(n, in, out); }

void qn_fe_softmax_vf_vf(int n, const float* in, float* out) {
    softmaxWith<guardedFexp>(n, in, out);
}

int paddedWidth(int n) { return (n + kWeightBlock - 1) / kWeightBlock * kWeightBlock; }

// `Blocks` output blocks at once, their accumulators held in registers while
// the inputs stream past.
template <int Blocks>
inline void matVecPass(const FloatBlock* w, int inDim, int stride, const float* in,
                       FloatBlock* out) {
    FloatBlock acc[Blocks];
#pragma GCC unroll 8
    for (int b = 0; b < Blocks; ++b) acc[b] = FloatBlock{};
    const FloatBlock* row = w;
    for (int j = 0; j < inDim; ++j, row += stride) {
        const float x = in[j];
#pragma GCC unroll 8
        for (int b = 0; b < Blocks; ++b) acc[b] += x * row[b];
    }
#pragma GCC unroll 8
    for (int b = 0; b < Blocks; ++b) out[b] = acc[b];
}

// One clone per instruction set; the loader picks the widest the CPU has.
// Multiply-adds fuse where the CPU has FMA: half the arithmetic instructions,
// and each sum is rounded once per term instead of twice.
#define VXS_MATRIX_KERNEL VXS_DNNVAD_CPU_CLONES VXS_DNNVAD_FUSED_MULTIPLY_ADD

VXS_MATRIX_KERNEL
void matVecTransposed(const float* wt, int inDim, int outStride, const float* in, float* out) {
    const int blocks = outStride / kWeightBlock;
    const FloatBlock* w = reinterpret_cast<const FloatBlock*>(wt);
    FloatBlock* acc = reinterpret_cast<FloatBlock*>(out);
    int b = 0;
    for (; b + kBlocksPerPass <= blocks; b += kBlocksPerPass)
        matVecPass<kBlocksPerPass>(w + b, inDim, blocks, in, acc + b);
    for (; b + 4 <= blocks; b += 4) matVecPass<4>(w + b, inDim, blocks, in, acc + b);
    for (; b + 2 <= blocks; b += 2) matVecPass<2>(w + b, inDim, blocks, in, acc + b);
    for (; b < blocks; ++b) matVecPass<1>(w + b, inDim, blocks, in, acc + b);
}

// Vector widths of the batch kernel. The vector type travels inside a
// struct: as a template argument of its own it would lose its alignment
// attribute.
struct BlockVector {
    typedef FloatBlock Type;
    static constexpr int kFloats = kWeightBlock;
};

// `Rows` inputs times `Vectors` output vectors: the weights of one input
// index are loaded once and used for every row. `stride` floats per weight
// row and per output row.
template <class Width, int Rows, int Vectors>
__attribute__((always_inline)) inline void matMatTile(const float* w, int inDim, int stride,
                                                      const float* in, int inStride, float* out) {
    typedef typename Width::Type V;
    V acc[Rows][Vectors];
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r) {
#pragma GCC unroll 4
        for (int v = 0; v < Vectors; ++v) acc[r][v] = V{};
    }
    const float* row = w;
    for (int j = 0; j < inDim; ++j, row += stride) {
        V weights[Vectors];
#pragma GCC unroll 4
        for (int v = 0; v < Vectors; ++v)
            weights[v] = *reinterpret_cast<const V*>(row + Width::kFloats * v);
#pragma GCC unroll 4
        for (int r = 0; r < Rows; ++r) {
            const float x = in[r * inStride + j];
#pragma GCC unroll 4
            for (int v = 0; v < Vectors; ++v) acc[r][v] += x * weights[v];
        }
    }
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r) {
#pragma GCC unroll 4
        for (int v = 0; v < Vectors; ++v)
            *reinterpret_cast<V*>(out + r * stride + Width::kFloats * v) = acc[r][v];
    }
}

// Rows of one group (1 to 4) across every output: two vectors at a time,
// then one, then whatever is left one weight block at a time.
template <class Width, int Rows>
__attribute__((always_inline)) inline void matMatRows(const float* w, int inDim, int stride,
                                                      const float* in, int inStride, float* out) {
    int o = 0;
    for (; o + 2 * Width::kFloats <= stride; o += 2 * Width::kFloats)
        matMatTile<Width, Rows, 2>(w + o, inDim, stride, in, inStride, out + o);
    for (; o + Width::kFloats <= stride; o += Width::kFloats)
        matMatTile<Width, Rows, 1>(w + o, inDim, stride, in, inStride, out + o);
    for (; o < stride; o += kWeightBlock)
        matMatTile<BlockVector, Rows, 1>(w + o, inDim, stride, in, inStride, out + o);
}

template <class Width>
__attribute__((always_inline)) inline void matMatGroups(const float* wt, int inDim, int outStride,
                                                        const float* in, int inStride, int rows,
                                                        float* out) {
    int r = 0;
    for (; r + 4 <= rows; r += 4)
        matMatRows<Width, 4>(wt, inDim, outStride, in + r * inStride, inStride,
                             out + r * outStride);
    switch (rows - r) {
        case 3:
            matMatRows<Width, 3>(wt, inDim, outStride, in + r * inStride, inStride,
                                 out + r * outStride);
            break;
        case 2:
            matMatRows<Width, 2>(wt, inDim, outStride, in + r * inStride, inStride,
                                 out + r * outStride);
            break;
        case 1:
            matMatRows<Width, 1>(wt, inDim, outStride, in + r * inStride, inStride,
                                 out + r * outStride);
            break;
        default:
            break;
    }
}

VXS_MATRIX_KERNEL
void matMatTransposedClones(const float* wt, int inDim, int outStride, const float* in,
                            int inStride, int rows, float* out) {
    matMatGroups<BlockVector>(wt, inDim, outStride, in, inStride, rows, out);
}

namespace {

#if defined(__x86_64__)
// The 512-bit kernel: two weight blocks make one vector. Every output still
// accumulates one fused multiply-add per input in index order, as the AVX2
// clone does: the results are the same, with half the instructions.
typedef float WideBlock
    __attribute__((vector_size(2 * kWeightBlock * sizeof(float)), aligned(32), may_alias));
struct WideVector {
    typedef WideBlock Type;
    static constexpr int kFloats = 2 * kWeightBlock;
};

__attribute__((target("arch=x86-64-v4"))) VXS_DNNVAD_FUSED_MULTIPLY_ADD void matMatAvx512(
    const float* wt, int inDim, int outStride, const float* in, int inStride, int rows,
    float* out) {
    matMatGroups<WideVector>(wt, inDim, outStride, in, inStride, rows, out);
}

bool hasAvx512() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
    }();
    return has;
}
#endif

}  // namespace

void matMatTransposed(const float* wt, int inDim, int outStride, const float* in, int inStride,
                      int rows, float* out) {
#if defined(__x86_64__)
    if (hasAvx512()) return matMatAvx512(wt, inDim, outStride, in, inStride, rows, out);
#endif
    matMatTransposedClones(wt, inDim, outStride, in, inStride, rows, out);
}

}  // namespace vx_dnnvad
