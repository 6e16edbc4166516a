// SPDX-License-Identifier: Apache-2.0
// The upload packet reader on its own: packets split at every byte, and
// lengths that cannot be right.
#include "tlv_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refservice_client.h"

namespace {

using vxs::refservice::TlvStreamReader;

// What the callback saw for one packet: its type and a copy of its payload.
struct Seen {
    uint8_t type;
    std::string payload;
};

TEST(TlvStreamReader, PacketsSplitAtAnyByteComeOutWholeAndInOrder) {
    const std::string stream = refclient::packet(0, "params") +
                               refclient::packet(1, std::string(3000, 'a')) +
                               refclient::packet(5, "") + refclient::packet(3, "");
    // Chunk sizes 1, 3 and 7 cut the stream inside headers and payloads at different places, and
    // the full size feeds it in one call; min trims the last chunk.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, stream.size()}) {
        std::vector<Seen> seen;
        // Returning true from the callback lets the reader go on to the next packet.
        TlvStreamReader reader([&](uint8_t type, const uint8_t* payload, size_t size) {
            seen.push_back({type, std::string(reinterpret_cast<const char*>(payload), size)});
            return true;
        });
        for (size_t at = 0; at < stream.size(); at += piece) {
            ASSERT_TRUE(reader.feed(reinterpret_cast<const uint8_t*>(stream.data()) + at,
                                    std::min(piece, stream.size() - at)));
        }
        ASSERT_EQ(seen.size(), 4u) << piece;
        EXPECT_EQ(seen[0].payload, "params");
        EXPECT_EQ(seen[1].payload, std::string(3000, 'a'));
        EXPECT_EQ(seen[2].type, 5);
        EXPECT_EQ(seen[3].type, 3);
        // Nothing may stay buffered once the final packet has been delivered.
        EXPECT_EQ(reader.pending(), 0u);
    }
}

// Once a length is rejected, feed keeps returning false even for a valid packet, the error text
// stays set, and no packet ever reaches the callback.
TEST(TlvStreamReader, ImpossibleLengthsStopTheStream) {
    for (const std::string& bad :
         {std::string("\0\0\0\0\1", 5), std::string("\x01\x00\x10\x00\x01", 5)}) {
        int packets = 0;
        // The comma operator counts the packet and then yields true.
        TlvStreamReader reader([&](uint8_t, const uint8_t*, size_t) { return ++packets, true; });
        EXPECT_FALSE(reader.feed(reinterpret_cast<const uint8_t*>(bad.data()), bad.size()));
        EXPECT_FALSE(reader.error().empty());
        const std::string good = refclient::packet(3, "");
        EXPECT_FALSE(reader.feed(reinterpret_cast<const uint8_t*>(good.data()), good.size()));
        EXPECT_EQ(packets, 0);
    }
}

}  // namespace
