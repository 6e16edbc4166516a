// SPDX-License-Identifier: Apache-2.0
// Encoder and decoder outputs must match the reference vectors bit for bit.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "audio/codec/bv32/bv32.h"
#include "bv32/bv32_vector_io.h"

using namespace vxs::bv32;
using bv32test::readBytes;
using bv32test::readPcm;

namespace {

// Encodes whole frames only, from a freshly constructed encoder. Samples past the last full frame
// are ignored, and frame f's bytes land at f * kFrameBytes, so the result lines up with a packed
// .bit file.
std::vector<uint8_t> encodeAll(const std::vector<int16_t>& pcm) {
    Encoder enc;
    const size_t frames = pcm.size() / kFrameSamples;
    std::vector<uint8_t> bits(frames * kFrameBytes);
    for (size_t f = 0; f < frames; ++f)
        enc.encodeFrame(&pcm[f * kFrameSamples], &bits[f * kFrameBytes]);
    return bits;
}

// One decoder runs over the whole stream in order, so each frame is decoded with the state left by
// the frames before it. Frame indices in lost are concealed instead of decoded, and a trailing
// partial frame of bits is ignored.
std::vector<int16_t> decodeAll(const std::vector<uint8_t>& bits,
                               const std::set<size_t>& lost = {}) {
    Decoder dec;
    const size_t frames = bits.size() / kFrameBytes;
    std::vector<int16_t> pcm(frames * kFrameSamples);
    for (size_t f = 0; f < frames; ++f) {
        if (lost.count(f)) {
            dec.concealFrame(&pcm[f * kFrameSamples]);
        } else {
            dec.decodeFrame(&bits[f * kFrameBytes], &pcm[f * kFrameSamples]);
        }
    }
    return pcm;
}

// Index of the first frame where the two streams differ, or -1.
template <typename T>
long firstDifferingFrame(const std::vector<T>& got, const std::vector<T>& want, size_t frameSize) {
    const size_t n = std::min(got.size(), want.size());
    for (size_t i = 0; i < n; ++i) {
        if (got[i] != want[i]) return static_cast<long>(i / frameSize);
    }
    // When the shared prefix matches but the lengths differ, the frame where the shorter stream
    // ends is reported: with frameSize 4, 10 values got and 12 wanted give frame 2.
    return got.size() == want.size() ? -1 : static_cast<long>(n / frameSize);
}

const char* const kEncoderInputs[] = {"goforward", "numbers", "silence", "square",
                                      "sweep",     "noise",   "dc"};
// "random" and "gainstress" appear only in this list. They are decoded but never encoded, so they
// need only .bit and .dec.pcm files.
const char* const kDecoderStreams[] = {"goforward", "numbers", "silence", "square",    "sweep",
                                       "noise",     "dc",      "random",  "gainstress"};

class EncoderVectors : public ::testing::TestWithParam<const char*> {};

TEST_P(EncoderVectors, EncodesFromResetToTheReferenceBitstream) {
    const std::string name = GetParam();
    const std::vector<int16_t> pcm = readPcm(name + ".pcm");
    const std::vector<uint8_t> want = readBytes(name + ".bit");
    ASSERT_FALSE(pcm.empty());
    // The reference must hold exactly one packed frame per whole input frame, so a short or long
    // .bit file fails here rather than as a frame mismatch.
    ASSERT_EQ(want.size(), pcm.size() / kFrameSamples * kFrameBytes);
    EXPECT_EQ(firstDifferingFrame(encodeAll(pcm), want, kFrameBytes), -1) << name;
}

// The vector name becomes the test name suffix, so every entry in the two lists must use only
// letters, digits or underscores.
std::string vectorName(const ::testing::TestParamInfo<const char*>& info) { return info.param; }

INSTANTIATE_TEST_SUITE_P(All, EncoderVectors, ::testing::ValuesIn(kEncoderInputs), vectorName);

class DecoderVectors : public ::testing::TestWithParam<const char*> {};

TEST_P(DecoderVectors, DecodesFromResetToTheReferenceOutput) {
    const std::string name = GetParam();
    const std::vector<uint8_t> bits = readBytes(name + ".bit");
    const std::vector<int16_t> want = readPcm(name + ".dec.pcm");
    ASSERT_FALSE(bits.empty());
    ASSERT_EQ(want.size(), bits.size() / kFrameBytes * kFrameSamples);
    EXPECT_EQ(firstDifferingFrame(decodeAll(bits), want, kFrameSamples), -1) << name;
}

INSTANTIATE_TEST_SUITE_P(All, DecoderVectors, ::testing::ValuesIn(kDecoderStreams), vectorName);

// Every non-digit character becomes a space, so any separators or layout in the text file are
// accepted. Repeated indices collapse into one entry of the set.
std::set<size_t> readLostFrames(const std::string& name) {
    std::ifstream in(bv32test::vectorPath(name));
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    for (char& c : s) {
        if (c < '0' || c > '9') c = ' ';
    }
    std::istringstream numbers(s);
    std::set<size_t> frames;
    size_t f;
    while (numbers >> f) frames.insert(f);
    return frames;
}

TEST(DecoderConcealment, LostFramesMatchTheReferenceConcealment) {
    const std::set<size_t> lost = readLostFrames("goforward.plc.txt");
    // The count guards against a parse that silently finds fewer erasures than the reference file
    // lists.
    ASSERT_EQ(lost.size(), 17u);
    const std::vector<uint8_t> bits = readBytes("goforward.bit");
    const std::vector<int16_t> want = readPcm("goforward.plc.dec.pcm");
    EXPECT_EQ(firstDifferingFrame(decodeAll(bits, lost), want, kFrameSamples), -1);
}

TEST(DecoderConcealment, ConcealingBeforeAnyGoodFrameIsSilentAndRecovers) {
    const std::vector<uint8_t> bits = readBytes("goforward.bit");
    Decoder dec;
    int16_t out[kFrameSamples];
    for (int i = 0; i < 3; ++i) {
        // With no good frame decoded yet, concealment must output silence.
        dec.concealFrame(out);
        for (int16_t s : out) EXPECT_EQ(s, 0);
    }
    // A long erasure in the middle of speech stays bounded and decoding resumes.
    for (size_t f = 0; f < 100; ++f) dec.decodeFrame(&bits[f * kFrameBytes], out);
    // Only completion is checked here. goforward.bit must hold at least 120 frames, since it is
    // indexed directly.
    for (int i = 0; i < 80; ++i) dec.concealFrame(out);
    for (size_t f = 100; f < 120; ++f) dec.decodeFrame(&bits[f * kFrameBytes], out);
}

TEST(CodecReset, ResetRestoresTheInitialState) {
    const std::vector<int16_t> pcm = readPcm("numbers.pcm");
    const std::vector<uint8_t> bits = readBytes("numbers.bit");
    Encoder enc;
    Decoder dec;
    uint8_t frame[kFrameBytes];
    int16_t out[kFrameSamples];
    // Fifty frames from frame 200 onward leave both codecs in a state unlike a fresh one, so
    // numbers.pcm must hold at least 250 frames.
    for (size_t f = 0; f < 50; ++f) {
        enc.encodeFrame(&pcm[(200 + f) * kFrameSamples], frame);
        dec.decodeFrame(frame, out);
    }
    enc.reset();
    dec.reset();
    const std::vector<int16_t> want = readPcm("numbers.dec.pcm");
    // After reset, the first 20 frames must equal the reference from a fresh start. The decoder is
    // fed the encoder's own output, which the first assertion ties to the reference bits.
    for (size_t f = 0; f < 20; ++f) {
        enc.encodeFrame(&pcm[f * kFrameSamples], frame);
        ASSERT_TRUE(std::equal(frame, frame + kFrameBytes, &bits[f * kFrameBytes]))
            << "frame " << f;
        dec.decodeFrame(frame, out);
        ASSERT_TRUE(std::equal(out, out + kFrameSamples, &want[f * kFrameSamples]))
            << "frame " << f;
    }
}

}  // namespace

