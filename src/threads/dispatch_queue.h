// SPDX-License-Identifier: Apache-2.0
// A queue of tasks drained on the global thread pool that runs at most
// `concurrentThreadCount` of its tasks at once and starts them in submission
// order. With a limit of 1 (a serial queue) its tasks run strictly one after
// another, never two at once, possibly on different pool threads.
//
// Threading: every call may come from any thread. taskMutex guards the
// waiting tasks and counters; its condition is the queue state (0 accepting,
// 1 stopping, 2 stopped). No lock is held while a task runs, and finished or
// dropped tasks are released only after taskMutex (and the pool mutex) are
// unlocked, so a task may hold the last reference to an object whose
// destructor cancels this very queue. Lock order: queue mutex, then pool mutex.
// A launcher that finds the queue empty ends at once: a task submitted later
// starts a new one. (Keeping the thread spinning for the next task saved a
// few microseconds of latency back to back but cost CPU on every task of a
// paced stream, which is what instances see.)
#ifndef VXS_THREADS_DISPATCH_QUEUE_H
#define VXS_THREADS_DISPATCH_QUEUE_H

#include <deque>

#include "core/shared_ptr.h"
#include "sync/app_mutex.h"
#include "threads/dispatch_task.h"

namespace vxs {
namespace Threads {

class DispatchQueue;

// Sole owner of one submitted task while it waits in or runs from a queue;
// move-only, so waiting tasks are kept by value. Released without having run,
// it releases a synchronous caller with "dropped".
class QueuedTask {
  public:
    QueuedTask() : task(nullptr) {}
    explicit QueuedTask(ASRDispatchTaskBase* owned) : task(owned) {}
    QueuedTask(QueuedTask&& other) noexcept : task(other.task) { other.task = nullptr; }
    QueuedTask& operator=(QueuedTask&& other) noexcept;
    ~QueuedTask() { reset(); }
    QueuedTask(const QueuedTask&) = delete;
    QueuedTask& operator=(const QueuedTask&) = delete;

    explicit operator bool() const { return task != nullptr; }
    // Executes the task and signals its synchronous caller.
    void run();
    // Deletes the task now (signalling "dropped" unless it ran).
    void reset();

  private:
    ASRDispatchTaskBase* task;
};

// The task a queue launcher starts with on a pool thread. Dropped by the
// thread pool before it ran (a pool reset), it hands its task back to the
// front of its queue, which would otherwise never get its slot back.
class DispatchQueueTask {
  public:
    DispatchQueueTask();
    ~DispatchQueueTask();
    DispatchQueueTask(const DispatchQueueTask&) = delete;
    DispatchQueueTask& operator=(const DispatchQueueTask&) = delete;

    Memory::vxs_shared_ptr<DispatchQueue> iOwnerQueue;
    QueuedTask iTask;  // empty once the launcher has taken it
    bool launched;     // accepted by the pool
};

// Queue states, kept as the condition of taskMutex.
enum DispatchQueueState { kQueueAccepting = 0, kQueueStopping = 1, kQueueStopped = 2 };

class DispatchQueue {
  public:
    // A new accepting queue; a limit of 0 or less ends the process.
    static Memory::vxs_shared_ptr<DispatchQueue> alloc(int concurrentThreadCount);
    // As alloc(), for tasks that block (on the network): they run on
    // BlockingWork's threads instead of the global pool, which they would
    // otherwise hold while they wait.
    static Memory::vxs_shared_ptr<DispatchQueue> allocForBlockingWork(int concurrentThreadCount);
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    // Takes over the heap task in every case: a refused task (queue stopping or
    // stopped, or the pool refusing it) is deleted and false returned.
    bool runTaskAsync(ASRDispatchTaskBase* task);
    // Wraps the method and a new reference of `parameter`.
    bool runTaskAsync(ASRDispatchTaskMethod method, Memory::vxs_shared_ptr_base* parameter);
    // As the asynchronous forms, then waits: true once the task ran, false if
    // it was refused or dropped by cancel(). Called from a task of this same
    // queue, the work runs at once on the calling thread (false if the queue
    // no longer accepts tasks).
    bool runTaskSync(ASRDispatchTaskBase* task);
    bool runTaskSync(ASRDispatchTaskMethod method, Memory::vxs_shared_ptr_base* parameter);
    // As runTaskAsync, except that on an idle queue (no task running, waiting
    // or handed over) the task runs at once on the calling thread, in one of
    // the queue's slots, and has run when the call returns: a thread that
    // would only wait for the task spares the queue a wake-up. The caller must
    // hold no lock that the queue's tasks take.
    bool runTaskNowOrAsync(ASRDispatchTaskBase* task);

    // Refuses new tasks; waiting ones still run.
    void stopQueue();
    // As stopQueue(), then waits until no task of the queue runs (not from a
    // task of this queue: it then returns at once).
    void stopQueue_sync();
    // Refuses new tasks and drops the waiting ones; a running task finishes.
    // Returns the number dropped.
    int cancel();
    // As cancel(), then waits until no task of the queue runs (not from a task
    // of this queue: it then returns at once).
    int cancel_sync();

    int getState();
    // Tasks of the queue that are waiting or running, at the
    // moment of the call (0: the queue is idle). For callers that wait for a
    // queue to drain, such as tests driving an instance to quiescence.
    int pendingTaskCount();
    // Tasks the queue has accepted since it was made (including those run at
    // once by runTaskNowOrAsync): with pendingTaskCount, tells a waiter that
    // no work came and went between two looks.
    uint64_t acceptedTaskCount();
    // Of the pending tasks, those running or handed to a thread (the others
    // wait for a free slot).
    int runningTaskCount();
    // True when the calling thread is running a task of this queue.
    bool isCurrentQueue() const;

  private:
    DispatchQueue(int concurrentThreadCount, bool blockingWork);
    static Memory::vxs_shared_ptr<DispatchQueue> make(int concurrentThreadCount, bool blockingWork);

    bool submit(ASRDispatchTaskBase* task);
    friend class DispatchQueueTask;
    // Under taskMutex: takes a slot and starts a launcher for `task` on the
    // pool. If the pool refuses, `task` is left as it was and false returned.
    bool launchTask(QueuedTask& task);
    // Under taskMutex: launches waiting tasks, oldest first, while slots are free.
    void launchWaiting();
    void relaunchDroppedTask(QueuedTask task);
    bool runInline(ASRDispatchTaskBase* task);
    // Takes a slot for a task run by the caller; false unless the queue
    // accepts tasks and is idle.
    bool claimIdleSlot();
    // Gives the claimed slot back and launches what was submitted meanwhile.
    void releaseClaimedSlot();
    // Counts the finished task back in and takes the next waiting one, if any.
    QueuedTask dispatchQueueTaskFinished();
    void waitUntilIdle();
    static void queueLauncher(Memory::vxs_shared_ptr_base* parameter);

    std::deque<QueuedTask> tasks;
    uint64_t acceptedTasks = 0;  // under taskMutex
    Memory::vxs_weak_ptr<DispatchQueue> selfRef;
    int allowedConcurrent;
    int concurrentMax;
    Synchronization::AppConditionMutex* taskMutex;
    const bool launchesOnBlockingWork;
};

}  // namespace Threads
}  // namespace vxs

#endif  // VXS_THREADS_DISPATCH_QUEUE_H
