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
    pthread_cond_t wake;
    vxs_shared_ptr<ASRDispatchTaskBase> task;  // handed over, not yet taken
    bool end = false;
};

struct WorkState {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    // Most recently idle last: it is reused first, so that a few threads stay
    // warm (their stacks, allocator arenas and thread caches) and the others
    // reach their idle end.
    std::vector<Worker*> idle;
    int workers = 0;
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
        const uint64_t deadline = get_monotonic_time() + kIdleEndMicros;
        while (!self->task && !self->end && get_monotonic_time() < deadline) {
            waitUntil(&self->wake, &work.mutex, deadline);
        }
        if (self->task) continue;  // taken off the idle list by run()
        if (!self->end) work.idle.erase(std::find(work.idle.begin(), work.idle.end(), self));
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
    pthread_condattr_t condition;
    if (pthread_condattr_init(&condition) != 0) {
        delete worker;
        return false;
    }
    pthread_condattr_setclock(&condition, CLOCK_MONOTONIC);
    const bool made = pthread_cond_init(&worker->wake, &condition) == 0;
    pthread_condattr_destroy(&condition);
    if (!made) {
        delete worker;
        return false;
    }
    worker->task = task;
    pthread_attr_t attributes;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        started = pthread_create(&thread, &attributes, &workerMain, worker) == 0;
        pthread_attr_destroy(&attributes);
    }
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
    const int count = work.workers - static_cast<int>(work.idle.size());
    pthread_mutex_unlock(&work.mutex);
    return count;
}

void BlockingWork::endIdleWorkers() {
    WorkState& work = state();
    pthread_mutex_lock(&work.mutex);
    for (Worker* worker : work.idle) {
        worker->end = true;
        pthread_cond_signal(&worker->wake);
    }
    work.idle.clear();
    pthread_mutex_unlock(&work.mutex);
}

}  // namespace Threads
}  // namespace vxs
