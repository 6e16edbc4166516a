// SPDX-License-Identifier: Apache-2.0
#include "threads/app_runloop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "threads/app_thread.h"
#include "threads/thread_test_support.h"

namespace {

using vxs::Memory::vxs_shared_ptr;
using vxs::Threads::AppRunloop;
using vxs::Threads::AppThread;
using vxs::Threads::ASRDispatchTaskBase;
using vxs_test::Gate;
using vxs_test::makeWork;
using vxs_test::sharedTask;
using vxs_test::waitFor;
using vxs_test::WorkPtr;

// A run loop with priorities 0 and 1 whose thread is held inside a first task
// until the test opens the gate, so that later tasks queue up.
class BusyRunloopTest : public ::testing::Test {
  protected:
    // The blocker goes in at priority 0, sets the flag and then waits in pass(). SetUp waits for
    // the flag so that every task a test adds lands in the queue instead of running.
    void SetUp() override {
        loop = AppRunloop::alloc(1, "test");
        ASSERT_TRUE(loop);
        std::shared_ptr<Gate> held = gate;
        std::atomic<bool>* started = &blockerStarted;
        ASSERT_TRUE(loop->runTaskAsync(sharedTask([held, started] {
                                           started->store(true);
                                           held->pass();
                                       }),
                                       0));
        ASSERT_TRUE(waitFor([this] { return blockerStarted.load(); }));
    }

    // The gate is opened before cancel_sync so the loop's thread is not left stuck inside the
    // blocker. The null check covers a SetUp that failed at alloc.
    void TearDown() override {
        gate->open();
        if (loop) loop->cancel_sync();
    }

    // A task that appends `name` to the record.
    vxs_shared_ptr<ASRDispatchTaskBase> recorder(const std::string& name) {
        // The record is written on the loop's thread and read on the test's thread, so both sides
        // take recordMutex.
        return sharedTask([this, name] {
            std::lock_guard<std::mutex> lock(recordMutex);
            record.push_back(name);
        });
    }

    // Gives a copy taken under the lock, so callers can compare it after the lock is released.
    std::vector<std::string> recorded() {
        std::lock_guard<std::mutex> lock(recordMutex);
        return record;
    }

