// SPDX-License-Identifier: Apache-2.0
// Threads for tasks that block: name resolution, single HTTP requests and
// token fetches wait on the network for as long as a time-out allows. They run
// here, apart from the fixed global thread pool, so that however many of them
// wait at once the pool's dispatch queues (every instance's messages, timers,
// cancels) keep running. A submitted task goes to the most recently idle
// worker, or to a new worker when none is idle; there is no limit on the
// number of workers. A worker left idle for five seconds ends, so that idle
// instances keep none.
//
// Commands: run(task). Events: none; the task itself reports.
//
// Threading: every call may come from any thread, including a task run here.
// An idle worker waits on a condition of its own (under the work mutex) with
// no time-out other than its idle end: nothing wakes idle workers
// periodically, and a task wakes exactly the worker it is handed to. Tasks
// run with no lock held and are released unlocked, so a task may hold the
// last reference of an object that submits blocking work. Lock order: the
// work mutex alone (no other lock is taken under it).
#ifndef VXS_THREADS_BLOCKING_WORK_H
#define VXS_THREADS_BLOCKING_WORK_H

#include "core/shared_ptr.h"
#include "threads/dispatch_task.h"

namespace vxs {
namespace Threads {

class BlockingWork {
  public:
    // Runs `task` on a worker. False (the task does not run) for a null task
    // or when no worker thread can be started.
    static bool run(const Memory::vxs_shared_ptr<ASRDispatchTaskBase>& task);
    // Wraps the method and a new reference of `parameter`, as the pool does.
    static bool run(ASRDispatchTaskMethod method, Memory::vxs_shared_ptr_base* parameter);

    // Workers that exist (running a task or idle), for tests and figures.
    static int workerCount();
    // Workers running a task: 0 once every blocking task has ended.
    static int busyWorkerCount();
    // Waits until no worker runs a task (woken as the last one finishes), at
    // most `timeoutMs`; true when none does. For a host or test about to exit.
    static bool waitUntilNoneBusy(int timeoutMs);
    // Ends the idle workers now instead of after their idle time, and returns
    // once their threads have ended.
    static void endIdleWorkers();
};

}  // namespace Threads
}  // namespace vxs

#endif  // VXS_THREADS_BLOCKING_WORK_H
