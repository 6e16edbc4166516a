// SPDX-License-Identifier: Apache-2.0
#include "threads/blocking_work.h"

#include <gtest/gtest.h>

#include <atomic>

#include "threads/dispatch_queue.h"
#include "threads/global_thread_pool.h"
#include "threads/thread_test_support.h"

namespace {

using vxs::Memory::vxs_shared_ptr;
using vxs::Threads::BlockingWork;
using vxs::Threads::DispatchQueue;
using vxs::Threads::GlobalThreadPool;
using vxs_test::Gate;
using vxs_test::newTask;
using vxs_test::sharedTask;
using vxs_test::waitFor;

// A pool of 2 threads, made for each test and ended after it.
class BlockingWorkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_poolSize = GlobalThreadPool::getGlobalPoolThreadCount();
        GlobalThreadPool::shutdown();
        ASSERT_TRUE(GlobalThreadPool::setGlobalPoolThreadCount(2));
    }
    void TearDown() override {
        // Every task finishes, then the idle workers end and are joined.
        EXPECT_TRUE(BlockingWork::waitUntilNoneBusy(10000));
        BlockingWork::endIdleWorkers();
        EXPECT_EQ(BlockingWork::workerCount(), 0);
        GlobalThreadPool::shutdown();
        GlobalThreadPool::setGlobalPoolThreadCount(m_poolSize);
    }
    int m_poolSize = 0;
};

TEST_F(BlockingWorkTest, ManyWaitingTasksLeaveThePoolFree) {
    // More waiting tasks than the pool has threads, direct and through a
    // queue for blocking work, while a pool queue still runs its task.
    Gate gate;
    std::atomic<int> waiting{0};
    std::atomic<int> finished{0};
    auto blocked = [&] {
        waiting++;
        gate.pass();
        finished++;
    };
    vxs_shared_ptr<DispatchQueue> requests = DispatchQueue::allocForBlockingWork(3);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(BlockingWork::run(sharedTask(blocked)));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(requests->runTaskAsync(newTask(blocked)));
    ASSERT_TRUE(waitFor([&] { return waiting.load() == 6; }));
    EXPECT_EQ(requests->runningTaskCount(), 3);

    vxs_shared_ptr<DispatchQueue> serial = DispatchQueue::alloc(1);
    std::atomic<bool> ran{false};
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(serial->runTaskSync(newTask([&] { ran = true; })));
    EXPECT_TRUE(ran.load());

    gate.open();
    EXPECT_TRUE(waitFor([&] { return finished.load() == 7; }));
    requests->stopQueue_sync();
    serial->stopQueue_sync();
}

TEST_F(BlockingWorkTest, IdleWorkersAreReusedAndEndWhenAsked) {
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(BlockingWork::run(sharedTask([&] { ran++; })));
        ASSERT_TRUE(BlockingWork::waitUntilNoneBusy(10000));
    }
    // One after the other, each once the last worker was idle again: that
    // worker took every task.
    EXPECT_EQ(ran.load(), 5);
    EXPECT_EQ(BlockingWork::workerCount(), 1);
    EXPECT_FALSE(BlockingWork::run(vxs_shared_ptr<vxs::Threads::ASRDispatchTaskBase>()));
}

}  // namespace
