// SPDX-License-Identifier: Apache-2.0
#include "threads/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "core/log.h"
#include "threads/global_thread_pool.h"
#include "threads/thread_test_support.h"

namespace {

using vxs::Memory::vxs_shared_ptr;
using vxs::Threads::ASRDispatchTaskBase;
using vxs::Threads::GlobalThreadPool;
using vxs::Threads::ThreadPool;
using vxs_test::Gate;
using vxs_test::sharedTask;
using vxs_test::waitFor;

// Counts how many tasks run at once and the most that ever did.
struct Concurrency {
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    // Counts tasks that completed their body, so the test can check every one ran, including the
    // one that waited.
    std::atomic<int> finished{0};

    // Same rise-only update of peak as above: the compare_exchange loop stops once peak is at
    // least now.
    void enter() {
        const int now = ++running;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    void leave() {
        --running;
        ++finished;
    }
};

// Four gated tasks fill all four threads; a fifth must wait until one gate opens, then run on a
// thread one of the first four used.
TEST(ThreadPoolTest, TasksBeyondTheThreadCountWaitForTheFirstThreadToFinish) {
    const int threads = 4;
    vxs_shared_ptr<ThreadPool> pool = ThreadPool::alloc(threads);
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->getCurrentThreadCount(), threads);
    Concurrency concurrency;
    // Each task holds its gate by shared_ptr, so a gate lives as long as the task needs it.
    std::shared_ptr<Gate> gates[threads];
    std::mutex idsMutex;
    std::set<std::thread::id> firstThreads;
    std::thread::id lastThread;
    for (int i = 0; i < threads; ++i) {
        gates[i] = std::make_shared<Gate>();
        std::shared_ptr<Gate> gate = gates[i];
        ASSERT_TRUE(pool->runTaskAsync(sharedTask([&, gate] {
            concurrency.enter();
            {
                std::lock_guard<std::mutex> lock(idsMutex);
                firstThreads.insert(std::this_thread::get_id());
            }
            gate->pass();
            concurrency.leave();
        })));
    }
    std::atomic<bool> lastStarted{false};
    ASSERT_TRUE(pool->runTaskAsync(sharedTask([&] {
        concurrency.enter();
        lastThread = std::this_thread::get_id();
        lastStarted = true;
        concurrency.leave();
    })));
    ASSERT_TRUE(waitFor([&] { return concurrency.running.load() == threads; }));
    // Gives the fifth task time to start wrongly if the pool ran more than four at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(lastStarted.load());
    // Frees one thread only; the fifth task can run nowhere else.
    gates[2]->open();
    ASSERT_TRUE(waitFor([&] { return lastStarted.load(); }));
    for (auto& gate : gates) gate->open();
    pool->cancel_sync();
    EXPECT_EQ(concurrency.peak.load(), threads);
    EXPECT_EQ(concurrency.finished.load(), threads + 1);
    // Four distinct thread ids show the first four tasks ran in parallel; the count of 1 shows the
    // fifth reused one of those threads.
    EXPECT_EQ(firstThreads.size(), static_cast<size_t>(threads));
    EXPECT_EQ(firstThreads.count(lastThread), 1u);
    // cancel_sync ends and joins the pool's threads as well as stopping it.
    EXPECT_EQ(pool->getCurrentThreadCount(), 0);
}

TEST(ThreadPoolTest, CancelSyncWaitsForTheRunningTaskDropsWaitingOnesAndRefusesLaterOnes) {
    vxs_shared_ptr<ThreadPool> pool = ThreadPool::alloc(1);
    ASSERT_TRUE(pool);
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> waitingRan{false};
    ASSERT_TRUE(pool->runTaskAsync(sharedTask([&] {
        started = true;
        // The 200 ms sleep means finished is true only if cancel_sync waited for this task to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        finished = true;
    })));
    ASSERT_TRUE(pool->runTaskAsync(sharedTask([&] { waitingRan = true; })));
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    pool->cancel_sync();
    EXPECT_TRUE(finished.load());
    // The waiting task was dropped, not run.
    EXPECT_FALSE(waitingRan.load());
    EXPECT_EQ(pool->getState(), vxs::Threads::kPoolStopped);
    EXPECT_EQ(pool->getCurrentThreadCount(), 0);
    EXPECT_FALSE(pool->runTaskAsync(sharedTask([&] { waitingRan = true; })));
    // A null task is refused as well.
    EXPECT_FALSE(pool->runTaskAsync(vxs_shared_ptr<ASRDispatchTaskBase>()));
}

// Unlike cancel_sync, stop_sync runs all five waiting tasks before it returns.
TEST(ThreadPoolTest, StopSyncRunsTheWaitingTasksFirst) {
    vxs_shared_ptr<ThreadPool> pool = ThreadPool::alloc(1);
    ASSERT_TRUE(pool);
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(pool->runTaskAsync(sharedTask([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ran++;
        })));
    }
    pool->stop_sync();
    EXPECT_EQ(ran.load(), 5);
    EXPECT_EQ(pool->getState(), vxs::Threads::kPoolStopped);
}

