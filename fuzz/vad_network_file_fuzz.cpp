// SPDX-License-Identifier: Apache-2.0
// Loads arbitrary bytes as the detector's network file; a network that loads
// runs one forward pass on a zero input, so that whatever the loader accepts
// can be used.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input_file.h"
#include "vad/dnn/network.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vxs_fuzz::InputFile file("vad-network");
    vx_dnnvad::DNN net(nullptr, file.write(data, size).c_str());
    if (net.getState() == vx_dnnvad::UNINIT) return 0;
    std::vector<float> in(static_cast<size_t>(net.inputSize()), 0.0f);
    std::vector<float> out(static_cast<size_t>(net.outputSize()));
    net.forward(in.data(), net.inputSize(), out.data());
    return 0;
}
