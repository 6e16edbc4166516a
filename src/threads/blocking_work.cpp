// SPDX-License-Identifier: Apache-2.0
#include "threads/blocking_work.h"

#include <pthread.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "core/log.h"
#include "core/time_util.h"

namespace vxs {
namespace Threads {

using Memory::vxs_shared_ptr;
using Memory::vxs_shared_ptr_base;

namespace {

const uint64_t kIdleEndMicros = 5000000u;

// One worker thread. Its fields are under the work mutex.
struct Worker {
    pthread_t thread;
    pthread_cond_t wake;
    vxs_shared_ptr<ASRDispatchTaskBase> task;  // handed over, not yet taken
    // Set by endIdleWorkers(), which then joins the thread; a worker that
    // ends at its idle time-out detaches itself instead.
    bool end = false;
};

// A condition on the monotonic clock, or false.
bool initMonotonicCondition(pthread_cond_t* cond) {
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0) return false;
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    const bool made = pthread_cond_init(cond, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
    return made;
}

struct WorkState {
    WorkState() { initMonotonicCondition(&allIdle); }

    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    // Broadcast whenever a worker becomes idle, for waitUntilNoneBusy().
    pthread_cond_t allIdle;
    // Most recently idle last: it is reused first, so that a few threads stay
    // warm (their stacks, allocator arenas and thread caches) and the others
    // reach their idle end.
    std::vector<Worker*> idle;
    int workers = 0;

    // Under the mutex.
    int busy() const { return workers - static_cast<int>(idle.size()); }
};

// Never destroyed: workers may still end during process exit.
WorkState& state() {
    static WorkState* work = new WorkState();
    return *work;
}

void waitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, uint64_t monotonicMicros) {
    struct timespec deadline;
    deadline.tv_sec = static_cast<time_t>(monotonicMicros / 1000000u);
    deadline.tv_nsec = static_cast<long>(monotonicMicros % 1000000u) * 1000L;
    pthread_cond_timedwait(cond, mutex, &deadline);
}

void* workerMain(void* parameter) {
    Worker* self = static_cast<Worker*>(parameter);
    WorkState& work = state();
    pthread_mutex_lock(&work.mutex);
    for (;;) {
        vxs_shared_ptr<ASRDispatchTaskBase> task = self->task;
        self->task = vxs_shared_ptr<ASRDispatchTaskBase>();
        pthread_mutex_unlock(&work.mutex);
        task->execute();
        signalTaskCompletion(task.getPTR(), kTaskExecuted);
        // Released unlocked: it may hold the last reference of its owner.
        task = vxs_shared_ptr<ASRDispatchTaskBase>();
        pthread_mutex_lock(&work.mutex);
        work.idle.push_back(self);
        if (work.busy() == 0) pthread_cond_broadcast(&work.allIdle);
        const uint64_t deadline = get_monotonic_time() + kIdleEndMicros;
        while (!self->task && !self->end && get_monotonic_time() < deadline) {
            waitUntil(&self->wake, &work.mutex, deadline);
        }
        if (self->task) continue;  // taken off the idle list by run()
        if (!self->end) {
            work.idle.erase(std::find(work.idle.begin(), work.idle.end(), self));
            pthread_detach(self->thread);
        }
        break;
    }
    work.workers -= 1;
    pthread_mutex_unlock(&work.mutex);
    pthread_cond_destroy(&self->wake);
    delete self;
    return nullptr;
}

// Under the work mutex: a new worker that starts with `task`.
bool startWorker(const vxs_shared_ptr<ASRDispatchTaskBase>& task) {
    Worker* worker = new Worker();
    if (!initMonotonicCondition(&worker->wake)) {
        delete worker;
        return false;
    }
    worker->task = task;
    // Joinable. The caller holds the work mutex, which the worker takes
    // first: it reads `thread` only once pthread_create has set it.
    const bool started = pthread_create(&worker->thread, nullptr, &workerMain, worker) == 0;
    if (!started) {
        pthread_cond_destroy(&worker->wake);
        delete worker;
    }
    return started;
}

}  // namespace

bool BlockingWork::run(const vxs_shared_ptr<ASRDispatchTaskBase>& task) {
    if (!task) return false;
    WorkState& work = state();
    pthread_mutex_lock(&work.mutex);
    bool accepted = true;
    if (!work.idle.empty()) {
        Worker* worker = work.idle.back();
        work.idle.pop_back();
        worker->task = task;
        pthread_cond_signal(&worker->wake);
    } else if (startWorker(task)) {
        work.workers += 1;
    } else {
        accepted = false;
    }
    pthread_mutex_unlock(&work.mutex);
    if (!accepted) VXS_LOG_ERROR("BlockingWork: no thread for a blocking task");
    return accepted;
}

bool BlockingWork::run(ASRDispatchTaskMethod method, vxs_shared_ptr_base* parameter) {
    vxs_shared_ptr<ASRDispatchTaskBase> task(
        new ASRDispatchTaskBase(nullptr, parameter ? parameter->getRefPtr() : nullptr, method));
    task->_releaseResourceAfterExecute = true;
    return run(task);
}

int BlockingWork::workerCount() {
    WorkState& work = state();
    pthread_mutex_lock(&work.mutex);
    const int count = work.workers;
    pthread_mutex_unlock(&work.mutex);
    return count;
}

int BlockingWork::busyWorkerCount() {
    WorkState& work = state();
    pthread_mutex_lock(&work.mutex);
    const int count = work.busy();
    pthread_mutex_unlock(&work.mutex);
    return count;
}

bool BlockingWork::waitUntilNoneBusy(int timeoutMs) {
    WorkState& work = state();
    const uint64_t deadline =
        get_monotonic_time() + static_cast<uint64_t>(std::max(timeoutMs, 0)) * 1000u;
    pthread_mutex_lock(&work.mutex);
    while (work.busy() > 0 && get_monotonic_time() < deadline) {
        waitUntil(&work.allIdle, &work.mutex, deadline);
    }
    const bool none = work.busy() == 0;
    pthread_mutex_unlock(&work.mutex);
    return none;
}

void BlockingWork::endIdleWorkers() {
    WorkState& work = state();
    std::vector<pthread_t> ended;
    pthread_mutex_lock(&work.mutex);
    for (Worker* worker : work.idle) {
        worker->end = true;
        ended.push_back(worker->thread);
        pthread_cond_signal(&worker->wake);
    }
    work.idle.clear();
    pthread_mutex_unlock(&work.mutex);
    // Unlocked: the workers take the mutex on their way out.
    for (pthread_t thread : ended) pthread_join(thread, nullptr);
}

}  // namespace Threads
}  // namespace vxs
