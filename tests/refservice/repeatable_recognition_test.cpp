// SPDX-License-Identifier: Apache-2.0
// Recognition depends only on the utterance: the same recording gives the
// same final text whatever the service's decoder heard before, at 16 kHz and
// resampled from 8 kHz, and the final text is pocketsphinx's whole-utterance
// result on the very audio the service decoded, unless that pass would
// delay the final result past its budget.
#include <cjson/cJSON.h>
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
    vxs::refservice::ServiceOptions options = refclient::whole_utterance_options();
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

// Where the final text of utterance `sn` came from, as the service logged it.
std::string final_source(const refclient::ServiceUnderTest& service, const std::string& sn) {
    std::string from = "<no hypothesis event>";
    for (const std::string& line : service.service->utterance_events(sn)) {
        cJSON* event = cJSON_Parse(line.c_str());
        if (std::string(cJSON_GetObjectItem(event, "event")->valuestring) == "hypothesis")
            from = cJSON_GetObjectItem(event, "from")->valuestring;
        cJSON_Delete(event);
    }
    return from;
}

TEST(FinalPass, IsSkippedWhenForeseenToTakeLongerThanItsBudget) {
    const std::vector<int16_t> pcm =
        refclient::load_audio(std::string(refclient::kTestData) + "/goforward.raw");
    const auto packages = refclient::encode_packages(1, 16000, pcm);
    for (const int budget_ms : {0, 600000}) {
        vxs::refservice::ServiceOptions options;
        options.final_pass_budget_ms = budget_ms;
        refclient::ServiceUnderTest service = refclient::start_service(options);
        ASSERT_TRUE(service.service);
        refclient::ChunkedRequest request;
        request.base_url = service.service->base_url() + "/v2";
        request.ca_pem = service.ca_pem;
        request.sn = "budget-" + std::to_string(budget_ms);
        request.packets = refclient::utterance_packets(request.sn, 16000, packages);
        const std::string text = final_text(refclient::run_chunked(request));
        EXPECT_EQ(text, "go forward ten meters") << budget_ms;
        const std::string from = final_source(service, request.sn);
        if (budget_ms == 0) {
            EXPECT_EQ(from.rfind("streaming pass (final pass foreseen to take ", 0), 0u) << from;
        } else {
            EXPECT_EQ(from, "whole utterance");
        }
    }
}

}  // namespace
