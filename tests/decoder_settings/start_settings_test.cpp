// SPDX-License-Identifier: Apache-2.0
// The start settings both online decoders read: defaults, fallbacks, the
// package size in whole encoder frames, and the start checks they share.
#include "decoder/start_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "core/common_keys.h"
#include "decoder/request_keys.h"
#include "decoder/utterance_start.h"

namespace {

using vxs::paramBase;
using vxs::ParamMap;
using vxs::StartSettings;

// An empty map shows the defaults; a missing network type counts as not given rather than as
// unavailable.
TEST(StartSettings, DefaultsAndFallbacks) {
    const StartSettings none = vxs::readStartSettings(ParamMap());
    EXPECT_FALSE(none.networkGiven);
    EXPECT_FALSE(none.networkUnavailable());
    EXPECT_EQ(none.encoding, vxs::EVR_AUDIO_COMPRESSION_BV32);
    EXPECT_EQ(none.sampleRateHz, 16000);
    EXPECT_EQ(none.packageMs, 160);
    EXPECT_FALSE(none.feedback);
    EXPECT_FALSE(none.longSpeech);
    EXPECT_FALSE(none.hasUserAgent);

    // Each value here lands on a fallback: an unsupported rate, an encoding out of range, network
    // type 0, and an empty user agent.
    ParamMap params;
    params[vxs::ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT] = paramBase::box<int>(11025);
    params[vxs::ASR_ONLINE_PARAM_KEY_AUE_INT] = paramBase::box<int>(7);
    params[vxs::ASR_ONLINE_PARAM_KEY_NET_INT] = paramBase::box<int>(0);
    params[vxs::ASR_ONLINE_PARAM_KEY_BROWER_UA_STRING] = paramBase::box<std::string>("");
    const StartSettings odd = vxs::readStartSettings(params);
    EXPECT_EQ(odd.sampleRateHz, 8000);                         // any rate but 16000
    EXPECT_EQ(odd.encoding, vxs::EVR_AUDIO_COMPRESSION_BV32);  // outside PCM..AMR
    EXPECT_TRUE(odd.networkUnavailable());
    EXPECT_TRUE(odd.hasUserAgent);  // present, even empty

    // checkNetwork turns network type 0 into a network-unavailable error and reports failure.
    vxs::DecoderError error;
    EXPECT_FALSE(vxs::checkNetwork(odd, &error));
    EXPECT_EQ(error.domain, vxs::DEC_ERROR_CODE_CLASS);
    EXPECT_EQ(error.code, vxs::DEC_ERROR_CODE_NET_UNAVAILABLE);
    EXPECT_EQ(error.text, "Network unavailable");
}

// One packageBytes case: sample rate, package length in ms, encoder frame size in bytes and the
// expected byte count.
struct SizeCase {
    const char* name;
    int rate;
    int milliseconds;
    int frameBytes;
    int expected;
};
// Printing only the name makes a failing case show as its name instead of a byte dump.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class PackageBytes : public ::testing::TestWithParam<SizeCase> {};

// The cases expect rate*ms/1000 samples of two bytes each, rounded up to whole frames and never
// less than one frame. Example: 16000*30/1000 = 480 samples = 960 bytes, rounded up to two
// 640-byte frames = 1280.
TEST_P(PackageBytes, AreWholeEncoderFrames) {
    const SizeCase& c = GetParam();
    StartSettings settings;
    settings.sampleRateHz = c.rate;
    settings.packageMs = c.milliseconds;
    EXPECT_EQ(settings.packageBytes(c.frameBytes), c.expected);
}

// pcm_16k: 16000*160/1000 = 2560 samples = 5120 bytes; no_rounding_down: 8000*30/1000 = 240
// samples = 480 bytes, exactly one 480-byte frame; a_minute: 960000 samples = 1920000 bytes.
INSTANTIATE_TEST_SUITE_P(Cases, PackageBytes,
                         ::testing::Values(SizeCase{"pcm_16k", 16000, 160, 2, 5120},
                                           SizeCase{"pcm_8k", 8000, 160, 2, 2560},
                                           SizeCase{"amr_wb_rounded_up", 16000, 30, 640, 1280},
                                           SizeCase{"zero_is_one_frame", 8000, 0, 320, 320},
                                           SizeCase{"negative_is_one_frame", 16000, -5, 2, 2},
                                           // Integers: 8000 x 0.03 is no float trouble.
                                           SizeCase{"no_rounding_down", 8000, 30, 480, 480},
                                           SizeCase{"a_minute", 16000, 60000, 2, 1920000}),
                         [](const auto& info) { return std::string(info.param.name); });

// One prepareUtterance case: encoding value, package length in ms, whether preparation succeeds
// and the expected error text.
struct PrepareCase {
    const char* name;
    int encoding;
    int milliseconds;
    bool prepared;
    const char* text;
};
void PrintTo(const PrepareCase& c, std::ostream* os) { *os << c.name; }

class PrepareUtterance : public ::testing::TestWithParam<PrepareCase> {};

// Success must give an encoder, a package made of whole frames, an output buffer 4 bytes larger
// than one package, and a begin event reporting both sizes; failure must give an invalid-parameter
// error and no encoder.
TEST_P(PrepareUtterance, GivesTheEncoderAndBufferOrTheError) {
    const PrepareCase& c = GetParam();
    ParamMap params;
    params[vxs::ASR_ONLINE_PARAM_KEY_AUE_INT] = paramBase::box<int>(c.encoding);
    params[vxs::ASR_ONLINE_PARAM_KEY_PACKAGE_SIZE_MS_INT] = paramBase::box<int>(c.milliseconds);
    vxs::PackageEncoder prepared;
    vxs::DecoderError error;
    EXPECT_EQ(vxs::prepareUtterance(vxs::readStartSettings(params), &prepared, &error), c.prepared);
    if (c.prepared) {
        ASSERT_TRUE(prepared.encoder);
        EXPECT_EQ(prepared.frameBytes, prepared.encoder->getEncoderFrameSize_bytes());
        EXPECT_EQ(prepared.packageBytes % prepared.frameBytes, 0);
        EXPECT_EQ(prepared.outputCapacity, prepared.packageBytes + 4);
        EXPECT_TRUE(prepared.output);
        const vxs::MessagePtr begin = vxs::makeBeginEvent(prepared);
        EXPECT_EQ(begin->name, vxs::DEC_CALLBACK_BEGIN);
        EXPECT_EQ((*begin->params)["audio_package_size.int"].valueInt(), prepared.packageBytes);
        EXPECT_EQ((*begin->params)["encoder_frame_size.int"].valueInt(), prepared.frameBytes);
    } else {
        EXPECT_EQ(error.domain, vxs::DEC_ERROR_CODE_CLASS);
        EXPECT_EQ(error.code, vxs::DEC_ERROR_CODE_INVALID_PARAMETER);
        EXPECT_EQ(error.text, c.text);
        EXPECT_FALSE(prepared.encoder);
    }
}

// Encodings 1 to 3 all prepare; 60000 ms is accepted and 60001 fails with a message naming the
// length.
INSTANTIATE_TEST_SUITE_P(Cases, PrepareUtterance,
                         ::testing::Values(PrepareCase{"pcm", 1, 160, true, ""},
                                           PrepareCase{"bv32", 2, 160, true, ""},
                                           PrepareCase{"amr", 3, 160, true, ""},
                                           PrepareCase{"a_minute_is_allowed", 1, 60000, true, ""},
                                           PrepareCase{"longer_is_an_error", 1, 60001, false,
                                                       "Invalid audio package length: 60001 ms"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
