// SPDX-License-Identifier: Apache-2.0
#include "net/tls_settings.h"

#include "sync/app_mutex.h"

namespace vxs {
namespace Networking {

using Threads::Synchronization::AppLock;
using Threads::Synchronization::AppMutex;

namespace {

// Made on first use and never destroyed: a request still running on a
// library thread while the process exits reads them after static
// destruction has begun.
AppMutex& settings_mutex() {
    static AppMutex* mutex = new AppMutex(false);
    return *mutex;
}

std::string& ca_bundle_path() {
    static std::string* path = new std::string();
    return *path;
}

}  // namespace

void set_ca_bundle_path(const std::string& path) {
    AppLock lock(&settings_mutex());
    ca_bundle_path() = path;
}

std::string get_ca_bundle_path() {
    AppLock lock(&settings_mutex());
    return ca_bundle_path();
}

CURLcode configure_tls_verification(CURL* handle) {
    CURLcode code = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string bundle = get_ca_bundle_path();
    if (code == CURLE_OK && !bundle.empty())
        code = curl_easy_setopt(handle, CURLOPT_CAINFO, bundle.c_str());
    return code;
}

}  // namespace Networking
}  // namespace vxs
