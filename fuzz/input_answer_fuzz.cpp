// SPDX-License-Identifier: Apache-2.0
// Parses arbitrary bytes as the answer body of a single request in input
// mode (confusion-network results, with the search-mode fallback for an
// answer without "idxs").
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/log.h"
#include "decoder/asr_response.h"
#include "decoder/asr_result.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxs::set_log_level(vxs::kLogOff);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> body(data, data + size);
    vxs::ASRResponse answer(1, body.data(), static_cast<uint32_t>(body.size()));
    vxs::ASRResult result;
    answer.create_cn_result(&result);
    return 0;
}
