// SPDX-License-Identifier: Apache-2.0
#include "threads/dispatch_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "threads/global_thread_pool.h"
#include "threads/thread_test_support.h"

namespace {

using vxs::Memory::vxs_shared_ptr;
using vxs::Memory::vxs_shared_ptr_base;
using vxs::Threads::ASRDispatchTaskBase;
using vxs::Threads::ASRDispatchTaskWithResPointer;
using vxs::Threads::DispatchQueue;
using vxs_test::Gate;
using vxs_test::makeWork;
using vxs_test::newTask;
using vxs_test::waitFor;
using vxs_test::WorkPtr;

// Tracks how many tasks are inside their body at the same moment and the highest such count, so a
// test can check the queue's concurrency limit after the fact.
struct Concurrency {
    std::atomic<int> running{0};
    std::atomic<int> peak{0};

    void enter() {
        // The increment's own result is used, not a later load, so each entering task sees its own
        // count even when others enter at the same time.
        const int now = ++running;
        int seen = peak.load();
        // Raises peak to now unless another thread already stored something as high or higher.
        // compare_exchange_weak reloads seen when it fails, so the loop ends once seen >= now or
        // the swap succeeds. For example, with running going from 2 to 3 while peak is 2, one swap
        // stores 3.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    // Only running goes down; peak keeps the highest value ever reached.
    void leave() { --running; }
};

// What four threads posting 200 tasks each to one queue saw: the order the
// tasks ran in (poster * 200 + sequence), how many ran at once at most, and
// how many ran on their poster's own thread.
struct PostingOutcome {
    static constexpr int kPosters = 4;
    static constexpr int kPerPoster = 200;
    // Appended to only under the helper's mutex, by whichever thread ran the task, so its order is
    // the order tasks entered that lock.
    std::vector<int> record;
    int peak = 0;
    int onPoster = 0;
};

// `post` hands task `i` of poster `p` to the queue and tells whether it took it.
PostingOutcome postFromFourThreads(
    DispatchQueue& queue, const std::function<bool(int p, int i, ASRDispatchTaskBase*)>& post) {
    // Each poster thread writes into these locals by reference; they are read only after every
    // poster has been joined and the queue stopped synchronously.
    PostingOutcome outcome;
    Concurrency concurrency;
    std::mutex recordMutex;
    std::atomic<int> onPoster{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < PostingOutcome::kPosters; ++p) {
        // p is captured by value so each thread keeps its own poster index; everything else is
        // shared by reference.
        threads.emplace_back([&, p] {
            const std::thread::id poster = std::this_thread::get_id();
            for (int i = 0; i < PostingOutcome::kPerPoster; ++i) {
                // Encodes poster and sequence in one int: poster 2, task 5 gives 2 * 200 + 5 =
                // 405, which expectSerialAndInEachPostersOrder splits back with / and %.
                const int id = p * PostingOutcome::kPerPoster + i;
                // ASSERT_TRUE inside this void lambda returns only from this poster's thread, so a
                // refused post ends that poster's loop and the test continues.
                ASSERT_TRUE(post(p, i, newTask([&, id, poster] {
                                     concurrency.enter();
                                     // poster is the id of the thread that posted the task, so
                                     // this counts tasks the queue ran on their caller's thread
                                     // rather than on a pool thread.
                                     if (std::this_thread::get_id() == poster) onPoster++;
                                     {
                                         std::lock_guard<std::mutex> lock(recordMutex);
                                         outcome.record.push_back(id);
                                     }
                                     concurrency.leave();
                                 })));
            }
        });
    }
    // Every poster is joined before the stop, so no task is posted to a queue that has already
    // begun stopping.
    for (auto& thread : threads) thread.join();
    // stopQueue_sync runs the tasks still waiting before it returns, so record, peak and onPoster
    // are complete when read below.
    queue.stopQueue_sync();
    outcome.peak = concurrency.peak.load();
    outcome.onPoster = onPoster.load();
    return outcome;
}

// Posters may interleave freely; only each poster's own sequence numbers must rise. For a record
// of 200, 0, 201, poster 1 sees 0 and then 1, and poster 0 sees 0, so it passes.
void expectSerialAndInEachPostersOrder(const PostingOutcome& outcome) {
    // ASSERT, not EXPECT, so a short record stops the check before the order loop runs on partial
    // data.
    ASSERT_EQ(outcome.record.size(),
              static_cast<size_t>(PostingOutcome::kPosters * PostingOutcome::kPerPoster));
    // A peak of 1 means no two tasks ever overlapped, which is what a limit of one requires.
    EXPECT_EQ(outcome.peak, 1);
    std::vector<int> lastSeen(PostingOutcome::kPosters, -1);
    for (int id : outcome.record) {
        const int poster = id / PostingOutcome::kPerPoster;
        const int sequence = id % PostingOutcome::kPerPoster;
        EXPECT_LT(lastSeen[poster], sequence) << "poster " << poster << " out of order";
        lastSeen[poster] = sequence;
    }
}

TEST(DispatchQueueTest, SerialQueueRunsTasksOneAtATimeInPostingOrderOfEachThread) {
    vxs_shared_ptr<DispatchQueue> queue = DispatchQueue::alloc(1);
    const PostingOutcome outcome = postFromFourThreads(
        *queue, [&](int, int, ASRDispatchTaskBase* task) { return queue->runTaskAsync(task); });
    expectSerialAndInEachPostersOrder(outcome);
}

// Three tasks hold the queue's three slots on gates; the fourth and the 50 short tasks must wait,
// and the fourth must reuse a thread one of the first three ran on.
TEST(DispatchQueueTest, QueueOfLimitThreeRunsAtMostThreeAndTheFourthTakesAFinishedThread) {
    vxs_shared_ptr<DispatchQueue> queue = DispatchQueue::alloc(3);
    Concurrency concurrency;
    std::mutex idsMutex;
    std::set<std::thread::id> firstThreads;
    // Each task captures its gate's shared_ptr by value, so the gate outlives the loop iteration
    // that made it.
    std::shared_ptr<Gate> gates[3];
    for (int i = 0; i < 3; ++i) {
        gates[i] = std::make_shared<Gate>();
        std::shared_ptr<Gate> gate = gates[i];
        ASSERT_TRUE(queue->runTaskAsync(newTask([&, gate] {
            concurrency.enter();
            {
                std::lock_guard<std::mutex> lock(idsMutex);
                firstThreads.insert(std::this_thread::get_id());
            }
            gate->pass();
            concurrency.leave();
        })));
    }
    std::atomic<bool> fourthStarted{false};
    std::thread::id fourthThread;
    ASSERT_TRUE(queue->runTaskAsync(newTask([&] {
        concurrency.enter();
        fourthThread = std::this_thread::get_id();
        fourthStarted = true;
        concurrency.leave();
    })));
    // Many more short tasks: the limit holds for them as well.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(queue->runTaskAsync(newTask([&] {
            concurrency.enter();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            concurrency.leave();
        })));
    }
    ASSERT_TRUE(waitFor([&] { return concurrency.running.load() == 3; }));
    // Gives a fourth task time to start wrongly if the limit of three were not kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fourthStarted.load());
    // Opening only the second gate frees exactly one slot, which the fourth task must then take.
    gates[1]->open();
    ASSERT_TRUE(waitFor([&] { return fourthStarted.load(); }));
    for (auto& gate : gates) gate->open();
    queue->stopQueue_sync();
    EXPECT_EQ(concurrency.peak.load(), 3);
    // fourthThread was written inside the task and is read only after stopQueue_sync, so the write
    // is finished. A count of 1 means the fourth task ran on one of the first three threads.
    EXPECT_EQ(firstThreads.count(fourthThread), 1u);
}

