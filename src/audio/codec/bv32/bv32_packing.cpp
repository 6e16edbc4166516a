// SPDX-License-Identifier: Apache-2.0
#include "audio/codec/bv32/bv32_packing.h"

#include "audio/codec/bv32/bv32.h"

namespace vxs {
namespace bv32 {

namespace {

// Field widths in stream order. packFrame and unpackFrame walk the same sequence, so both depend
// on this order.
constexpr int kLspBits[3] = {7, 5, 5};
constexpr int kPitchBits = 8;
constexpr int kTapBits = 5;
constexpr int kGainBits = 5;
constexpr int kShapeBits = 6;

// Fields go MSB first into a 64-bit register that is emptied a byte at a time.
class BitWriter {
  public:
    explicit BitWriter(uint8_t* out) : out_(out) {}
    void put(int value, int bits) {
        // Masking keeps only the low bits, so a negative or oversized value cannot spill into a
        // neighbouring field.
        acc_ = (acc_ << bits) | (static_cast<uint32_t>(value) & ((1u << bits) - 1));
        count_ += bits;
        // Complete bytes are written at once, so fewer than 8 bits wait between calls. Bits left
        // at the end would never be written.
        while (count_ >= 8) {
            count_ -= 8;
            *out_++ = static_cast<uint8_t>(acc_ >> count_);
        }
    }

  private:
    uint8_t* out_;
    uint64_t acc_ = 0;
    int count_ = 0;  // bits in acc_ not yet written
};

class BitReader {
  public:
    explicit BitReader(const uint8_t* in) : in_(in) {}
    int16_t get(int bits) {
        // Bytes are fetched only when needed, so 160 bits consume exactly 20 bytes.
        while (count_ < bits) {
            acc_ = (acc_ << 8) | *in_++;
            count_ += 8;
        }
        count_ -= bits;
        // The mask keeps each field in 0..2^bits - 1, whatever the input.
        return static_cast<int16_t>((acc_ >> count_) & ((1u << bits) - 1));
    }

  private:
    const uint8_t* in_;
    uint64_t acc_ = 0;
    int count_ = 0;  // bits in acc_ not yet returned
};

}  // namespace

// The field order must match unpackFrame exactly.
void packFrame(const FrameParams& p, uint8_t* bytes) {
    BitWriter w(bytes);
    for (int i = 0; i < 3; ++i) w.put(p.lspidx[i], kLspBits[i]);
    w.put(p.ppidx, kPitchBits);
    w.put(p.bqidx, kTapBits);
    for (int i = 0; i < NSF; ++i) w.put(p.gidx[i], kGainBits);
    for (int i = 0; i < NSF * NVPSF; ++i) w.put(p.qvidx[i], kShapeBits);
}

void unpackFrame(const uint8_t* bytes, FrameParams* p) {
    BitReader r(bytes);
    for (int i = 0; i < 3; ++i) p->lspidx[i] = r.get(kLspBits[i]);
    p->ppidx = r.get(kPitchBits);
    p->bqidx = r.get(kTapBits);
    for (int i = 0; i < NSF; ++i) p->gidx[i] = r.get(kGainBits);
    for (int i = 0; i < NSF * NVPSF; ++i) p->qvidx[i] = r.get(kShapeBits);
}

}  // namespace bv32
}  // namespace vxs
