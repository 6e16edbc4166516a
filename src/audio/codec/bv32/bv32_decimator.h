// SPDX-License-Identifier: Apache-2.0
// One step of the coarse pitch search's decimation filter: the 4th-order
// recursion's sum of the input and the poles' products, scaled to the output.
// It runs in plain 64-bit arithmetic; the saturating operator chain it stands
// for runs only where a partial sum or the scaled output leaves 32 bits.
// p[j] is the product of pole j and the output j steps back, p[0] unused.
//
// Threading: pure function without state. Lock order: no locks.
#ifndef VXS_AUDIO_CODEC_BV32_BV32_DECIMATOR_H
#define VXS_AUDIO_CODEC_BV32_BV32_DECIMATOR_H

#include <cstdint>

#include "audio/codec/bv32/bv32_basic_ops.h"
#include "audio/codec/bv32/bv32_constants.h"

namespace vxs {
namespace bv32 {

// The saturating chain acc = L_sub(... L_sub(x32, p[1]) ..., p[4]), then
// L_shl(acc, 3). The sum is formed with the product of the newest output p[1]
// last, so that it waits for the previous step as briefly as possible; it
// equals the chain when no partial sum of the chain's own order leaves the
// 32-bit range, and the scaled sum then equals the saturating shift when it
// fits in 32 bits itself. Both are checked on the side, in one branch.
inline int32_t decimatorOutput(int32_t x32, const int32_t* p) {
    const int64_t p1 = int64_t(x32) - p[1];
    const int64_t p2 = p1 - p[2];
    const int64_t p3 = p2 - p[3];
    const int64_t older = int64_t(x32) - p[4] - p[3] - p[2];
    const int64_t scaled = (older - p[1]) * 8;
    auto outside = [](int64_t v) { return static_cast<int>(v != static_cast<int32_t>(v)); };
    if (!(outside(p1) | outside(p2) | outside(p3) | outside(scaled)))
        return static_cast<int32_t>(scaled);
    int32_t acc = x32;
    for (int j = 1; j <= DFO; ++j) acc = ops::L_sub(acc, p[j]);
    return ops::L_shl(acc, 3);
}

}  // namespace bv32
}  // namespace vxs

#endif  // VXS_AUDIO_CODEC_BV32_BV32_DECIMATOR_H
