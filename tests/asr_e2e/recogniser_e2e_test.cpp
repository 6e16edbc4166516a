// SPDX-License-Identifier: Apache-2.0
// A recogniser through the public facade against the reference service:
// real speech in every protocol, compression and rate, long speech, pushes of
// any size, cancel and release mid-way, and every fault the service can
// inject.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "facade_host.h"
#include "refservice_client.h"
#include "service_fixture.h"
#include "support/test_ca.h"
#include "vxs/vxs_sdk_constants.h"
#include "vxs/vxs_speech_sdk.h"

namespace {

using vxs_test::FacadeHost;
using vxs_test::Recognition;
typedef std::vector<int> Statuses;

const char kGoForwardText[] = "go forward ten meters";

class RecogniserE2E : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        refclient::ServiceUnderTest& service = refclient::shared_service();
        s_caFile = new vxs_test::TempDir();
        s_caPath = s_caFile->path() + "/ca.pem";
        std::ofstream(s_caPath) << service.ca_pem;
        std::string text;
        vxs::VXSpeechSDK::set_global_param(vxs::PARAM_TYPE_CA_BUNDLE_PATH, &s_caPath[0], text);
    }
    static void TearDownTestSuite() {
        std::string text;
        vxs::VXSpeechSDK::set_global_param(vxs::PARAM_TYPE_CA_BUNDLE_PATH, nullptr, text);
        delete s_caFile;
        s_caFile = nullptr;
    }

    static std::string base(const std::string& fault = "") {
        std::string url = refclient::shared_service().service->base_url();
        if (!fault.empty()) url += "/fault:" + fault;
        return url + "/v2";
    }
    static std::vector<int16_t> goForward(int rate = 16000) {
        std::vector<int16_t> pcm =
            refclient::load_audio(std::string(refclient::kTestData) + "/goforward.raw");
        return rate == 16000 ? pcm : refclient::resample(pcm, 16000, rate);
    }

    static vxs_test::TempDir* s_caFile;
    static std::string s_caPath;
};

vxs_test::TempDir* RecogniserE2E::s_caFile = nullptr;
std::string RecogniserE2E::s_caPath;

// The statuses a single sentence must show, without the per-buffer ones:
// 0 first, speech start before its end, partials between the start and the
// final, the final once, and the last status last.
void expectSentenceOrder(const Statuses& statuses, int last) {
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), vxs::EVoiceRecognitionClientWorkStatusStartWorkIng);
    EXPECT_EQ(statuses.back(), last);
    const auto at = [&](int status) {
        return std::find(statuses.begin(), statuses.end(), status) - statuses.begin();
    };
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 5), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 1), 1);
    EXPECT_LT(at(1), at(5));
    for (size_t i = 0; i < statuses.size(); ++i) {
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
    expectSentenceOrder(host.statuses(), c.chunked ? 14 : 5);
}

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
    const std::vector<int16_t> sentence = goForward();
    std::vector<int16_t> pcm(16000, 0);
    for (int i = 0; i < 3; ++i) {
        pcm.insert(pcm.end(), sentence.begin(), sentence.end());
        pcm.insert(pcm.end(), 16000, 0);
    }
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
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 1), 1);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 8), 0);
    }
}

TEST_F(RecogniserE2E, ACancelInMidSpeechEndsWithCancelAndNothingAfter) {
    FacadeHost host;
    Recognition r;
    r.serverUrl = base();
    r.cancelAfterBytes = 40000;  // 1.25 s: inside "go forward"
    ASSERT_TRUE(host.run(r, goForward()));
    const Statuses statuses = host.statuses();
    EXPECT_EQ(statuses.back(), vxs::EVoiceRecognitionClientWorkStatusCancel);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 7), 1);
    EXPECT_TRUE(host.finalTexts().empty());
}

TEST_F(RecogniserE2E, TheHostReleasesItsRecogniserFromInsideTheListener) {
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

struct FaultCase {
    const char* name;
    const char* plan;
    bool chunked;
    int domain;
    int code;
    // A second ending that is just as right, when the service ends both
    // connections at once and either report may come first.
    int otherDomain = 0;
    int otherCode = 0;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public RecogniserE2E, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, EndWithExactlyOneErrorAndNothingAfterIt) {
    const FaultCase& c = GetParam();
    FacadeHost host;
    Recognition r;
    r.serverUrl = base(c.plan);
    r.chunked = c.chunked;
    ASSERT_TRUE(host.run(r, goForward()));
    std::vector<vxs_test::HostEvent> errors;
    for (const vxs_test::HostEvent& event : host.events())
        if (event.status == vxs::EVoiceRecognitionClientWorkStatusError) errors.push_back(event);
    ASSERT_EQ(errors.size(), 1u);
    const bool other = c.otherDomain != 0 && errors[0].domain == c.otherDomain;
    EXPECT_EQ(errors[0].domain, other ? c.otherDomain : c.domain);
    EXPECT_EQ(errors[0].code, other ? c.otherCode : c.code);
    EXPECT_EQ(host.statuses().back(), vxs::EVoiceRecognitionClientWorkStatusError);
}

INSTANTIATE_TEST_SUITE_P(
    Service, Faults,
    ::testing::Values(FaultCase{"chunk_up_status", "up_status=500", true, 30, 6, 32, 500},
                      FaultCase{"chunk_down_status", "down_status=503", true, 32, 503},
                      FaultCase{"chunk_partial_err_no", "partial_err_no=-3002", true, 33, -3002},
                      FaultCase{"chunk_final_err_no", "final_err_no=-3005", true, 33, -3005},
                      FaultCase{"chunk_no_end", "no_end", true, 30, 6},
                      FaultCase{"chunk_drop", "drop", true, 31, 4},
                      FaultCase{"chunk_bad_json", "bad_json", true, 33, -1000},
                      FaultCase{"chunk_bad_length", "bad_length", true, 30, 6},
                      FaultCase{"single_status", "status=500", false, 32, 500},
                      FaultCase{"single_partial_err_no", "partial_err_no=-3002", false, 33, -3002},
                      FaultCase{"single_final_err_no", "final_err_no=-3005", false, 33, -3005},
                      FaultCase{"single_bad_json", "bad_json", false, 33, -1000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
