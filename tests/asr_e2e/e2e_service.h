// SPDX-License-Identifier: Apache-2.0
// What the end-to-end suites share: the test program's reference service and
// a trust store holding its CA, its URLs (with a fault plan when asked), and
// the speech they send.
//
// Threading: trustService() and forgetService() run on the test thread,
// around the tests (from SetUpTestSuite and TearDownTestSuite); the rest may
// be called from any thread.
#ifndef VXS_TESTS_ASR_E2E_E2E_SERVICE_H
#define VXS_TESTS_ASR_E2E_E2E_SERVICE_H

#include <cstdint>
#include <string>
#include <vector>

namespace refclient {
struct ServiceUnderTest;
}

namespace vxs_test {

class TestCa;

extern const char kGoForwardText[];

// The service the functions below talk about: the test program's shared
// service unless another one is named here (it must outlive its use).
void useService(refclient::ServiceUnderTest* service);
// Or a service in another process, at `baseUrl` and trusted through the CA in
// `caPem`, until forgetService() (serviceCa() is not available for it).
void useServiceAt(const std::string& baseUrl, const std::string& caPem);

// Starts the shared service when it is not running (and no other one is
// used) and makes every HTTPS transfer of the library trust its CA (and only
// it) from now on.
void trustService();
// The CA of the service.
const TestCa& serviceCa();
// Back to the system's trust store.
void forgetService();
// Makes every transfer trust the CA in `pem` instead.
void trustCaPem(const std::string& pem);

// The service's base URL with "/fault:<plan>" when `fault` is not empty.
std::string serviceUrl(const std::string& fault = std::string());
// "go forward ten meters" at `rate`.
std::vector<int16_t> goForward(int rate = 16000);
// `sentences` times "go forward ten meters", each after `gapMs` of silence,
// and `gapMs` of silence at the end.
std::vector<int16_t> repeatedSpeech(int sentences, int gapMs);

}  // namespace vxs_test

#endif  // VXS_TESTS_ASR_E2E_E2E_SERVICE_H
