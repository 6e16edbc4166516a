// SPDX-License-Identifier: Apache-2.0
#include "threads/blocking_work.h"

#include <pthread.h>

#include <deque>

#include "core/log.h"
#include "core/time_util.h"
#include "sync/app_mutex.h"

namespace vxs {
namespace Threads {

using Memory::vxs_shared_ptr;
using Memory::vxs_shared_ptr_base;

namespace {

const uint64_t kIdleEndMicros = 2000000u;

struct WorkState {
    WorkState() : mutex(0) {}
    Synchronization::AppConditionMutex mutex;
    std::deque<vxs_shared_ptr<ASRDispatchTaskBase> > waiting;
    int workers = 0;
    int idle = 0;               // workers waiting for a task
    uint64_t endIdleCalls = 0;  // endIdleWorkers() calls so far
};

// Never destroyed: workers may still end during process exit.
WorkState& state() {
    static WorkState* work = new WorkState();
    return *work;
}

void* workerMain(void*) {
    WorkState& work = state();
    vxs_shared_ptr<ASRDispatchTaskBase> task;
    work.mutex.Lock();
    for (;;) {
        if (work.waiting.empty()) {
            const uint64_t endCalls = work.endIdleCalls;
            const uint64_t deadline = get_monotonic_time() + kIdleEndMicros;
            work.idle += 1;
            while (work.waiting.empty() && work.endIdleCalls == endCalls &&
                   get_monotonic_time() < deadline) {
                work.mutex.waitUntil(deadline);
            }
            work.idle -= 1;
            if (work.waiting.empty()) break;
        }
        task = work.waiting.front();
        work.waiting.pop_front();
        work.mutex.Unlock();
        task->execute();
        signalTaskCompletion(task.getPTR(), kTaskExecuted);
        // Released unlocked: it may hold the last reference of its owner.
        task = vxs_shared_ptr<ASRDispatchTaskBase>();
        work.mutex.Lock();
    }
    work.workers -= 1;
    work.mutex.Unlock();
    return nullptr;
}

// Under the work mutex.
bool startWorker() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, &workerMain, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

}  // namespace

bool BlockingWork::run(const vxs_shared_ptr<ASRDispatchTaskBase>& task) {
    if (!task) return false;
    WorkState& work = state();
    Synchronization::AppLock lock(&work.mutex);
    work.waiting.push_back(task);
    // Idle workers that were signalled but have not taken their task yet
    // still count as idle: each waiting task needs one of its own.
    if (work.idle >= static_cast<int>(work.waiting.size())) {
        work.mutex.signal();
        return true;
    }
    if (startWorker()) {
        work.workers += 1;
        return true;
    }
    VXS_LOG_ERROR("BlockingWork: no thread for a blocking task");
    work.waiting.pop_back();
    return false;
}

bool BlockingWork::run(ASRDispatchTaskMethod method, vxs_shared_ptr_base* parameter) {
    vxs_shared_ptr<ASRDispatchTaskBase> task(
        new ASRDispatchTaskBase(nullptr, parameter ? parameter->getRefPtr() : nullptr, method));
    task->_releaseResourceAfterExecute = true;
    return run(task);
}

int BlockingWork::workerCount() {
    WorkState& work = state();
    Synchronization::AppLock lock(&work.mutex);
    return work.workers;
}

void BlockingWork::endIdleWorkers() {
    WorkState& work = state();
    Synchronization::AppLock lock(&work.mutex);
    work.endIdleCalls += 1;
    work.mutex.broadcast();
}

}  // namespace Threads
}  // namespace vxs
