// SPDX-License-Identifier: Apache-2.0
#include "vad/dnn/cpu_path.h"

namespace vx_dnnvad {

CpuPath detectedCpuPath() {
#if defined(VXS_DNNVAD_HAVE_AVX2_PATH)
    // Evaluated once, on the first call, with thread-safe static initialisation; later calls reuse
    // the answer without reading the CPU again.
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2 ? CpuPath::kAvx2 : CpuPath::kGeneric;
#else
    return CpuPath::kGeneric;
#endif
}

}  // namespace vx_dnnvad
