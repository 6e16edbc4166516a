// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary bytes to the reference service's upload stream reader in
// pieces of the sizes the first bytes pick, as a chunked upload arrives; the
// handler checks that every packet lies inside what was fed.
#include <cstddef>
#include <cstdint>

#include "tlv_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t piece = 1 + data[0] % 64;
    const bool refuseFinish = data[1] & 1;
    data += 2;
    size -= 2;
    size_t delivered = 0;
    vxs::refservice::TlvStreamReader reader(
        [&](uint8_t type, const uint8_t* payload, size_t length) {
            if (length > 0 && payload == nullptr) __builtin_trap();
            delivered += length;
            if (delivered > size) __builtin_trap();
            return !(refuseFinish && type == vxs::refservice::kPacketFinish);
        });
    for (size_t offset = 0; offset < size; offset += piece) {
        const size_t length = size - offset < piece ? size - offset : piece;
        if (!reader.feed(data + offset, length)) break;
    }
    return 0;
}