// An object whose destructor submits to the pool: releasing the last task that
// holds it under the pool's own lock would deadlock.
struct SubmitsOnDestruction {
    SubmitsOnDestruction(vxs_shared_ptr<ThreadPool> target, std::atomic<bool>* flag)
        : pool(target), submittedFromDestructor(flag) {}
    // Posts to the same pool from its destructor and records whether the post was accepted.
    ~SubmitsOnDestruction() {
        *submittedFromDestructor = pool->runTaskAsync(sharedTask([] {}));
    }

    // The task's work: waits until the test has dropped its own reference.
    static void waitForRelease(vxs::Memory::vxs_shared_ptr_base* parameter) {
        (*static_cast<vxs_shared_ptr<SubmitsOnDestruction>*>(parameter))->released.pass();
    }

    vxs_shared_ptr<ThreadPool> pool;
    std::atomic<bool>* submittedFromDestructor;
    // The task blocks on this until the test has dropped its own reference.
    Gate released;
};

TEST(ThreadPoolTest, FinishedTaskIsReleasedOutsideThePoolLock) {
    vxs_shared_ptr<ThreadPool> pool = ThreadPool::alloc(2);
    ASSERT_TRUE(pool);
    std::atomic<bool> submitted{false};
    {
        vxs_shared_ptr<SubmitsOnDestruction> holder(new SubmitsOnDestruction(pool, &submitted));
        // The task keeps its own reference to holder, so it outlives the test's reference.
        ASSERT_TRUE(pool->runTaskAsync(&SubmitsOnDestruction::waitForRelease, &holder));
        // Kept so the gate can still be opened after the test's reference is dropped.
        SubmitsOnDestruction* raw = holder.getPTR();
        holder = vxs_shared_ptr<SubmitsOnDestruction>();
        raw->released.open();  // the task now holds the last reference
    }
    // The destructor ran when the finished task was released, and its post was accepted rather
    // than deadlocking on the pool's lock.
    ASSERT_TRUE(waitFor([&] { return submitted.load(); }));
    pool->cancel_sync();
}

// cancel_sync called from one of the pool's own tasks returns instead of waiting for that task,
// which is itself.
TEST(ThreadPoolTest, CancelSyncFromAPoolThreadDoesNotWaitForItself) {
    vxs_shared_ptr<ThreadPool> pool = ThreadPool::alloc(2);
    ASSERT_TRUE(pool);
    ThreadPool* raw = pool.getPTR();
    std::atomic<bool> returned{false};
    ASSERT_TRUE(pool->runTaskAsync(sharedTask([raw, &returned] {
        raw->cancel_sync();
        returned = true;
    })));
    ASSERT_TRUE(waitFor([&] { return returned.load(); }));
    // The pool reaches the stopped state once the calling task has ended.
    ASSERT_TRUE(waitFor([&] { return pool->getState() == vxs::Threads::kPoolStopped; }));
}

TEST(GlobalThreadPoolTest, ResetReplacesThePoolAndTheNewOneRunsTasks) {
    std::atomic<int> ran{0};
    ASSERT_TRUE(GlobalThreadPool::instance()->runTaskAsync(sharedTask([&] { ran++; })));
    ASSERT_TRUE(waitFor([&] { return ran.load() == 1; }));
    // Replaces the global pool; the next instance() call returns a pool that still runs tasks.
    GlobalThreadPool::instance()->reset();
    ASSERT_TRUE(GlobalThreadPool::instance()->runTaskAsync(sharedTask([&] { ran++; })));
    EXPECT_TRUE(waitFor([&] { return ran.load() == 2; }));
}

TEST(GlobalThreadPoolTest, ThreadCountMustBePositive) {
    const int before = GlobalThreadPool::getGlobalPoolThreadCount();
    EXPECT_FALSE(GlobalThreadPool::setGlobalPoolThreadCount(0));
    EXPECT_FALSE(GlobalThreadPool::setGlobalPoolThreadCount(-3));
    // Both refused counts leave the stored count as it was.
    EXPECT_EQ(GlobalThreadPool::getGlobalPoolThreadCount(), before);
}

TEST(GlobalThreadPoolTest, ShutdownEndsThePoolAndALaterUseMakesANewOne) {
    ASSERT_TRUE(GlobalThreadPool::setGlobalPoolThreadCount(3));
    GlobalThreadPool::shutdown();
    std::atomic<int> ran{0};
    // The pool's size is a debug line, not output of every host.
    const int level = vxs::get_current_log_level();
    vxs::set_log_level(vxs::kLogDebug);
    ::testing::internal::CaptureStderr();
    vxs_shared_ptr<GlobalThreadPool> fresh = GlobalThreadPool::instance();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    vxs::set_log_level(level);
    EXPECT_NE(logged.find("[GlobalThreadPool::GlobalThreadPool] alloc thread num:3\n"),
              std::string::npos);
    ASSERT_TRUE(fresh->runTaskAsync(sharedTask([&] { ran++; })));
    // Dropping the test's reference does not stop the submitted task from running.
    fresh = vxs_shared_ptr<GlobalThreadPool>();
    EXPECT_TRUE(waitFor([&] { return ran.load() == 1; }));
    GlobalThreadPool::shutdown();
    // Leaves the global pool at 30 threads for the tests that come after.
    ASSERT_TRUE(GlobalThreadPool::setGlobalPoolThreadCount(30));
}

}  // namespace
