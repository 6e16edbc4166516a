// SPDX-License-Identifier: Apache-2.0
#include "threads/dispatch_task.h"

namespace vxs {
namespace Threads {

ASRDispatchTaskBase::ASRDispatchTaskBase(Synchronization::AppConditionMutex* executionFinishedMux,
                                         Memory::vxs_shared_ptr_base* parameter,
                                         ASRDispatchTaskMethod method)
    : _releaseResourceAfterExecute(false),
      isStopRunLoopTask(false),
      iExecutionFinishedMux(executionFinishedMux),
      iTargetMethod(method),
      imethodParameter(parameter) {}

ASRDispatchTaskBase::~ASRDispatchTaskBase() { releaseResource(); }

// The base form never drops the parameter here, whatever _releaseResourceAfterExecute says. The
// parameter goes with the destructor or an explicit releaseResource() call.
void ASRDispatchTaskBase::execute() {
    if (iTargetMethod) iTargetMethod(imethodParameter);
}

// Nulling the pointer after the delete makes a second call, such as the destructor's after an
// earlier release, delete nothing.
void ASRDispatchTaskBase::releaseResource() {
    delete imethodParameter;
    imethodParameter = nullptr;
}

void signalTaskCompletion(ASRDispatchTaskBase* task, int completion) {
    // A task with no synchronous caller, or one already signalled, returns here, so each waiter is
    // signalled at most once.
    if (!task || !task->iExecutionFinishedMux) return;
    // The waiter owns the mutex and may destroy it as soon as it sees the new
    // condition, so the task forgets it first.
    Synchronization::AppConditionMutex* finished = task->iExecutionFinishedMux;
    task->iExecutionFinishedMux = nullptr;
    finished->Lock();
    finished->unlockWithCondition(completion);
}

ASRDispatchTaskBase* newMethodTask(ASRDispatchTaskMethod method,
                                   Memory::vxs_shared_ptr_base* parameter,
                                   Synchronization::AppConditionMutex* finished) {
    // The task owns the holder from getRefPtr() and deletes it in releaseResource(). The caller's
    // `parameter` remains the caller's to release.
    ASRDispatchTaskBase* task =
        new ASRDispatchTaskBase(finished, parameter ? parameter->getRefPtr() : nullptr, method);
    task->_releaseResourceAfterExecute = true;
    return task;
}

bool waitForTaskCompletion(Synchronization::AppConditionMutex* finished) {
    // Blocks until signalTaskCompletion has replaced kTaskPending with 2 or 4.
    finished->lockWhenNotFlags(kTaskPending);
    // Any value but kTaskExecuted, such as kTaskDropped (4), yields false.
    const bool executed = finished->getCurrentCondition() == kTaskExecuted;
    finished->Unlock();
    return executed;
}

}  // namespace Threads
}  // namespace vxs
