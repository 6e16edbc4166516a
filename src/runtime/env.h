// SPDX-License-Identifier: Apache-2.0
// What the library needs of the world outside the process: the clocks, timer
// scheduling, the address resolver, synchronous HTTP execution and chunked
// transfers. Every time-out, timer and network call of the modules goes
// through an Env, so that a test can give one instance a fake world (a clock
// it advances, scripted answers) while others run against the real one.
//
// Env::process() is the real world: the monotonic and wall clocks of the
// system, the global timer list, the system resolver and libcurl. It is
// defined with the network code (net/process_env.cpp), which it wraps. Each
// Context holds the Env its modules use (the process one unless the instance
// was made with another).
//
// Threading: every call may come from any thread. A timer's task runs on a
// pool thread (process Env) or on the thread that advances a fake clock.
// Lock order: an Env takes no lock of its callers; callers must hold none that
// a timer task or an HTTP report takes while they call in.
#ifndef VXS_RUNTIME_ENV_H
#define VXS_RUNTIME_ENV_H

#include <cstdint>

#include "core/shared_ptr.h"
#include "threads/dispatch_task.h"

namespace vxs {

namespace Networking {
class vxs_address_resolver;
class vxs_http_request_maker;
class vxs_HttpRequest;
class vxs_HttpResponse;
}  // namespace Networking

// A scheduled single-shot timer.
class EnvTimer {
  public:
    virtual ~EnvTimer() = default;
    // Unschedules the timer: true if it was pending (its task will not run).
    virtual bool cancel() = 0;
};
typedef Memory::vxs_shared_ptr<EnvTimer> EnvTimerPtr;

class Env;
typedef Memory::vxs_shared_ptr<Env> EnvPtr;

class Env {
  public:
    virtual ~Env() = default;

    // The process-wide real Env (never empty).
    static EnvPtr process();

    // ---- Clocks ----
    // Microseconds on a clock that never goes back, from an arbitrary start:
    // every duration, time-out and timer deadline counts on it.
    virtual uint64_t monotonicMicros() = 0;
    // Microseconds since the Unix epoch: only for dates that are shown.
    virtual uint64_t wallMicros() = 0;
    uint64_t monotonicMillis() { return monotonicMicros() / 1000; }

    // ---- Timers ----
    // Runs `task` once, `delayMs` (negative counts as 0) after the call on the
    // monotonic clock and never earlier. Empty when it cannot be scheduled
    // (the task's parameter is then dropped).
    virtual EnvTimerPtr scheduleTimer(
        const Memory::vxs_shared_ptr<Threads::ASRDispatchTaskBase>& task, int delayMs) = 0;

    // ---- Network ----
    // A new address resolver (one resolution at a time, see address_resolver.h).
    virtual Memory::vxs_shared_ptr<Networking::vxs_address_resolver> newAddressResolver() = 0;
    // One HTTP request on the calling thread, as vxs_http_request_maker::execute.
    virtual Memory::vxs_shared_ptr<Networking::vxs_HttpResponse> executeHttp(
        const Memory::vxs_shared_ptr<Networking::vxs_HttpRequest>& request) = 0;
    // A new, unstarted chunked-transfer task (an upload or a download, as its
    // start_request names).
    virtual Memory::vxs_shared_ptr<Networking::vxs_http_request_maker> newChunkedTransfer() = 0;
};

}  // namespace vxs

#endif  // VXS_RUNTIME_ENV_H