// A serial queue whose first task holds the queue until the gate opens.
class BusyQueueTest : public ::testing::Test {
  protected:
    // Waits until the first task has actually started, so every test begins with one running task
    // and nothing else waiting.
    void SetUp() override {
        queue = DispatchQueue::alloc(1);
        // The task keeps its own copy of the gate pointer.
        std::shared_ptr<Gate> held = gate;
        ASSERT_TRUE(queue->runTaskAsync(newTask([this, held] {
            started = true;
            held->pass();
            // The sleep after the gate opens means runningFinished is only true if the caller
            // really waited for the task to end.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            runningFinished = true;
        })));
        ASSERT_TRUE(waitFor([this] { return started.load(); }));
    }

    // Opening the gate first lets the running task finish, so cancel_sync does not wait forever;
    // anything still waiting is dropped.
    void TearDown() override {
        gate->open();
        queue->cancel_sync();
    }

    vxs_shared_ptr<DispatchQueue> queue;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::atomic<bool> started{false};
    std::atomic<bool> runningFinished{false};
    std::atomic<int> ran{0};
};

// Three tasks wait behind the running one; cancel drops exactly those three, the running one still
// completes, and the queue refuses work from then on.
TEST_F(BusyQueueTest, CancelReturnsTheDroppedCountLetsTheRunningTaskFinishAndRefusesLaterTasks) {
    std::atomic<int> live{0};
    for (int i = 0; i < 3; ++i) {
        // Each task's lambda holds a Tracked bound to live; the test expects live to be 0 once
        // cancel has returned, so the dropped tasks must be destroyed right away, not when the
        // queue stops.
        std::shared_ptr<vxs_test::Tracked> tracked = std::make_shared<vxs_test::Tracked>(&live);
        ASSERT_TRUE(queue->runTaskAsync(newTask([this, tracked] { ran++; })));
    }
    EXPECT_EQ(queue->cancel(), 3);
    EXPECT_EQ(live.load(), 0);  // dropped tasks are released at once
    EXPECT_EQ(queue->getState(), vxs::Threads::kQueueStopping);
    EXPECT_FALSE(queue->runTaskAsync(newTask([this] { ran++; })));
    gate->open();
    // A second cancel finds nothing waiting and returns 0, but it still waits for the running
    // task, which is why runningFinished is true right after.
    EXPECT_EQ(queue->cancel_sync(), 0);
    EXPECT_TRUE(runningFinished.load());
    EXPECT_EQ(queue->getState(), vxs::Threads::kQueueStopped);
    EXPECT_EQ(ran.load(), 0);
}

