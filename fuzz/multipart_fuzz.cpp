// SPDX-License-Identifier: Apache-2.0
// Parses arbitrary bytes as the body of a single-request upload to the
// reference service (multipart: the marked document, then the audio).
#include <cstddef>
#include <cstdint>
#include <string>

#include "single_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    vxs::refservice::SingleRequest request;
    std::string error;
    vxs::refservice::parse_single_request(body, &request, &error);
    return 0;
}
