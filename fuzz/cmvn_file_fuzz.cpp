// SPDX-License-Identifier: Apache-2.0
// Loads arbitrary bytes as the detector's normalisation file, at the
// detector's feature width.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "vad/dnn/cmvn_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vxs_fuzz::InputFile file("vad-cmvn");
    const int kDim = 26;
    float mean[kDim];
    float revVar[kDim];
    vx_dnnvad::loadCmvnFile(file.write(data, size).c_str(), kDim, mean, revVar);
    return 0;
}
