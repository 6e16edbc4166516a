// SPDX-License-Identifier: Apache-2.0
// The vxs-vad tool's parts: reading WAV and raw input, and finding the
// utterances of a recording the way the VAD module drives the detector.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio_file.h"
#include "dnn_vad_fixtures.h"
#include "utterance_finder.h"

namespace {

using namespace dnnvad_test;
using vxs_vad_tool::Audio;

// Builds a WAV file in memory: a RIFF header, a LIST chunk placed before "fmt ", the fmt chunk,
// then the data chunk. The data bytes are always the 16-bit samples as given, whatever `channels`
// and `bits` say. So the 5 samples (10 bytes) read as 2 whole stereo 16-bit frames, or as 10
// samples in 8-bit mono.
std::string wavBytes(int rate, int channels, int bits, const std::vector<short>& samples,
                     long dataSizeField = -1) {
    // Each lambda copies the value's bytes in host order. WAV fields are little-endian, so the
    // header is valid on little-endian hosts.
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    // The 16-byte fmt body holds format tag 1, channels, rate, byte rate, block align and bits.
    // For example, 16000 Hz mono 16-bit gives a byte rate of 16000*1*16/8 = 32000 and a block
    // align of 2.
    std::string fmt = u16(1) + u16(channels) + u32(rate) + u32(rate * channels * bits / 8) +
                      u16(channels * bits / 8) + u16(bits);
    // The LIST chunk declares 3 body bytes, "abc", plus one zero pad byte so the next chunk starts
    // on an even offset, as RIFF chunks require.
    std::string out =
        "RIFF" + u32(36 + dataBytes) + "WAVE" + "LIST" + u32(3) + "abc" + std::string(1, '\0');
    out += "fmt " + u32(16) + fmt;
    // A negative `dataSizeField` writes the true byte count. Any other value is written as is,
    // while the bytes appended stay the real samples, so the field can claim more data than the
    // file holds.
    out += "data" + u32(dataSizeField < 0 ? dataBytes : static_cast<uint32_t>(dataSizeField));
    out.append(reinterpret_cast<const char*>(samples.data()), dataBytes);
    return out;
}

// Writes the bytes to a file in the scratch directory and returns its path. Opening with "wb"
// replaces an earlier file of the same name.
std::string writeBytes(const ScratchDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir.file(name);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

TEST(ToolInput, WavAndRawFiles) {
    ScratchDir dir;
    // The samples include both int16 extremes, so exact comparison checks the full range survives
    // reading.
    const std::vector<short> samples = {1, -2, 3, 32767, -32768};
    // The same samples with no header, in host byte order, for the raw-input cases.
    const std::string raw(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    struct Case {
        const char* name;
        std::string bytes;
        int rate;  // --rate, 0 = not given
        bool ok;
        int expectedRate;
        size_t expectedSamples;
    };
    // Traced results: stereo keeps 2 mixed samples because 10 bytes hold only 2 four-byte frames,
    // and 8-bit yields 10 samples. A WAV rate that differs from --rate, or 44.1 kHz, is refused. A
    // data size past the end still yields the 5 samples present. Raw input is accepted only with
    // --rate.
    const Case cases[] = {
        {"wav 16 kHz with a chunk before fmt", wavBytes(16000, 1, 16, samples), 0, true, 16000, 5},
        {"wav with matching --rate", wavBytes(8000, 1, 16, samples), 8000, true, 8000, 5},
        {"wav with another --rate", wavBytes(8000, 1, 16, samples), 16000, false, 0, 0},
        // Channels are mixed to mono; any sample format libsndfile reads is taken.
        {"stereo wav", wavBytes(16000, 2, 16, samples), 0, true, 16000, 2},
        {"8-bit wav", wavBytes(16000, 1, 8, samples), 0, true, 16000, 10},
        {"wav at 44.1 kHz", wavBytes(44100, 1, 16, samples), 0, false, 0, 0},
        {"data size beyond the file", wavBytes(16000, 1, 16, samples, 1 << 30), 0, true, 16000, 5},
        {"riff header only", std::string("RIFF\x10\0\0\0WAVE", 12), 0, false, 0, 0},
        {"raw with --rate", raw, 8000, true, 8000, 5},
        {"raw without --rate", raw, 0, false, 0, 0},
    };
    // Every case writes to the same "in.bin", overwriting the previous case's file.
    for (const auto& c : cases) {
        Audio audio;
        std::string error;
        const bool ok =
            vxs_vad_tool::readAudioFile(writeBytes(dir, "in.bin", c.bytes), c.rate, &audio, &error);
        EXPECT_EQ(ok, c.ok) << c.name << ": " << error;
        // A mismatch in `ok` is reported once above; the content checks run only when both sides
        // expect success.
        if (!ok || !c.ok) continue;
        EXPECT_EQ(audio.sampleRate, c.expectedRate) << c.name;
        // Only the 16-bit mono cases keep the sample count, and those must return the exact
        // values. Mixed or converted audio is checked by count alone.
        if (c.expectedSamples == samples.size()) {
            EXPECT_EQ(audio.samples, samples) << c.name;
        } else {
            EXPECT_EQ(audio.samples.size(), c.expectedSamples) << c.name;
        }
    }
}

// Test sink that records every utterance and every frame number it is handed, ignoring the frame's
// text.
class Collect : public vxs_vad_tool::UtteranceSink {
  public:
    void onUtterance(const vxs_vad_tool::Utterance& u) override { utterances.push_back(u); }
    void onFrame(int64_t frame, const char*) override { frames.push_back(frame); }
    std::vector<vxs_vad_tool::Utterance> utterances;
    std::vector<int64_t> frames;
};

// Two loud stretches (1.0-2.2 s and 3.7-4.5 s) in near silence, then `tail` seconds.
std::vector<short> twoSentences(int rate, double tail) {
    // The segments are 1 s, 1.2 s, 1.5 s, 0.8 s and then `tail` seconds long, so the loud parts
    // start at 1.0 s and 3.7 s. At 8000 Hz the first loud segment is 8000*12/10 = 9600 samples.
    std::vector<short> audio = noise(rate, 2, 1);
    append(&audio, noise(rate * 12 / 10, 3000, 2));
    append(&audio, noise(rate * 15 / 10, 2, 3));
    append(&audio, noise(rate * 8 / 10, 3000, 4));
    // A tail of 0 adds nothing, so the input ends right after the second loud stretch.
    append(&audio, noise(static_cast<size_t>(rate * tail), 2, 5));
    return audio;
}

// Sets the finder up with the given rate and long-speech mode, with frames on, then feeds it the
// two-sentence audio.
std::vector<vxs_vad_tool::Utterance> find(const ScratchDir& dir, int rate, bool longSpeech,
                                          double tail, Collect* sink) {
    vxs_vad_tool::FinderOptions options;
    options.sampleRate = rate;
    options.longSpeech = longSpeech;
    options.frames = true;
    options.dnnFile = writeEnergyNetwork(dir, 2);
    options.cmvnFile = writeIdentityCmvn(dir);
    vxs_vad_tool::UtteranceFinder finder(sink);
    std::string error;
    EXPECT_TRUE(finder.init(options, &error)) << error;
    const std::vector<short> audio = twoSentences(rate, tail);
    bool running = true;
    // Feeds chunks of pushSamples() samples and clamps only the last chunk to what remains. It
    // stops as soon as push() returns false.
    for (size_t pos = 0; running && pos < audio.size(); pos += finder.pushSamples()) {
        const size_t n = std::min<size_t>(finder.pushSamples(), audio.size() - pos);
        running = finder.push(audio.data() + pos, static_cast<int>(n), &error);
    }
    // finish() is called only if every push succeeded, so input ended with the finder still
    // running.
    if (running) finder.finish();
    return sink->utterances;
}

TEST(ToolFinder, LongSpeechFindsEverySentence) {
    ScratchDir dir;
    for (int rate : {8000, 16000}) {
        Collect sink;
        const auto found = find(dir, rate, true, 2.0, &sink);
        ASSERT_EQ(found.size(), 2u) << rate;
        // The expected starts are the loud-stretch onsets, 1000 and 3700 ms, within 40 ms. The 400
        // ms lead-in checked below equals 40 frames at 10 ms each.
        const int64_t starts[2] = {1000, 3700};
        for (int i = 0; i < 2; ++i) {
            // Each sentence is followed by at least 1.5 s of quiet, so both are expected to close
            // with "SPEECH_PAUSE".
            EXPECT_EQ(found[i].status, "SPEECH_PAUSE");
            EXPECT_NEAR(found[i].speechStartMs, starts[i], 40) << rate << " " << i;
            EXPECT_EQ(found[i].audioStartMs, found[i].speechStartMs - 400);  // 40 frames of lead-in
            EXPECT_GT(found[i].audioEndMs, found[i].speechEndMs);
        }
        // Frames are numbered across the detector's resets.
        EXPECT_GE(sink.frames.back(), 640);  // 6.5 s of audio: frames up to 647
    }
}

// Without long speech, the test expects a single utterance, with status "NO_SPEECH", so the second
// loud stretch is never reported.
TEST(ToolFinder, WithoutLongSpeechTheFirstSentenceEndsDetection) {
    ScratchDir dir;
    Collect sink;
    const auto found = find(dir, 16000, false, 2.0, &sink);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].status, "NO_SPEECH");
    EXPECT_NEAR(found[0].speechStartMs, 1000, 40);
}

// With no tail, the second sentence is still open when input runs out, and finish() reports it as
// "END_OF_INPUT".
TEST(ToolFinder, SpeechAtTheEndOfInput) {
    ScratchDir dir;
    Collect sink;
    const auto found = find(dir, 8000, true, 0.0, &sink);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].status, "END_OF_INPUT");
}

}  // namespace