// stopQueue leaves the blocker running but refuses new tasks; once the test drops its own Tracked,
// a live count of 0 shows the refused task's copy was destroyed too.
TEST_F(BusyQueueTest, RefusedTaskIsDeleted) {
    queue->stopQueue();
    std::atomic<int> live{0};
    std::shared_ptr<vxs_test::Tracked> tracked = std::make_shared<vxs_test::Tracked>(&live);
    EXPECT_FALSE(queue->runTaskAsync(newTask([tracked] {})));
    tracked.reset();
    EXPECT_EQ(live.load(), 0);
}

// Unlike cancel, stopQueue keeps the three waiting tasks and runs them. Only the task posted after
// the stop, which would add 100, is refused.
TEST_F(BusyQueueTest, StopKeepsWaitingTasksAndStopSyncWaitsForThem) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue->runTaskAsync(newTask([this] { ran++; })));
    queue->stopQueue();
    EXPECT_FALSE(queue->runTaskAsync(newTask([this] { ran += 100; })));
    gate->open();
    queue->stopQueue_sync();
    EXPECT_EQ(ran.load(), 3);
    EXPECT_EQ(queue->getState(), vxs::Threads::kQueueStopped);
}

TEST_F(BusyQueueTest, SyncCallerWaitsForItsTurnOrIsReleasedWithFalse) {
    struct Case {
        bool cancel;
        bool expected;
    };
    // The run case comes first; it opens the fixture's gate, so when the cancel case starts, the
    // fixture's blocker has already finished.
    for (const Case& c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.cancel ? "cancelled" : "run");
        if (c.cancel == false) {
            // Runs after the blocker: the caller waits until it has.
            std::atomic<int> result{-1};
            std::thread caller([&] {
                // makeWork wraps the lambda; the sync call takes the runner function and the
                // address of this WorkPtr instead of a task object.
                WorkPtr work = makeWork([this] { ran++; });
                result = queue->runTaskSync(&vxs_test::runWork, &work) ? 1 : 0;
            });
            // The caller's task is queued behind the blocker.
            ASSERT_TRUE(waitFor([this] { return queue->pendingTaskCount() == 2; }));
            EXPECT_EQ(result.load(), -1);
            gate->open();
            caller.join();
            EXPECT_EQ(result.load(), 1);
            EXPECT_EQ(ran.load(), 1);
        } else {
            // A new blocker is needed because the fixture's one has already finished; this task
            // keeps the serial queue busy until second opens.
            std::shared_ptr<Gate> second = std::make_shared<Gate>();
            std::atomic<bool> blocking{false};
            ASSERT_TRUE(queue->runTaskAsync(newTask([second, &blocking] {
                blocking = true;
                second->pass();
            })));
            ASSERT_TRUE(waitFor([&] { return blocking.load(); }));
            std::atomic<int> result{-1};
            std::thread caller(
                [&] { result = queue->runTaskSync(newTask([this] { ran++; })) ? 1 : 0; });
            // Two again: the running blocker plus the caller's task waiting behind it.
            ASSERT_TRUE(waitFor([this] { return queue->pendingTaskCount() == 2; }));
            // Only the caller's waiting task is dropped, and dropping it wakes the caller with
            // false instead of leaving it blocked.
            EXPECT_EQ(queue->cancel(), 1);
            caller.join();
            EXPECT_EQ(result.load(), 0);
            second->open();
            // The queue now refuses new work, so ran is still the 1 left by the run case.
            EXPECT_FALSE(queue->runTaskSync(newTask([this] { ran++; })));
            EXPECT_EQ(ran.load(), 1);
        }
    }
}

