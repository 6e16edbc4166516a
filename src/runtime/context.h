// SPDX-License-Identifier: Apache-2.0
// The per-instance message router. Every internal message of one SDK instance
// becomes one task on the context's serial dispatch queue, so the `send`
// handlers of all modules of the instance run one at a time, in posting
// order, on pool threads.
//
// Threading: post() may be called from any thread and only enqueues; run() is
// called by the queue, never concurrently with itself for one context. The
// context is always held through a vxs_shared_ptr; modules hold it weakly.
// Releasing the last reference cancels the queue: messages not yet delivered
// are dropped, the one being delivered completes.
// Lock order: m_queuesMutex alone (no queue is called with it held).
#ifndef VXS_RUNTIME_CONTEXT_H
#define VXS_RUNTIME_CONTEXT_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/message.h"
#include "core/module_api.h"
#include "core/shared_ptr.h"
#include "runtime/env.h"
#include "sync/app_mutex.h"

namespace vxs {

namespace Threads {
class DispatchQueue;
}  // namespace Threads

class EventManager;
class Context;
typedef Memory::vxs_shared_ptr<Context> ContextPtr;

// One posted message and the module it is addressed to.
struct Task {
    Memory::vxs_weak_ptr<EventManager> target;
    MessagePtr message;
};

class VXS_MODULE_API Context {
  public:
    // A new context with its own serial queue, whose modules use `env` (the
    // process Env when empty); empty when the queue cannot be made.
    static ContextPtr newContext();
    static ContextPtr newContext(const EnvPtr& env);

    virtual ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Queues delivery of `message` to `to`. The message is shared, not
    // copied. `from` and `eventPriority` do not change the order: every
    // message of the instance goes to the one queue in posting order.
    // Posting to a cancelled queue drops the message silently.
    void post(const Memory::vxs_weak_ptr<EventManager>& from,
              const Memory::vxs_weak_ptr<EventManager>& to, const MessagePtr& message,
              uint8_t eventPriority);

    // Delivers one Task (held by `param`, a vxs_shared_ptr<Task>) to its
    // target's send(), or drops it when the target no longer exists. Posted
    // messages take a shorter path to deliver().
    virtual void run(Memory::vxs_shared_ptr_base* param);

    // Number of messages posted through this context.
    uint32_t postedCount() const { return m_index.load(std::memory_order_relaxed); }

    // The Env of the instance's modules (never empty).
    const EnvPtr& env() const { return m_env; }

    // Modules register the dispatch queues they own (held weakly), so that
    // the instance's pending work can be counted.
    void registerQueue(const Memory::vxs_shared_ptr<Threads::DispatchQueue>& queue);
    // Tasks waiting or running on the context's queue and on every registered
    // queue still alive (0: the instance's queues are idle). For tests that
    // drive an instance to quiescence.
    int pendingCount();
    // Tasks accepted so far by the same queues (see
    // DispatchQueue::acceptedTaskCount).
    uint64_t acceptedCount();
    // Of the pending tasks, those running (see DispatchQueue::runningTaskCount).
    int runningCount();

  private:
    friend class EventManager;
    // The queue task of one posted message; it holds its Task by value.
    class __attribute__((visibility("hidden"))) DeliveryTask;

    Context() = default;
    void deliver(Task& task);
    std::vector<Memory::vxs_shared_ptr<Threads::DispatchQueue>> liveQueues();
    // post() through a weak reference to the context: the queue task takes
    // its strong reference by promoting `context` itself, so a post promotes
    // the context once. Dropped silently when the context is gone.
    static void enqueue(const Memory::vxs_weak_ptr<Context>& context,
                        const Memory::vxs_weak_ptr<EventManager>& to, const MessagePtr& message);

    Memory::vxs_shared_ptr<Threads::DispatchQueue> ctxQueue;
    Memory::vxs_weak_ptr<Context> selfPtr;
    EnvPtr m_env;
    Threads::Synchronization::AppMutex m_queuesMutex{false};
    std::vector<Memory::vxs_weak_ptr<Threads::DispatchQueue>> m_queues;
    // Posts come from many threads at once, hence atomic.
    std::atomic<uint32_t> m_index{0};
};

}  // namespace vxs

#endif  // VXS_RUNTIME_CONTEXT_H