    vxs_shared_ptr<AppRunloop> loop;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::atomic<bool> blockerStarted{false};
    std::mutex recordMutex;
    std::vector<std::string> record;
};

// Levels 1 and 0 are queued alternately behind the blocker. The expected B1, B2, A1, A2 shows that
// level 0 is more urgent and that each level keeps its arrival order. stopRunloop_sync returns
// only after the queue has drained.
TEST_F(BusyRunloopTest, MoreUrgentTasksRunFirstAndEachLevelKeepsItsOrder) {
    ASSERT_TRUE(loop->runTaskAsync(recorder("A1"), 1));
    ASSERT_TRUE(loop->runTaskAsync(recorder("B1"), 0));
    ASSERT_TRUE(loop->runTaskAsync(recorder("A2"), 1));
    ASSERT_TRUE(loop->runTaskAsync(recorder("B2"), 0));
    gate->open();
    loop->stopRunloop_sync();
    EXPECT_EQ(recorded(), (std::vector<std::string>{"B1", "B2", "A1", "A2"}));
}

// A loop made with alloc(1, ...) takes only levels 0 and 1. Both the task overload and the
// function-pointer overload refuse 2 and -1, and draining the queue after the gate opens records
// nothing.
TEST_F(BusyRunloopTest, PriorityOutsideTheLevelsIsRefused) {
    EXPECT_FALSE(loop->runTaskAsync(recorder("two"), 2));
    EXPECT_FALSE(loop->runTaskAsync(recorder("negative"), -1));
    EXPECT_FALSE(loop->runTaskAsync(&vxs_test::runWork, nullptr, 2));
    gate->open();
    loop->stopRunloop_sync();
    EXPECT_TRUE(recorded().empty());
}

// stopRunloop returns while the blocker is still held, yet "late" is already refused. The weak
// watcher stays non-null after the test drops its reference until the thread has run 1, 2 and 3
// and ended.
TEST_F(BusyRunloopTest, StopRunsWhatWasQueuedThenRefusesAndEndsTheThread) {
    for (const char* name : {"1", "2", "3"}) ASSERT_TRUE(loop->runTaskAsync(recorder(name), 1));
    loop->stopRunloop();
    EXPECT_FALSE(loop->runTaskAsync(recorder("late"), 0));
    // The thread keeps its loop alive until it ends.
    vxs::Memory::vxs_weak_ptr<AppRunloop> watcher = loop;
    loop = vxs_shared_ptr<AppRunloop>();
    gate->open();
    EXPECT_TRUE(waitFor([&] { return !watcher.getPTR(); }));
    EXPECT_EQ(recorded(), (std::vector<std::string>{"1", "2", "3"}));
}

// The count reaches 4 only once the sync caller's task is queued beside the three others, since
// the running blocker is not counted. Cancel drops all four and the blocked runTaskSync returns
// false; join then waits for the thread once the blocker leaves.
TEST_F(BusyRunloopTest, CancelDropsQueuedTasksAndReleasesTheirSyncCallersWithFalse) {
    for (const char* name : {"1", "2", "3"}) ASSERT_TRUE(loop->runTaskAsync(recorder(name), 1));
    std::atomic<int> syncResult{-1};
    std::thread syncCaller(
        [this, &syncResult] { syncResult = loop->runTaskSync(recorder("sync"), 0) ? 1 : 0; });
    ASSERT_TRUE(waitFor([this] { return loop->queuedTaskCount() == 4; }));
    loop->cancel();
    syncCaller.join();
    EXPECT_EQ(syncResult.load(), 0);
    gate->open();
    loop->join();
    EXPECT_TRUE(recorded().empty());
}

// Level 0 is the only level. The sync call returns true after the work ran on the loop's thread,
// and once the loop is stopped it returns false.
TEST(AppRunloopTest, SyncCallWaitsForTheResultFromAnotherThread) {
    vxs_shared_ptr<AppRunloop> loop = AppRunloop::alloc(0, nullptr);
    ASSERT_TRUE(loop);
    std::thread::id ranOn;
    WorkPtr work = makeWork([&ranOn] { ranOn = std::this_thread::get_id(); });
    EXPECT_TRUE(loop->runTaskSync(&vxs_test::runWork, &work, 0));
    EXPECT_NE(ranOn, std::this_thread::get_id());
    loop->stopRunloop_sync();
    EXPECT_FALSE(loop->runTaskSync(&vxs_test::runWork, &work, 0));
}

// The outer task calls runTaskSync on its own loop. Queueing that call would leave the loop
// waiting on itself, so the inner task runs inline: it takes order step 1 before the outer task's
// increment makes it 2.
TEST(AppRunloopTest, SyncCallFromTheLoopsOwnThreadRunsInline) {
    vxs_shared_ptr<AppRunloop> loop = AppRunloop::alloc(0, "inline");
    ASSERT_TRUE(loop);
    AppRunloop* raw = loop.getPTR();
    std::atomic<int> order{0};
    int innerStep = 0;
    bool innerResult = false;
    bool sameThread = false;
    WorkPtr outer = makeWork([&] {
        const std::thread::id outerThread = std::this_thread::get_id();
        WorkPtr inner = makeWork([&] {
            innerStep = ++order;
            sameThread = std::this_thread::get_id() == outerThread;
        });
        innerResult = raw->runTaskSync(&vxs_test::runWork, &inner, 0);
        ++order;
    });
    ASSERT_TRUE(loop->runTaskSync(&vxs_test::runWork, &outer, 0));
    EXPECT_TRUE(innerResult);
    EXPECT_TRUE(sameThread);
    EXPECT_EQ(innerStep, 1);  // ran before the outer task went on
    loop->stopRunloop_sync();
}

// Once the block ends, the task parameter is the only owner of the Tracked object. After the loop
// has run and stopped, live is expected back at 0, which shows the loop released its reference.
TEST(AppRunloopTest, TaskParameterIsReleasedAfterItRan) {
    std::atomic<int> live{0};
    vxs_shared_ptr<AppRunloop> loop = AppRunloop::alloc(0, nullptr);
    ASSERT_TRUE(loop);
    {
        vxs_shared_ptr<vxs_test::Tracked> tracked(new vxs_test::Tracked(&live));
        ASSERT_TRUE(loop->runTaskAsync([](vxs::Memory::vxs_shared_ptr_base*) {}, &tracked, 0));
    }
    loop->stopRunloop_sync();
    EXPECT_EQ(live.load(), 0);
}

// selfPtr is set before run(). The second run() is refused while the first thread exists, so the
// body runs once, and join may be called again.
TEST(AppThreadTest, RunStartsOneThreadOnly) {
    std::atomic<int> runs{0};
    vxs_shared_ptr<AppThread> thread(new AppThread());
    thread->selfPtr = thread;
    WorkPtr work = makeWork([&runs] { runs++; });
    thread->iThreadFunction = &vxs_test::runWork;
    thread->iThreadParameter2 = work.getRefPtr();
    EXPECT_TRUE(thread->run());
    EXPECT_FALSE(thread->run());
    thread->join();
    EXPECT_EQ(runs.load(), 1);
    thread->join();  // a second join returns at once
}

// After the scope ends only the running thread still holds the AppThread, so the watcher stays
// non-null while the body waits at the gate. Once the gate opens and the body returns, the object
// is freed.
TEST(AppThreadTest, ThreadKeepsItsObjectAliveUntilItsBodyReturns) {
    std::atomic<bool> bodyDone{false};
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    vxs::Memory::vxs_weak_ptr<AppThread> watcher;
    {
        vxs_shared_ptr<AppThread> thread(new AppThread());
        thread->selfPtr = thread;
        watcher = thread;
        WorkPtr work = makeWork([gate, &bodyDone] {
            gate->pass();
            bodyDone = true;
        });
        thread->iThreadFunction = &vxs_test::runWork;
        thread->iThreadParameter2 = work.getRefPtr();
        ASSERT_TRUE(thread->run());
    }
    EXPECT_TRUE(watcher.getPTR());
    gate->open();
    EXPECT_TRUE(waitFor([&] { return !watcher.getPTR(); }));
    EXPECT_TRUE(bodyDone.load());
}

}  // namespace
