// SPDX-License-Identifier: Apache-2.0
// Parses arbitrary bytes as the answer body of a single request in search
// mode (the n-best, resource and dialogue results), the first byte picking
// the kind of result asked for.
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
    if (size == 0) return 0;
    const int kind = data[0] % 3;
    std::vector<char> body(data + 1, data + size);
    vxs::ASRResponse answer(1, body.data(), static_cast<uint32_t>(body.size()));
    vxs::ASRResult result;
    if (kind == 0) {
        answer.create_nbest_result(&result);
    } else if (kind == 1) {
        answer.create_json_res_result(&result);
    } else {
        answer.create_talk_result(&result);
    }
    return 0;
}
