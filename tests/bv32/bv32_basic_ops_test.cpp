// SPDX-License-Identifier: Apache-2.0
// Saturation and rounding corners of the fixed-point operators; the vectors
// exercise the common paths, these pin down the limits.
#include "audio/codec/bv32/bv32_basic_ops.h"

#include <gtest/gtest.h>

using namespace vxs::bv32::ops;

// The results clamp to [-32768, 32767]. mult(-32768, -32768) is 1.0 in Q15 and saturates to 32767.
// mult_r(16384, 1) gives 16384 * 1 * 2 = 32768, which is exactly half of 65536 and rounds up to 1.
// mult(-1, 1) is -2 >> 16 = -1, which is arithmetic floor.
TEST(BasicOps, SixteenBitSaturation) {
    EXPECT_EQ(add(32767, 1), 32767);
    EXPECT_EQ(sub(-32768, 1), -32768);
    EXPECT_EQ(abs_s(-32768), 32767);
    EXPECT_EQ(negate(-32768), 32767);
    EXPECT_EQ(mult(-32768, -32768), 32767);
    EXPECT_EQ(mult_r(16384, 1), 1);  // 0.5 rounds up
    EXPECT_EQ(mult(-1, 1), -1);      // floor, not truncation
    EXPECT_EQ(extract_l(0x12348765), static_cast<int16_t>(0x8765));
    EXPECT_EQ(extract_h(-1), -1);
}

// L_mult doubles the product, so (-32768)^2 * 2 = 2^31 saturates to kMax32, while L_mult0 does not
// double and gives 2^30. round adds 0x8000 and keeps the high half: 0x7FFF8000 saturates to 32767,
// and -32769 (0xFFFF7FFF) becomes 0xFFFFFFFF, whose high half is -1.
TEST(BasicOps, ThirtyTwoBitSaturation) {
    EXPECT_EQ(L_mult(-32768, -32768), kMax32);
    EXPECT_EQ(L_mult0(-32768, -32768), 1073741824);
    EXPECT_EQ(L_add(kMax32, 1), kMax32);
    EXPECT_EQ(L_sub(kMin32, 1), kMin32);
    EXPECT_EQ(L_mac(kMax32 - 1, 1, 1), kMax32);
    EXPECT_EQ(L_msu0(kMin32, 1, 1), kMin32);
    EXPECT_EQ(L_negate(kMin32), kMax32);
    EXPECT_EQ(L_abs(kMin32), kMax32);
    EXPECT_EQ(round(0x7FFF8000), 32767);
    EXPECT_EQ(round(0x7FFF7FFF), 32767);
    EXPECT_EQ(round(-32769), -1);
}

TEST(BasicOps, Normalisation) {
    struct Case {
        int32_t v;
        int16_t s;
        int16_t l;
    };
    // Each normalisation count is the number of left shifts that bring the value to the top of its
    // width. -1 needs 15 in 16 bits and 31 in 32 bits. 16384 is already normalised as a 16-bit
    // value but needs 16 shifts as a 32-bit one. Zero is defined to give 0.
    const Case cases[] = {{0, 0, 0},      {-1, 15, 31},    {1, 14, 30},    {-2, 14, 30},
                          {16384, 0, 16}, {-16385, 0, 16}, {-32768, 0, 16}};
    for (const Case& c : cases) {
        EXPECT_EQ(norm_s(static_cast<int16_t>(c.v)), c.s) << c.v;
        EXPECT_EQ(norm_l(c.v), c.l) << c.v;
    }
    EXPECT_EQ(norm_l(kMin32), 0);
    EXPECT_EQ(norm_l(kMax32), 0);
}

TEST(BasicOps, ShiftsByNegativeAndLargeAmounts) {
    // A negative amount shifts the other way: shl(-5, -1) = shr(-5, 1) = -3, rounding toward minus
    // infinity. Amounts beyond the width either saturate or shift out to 0 or -1. L_shr_r adds
    // half before shifting, so 1.5 gives 2 and -1.5 gives -1. A shift of 32 or more gives 0 even
    // with the rounding term.
    EXPECT_EQ(shl(1, 15), 32767);
    EXPECT_EQ(shl(-1, 15), -32768);
    EXPECT_EQ(shl(0, 40), 0);
    EXPECT_EQ(shl(-5, -1), -3);
    EXPECT_EQ(shr(-5, 1), -3);
    EXPECT_EQ(shr(-5, 100), -1);
    EXPECT_EQ(shr(5, 15), 0);
    EXPECT_EQ(shr(3, -2), 12);
    EXPECT_EQ(shr(1, -100), 32767);
    EXPECT_EQ(L_shl(1, 31), kMax32);
    EXPECT_EQ(L_shl(-1, 31), kMin32);
    EXPECT_EQ(L_shl(-1, 40), kMin32);
    EXPECT_EQ(L_shl(-8, -100), -1);
    EXPECT_EQ(L_shr(kMin32, 31), -1);
    EXPECT_EQ(L_shr(1, -31), kMax32);
    EXPECT_EQ(L_shr_r(3, 1), 2);
    EXPECT_EQ(L_shr_r(-3, 1), -1);
    EXPECT_EQ(L_shr_r(kMax32, 32), 0);
    EXPECT_EQ(L_shr_r(5, 0), 5);
}

