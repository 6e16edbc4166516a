// SPDX-License-Identifier: Apache-2.0
#include "net/process_env.h"

#include "core/time_util.h"
#include "net/address_resolver.h"
#include "net/http_request_maker.h"
#include "net/http_task_impl.h"
#include "threads/timer.h"

namespace vxs {
namespace Networking {

using Memory::vxs_shared_ptr;

namespace {

// Adapts a Threads::Timer to EnvTimer; cancel is false when no timer is held or the timer's own
// cancel returns false.
class ProcessTimer : public EnvTimer {
  public:
    explicit ProcessTimer(const vxs_shared_ptr<Threads::Timer>& timer) : m_timer(timer) {}
    bool cancel() override { return m_timer && m_timer->cancel(); }

  private:
    vxs_shared_ptr<Threads::Timer> m_timer;
};

class ProcessEnv : public Env {
  public:
    explicit ProcessEnv(const ProcessEnvOptions& options) : m_options(options) {}

    uint64_t monotonicMicros() override { return get_monotonic_time(); }
    uint64_t wallMicros() override { return get_current_time(); }

    // A failed timer creation yields an empty EnvTimerPtr, so callers must check the result before
    // cancelling it.
    EnvTimerPtr scheduleTimer(const vxs_shared_ptr<Threads::ASRDispatchTaskBase>& task,
                              int delayMs) override {
        vxs_shared_ptr<Threads::Timer> timer =
            Threads::Timer::createTimerWithTask(task, delayMs, false);
        if (!timer) return EnvTimerPtr();
        return EnvTimerPtr(new ProcessTimer(timer));
    }

    vxs_shared_ptr<vxs_address_resolver> newAddressResolver() override {
        return vxs_address_resolver::allocate();
    }

    // Synchronous requests go straight to the static execute; this Env adds nothing to them.
    vxs_shared_ptr<vxs_HttpResponse> executeHttp(
        const vxs_shared_ptr<vxs_HttpRequest>& request) override {
        return vxs_http_request_maker::execute(request);
    }

    // Each call makes a new task; an idle time-out of 0 or less in the options falls back to the
    // default inside create.
    vxs_shared_ptr<vxs_http_request_maker> newChunkedTransfer() override {
        return vxs_HttpTask_impl::create(m_options.downloadIdleTimeoutMs);
    }

  private:
    // Copied at construction and const afterwards, so calls from any thread read it without a
    // lock.
    const ProcessEnvOptions m_options;
};

}  // namespace

EnvPtr newProcessEnv(const ProcessEnvOptions& options) { return EnvPtr(new ProcessEnv(options)); }

}  // namespace Networking

// Defined here, with the code it wraps, rather than in runtime/.
EnvPtr Env::process() {
    // Never destroyed: instances may outlive static destruction at exit.
    static EnvPtr* env = new EnvPtr(Networking::newProcessEnv(Networking::ProcessEnvOptions()));
    // The function-local static is initialised once even with concurrent first calls, and every
    // call returns a reference to that same Env.
    return *env;
}

}  // namespace vxs
