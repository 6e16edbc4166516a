// SPDX-License-Identifier: Apache-2.0
// The task queue the HTTPS servers hand accepted connections to: a thread
// per connection being served, started on demand up to a limit and kept for
// the next connection. Idle or slow connections then tie up only their own
// thread (until the read time-out ends them), never the others' workers;
// past the limit, connections wait in the queue for a thread.
//
// Commands: enqueue(job) from the server's accept loop; shutdown() once, from
// the thread that stops the server (joins every thread after its job).
//
// Threading: enqueue and shutdown from any thread; jobs run on the pool's
// threads.
// Lock order: ConnectionPool::m_mutex only (a leaf; jobs run without it).
#ifndef VXS_SERVICE_REFSERVICE_CONNECTION_POOL_H
#define VXS_SERVICE_REFSERVICE_CONNECTION_POOL_H

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vxs {
namespace refservice {

class ConnectionPool : public httplib::TaskQueue {
  public:
    explicit ConnectionPool(size_t max_threads);
    ~ConnectionPool() override;

    void enqueue(std::function<void()> job) override;
    void shutdown() override;

  private:
    void run();

    const size_t m_max_threads;
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    size_t m_idle = 0;
    bool m_stopping = false;
};

}  // namespace refservice
}  // namespace vxs

#endif  // VXS_SERVICE_REFSERVICE_CONNECTION_POOL_H
