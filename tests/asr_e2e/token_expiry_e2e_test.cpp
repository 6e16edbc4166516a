// SPDX-License-Identifier: Apache-2.0
// The single-request protocol through the public facade against a reference
// service that requires access tokens and issues them for two seconds only:
// one recogniser goes on recognising while its tokens run out.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "facade_host.h"
#include "refservice_client.h"
#include "service_fixture.h"
#include "support/test_ca.h"
#include "token_service.h"
#include "vxs/vxs_sdk_constants.h"
#include "vxs/vxs_speech_sdk.h"

namespace {

using namespace std::chrono_literals;

const char kClientId[] = "e2e-token-client";
const char kClientSecret[] = "e2e-token-secret";

void set_global(const std::string& type, std::string value) {
    std::string text;
    vxs::VXSpeechSDK::set_global_param(type, value.empty() ? nullptr : &value[0], text);
}

TEST(TokenExpiryE2E, OneRecogniserGoesOnWhileItsTwoSecondTokensRunOut) {
    vxs::refservice::ServiceOptions options;
    options.client_id = kClientId;
    options.client_secret = kClientSecret;
    options.require_token = true;
    options.token_lifetime_s = 2;
    // One pass is enough here (and quicker).
    options.final_pass = false;
    refclient::ServiceUnderTest service = refclient::start_service(options);
    ASSERT_TRUE(service.service);
    vxs_test::TempDir dir;
    const std::string caPath = dir.path() + "/ca.pem";
    std::ofstream(caPath) << service.ca_pem;
    set_global(vxs::PARAM_TYPE_CA_BUNDLE_PATH, caPath);
    set_global(vxs::PARAM_TYPE_TOKEN_URL, service.service->base_url() + "/oauth/2.0/token");

    const std::vector<int16_t> pcm =
        refclient::load_audio(std::string(refclient::kTestData) + "/goforward.raw");
    vxs_test::Recognition r;
    r.serverUrl = service.service->base_url() + "/v2";
    r.chunked = false;
    r.apiKey = kClientId;
    r.secretKey = kClientSecret;
    vxs_test::FacadeHost host;
    // Recognitions until the first token has run out (bounded in number),
    // then one more, which cannot do with that token.
    const auto began = std::chrono::steady_clock::now();
    int runs = 0;
    do {
        ASSERT_TRUE(host.run(r, pcm)) << host.describe();
        ++runs;
    } while (std::chrono::steady_clock::now() - began < 2200ms && runs < 12);
    ASSERT_TRUE(host.run(r, pcm)) << host.describe();
    ++runs;
    SCOPED_TRACE(host.describe());

    EXPECT_EQ(host.finalTexts(), std::vector<std::string>(runs, "go forward ten meters"));
    for (int status : host.statuses())
        EXPECT_NE(status, vxs::EVoiceRecognitionClientWorkStatusError);
    const std::vector<std::string> fetches =
        service.service->utterance_events("token:" + vxs::refservice::mask_secret(kClientId));
    EXPECT_GE(fetches.size(), 2u);

    set_global(vxs::PARAM_TYPE_TOKEN_URL, "");
    set_global(vxs::PARAM_TYPE_CA_BUNDLE_PATH, "");
}

}  // namespace
