// SPDX-License-Identifier: Apache-2.0
#include "connection_pool.h"

namespace vxs {
namespace refservice {

ConnectionPool::ConnectionPool(size_t max_threads)
    : m_max_threads(max_threads == 0 ? 1 : max_threads) {}

ConnectionPool::~ConnectionPool() { shutdown(); }

void ConnectionPool::enqueue(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobs.push_back(std::move(job));
    m_work.notify_one();
    if (m_idle < m_jobs.size() && m_threads.size() < m_max_threads && !m_stopping)
        m_threads.emplace_back([this] { run(); });
}

void ConnectionPool::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_work.notify_all();
        threads.swap(m_threads);
    }
    for (std::thread& thread : threads) thread.join();
}

void ConnectionPool::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_work.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
        --m_idle;
        // Queued connections are still served after a stop: each job closes
        // its socket, and the server has stopped accepting new ones.
        if (m_jobs.empty()) return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace refservice
}  // namespace vxs
