// SPDX-License-Identifier: Apache-2.0
// The controller's helpers: durations in whole milliseconds and the text of
// a parameter bag.
#include <gtest/gtest.h>

#include "vxs/asrdemo.h"

namespace {

using asrdemo::Util;

// The expected values fit 16-bit samples, so the duration is bytes * 1000 / (rate * 2), truncated:
// 32000 bytes at 16000 Hz give 1000 ms, while 15 bytes at 8000 Hz give 0.94 ms and truncate to 0.
// A negative byte count and a zero rate are both expected to give 0.
TEST(UtilTest, SpeechDurationsAreWholeMilliseconds) {
    struct Case {
        int bytes;
        int rate;
        uint64_t ms;
    };
    for (const Case& c : {Case{32000, 16000, 1000}, Case{15, 8000, 0}, Case{31, 16000, 0},
                          Case{16000, 8000, 1000}, Case{-4, 16000, 0}, Case{100, 0, 0}}) {
        EXPECT_EQ(Util::cal_speech_duration_ms(c.bytes, c.rate), c.ms)
            << c.bytes << " @ " << c.rate;
    }
    // The fixed-rate helpers are expected to agree with the general one at 16000 Hz and 8000 Hz.
    EXPECT_EQ(Util::cal_speech_16k_duration_ms(32000), 1000u);
    EXPECT_EQ(Util::cal_speech_8k_duration_ms(15), 0u);
}

TEST(UtilTest, ParamsTextShowsNameStringsIntsAndFloatsOnly) {
    vxs::VXSSDKMessage params("asr.config");
    params.set_parameter("b.string", std::string("x"));
    params.set_parameter("a.string", std::string("y"));
    params.set_parameter("n.int", 3);
    params.set_parameter("f.float", 0.5f);
    params.set_parameter("v.vector<string>", std::vector<std::string>{"hidden"});
    // Each group's keys come out sorted: b.string is set first but printed after a.string. Each
    // entry ends in "; " and each group ends in a newline. The vector parameter is not printed at
    // all.
    EXPECT_EQ(Util::params_to_string(params),
              "name: asr.config\nstring: a.string=y; b.string=x; \nint: n.int=3; \n"
              "float: f.float=0.5; \n");
    // A default-constructed message is expected to print nothing at all, not even a name line.
    vxs::VXSSDKMessage empty;
    EXPECT_EQ(Util::params_to_string(empty), "");
}

TEST(UtilTest, LocalTimeTextHasMilliseconds) {
    const std::string text = Util::get_gmt_time();
    // 23 characters, with '-' at 4, a space at 10 and '.' at 19, fits a "YYYY-MM-DD HH:MM:SS.mmm"
    // layout.
    ASSERT_EQ(text.size(), 23u) << text;
    EXPECT_EQ(text[4], '-');
    EXPECT_EQ(text[10], ' ');
    EXPECT_EQ(text[19], '.');
    EXPECT_GT(Util::current_timestamp(), 1700000000000u);
}

}  // namespace
