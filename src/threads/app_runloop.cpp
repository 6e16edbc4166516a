// SPDX-License-Identifier: Apache-2.0
#include "threads/app_runloop.h"

#include "core/log.h"

namespace vxs {
namespace Threads {

using Memory::vxs_shared_ptr;
using Memory::vxs_shared_ptr_base;

namespace {

// Task-list condition values.
const int kNoTaskWaiting = 0;
// popTask waits for this value. Every push sets it, and a pop keeps it while other tasks remain.
const int kTaskWaiting = 1;

// Bundles a plain method and its parameter into a shared task. `finished` is null for asynchronous
// calls.
vxs_shared_ptr<ASRDispatchTaskBase> wrapMethod(ASRDispatchTaskMethod method,
                                               vxs_shared_ptr_base* parameter,
                                               Synchronization::AppConditionMutex* finished) {
    return vxs_shared_ptr<ASRDispatchTaskBase>(newMethodTask(method, parameter, finished));
}

}  // namespace

// The loop starts stopped, so pushes are refused until alloc() has started the thread. There is
// one TaskList per priority level.
AppRunloop::AppRunloop(uint16_t taskVectorCount, const char* name)
    : dbgName(name),
      iIsStopped(true),
      iTaskArrayMutex(new Synchronization::AppConditionMutex(kNoTaskWaiting)),
      iTaskVectorCount(taskVectorCount),
      iRunLoopTasks(new TaskList[taskVectorCount]) {}

AppRunloop::~AppRunloop() {
    if (dbgName) VXS_LOG_DEBUG("Deleted runloop %s", dbgName);
    delete iTaskArrayMutex;
    delete[] iRunLoopTasks;
}

vxs_shared_ptr<AppRunloop> AppRunloop::alloc(uint8_t highestPriority, const char* name) {
    // The + 1 is computed in int, so highestPriority 255 gives 256 levels, which still fits the
    // uint16_t count.
    vxs_shared_ptr<AppRunloop> loop(
        new AppRunloop(static_cast<uint16_t>(highestPriority + 1), name));
    // run() takes its strong self-reference from selfPtr, so selfPtr has to be set first.
    loop->selfPtr = vxs_shared_ptr<AppThread>(loop);
    if (name) VXS_LOG_DEBUG("Created runloop %s", name);
    // On failure the caller gets an empty pointer, and the loop is released with its last
    // reference here.
    if (!loop->run()) {
        VXS_LOG_FATAL("%s, Error: Failed to start run loop", "alloc");
        return vxs_shared_ptr<AppRunloop>();
    }
    // Tasks are only accepted once the thread exists. The flag changes under the task mutex
    // because pushTask reads it there.
    loop->iTaskArrayMutex->Lock();
    loop->iIsStopped = false;
    loop->iTaskArrayMutex->Unlock();
    return loop;
}

bool AppRunloop::isStopped() {
    Synchronization::AppLock lock(iTaskArrayMutex);
    return iIsStopped;
}

bool AppRunloop::pushTask(const vxs_shared_ptr<ASRDispatchTaskBase>& task, int priority) {
    // A null task or a priority outside 0..iTaskVectorCount-1 is refused before the mutex is
    // taken.
    if (!task || priority < 0 || priority >= iTaskVectorCount) return false;
    iTaskArrayMutex->Lock();
    if (iIsStopped) {
        iTaskArrayMutex->Unlock();
        return false;
    }
    iRunLoopTasks[priority].push_back(task);
    // The task mutex lives as long as the run loop, which the caller holds.
    iTaskArrayMutex->unlockWithConditionThenWake(kTaskWaiting);
    return true;
}

// Each pass waits for condition 1 and takes the front of the lowest non-empty level. The condition
// stays 1 if anything remains. For example, if levels 1 and 3 each hold one task, the level-1 task
// is taken, level 3 sets moreWaiting, and the scan stops.
vxs_shared_ptr<ASRDispatchTaskBase> AppRunloop::popTask() {
    for (;;) {
        iTaskArrayMutex->lockWhenCondition(kTaskWaiting);
        vxs_shared_ptr<ASRDispatchTaskBase> task;
        bool moreWaiting = false;
        for (uint16_t level = 0; level < iTaskVectorCount; ++level) {
            TaskList& list = iRunLoopTasks[level];
            if (list.empty()) continue;
            if (!task) {
                task = list.front();
                list.pop_front();
                moreWaiting = moreWaiting || !list.empty();
            } else {
                moreWaiting = true;
                break;
            }
        }
        iTaskArrayMutex->unlockWithConditionThenWake(moreWaiting ? kTaskWaiting : kNoTaskWaiting);
        // If a pass finds nothing, the condition is left at 0 and the loop waits again, so the
        // result is never null.
        if (task) return task;
    }
}

// A queued stop sentinel is counted like any other task.
size_t AppRunloop::queuedTaskCount() {
    Synchronization::AppLock lock(iTaskArrayMutex);
    size_t count = 0;
    for (uint16_t level = 0; level < iTaskVectorCount; ++level)
        count += iRunLoopTasks[level].size();
    return count;
}

void AppRunloop::threadMain() {
    for (;;) {
        vxs_shared_ptr<ASRDispatchTaskBase> task = popTask();
        // The stop sentinel ends the thread without being executed or signalled.
        if (task->isStopRunLoopTask) break;
        task->execute();
        signalTaskCompletion(task.getPTR(), kTaskExecuted);
    }
}

bool AppRunloop::runTaskAsync(ASRDispatchTaskMethod method, vxs_shared_ptr_base* parameter,
                              int priority) {
    if (priority < 0 || priority >= iTaskVectorCount) return false;
    return pushTask(wrapMethod(method, parameter, nullptr), priority);
}

bool AppRunloop::runTaskAsync(const vxs_shared_ptr<ASRDispatchTaskBase>& task, int priority) {
    return pushTask(task, priority);
}

bool AppRunloop::runTaskSync(ASRDispatchTaskMethod method, vxs_shared_ptr_base* parameter,
                             int priority) {
    if (priority < 0 || priority >= iTaskVectorCount) return false;
    // On the loop's own thread, queuing the work and waiting would block the only consumer
    // forever, so it runs inline. A null method does nothing there and still yields true.
    if (isCurrentThread()) {
        if (isStopped()) return false;
        if (method) method(parameter);
        return true;
    }
    Synchronization::AppConditionMutex finished(kTaskPending);
    if (!pushTask(wrapMethod(method, parameter, &finished), priority)) return false;
    return waitForTaskCompletion(&finished);
}

bool AppRunloop::runTaskSync(const vxs_shared_ptr<ASRDispatchTaskBase>& task, int priority) {
    if (!task || priority < 0 || priority >= iTaskVectorCount) return false;
    if (isCurrentThread()) {
        if (isStopped()) return false;
        task->execute();
        signalTaskCompletion(task.getPTR(), kTaskExecuted);
        return true;
    }
    Synchronization::AppConditionMutex finished(kTaskPending);
    // The task points at the caller's on-stack mutex. The pointer is cleared when the push fails,
    // so the task is not left pointing into a frame that is about to end.
    task->iExecutionFinishedMux = &finished;
    if (!pushTask(task, priority)) {
        task->iExecutionFinishedMux = nullptr;
        return false;
    }
    return waitForTaskCompletion(&finished);
}

// The stop flag and the sentinel are set in one locked step, so nothing can be queued behind the
// sentinel. A normal stop puts it on the last level, after every queued task; mostUrgent puts it
// on level 0.
void AppRunloop::pushStopTask(bool mostUrgent) {
    vxs_shared_ptr<ASRDispatchTaskBase> stopTask(
        new ASRDispatchTaskBase(nullptr, nullptr, nullptr));
    stopTask->isStopRunLoopTask = true;
    iTaskArrayMutex->Lock();
    iIsStopped = true;
    TaskList& list = iRunLoopTasks[mostUrgent ? 0 : iTaskVectorCount - 1];
    list.push_back(stopTask);
    iTaskArrayMutex->unlockWithCondition(kTaskWaiting);
}

void AppRunloop::stopRunloop() {
    pushStopTask(false);
    detach();
}

void AppRunloop::stopRunloop_sync() {
    pushStopTask(false);
    // Called on the loop's own thread, join() detaches instead of waiting.
    join();
}

void AppRunloop::cancel() {
    // The loop is marked stopped before the lists are emptied, so no push can slip in between
    // removeTasks and the sentinel.
    iTaskArrayMutex->Lock();
    iIsStopped = true;
    iTaskArrayMutex->Unlock();
    removeTasks();
    pushStopTask(true);
    detach();
}

void AppRunloop::cancel_sync() {
    iTaskArrayMutex->Lock();
    iIsStopped = true;
    iTaskArrayMutex->Unlock();
    removeTasks();
    pushStopTask(true);
    join();
}

void AppRunloop::removeTasks() {
    // Dropped tasks may hold the last reference to objects whose destructors
    // use this loop, so they are released after the task mutex is unlocked.
    TaskList dropped;
    iTaskArrayMutex->Lock();
    for (uint16_t level = 0; level < iTaskVectorCount; ++level) {
        TaskList& list = iRunLoopTasks[level];
        dropped.insert(dropped.end(), list.begin(), list.end());
        list.clear();
    }
    // The lists are now empty, so the consumer sleeps until the stop sentinel sets the condition
    // to 1.
    iTaskArrayMutex->unlockWithCondition(kNoTaskWaiting);
    // Each dropped task is completed as kTaskDropped, which is how a synchronous waiter gets
    // false.
    for (size_t i = 0; i < dropped.size(); ++i)
        signalTaskCompletion(dropped[i].getPTR(), kTaskDropped);
}

}  // namespace Threads
}  // namespace vxs
