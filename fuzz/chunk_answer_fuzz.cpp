// SPDX-License-Identifier: Apache-2.0
// Parses arbitrary bytes as one download record of the chunked protocol
// (length, kind, payload), whatever the length field says, so that records
// whose header disagrees with their size reach the parser too.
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
    // An exact-size copy, so that any read past the record is caught.
    std::vector<char> record(data, data + size);
    vxs::ASRResult result;
    vxs::ASRResponse(0, record.data(), static_cast<uint32_t>(record.size()))
        .create_chunk_result(&result);
    return 0;
}