TEST(BasicOps, OverflowFlagIsSetOnlyBySaturatingShifts) {
    int overflow = 0;
    // A shift by -1 here is a left shift, so 16384 << 1 = 32768 saturates and sets the flag. Later
    // calls never clear the flag, so the test resets it by hand. -16384 << 1 = -32768 fits exactly
    // and does not set it.
    EXPECT_EQ(shr_ov(16384, -1, &overflow), 32767);
    EXPECT_EQ(overflow, 1);
    overflow = 0;
    EXPECT_EQ(shr_ov(8192, -1, &overflow), 16384);
    EXPECT_EQ(shr_ov(-16384, -1, &overflow), -32768);
    EXPECT_EQ(shl_ov(12345, -3, &overflow), 1543);
    EXPECT_EQ(overflow, 0);
}

TEST(BasicOps, FractionalDivision) {
    // The result is num / den in Q15, truncated, with num == den giving 32767. For example, 1/3 is
    // 32768 / 3 = 10922.67, which truncates to 10922.
    EXPECT_EQ(div_s(0, 5), 0);
    EXPECT_EQ(div_s(7, 7), 32767);
    EXPECT_EQ(div_s(1, 2), 16384);
    EXPECT_EQ(div_s(1, 3), 10922);
    // Outside the defined domain the result stays defined instead of aborting.
    EXPECT_EQ(div_s(5, 0), 0);
    EXPECT_EQ(div_s(-1, 3), 0);
    EXPECT_EQ(div_s(9, 3), 32767);
}

TEST(BasicOps, DoublePrecisionSplitAndProduct) {
    int16_t hi, lo;
    // hi is the high 16 bits and lo is the remaining low part halved. For -3 = 0xFFFFFFFD, hi is
    // -1 and lo is (65533) >> 1 = 32766. L_Comp rebuilds -65536 + 2 * 32766 = -4, which drops the
    // lowest bit.
    L_Extract(-3, &hi, &lo);
    EXPECT_EQ(hi, -1);
    EXPECT_EQ(lo, 32766);
    EXPECT_EQ(L_Comp(hi, lo), -4);  // the lowest bit is lost
    L_Extract(0x40000000, &hi, &lo);
    // 0x40000000 is 0.5 in Q31, so the product 0.25 is 0x20000000, both in double precision and in
    // the 32 x 16 form with 16384 as 0.5 in Q15.
    EXPECT_EQ(Mpy_32(hi, lo, hi, lo), 0x20000000);  // 0.5 * 0.5
    EXPECT_EQ(Mpy_32_16(0x40000000, 16384), 0x20000000);
}

// The fused shift-and-round must give round(L_shl(a, s)) for every operand,
// including values that saturate in the shift or in the rounding addition.
TEST(BasicOps, FusedShiftAndRoundMatchesTheTwoOperators) {
    const int32_t values[] = {kMin32,     kMin32 + 1, -0x40000000, -0x10000,   -32769,
                              -32768,     -1,         0,           1,          32767,
                              32768,      0x7FFF7FFF, 0x7FFF8000,  0x3FFFC000, 0x0FFFFFFF,
                              0x12345678, kMax32 - 1, kMax32,      -0x7FFF8001};
    for (int32_t a : values) {
        // Shifts from -40 to 40 go past 31 in both directions, which covers the shift-out and
        // saturation limits of L_shl.
        for (int s = -40; s <= 40; ++s)
            EXPECT_EQ(round_shl(a, s), round(L_shl(a, s))) << a << " << " << s;
    }
}

// The masked split gives what the definition through L_msu gives, for every
// sign and at both ends of the range.
TEST(BasicOps, DoublePrecisionSplitMatchesItsDefinition) {
    const int32_t values[] = {kMin32, kMin32 + 1, -65537, -65536, -32769, -2,         -1,    0,
                              1,      2,          32767,  65535,  65536,  0x12345679, kMax32};
    for (int32_t a : values) {
        int16_t hi, lo;
        L_Extract(a, &hi, &lo);
        EXPECT_EQ(hi, extract_h(a)) << a;
        EXPECT_EQ(lo, extract_l(L_msu(L_shr(a, 1), hi, 16384))) << a;
    }
}
