// SPDX-License-Identifier: Apache-2.0
// The VAD proxy's model-segmenter path over a scripted segmenter installed
// behind the offline engine interface: its detection results and the speech it
// hands back (exactly the samples between the segmenter's start and end).
#include "vad/vad_proxy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "offline/interface_sync.h"
#include "vad/dnn/dnn_vad_types.h"

namespace {

using vx_dnnvad::DetectResult;

// Speech from sample `startAt` to sample `endAt`, reported once that much
// audio has come in; -1 positions before.
class ScriptedSegmenter : public vxs::OfflineEngine {
  public:
    // Reports speech from sample `startAt` to `endAt` by comparing the running total of samples
    // passed to AudioSegDetect against the two positions; before either is reached it leaves the
    // caller's value untouched.
    ScriptedSegmenter(int startAt, int endAt) : startAt(startAt), endAt(endAt) {}

    // The keyword, wake-up and decode entry points answer -1 because only the audio-segment path
    // is driven here; the segment calls answer 0 and record what they saw.
    int KWSSetParam(int, float) override { return -1; }
    int KWSInitial(const char*, const char*, const char*, int) override { return -1; }
    int KWSReset(int*, int) override { return -1; }
    int KWSDecode(short*, int, char*, bool) override { return -1; }
    int KWSFree() override { return -1; }
    int AudioSegInitial(const char* path, int) override {
        initialisedWith = path;
        return 0;
    }
    // With start 3000 and pieces of 1280, the totals run 1280, 2560, 3840, so the third call is
    // the first to write *start; with end 9000, 8960 after seven calls is still short and the
    // eighth (10240) writes *end.
    int AudioSegDetect(short*, int count, bool, int* start, int* end) override {
        received += count;
        if (received >= startAt) *start = startAt;
        if (received >= endAt) *end = endAt;
        return 0;
    }
    // Counted so a test can check how often the proxy resets the segmenter.
    int AudioSegReset() override {
        ++resets;
        return 0;
    }
    int AudioSegFree() override {
        ++frees;
        return 0;
    }
    int SetLogLevel(int) override { return 0; }
    int WakeUpInitial(const char*, const char*) override { return -1; }
    int WakeUpDecode(short*, int, char*, bool) override { return -1; }
    int WakeUpFree() override { return -1; }

    const int startAt;
    const int endAt;
    int received = 0;
    int resets = 0;
    int frees = 0;
    std::string initialisedWith;
};

class ModelSegmenter : public ::testing::Test {
  protected:
    // Clears the installed engine after every test, so no later test reaches a segmenter that
    // lived on a finished test's stack.
    ~ModelSegmenter() override { vxs::InterfaceSync::installEngine(nullptr); }

    // Samples 0, 1, 2, ... so that every handed-out sample shows where it came from.
    static std::vector<short> ramp(int count) {
        // Each value equals its index, and 12800 stays within the range of short, so a handed-out
        // sample names its own position.
        std::vector<short> out(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) out[static_cast<size_t>(i)] = static_cast<short>(i);
        return out;
    }
};

TEST_F(ModelSegmenter, HandsBackExactlyTheSegmentedSpeech) {
    ScriptedSegmenter segmenter(3000, 9000);
    vxs::InterfaceSync::installEngine(&segmenter);
    vxs::VADProxy proxy;
    proxy.set_lib_type(vxs::VAD_LIB_MODELVAD);
    proxy.set_model_dat_path("/models/seg.dat");
    ASSERT_EQ(proxy.init_vad(), 0);
    EXPECT_EQ(segmenter.initialisedWith, "/models/seg.dat");

    // Ten pieces of 1280 samples, so the segmenter's start and end fall inside the third and
    // eighth pieces.
    const std::vector<short> input = ramp(12800);
    std::vector<int> results;
    std::vector<short> handed;
    // A 1000-byte buffer holds 500 samples; each piece is 1280 samples, so draining one piece
    // takes several calls.
    std::vector<char> buffer(1000);  // smaller than a piece: fetched in turns
    for (size_t at = 0; at < input.size(); at += 1280) {
        ASSERT_EQ(proxy.send_pcm_data(input.data() + at, 1280), 0);
        results.push_back(proxy.vad_detect());
        // Keeps fetching until the proxy has nothing more, so speech buffered by this push is
        // gathered before the next push.
        for (int got; (got = proxy.get_encoded_data(buffer.data(), 1000)) > 0;) {
            ASSERT_EQ(got % 2, 0);
            const size_t old = handed.size();
            handed.resize(old + static_cast<size_t>(got) / 2);
            std::memcpy(handed.data() + old, buffer.data(), static_cast<size_t>(got));
        }
    }
    // The per-push results follow the segmenter trace: two pieces before sample 3000, five until
    // the total passes 9000, then three after.
    EXPECT_EQ(results,
              (std::vector<int>{
                  DetectResult::RET_SILENCE, DetectResult::RET_SILENCE,
                  DetectResult::RET_SILENCE_TO_SPEECH, DetectResult::RET_SILENCE_TO_SPEECH,
                  DetectResult::RET_SILENCE_TO_SPEECH, DetectResult::RET_SILENCE_TO_SPEECH,
                  DetectResult::RET_SILENCE_TO_SPEECH, DetectResult::RET_SPEECH_TO_SILENCE,
                  DetectResult::RET_SPEECH_TO_SILENCE, DetectResult::RET_SPEECH_TO_SILENCE}));
    // Only samples 3000 through 8999 may come back: none before the start, none after the end, and
    // none lost to the small fetch buffer.
    EXPECT_EQ(handed, std::vector<short>(input.begin() + 3000, input.begin() + 9000));
    EXPECT_EQ(proxy.exit_vad(), 0);
    EXPECT_EQ(segmenter.frees, 1);
}

TEST_F(ModelSegmenter, SpeechGoingOnTooLongIsCut) {
    // Speech opens at sample 0 and its end lies far beyond any push made here, so only the proxy's
    // length limit can end it.
    ScriptedSegmenter segmenter(0, 2000000);
    vxs::InterfaceSync::installEngine(&segmenter);
    vxs::VADProxy proxy;
    proxy.set_lib_type(vxs::VAD_LIB_MODELVAD);
    ASSERT_EQ(proxy.init_vad(), 0);
    const std::vector<short> piece(40000, 0);
    int result = 0;
    int pushes = 0;
    // The cap of 30 stops the loop if the limit never fires; the assertion below then fails on the
    // result.
    while (result != DetectResult::RET_SPEECH_TOO_LONG && pushes < 30) {
        ASSERT_EQ(proxy.send_pcm_data(piece.data(), 40000), 0);
        result = proxy.vad_detect();
        ++pushes;
    }
    EXPECT_EQ(result, DetectResult::RET_SPEECH_TOO_LONG);
    // After 19 pushes the total is 760000 samples, and after 20 it is 800000.
    EXPECT_EQ(pushes, 20);  // the first count above 799999 samples
    // Cutting speech that runs too long resets the segmenter exactly once.
    EXPECT_EQ(segmenter.resets, 1);
}

TEST_F(ModelSegmenter, WithoutAnEngineTheStartFails) {
    vxs::VADProxy proxy;
    proxy.set_lib_type(vxs::VAD_LIB_MODELVAD);
    // The fixture destructor leaves no engine installed, so starting the model path has nothing to
    // call and fails with kNoEngine.
    EXPECT_EQ(proxy.init_vad(), vxs::InterfaceSync::kNoEngine);
    EXPECT_FALSE(proxy.has_initialized());
}

}  // namespace
