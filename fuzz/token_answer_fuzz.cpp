// SPDX-License-Identifier: Apache-2.0
// Serves arbitrary bytes as the token service's answer to a token fetch. The
// keys are set once; each input then runs one fetch on the fuzzing thread
// (the body of the background fetch), which reads and stores the answer.
// The first byte picks the HTTP status of the answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log.h"
#include "net/access_token.h"
#include "net/http_request.h"
#include "net/http_response.h"
#include "net/shared_c_string.h"
#include "runtime/env.h"

namespace {

using vxs::Memory::vxs_shared_ptr;
using vxs::Networking::make_shared_c_string;

std::string g_body;
int g_status = 200;

class IdleTimer : public vxs::EnvTimer {
  public:
    bool cancel() override { return true; }
};

// Answers every request with the current input and keeps nothing of it;
// timers never fire (a refresh stays scheduled) and nothing else is offered.
class AnswerEnv : public vxs::Env {
  public:
    uint64_t monotonicMicros() override { return vxs::Env::process()->monotonicMicros(); }
    uint64_t wallMicros() override { return vxs::Env::process()->wallMicros(); }
    vxs::EnvTimerPtr scheduleTimer(const vxs_shared_ptr<vxs::Threads::ASRDispatchTaskBase>&,
                                   int) override {
        return vxs::EnvTimerPtr(new IdleTimer());
    }
    vxs_shared_ptr<vxs::Networking::vxs_address_resolver> newAddressResolver() override {
        return vxs_shared_ptr<vxs::Networking::vxs_address_resolver>();
    }
    vxs_shared_ptr<vxs::Networking::vxs_HttpResponse> executeHttp(
        const vxs_shared_ptr<vxs::Networking::vxs_HttpRequest>&) override {
        vxs_shared_ptr<vxs::Networking::vxs_HttpResponse> response =
            vxs::Networking::vxs_HttpResponse::alloc();
        if (!g_body.empty()) response->receive_new_data(g_body.data(), g_body.size());
        response->set_http_status(g_status);
        response->set_local_request_error(vxs::Networking::HTTP_REQUEST_OK);
        return response;
    }
    vxs_shared_ptr<vxs::Networking::vxs_http_request_maker> newChunkedTransfer() override {
        return vxs_shared_ptr<vxs::Networking::vxs_http_request_maker>();
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxs::set_log_level(vxs::kLogOff);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int kStatuses[] = {200, 200, 400, 401, 500};
    static vxs_shared_ptr<vxs::Networking::vxs_AccessToken> token = [] {
        vxs_shared_ptr<vxs::Networking::vxs_AccessToken> made =
            vxs::Networking::vxs_AccessToken::alloc(vxs::EnvPtr(new AnswerEnv()));
        // Setting the keys starts the first fetch in the background; wait
        // for it, so that the fetches below run alone.
        made->setKeys(make_shared_c_string("api-key"), make_shared_c_string("secret-key"));
        vxs_shared_ptr<char> reason = make_shared_c_string("");
        bool cancel = false;
        made->getAccessToken(&reason, &cancel);
        return made;
    }();
    if (size == 0) return 0;
    g_status = kStatuses[data[0] % 5];
    g_body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    token->updateToken(nullptr);
    return 0;
}
