// SPDX-License-Identifier: Apache-2.0
// The decimation filter's step in plain arithmetic against the saturating
// operator chain it stands for: speech-sized sums that take the plain path,
// and sums whose partial values or scaled output leave 32 bits, which no test
// vector reaches and which take the saturating path.
#include "audio/codec/bv32/bv32_decimator.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "audio/codec/bv32/bv32_basic_ops.h"
#include "audio/codec/bv32/bv32_constants.h"

using namespace vxs::bv32;
using namespace vxs::bv32::ops;

namespace {

int32_t referenceOutput(int32_t x32, const int32_t* p) {
    int32_t acc = x32;
    for (int j = 1; j <= DFO; ++j) acc = L_sub(acc, p[j]);
    return L_shl(acc, 3);
}

bool outside32(int64_t v) { return v != static_cast<int32_t>(v); }

TEST(Bv32Decimator, StepMatchesTheSaturatingChainOnEveryPath) {
    uint32_t state = 2024;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    int plain = 0, partialOutside = 0, scaledOutside = 0;
    // Each table row bounds the input and the products by a shift of a random
    // 32-bit value: from speech-sized values to the full range.
    const int shifts[] = {0, 1, 2, 3, 4, 6, 8, 12};
    for (int xs : shifts) {
        for (int ps : shifts) {
            for (int trial = 0; trial < 500; ++trial) {
                const int32_t x32 = static_cast<int32_t>(next()) >> xs;
                int32_t p[DFO + 1] = {};
                for (int j = 1; j <= DFO; ++j) p[j] = static_cast<int32_t>(next()) >> ps;
                ASSERT_EQ(referenceOutput(x32, p), decimatorOutput(x32, p))
                    << "x " << x32 << " p " << p[1] << " " << p[2] << " " << p[3] << " " << p[4];

                int64_t sum = x32;
                bool partial = false;
                for (int j = 1; j < DFO; ++j) {
                    sum -= p[j];
                    partial = partial || outside32(sum);
                }
                sum -= p[DFO];
                if (partial) {
                    ++partialOutside;
                } else if (outside32(sum * 8)) {
                    ++scaledOutside;
                } else {
                    ++plain;
                }
            }
        }
    }
    EXPECT_GT(plain, 1000);
    EXPECT_GT(partialOutside, 1000);
    EXPECT_GT(scaledOutside, 1000);
}

}  // namespace
