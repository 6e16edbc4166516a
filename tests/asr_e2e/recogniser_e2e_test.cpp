// SPDX-License-Identifier: Apache-2.0
// A recogniser through the public facade against the reference service:
// real speech in every protocol, compression and rate, long speech, pushes of
// any size, cancel and release mid-way (the faults are in
// fault_matrix_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_service.h"
#include "facade_host.h"
#include "vxs/vxs_sdk_constants.h"
#include "vxs/vxs_speech_sdk.h"

namespace {

using vxs_test::FacadeHost;
using vxs_test::Recognition;
typedef std::vector<int> Statuses;

using vxs_test::kGoForwardText;

// The suite trusts the reference service once for all its tests and forgets it after the last one.
class RecogniserE2E : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { vxs_test::trustService(); }
    static void TearDownTestSuite() { vxs_test::forgetService(); }

    // Passes `fault` on to serviceUrl; every test here uses the default.
    static std::string base(const std::string& fault = "") { return vxs_test::serviceUrl(fault); }
    static std::vector<int16_t> goForward(int rate = 16000) { return vxs_test::goForward(rate); }
};

// The statuses a single sentence must show, without the per-buffer ones:
// 0 first, speech start before its end, partials between the start and the
// final, the final once, and the last status last.
void expectSentenceOrder(const Statuses& statuses, int last) {
    ASSERT_FALSE(statuses.empty());
    // Any sentence must open with the start-work status and end with `last`.
    EXPECT_EQ(statuses.front(), vxs::EVoiceRecognitionClientWorkStatusStartWorkIng);
    EXPECT_EQ(statuses.back(), last);
    // Index of the first `status`, or statuses.size() when it is absent; the counts checked below
    // ensure 1 and 5 are both there.
    const auto at = [&](int status) {
        return std::find(statuses.begin(), statuses.end(), status) - statuses.begin();
    };
    // Status 5 and status 1 must each appear exactly once, with 1 before 5.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 5), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 1), 1);
    EXPECT_LT(at(1), at(5));
    for (size_t i = 0; i < statuses.size(); ++i) {
        // Every status 4 must fall strictly between status 1 and status 5; the casts let the index
        // be compared with the signed offsets `at` returns.
        if (statuses[i] == 4) {
            EXPECT_GT(static_cast<long>(i), at(1));
            EXPECT_LT(static_cast<long>(i), at(5));
        }
        EXPECT_NE(statuses[i], vxs::EVoiceRecognitionClientWorkStatusError);
    }
}

struct SpeechCase {
    const char* name;
    bool chunked;
    int compression;
    int rate;
};
// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const SpeechCase& c, std::ostream* os) { *os << c.name; }

class Speech : public RecogniserE2E, public ::testing::WithParamInterface<SpeechCase> {};

TEST_P(Speech, GoForwardIsRecognisedWithTheDocumentedStatuses) {
    const SpeechCase& c = GetParam();
    FacadeHost host;
    Recognition r;
    r.serverUrl = base();
    r.chunked = c.chunked;
    r.compression = c.compression;
    r.rate = c.rate;
    // Two bytes per sample and rate/50 samples: 16000 / 50 * 2 = 640 bytes, and 8000 / 50 * 2 =
    // 320 bytes, each 20 ms of audio.
    r.pieceBytes = c.rate / 50 * 2;  // 20 ms
    ASSERT_TRUE(host.run(r, goForward(c.rate)));
    SCOPED_TRACE(host.describe());
    const std::vector<std::string> texts = host.finalTexts();
    ASSERT_EQ(texts.size(), 1u);
    if (c.rate == 16000) {
        EXPECT_EQ(texts[0], kGoForwardText);
    } else {
        // The service's model is wideband: narrowband speech comes out as
        // words, but which ones depends on its resampler, not on us.
        EXPECT_FALSE(texts[0].empty());
    }
    // The last status differs by protocol: 14 for chunked, 5 for single requests.
    expectSentenceOrder(host.statuses(), c.chunked ? 14 : 5);
}