// On an idle queue the task runs on the calling thread before the call returns, and the queue
// reports itself as current while it does. On a busy queue the task is queued behind earlier ones.
TEST(DispatchQueueTest, NowOrAsyncRunsOnTheCallerOnlyWhenTheQueueIsIdle) {
    vxs_shared_ptr<DispatchQueue> queue = DispatchQueue::alloc(1);
    // A raw pointer is captured so the task does not take its own reference to the queue.
    DispatchQueue* raw = queue.getPTR();
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id ranOn;
    bool sawItsQueue = false;
    ASSERT_TRUE(queue->runTaskNowOrAsync(newTask([&] {
        ranOn = std::this_thread::get_id();
        sawItsQueue = raw->isCurrentQueue();
    })));
    EXPECT_EQ(ranOn, caller);  // done before the call returned
    EXPECT_TRUE(sawItsQueue);
    EXPECT_FALSE(queue->isCurrentQueue());

    // Busy: the task waits for the running one and for those queued before it.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::mutex orderMutex;
    std::vector<int> order;
    auto note = [&](int step) {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(step);
    };
    ASSERT_TRUE(queue->runTaskAsync(newTask([&, gate] {
        gate->pass();
        note(1);
    })));
    ASSERT_TRUE(queue->runTaskAsync(newTask([&] { note(2); })));
    std::atomic<bool> third{false};
    ASSERT_TRUE(queue->runTaskNowOrAsync(newTask([&] {
        note(3);
        third = true;
    })));
    // The call returned without waiting, since the queue was busy with the gated task.
    EXPECT_FALSE(third.load());
    gate->open();
    ASSERT_TRUE(waitFor([&] { return third.load(); }));
    queue->stopQueue_sync();
    // order is compared only after stopQueue_sync, when all three tasks have finished.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    // A stopped queue refuses it, as runTaskAsync does.
    EXPECT_FALSE(queue->runTaskNowOrAsync(newTask([] {})));
}

