// SPDX-License-Identifier: Apache-2.0
// Reads arbitrary bytes as the download stream of the chunked protocol, the
// way its decoder does: records are framed one after the other (a stream that
// ends inside a record stops there, an invalid length ends the stream) and
// each whole record goes through the chunked answer parser.
#include <cstddef>
#include <cstdint>

#include "core/log.h"
#include "decoder/asr_response.h"
#include "decoder/asr_result.h"
#include "decoder/download_record.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxs::set_log_level(vxs::kLogOff);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t offset = 0;
    while (offset < size) {
        size_t recordSize = 0;
        const vxs::DownloadRecordFrame frame =
            vxs::frame_download_record(data + offset, size - offset, &recordSize);
        if (frame != vxs::DOWNLOAD_RECORD_COMPLETE) break;
        if (recordSize == 0 || recordSize > size - offset) __builtin_trap();
        vxs::ASRResult result;
        vxs::ASRResponse(0, reinterpret_cast<const char*>(data + offset),
                         static_cast<uint32_t>(recordSize))
            .create_chunk_result(&result);
        offset += recordSize;
    }
    return 0;
}
