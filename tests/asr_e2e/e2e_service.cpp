// SPDX-License-Identifier: Apache-2.0
#include "e2e_service.h"

#include <fstream>
#include <memory>

#include "refservice_client.h"
#include "service_fixture.h"
#include "support/test_ca.h"
#include "vxs/vxs_sdk_constants.h"
#include "vxs/vxs_speech_sdk.h"

namespace vxs_test {
namespace {

// Created on the first trustCaPem call and deleted, with every CA file in it, by forgetService.
std::unique_ptr<TempDir> g_caDir;
// Path of the CA file written last; set_global_param receives a pointer to this string's
// characters.
std::string g_caPath;
// Null means the program's shared service; useService sets it and the caller keeps the pointee
// alive.
refclient::ServiceUnderTest* g_service = nullptr;
// A service in another process: its base URL and CA, or empty.
std::string g_externalUrl;
std::string g_externalCaPem;

refclient::ServiceUnderTest& service() {
    return g_service != nullptr ? *g_service : refclient::shared_service();
}

}  // namespace

const char kGoForwardText[] = "go forward ten meters";

void trustCaPem(const std::string& pem) {
    // A new file each time: libcurl reuses a kept connection for a request
    // whose CA bundle has the same path, whatever the file now holds.
    static int written = 0;
    // Each call writes a new numbered file, ca1.pem, ca2.pem and so on, so no two calls share a
    // path.
    if (!g_caDir) g_caDir = std::make_unique<TempDir>();
    g_caPath = g_caDir->path() + "/ca" + std::to_string(++written) + ".pem";
    std::ofstream(g_caPath) << pem;
    std::string text;
    vxs::VXSpeechSDK::set_global_param(vxs::PARAM_TYPE_CA_BUNDLE_PATH, &g_caPath[0], text);
}

void useService(refclient::ServiceUnderTest* chosen) { g_service = chosen; }

void useServiceAt(const std::string& baseUrl, const std::string& caPem) {
    g_externalUrl = baseUrl;
    g_externalCaPem = caPem;
}

// A URL set by useServiceAt takes precedence, so its CA is trusted instead of the local service's.
void trustService() { trustCaPem(g_externalUrl.empty() ? service().ca_pem : g_externalCaPem); }

const TestCa& serviceCa() { return *service().ca; }

void forgetService() {
    std::string text;
    // Passing nullptr puts the library back on the system trust store before the directory holding
    // the bundle is deleted.
    vxs::VXSpeechSDK::set_global_param(vxs::PARAM_TYPE_CA_BUNDLE_PATH, nullptr, text);
    g_caDir.reset();
    g_externalUrl.clear();
    g_externalCaPem.clear();
}

std::string serviceUrl(const std::string& fault) {
    std::string url = g_externalUrl.empty() ? service().service->base_url() : g_externalUrl;
    // For example, a fault of "drop" gives "<base>/fault:drop/v2", and an empty fault gives
    // "<base>/v2".
    if (!fault.empty()) url += "/fault:" + fault;
    return url + "/v2";
}

std::vector<int16_t> goForward(int rate) {
    std::vector<int16_t> pcm =
        refclient::load_audio(std::string(refclient::kTestData) + "/goforward.raw");
    return rate == 16000 ? pcm : refclient::resample(pcm, 16000, rate);
}

std::vector<int16_t> repeatedSpeech(int sentences, int gapMs) {
    const std::vector<int16_t> sentence = goForward();
    // At 16 kHz there are 16 samples per millisecond, so gapMs = 300 gives 4800 zero samples
    // before each sentence and after the last.
    const size_t gap = static_cast<size_t>(gapMs) * 16;
    std::vector<int16_t> pcm(gap, 0);
    for (int i = 0; i < sentences; ++i) {
        pcm.insert(pcm.end(), sentence.begin(), sentence.end());
        pcm.insert(pcm.end(), gap, 0);
    }
    return pcm;
}

}  // namespace vxs_test
