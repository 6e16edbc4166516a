// SPDX-License-Identifier: Apache-2.0
// Recognition depends only on the utterance: the same recording gives the
// same final text whatever the service's decoder heard before, at 16 kHz and
// resampled from 8 kHz, and the final text is pocketsphinx's whole-utterance
// result on the very audio the service decoded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refservice_client.h"
#include "service_fixture.h"

namespace {

std::string final_text(const refclient::ChunkedOutcome& outcome) {
    for (const auto& record : outcome.records) {
        if (record.type == 0xF1) return refclient::first_word(record.payload, "result", "word");
    }
    return "<no final record>";
}

TEST(RepeatableRecognition, OneDecoderGivesTheSameTextsInEveryOrder) {
    vxs::refservice::ServiceOptions options;
    options.max_decoders = 1;  // every utterance on the same decoder
    refclient::ServiceUnderTest service = refclient::start_service(options);
    ASSERT_TRUE(service.service);
    const std::string data = refclient::kTestData;
    const std::vector<int16_t> young_man =
        refclient::load_audio(data + "/librivox/sense_and_sensibility_01_austen_64kb-0880.wav");
    const std::vector<int16_t> go_forward = refclient::load_audio(data + "/goforward.raw");
    struct Take {
        const std::vector<int16_t>* pcm;
        int rate;
    };
    const std::vector<Take> order = {{&young_man, 16000},
                                     {&young_man, 8000},
                                     {&go_forward, 16000},
                                     {&young_man, 8000},
                                     {&young_man, 16000}};
    std::vector<std::string> texts;
    for (size_t i = 0; i < order.size(); ++i) {
        const Take& take = order[i];
        const std::vector<int16_t> pcm =
            take.rate == 16000 ? *take.pcm : refclient::resample(*take.pcm, 16000, take.rate);
        const auto packages = refclient::encode_packages(1, take.rate, pcm);
        refclient::ChunkedRequest request;
        request.base_url = service.service->base_url() + "/v2";
        request.ca_pem = service.ca_pem;
        request.sn = "repeat-" + std::to_string(i);
        request.packets = refclient::utterance_packets(request.sn, take.rate, packages);
        texts.push_back(final_text(refclient::run_chunked(request)));
        EXPECT_FALSE(texts.back().empty()) << i;
        if (take.rate == 16000) {
            EXPECT_EQ(texts.back(), refclient::recognize_directly(pcm)) << i;
        }
    }
    // The first two takes come back in the other order.
    EXPECT_EQ(texts[0], texts[4]);
    EXPECT_EQ(texts[1], texts[3]);
}

}  // namespace