// Posters 0 and 2 always use runTaskNowOrAsync; posters 1 and 3 use it only for even i. For
// example p = 1, i = 3 takes runTaskAsync. A peak of 1 and per-poster order must still hold.
TEST(DispatchQueueTest, NowOrAsyncKeepsASerialQueueSerialAndInOrderAmongPosters) {
    vxs_shared_ptr<DispatchQueue> queue = DispatchQueue::alloc(1);
    // Half the posters mix both ways of posting.
    const PostingOutcome outcome =
        postFromFourThreads(*queue, [&](int p, int i, ASRDispatchTaskBase* task) {
            const bool now = p % 2 == 0 || i % 2 == 0;
            return now ? queue->runTaskNowOrAsync(task) : queue->runTaskAsync(task);
        });
    expectSerialAndInEachPostersOrder(outcome);
    // At least one task ran on its poster's thread, so the run-now path really was taken.
    EXPECT_GT(outcome.onPoster, 0);
}

// Both forms of runTaskSync, called from a task already running on the same serial queue, run the
// inner work inline on the same thread, rather than queueing it behind the task that is waiting
// for it.
TEST(DispatchQueueTest, SyncCallFromATaskOfTheSameQueueRunsInline) {
    vxs_shared_ptr<DispatchQueue> queue = DispatchQueue::alloc(1);
    DispatchQueue* raw = queue.getPTR();
    std::atomic<bool> done{false};
    bool innerRan = false;
    bool methodResult = false;
    bool taskResult = false;
    bool sameThread = false;
    ASSERT_TRUE(queue->runTaskAsync(newTask([&] {
        const std::thread::id outer = std::this_thread::get_id();
        WorkPtr inner = makeWork([&] {
            innerRan = true;
            sameThread = std::this_thread::get_id() == outer;
        });
        methodResult = raw->runTaskSync(&vxs_test::runWork, &inner);
        taskResult = raw->runTaskSync(newTask([] {}));
        done = true;
    })));
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    EXPECT_TRUE(innerRan);
    EXPECT_TRUE(sameThread);
    EXPECT_TRUE(methodResult);
    EXPECT_TRUE(taskResult);
    // The outer task has finished by now; this only stops the queue.
    queue->cancel_sync();
}

// An object like an instance context: it owns its queue and cancels it when
// destroyed, and the last reference to it is often held by a task running on
// that very queue.
class QueueOwner {
  public:
    explicit QueueOwner(std::atomic<bool>* destroyedFlag)
        : queue(DispatchQueue::alloc(1)), destroyed(destroyedFlag) {}
    // Cancels its own queue on destruction, and this can happen on one of that queue's own threads
    // when a task there drops the last reference.
    ~QueueOwner() {
        queue->cancel();
        *destroyed = true;
    }
    // Lets the typed task call a member function with the parameter handed over at construction.
    void handle(vxs_shared_ptr_base* parameter) { vxs_test::runWork(parameter); }

    vxs_shared_ptr<DispatchQueue> queue;
    std::atomic<bool>* destroyed;
};

// Only the three tasks hold the owner once the scope closes. The last task to finish destroys it,
// and so cancels the very queue it is running on; the test fails if that hangs.
TEST(DispatchQueueTest, TaskHoldingTheLastReferenceToTheQueuesOwnerReleasesItWithoutDeadlock) {
    std::atomic<bool> destroyed{false};
    std::atomic<int> handled{0};
    std::shared_ptr<Gate> ownerDropped = std::make_shared<Gate>();
    {
        vxs_shared_ptr<QueueOwner> owner(new QueueOwner(&destroyed));
        WorkPtr first = makeWork([ownerDropped, &handled] {
            // Holds the first task until the test's own reference has been dropped, so every
            // reference left to the owner belongs to a queued or running task.
            ownerDropped->pass();
            handled++;
        });
        WorkPtr later = makeWork([&handled] { handled++; });
        ASSERT_TRUE(owner->queue->runTaskAsync(
            new ASRDispatchTaskWithResPointer<QueueOwner>(owner, &QueueOwner::handle, &first)));
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(owner->queue->runTaskAsync(
                new ASRDispatchTaskWithResPointer<QueueOwner>(owner, &QueueOwner::handle, &later)));
        }
    }
    // Only the queued tasks hold the owner now; the last of them destroys it.
    ownerDropped->open();
    EXPECT_TRUE(waitFor([&] { return destroyed.load(); }));
    // All three tasks ran; the owner's cancel in its destructor does not drop tasks that had
    // already started.
    EXPECT_EQ(handled.load(), 3);
}

