// SPDX-License-Identifier: Apache-2.0
// Reads arbitrary bytes as a marked, possibly gzip-compressed JSON document
// of the reference service, and prints what parsed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "marked_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that any read past the document is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    vxs::refservice::JsonDocument document;
    std::string text;
    std::string error;
    if (vxs::refservice::read_marked_document(bytes.data(), bytes.size(), &document, &text,
                                              &error)) {
        vxs::refservice::print_compact(document.get());
    }
    std::string inflated;
    vxs::refservice::inflate_marked_document(bytes.data(), bytes.size(), &inflated, &error);
    return 0;
}