TEST(CodecInput, NullBuffersLeaveOutputAndStateUntouched) {
    const std::vector<int16_t> pcm = readPcm("goforward.pcm");
    const std::vector<uint8_t> bits = readBytes("goforward.bit");
    Encoder enc;
    Decoder dec;
    ASSERT_TRUE(enc.ready());
    ASSERT_TRUE(dec.ready());
    // Only the first element gets the marker (the rest are zero-initialised), and only that
    // element is checked after the null calls.
    uint8_t frame[kFrameBytes] = {0xAA};
    int16_t out[kFrameSamples] = {123};
    enc.encodeFrame(nullptr, frame);
    enc.encodeFrame(pcm.data(), nullptr);
    dec.decodeFrame(nullptr, out);
    dec.decodeFrame(bits.data(), nullptr);
    dec.concealFrame(nullptr);
    EXPECT_EQ(frame[0], 0xAA);
    EXPECT_EQ(out[0], 123);

    // Frame 0 from both codecs must still match the reference, which shows that the null calls
    // changed no internal state.
    const std::vector<int16_t> want = readPcm("goforward.dec.pcm");
    enc.encodeFrame(pcm.data(), frame);
    EXPECT_TRUE(std::equal(frame, frame + kFrameBytes, bits.begin()));
    dec.decodeFrame(frame, out);
    EXPECT_TRUE(std::equal(out, out + kFrameSamples, want.begin()));
}