TEST(DispatchQueueTest, TypedTaskKeepsItsObjectAndDropsItsParameterRightAfterRunning) {
    std::atomic<int> live{0};
    std::atomic<bool> destroyed{false};
    std::atomic<int> handled{0};
    vxs_shared_ptr<QueueOwner> owner(new QueueOwner(&destroyed));
    WorkPtr work = makeWork([&] { handled++; });
    ASRDispatchTaskWithResPointer<QueueOwner> task(owner, &QueueOwner::handle, &work);
    ASRDispatchTaskWithResPointer<QueueOwner> keeping(owner, &QueueOwner::handle, &work);
    // With this cleared the task keeps its parameter after running, so it can execute again with
    // the same work.
    keeping._releaseResourceAfterExecute = false;
    // Three references: the local work plus one held by each task.
    EXPECT_EQ(work.strongCount(), 3u);
    // Drops the test's reference; the two tasks still hold the owner.
    owner = vxs_shared_ptr<QueueOwner>();
    EXPECT_FALSE(destroyed.load());  // the tasks keep it
    task.execute();
    keeping.execute();
    keeping.execute();
    EXPECT_EQ(handled.load(), 3);
    EXPECT_EQ(task.imethodParameter, nullptr);
    // The default task released its parameter after its single run; the remaining two references
    // are the local and the keeping task's.
    EXPECT_EQ(work.strongCount(), 2u);
}