// The name generator turns each case's name into the test's suffix, so the names must stay unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Protocols, Speech,
                         ::testing::Values(SpeechCase{"chunk_pcm_16k", true, 1, 16000},
                                           SpeechCase{"chunk_bv32_16k", true, 2, 16000},
                                           SpeechCase{"chunk_amr_16k", true, 3, 16000},
                                           SpeechCase{"chunk_pcm_8k", true, 1, 8000},
                                           SpeechCase{"chunk_amr_8k", true, 3, 8000},
                                           SpeechCase{"single_pcm_16k", false, 1, 16000},
                                           SpeechCase{"single_bv32_16k", false, 2, 16000},
                                           SpeechCase{"single_amr_16k", false, 3, 16000},
                                           SpeechCase{"single_pcm_8k", false, 1, 8000},
                                           SpeechCase{"single_amr_8k", false, 3, 8000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecogniserE2E, PushesOfAnySizeGiveTheSameText) {
    const std::vector<int16_t> pcm = goForward();
    // At 32000 bytes a second of 16 kHz audio these are 10 ms, 20 ms, 1 s and 5 s, then the whole
    // utterance in a single push.
    for (size_t piece :
         {size_t{320}, size_t{640}, size_t{32000}, size_t{160000}, pcm.size() * sizeof(int16_t)}) {
        SCOPED_TRACE(piece);
        FacadeHost host;
        Recognition r;
        r.serverUrl = base();
        r.pieceBytes = piece;
        ASSERT_TRUE(host.run(r, pcm));
        EXPECT_EQ(host.finalTexts(), std::vector<std::string>{kGoForwardText});
    }
}

TEST_F(RecogniserE2E, LongSpeechGivesOneFinalPerSentenceThenItsEnd) {
    // Three sentences with a second of silence around each.
    const std::vector<int16_t> pcm = vxs_test::repeatedSpeech(3, 1000);
    for (bool chunked : {true, false}) {
        SCOPED_TRACE(chunked ? "chunked" : "single requests");
        FacadeHost host;
        Recognition r;
        r.serverUrl = base();
        r.chunked = chunked;
        r.longSpeech = true;
        ASSERT_TRUE(host.run(r, pcm));
        EXPECT_EQ(host.finalTexts(), std::vector<std::string>(3, kGoForwardText));
        const Statuses statuses = host.statuses();
        EXPECT_EQ(statuses.back(), vxs::EVoiceRecognitionClientWorkStatusLongSpeechEnd);
        // Across all three sentences, status 1 appears exactly once and status 8 never does.
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 1), 1);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 8), 0);
    }
}

TEST_F(RecogniserE2E, ACancelInMidSpeechEndsWithCancelAndNothingAfter) {
    FacadeHost host;
    Recognition r;
    r.serverUrl = base();
    // 16 kHz audio is 32000 bytes a second, so 40000 bytes is 1.25 s.
    r.cancelAfterBytes = 40000;  // 1.25 s: inside "go forward"
    ASSERT_TRUE(host.run(r, goForward()));
    const Statuses statuses = host.statuses();
    EXPECT_EQ(statuses.back(), vxs::EVoiceRecognitionClientWorkStatusCancel);
    // The cancel must end the run, with status 7 appearing exactly once and no final text.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 7), 1);
    EXPECT_TRUE(host.finalTexts().empty());
}

TEST_F(RecogniserE2E, TheHostReleasesItsRecogniserFromInsideTheListener) {
    // Releasing from inside the listener is tried in both protocols, and each must still give the
    // one expected final.
    for (bool chunked : {true, false}) {
        FacadeHost host;
        Recognition r;
        r.serverUrl = base();
        r.chunked = chunked;
        r.releaseInListener = true;
        ASSERT_TRUE(host.run(r, goForward()));
        EXPECT_EQ(host.finalTexts(), std::vector<std::string>{kGoForwardText});
    }
}

}  // namespace
