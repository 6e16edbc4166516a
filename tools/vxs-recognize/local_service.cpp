// SPDX-License-Identifier: Apache-2.0
#include "local_service.h"

#include <openssl/rand.h>

#include <algorithm>
#include <fstream>

#include "recognize_options.h"
#include "ref_service.h"
#include "support/test_ca.h"
#include "vxs/vxs_sdk_constants.h"
#include "vxs/vxs_speech_sdk.h"

namespace vxs_recognize {
namespace {

// Fills `bytes` random bytes from OpenSSL and writes each as two lowercase hex digits, high nibble
// first, so 16 bytes give a 32-character string.
std::string randomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(&raw[0]), static_cast<int>(bytes));
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (char c : raw) {
        hex += kDigits[(static_cast<unsigned char>(c) >> 4) & 0xF];
        hex += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return hex;
}

}  // namespace

LocalService::LocalService() = default;

// The CA bundle parameter points into m_ca_path, so it is cleared before this object's strings go.
// The service is then stopped if start() got it running.
LocalService::~LocalService() {
    std::string text;
    vxs::VXSpeechSDK::set_global_param(vxs::PARAM_TYPE_CA_BUNDLE_PATH, nullptr, text);
    if (m_service) m_service->stop();
}

bool LocalService::start(std::string* error) {
    std::unique_ptr<vxs_test::TestCa> ca = vxs_test::TestCa::create("vxs-recognize throw-away CA");
    if (!ca) {
        *error = "cannot make a certificate authority for the built-in service";
        return false;
    }
    // The certificate is issued for the loopback address the service listens on. The CA's own
    // certificate, written to ca.pem, is what the library is later told to trust.
    vxs_test::KeyAndCertificate identity = ca->issue_loopback_certificate();
    m_dir = std::make_unique<vxs_test::TempDir>();
    m_ca_path = m_dir->file("ca.pem");
    if (!identity.cert || !ca->write_cert_pem(m_ca_path)) {
        *error = "cannot write the built-in service's CA certificate to " + m_ca_path;
        return false;
    }
    m_api_key = "vxs-recognize";
    m_secret_key = randomHex(16);
    vxs::refservice::ServiceOptions options;
    // Port 0 lets the system pick a free port. base_url() is read only after start(), so it
    // carries the chosen one.
    options.listen = {{"127.0.0.1", 0}};
    options.cert_pem = identity.cert_pem();
    options.key_pem = identity.key_pem();
    options.client_id = m_api_key;
    options.client_secret = m_secret_key;
    // This program is its only client: a decoder for each of its jobs, at
    // most as many as recognisers may exist at once.
    options.max_decoders = std::max<size_t>(options.max_decoders, static_cast<size_t>(kMaxJobs));
    options.max_decoders_per_client = options.max_decoders;
    // The same text for the same file however loaded the machine: the final
    // pass always runs (the download is kept alive meanwhile).
    options.final_pass_budget_ms = 600000;
    m_service = std::make_unique<vxs::refservice::RefService>(options);
    std::string reason;
    if (!m_service->start(&reason)) {
        *error = "the built-in recognition service did not start: " + reason;
        // Dropped on failure so the destructor does not stop a service that never started.
        m_service.reset();
        return false;
    }
    const std::string base = m_service->base_url();
    m_url = base + "/v2";
    std::string text;
    // The library is given pointers into members, only once the service is up, so these strings
    // must stay alive while the library may use them.
    vxs::VXSpeechSDK::set_global_param(vxs::PARAM_TYPE_CA_BUNDLE_PATH, &m_ca_path[0], text);
    m_token_url = base + "/oauth/2.0/token";
    vxs::VXSpeechSDK::set_global_param(vxs::PARAM_TYPE_TOKEN_URL, &m_token_url[0], text);
    return true;
}

}  // namespace vxs_recognize