TEST(DispatchQueueTest, QueueWhoseLaunchTheResetPoolDroppedRunsOnTheNewPool) {
    // A one-thread pool kept busy: the queue's launch waits for a thread, and
    // the reset drops it.
    ASSERT_TRUE(vxs::Threads::GlobalThreadPool::setGlobalPoolThreadCount(1));
    vxs::Threads::GlobalThreadPool::shutdown();
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::atomic<bool> busy{false};
    // Occupies the pool's only thread, so the queue's launch below cannot get a thread.
    ASSERT_TRUE(vxs::Threads::GlobalThreadPool::instance()->runTaskAsync(
        vxs_test::sharedTask([gate, &busy] {
            busy = true;
            gate->pass();
        })));
    ASSERT_TRUE(waitFor([&] { return busy.load(); }));
    vxs_shared_ptr<DispatchQueue> queue = DispatchQueue::alloc(1);
    std::atomic<int> ran{0};
    ASSERT_TRUE(queue->runTaskAsync(newTask([&ran] { ran++; })));
    ASSERT_TRUE(queue->runTaskAsync(newTask([&ran] { ran++; })));
    // reset runs on its own thread; the sleep lets it begin while the only pool thread is still
    // held.
    std::thread resetter([] { vxs::Threads::GlobalThreadPool::instance()->reset(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate->open();
    resetter.join();
    // Both tasks queued before the reset still run, on the pool that replaced the old one.
    EXPECT_TRUE(waitFor([&] { return ran.load() == 2; }));
    WorkPtr work = makeWork([&ran] { ran++; });
    // The queue keeps working for sync calls after the reset as well.
    EXPECT_TRUE(queue->runTaskSync(&vxs_test::runWork, &work));
    EXPECT_EQ(ran.load(), 3);
    queue->cancel_sync();
    // Leaves the global pool at 30 threads and shut down, for the tests that run after this one.
    ASSERT_TRUE(vxs::Threads::GlobalThreadPool::setGlobalPoolThreadCount(30));
    vxs::Threads::GlobalThreadPool::shutdown();
}

// A task submitted just after the queue drained goes to the launcher still
// waiting on its pool thread: the limit and the order hold on that path too,
// including bursts that arrive while the handed-over task runs.
TEST(DispatchQueueTest, TasksPostedJustAfterTheQueueDrainedKeepTheLimitAndTheOrder) {
    // Run once with a serial queue and once with a limit of three.
    for (int limit : {1, 3}) {
        SCOPED_TRACE(limit);
        vxs_shared_ptr<DispatchQueue> queue = DispatchQueue::alloc(limit);
        Concurrency concurrency;
        std::atomic<int> ran{0};
        std::atomic<int> lastStarted{-1};
        std::atomic<int> outOfOrder{0};
        const int rounds = 1000;
        const int burst = 3;
        for (int i = 0; i < rounds; ++i) {
            for (int b = 0; b < burst; ++b) {
                const int id = i * burst + b;
                ASSERT_TRUE(queue->runTaskAsync(newTask([&, id] {
                    concurrency.enter();
                    // Checked for the serial queue: with a higher limit,
                    // tasks launched together may enter in any order.
                    if (lastStarted.exchange(id) > id) outOfOrder++;
                    concurrency.leave();
                    ran++;
                })));
            }
            // Drained, or nearly: the next burst, posted at once, finds the
            // launcher waiting (a polling wait would come too late).
            const auto limitAt = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // A spin with yield notices the drain as soon as it happens, so the next burst arrives
            // while the launcher is still waiting for work.
            while (ran.load() < (i + 1) * burst) {
                // Bounds the spin at 20 seconds, so a lost task fails the test instead of hanging
                // it.
                ASSERT_LT(std::chrono::steady_clock::now(), limitAt);
                std::this_thread::yield();
            }
        }
        queue->stopQueue_sync();
        EXPECT_LE(concurrency.peak.load(), limit);
        if (limit == 1) {
            EXPECT_EQ(outOfOrder.load(), 0);
        }
    }
}

// A drained queue is idle even while its launcher still waits for more
// work: stop and cancel complete at once, and later tasks are refused.
TEST(DispatchQueueTest, StopOrCancelJustAfterTheQueueDrainedCompletesAndRefusesLaterTasks) {
    for (bool useCancel : {false, true}) {
        SCOPED_TRACE(useCancel ? "cancel" : "stopQueue");
        for (int round = 0; round < 200; ++round) {
            vxs_shared_ptr<DispatchQueue> queue = DispatchQueue::alloc(1);
            WorkPtr work = makeWork([] {});
            // runTaskSync returns only after the work has run, so the queue has just drained when
            // the stop or cancel is issued.
            ASSERT_TRUE(queue->runTaskSync(&vxs_test::runWork, &work));
            if (useCancel) {
                // Nothing is waiting, so cancel_sync drops nothing and returns 0.
                EXPECT_EQ(queue->cancel_sync(), 0);
            } else {
                queue->stopQueue_sync();
            }
            EXPECT_EQ(queue->getState(), vxs::Threads::kQueueStopped);
            std::atomic<bool> lateRan{false};
            EXPECT_FALSE(queue->runTaskAsync(newTask([&lateRan] { lateRan = true; })));
            // Gives a task that was wrongly accepted time to run before lateRan is checked.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            EXPECT_FALSE(lateRan.load());
        }
    }
}

TEST(DispatchQueueDeathTest, LimitMustBePositive) {
    // The threadsafe style re-runs the test in a fresh process, since the global pool may already
    // have threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A limit of zero or below must abort with a message containing this text.
    EXPECT_DEATH(DispatchQueue::alloc(0), "concurrentThreadCount > 0");
    EXPECT_DEATH(DispatchQueue::alloc(-1), "concurrentThreadCount > 0");
}

}  // namespace
