// SPDX-License-Identifier: Apache-2.0
#include "threads/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "threads/global_thread_pool.h"
#include "threads/refresh_timer.h"
#include "threads/thread_test_support.h"

namespace {

using vxs::Memory::vxs_shared_ptr;
using vxs::Threads::GlobalThreadPool;
using vxs::Threads::RefreshTimer;
using vxs::Threads::Timer;
using vxs_test::nowMs;
using vxs_test::sharedTask;
using vxs_test::waitFor;

// Generous: the machine may be loaded.
const int64_t kLateMarginMs = 3000;

// Records when each firing happened, on the monotonic clock.
class FiringLog {
  public:
    // Firings come from pool threads, so every access to the vector takes the mutex.
    void fired() {
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(nowMs());
    }
    // A copy is returned, so assertions on it run without holding the lock.
    std::vector<int64_t> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return times;
    }
    size_t count() { return snapshot().size(); }

  private:
    std::mutex mutex;
    std::vector<int64_t> times;
};

TEST(TimerTest, SingleShotTimersFireOnceAtOrAfterTheirDeadline) {
    struct Case {
        int timeoutMS;
    };
    // A time-out of 0 is due at once, and must still fire exactly once.
    for (const Case& c : {Case{0}, Case{300}, Case{1000}}) {
        SCOPED_TRACE(c.timeoutMS);
        FiringLog log;
        const int64_t created = nowMs();
        vxs_shared_ptr<Timer> timer =
            Timer::createTimerWithTask(sharedTask([&log] { log.fired(); }), c.timeoutMS, false);
        ASSERT_TRUE(timer);
        EXPECT_TRUE(timer->isSingleShot());
        ASSERT_TRUE(waitFor([&] { return log.count() == 1; }));
        // Measured from a time taken before the timer was made, so a timer that keeps its deadline
        // always gives firedAfter >= timeoutMS.
        const int64_t firedAfter = log.snapshot()[0] - created;
        EXPECT_GE(firedAfter, c.timeoutMS);
        EXPECT_LT(firedAfter, c.timeoutMS + kLateMarginMs);
        // The pause leaves time for a wrong second firing to show up in the count.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(log.count(), 1u);
        // Cancelling a single-shot timer that has already fired returns false.
        EXPECT_FALSE(timer->cancel());  // already fired
    }
}

TEST(TimerTest, ATimerDueFirstWakesALoopSleepingForALaterDeadline) {
    // The loop sleeps until the first deadline: one due sooner, or one that
    // follows the cancel of the first, must not wait for that deadline.
    for (const bool cancelFirst : {false, true}) {
        SCOPED_TRACE(cancelFirst);
        FiringLog log;
        // 600000 ms is ten minutes: the loop then sleeps towards a deadline that the test never
        // reaches.
        vxs_shared_ptr<Timer> later =
            Timer::createTimerWithTask(sharedTask([&log] { log.fired(); }), 600000, false);
        ASSERT_TRUE(later);
        if (cancelFirst) {
            EXPECT_TRUE(later->cancel());
        }
        const int64_t created = nowMs();
        vxs_shared_ptr<Timer> sooner =
            Timer::createTimerWithTask(sharedTask([&log] { log.fired(); }), 100, false);
        ASSERT_TRUE(sooner);
        ASSERT_TRUE(waitFor([&] { return log.count() == 1; }));
        // Firing within the margin shows the loop woke for the 100 ms timer and did not wait the
        // ten minutes.
        EXPECT_LT(log.snapshot()[0] - created, 100 + kLateMarginMs);
        // True only when the later timer was still pending; a second cancel returns false, as for
        // `single` below.
        EXPECT_EQ(later->cancel(), !cancelFirst);
    }
}

TEST(TimerTest, CancelledTimersNeverFireWhileOthersDo) {
    FiringLog cancelledLog;
    FiringLog keptLog;
    vxs_shared_ptr<Timer> single =
        Timer::createTimerWithTask(sharedTask([&] { cancelledLog.fired(); }), 300, false);
    vxs_shared_ptr<Timer> periodic =
        Timer::createTimerWithTask(sharedTask([&] { cancelledLog.fired(); }), 200, true);
    vxs_shared_ptr<RefreshTimer> refresh =
        RefreshTimer::createTimerWithTask(sharedTask([&] { cancelledLog.fired(); }), 300);
    vxs_shared_ptr<Timer> kept =
        Timer::createTimerWithTask(sharedTask([&] { keptLog.fired(); }), 600, false);
    ASSERT_TRUE(single && periodic && refresh && kept);
    EXPECT_TRUE(single->cancel());
    EXPECT_TRUE(periodic->cancel());
    EXPECT_TRUE(refresh->cancel());
    EXPECT_FALSE(single->cancel());
    // The kept timer's 600 ms deadline lies past the cancelled 200 and 300 ms ones, and the extra
    // 300 ms covers a few more periods.
    ASSERT_TRUE(waitFor([&] { return keptLog.count() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(cancelledLog.count(), 0u);
}

TEST(TimerTest, PeriodicTimerFiresEveryPeriodMeasuredFromItsDeadlines) {
    // A firing submitted just before the cancel may still run after the test
    // returns: the task owns what it records into.
    std::shared_ptr<FiringLog> log = std::make_shared<FiringLog>();
    const int periodMs = 100;
    const int64_t created = nowMs();
    vxs_shared_ptr<Timer> timer =
        Timer::createTimerWithTask(sharedTask([log] { log->fired(); }), periodMs, true);
    ASSERT_TRUE(timer);
    EXPECT_FALSE(timer->isSingleShot());
    // Ten firings at 100 ms take about a second, well inside waitFor's 20 s limit.
    ASSERT_TRUE(waitFor([&] { return log->count() >= 10; }));
    EXPECT_TRUE(timer->cancel());
    const std::vector<int64_t> times = log->snapshot();
    for (size_t k = 0; k < times.size(); ++k) {
        // The k-th firing belongs to deadline created + (k + 1) periods.
        EXPECT_GE(times[k] - created, static_cast<int64_t>((k + 1) * periodMs)) << "firing " << k;
    }
    // Ten firings take about a second; drifting by the firing delay would add up.
    EXPECT_LT(times[9] - created, 1000 + kLateMarginMs);
    // Submissions already in flight may still run; after that nothing fires.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The count settles first, so firings submitted before the cancel are not taken for new ones.
    const size_t settled = log->count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(log->count(), settled);
}

TEST(TimerTest, PeriodicTaskKeepsItsParameterBetweenRuns) {
    std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
    vxs_test::WorkPtr work = vxs_test::makeWork([runs] { (*runs)++; });
    // A typed task drops its parameter after a run unless its timer repeats.
    struct Runner {
        // Adapts runWork to the member-function form that the typed task calls.
        void run(vxs::Memory::vxs_shared_ptr_base* parameter) { vxs_test::runWork(parameter); }
    };
    vxs_shared_ptr<Runner> runner(new Runner());
    vxs_shared_ptr<vxs::Threads::ASRDispatchTaskBase> typed(
        new vxs::Threads::ASRDispatchTaskWithResPointer<Runner>(runner, &Runner::run, &work));
    vxs_shared_ptr<Timer> timer = Timer::createTimerWithTask(typed, 50, true);
    ASSERT_TRUE(timer);
    // Three runs show the parameter was still there for the second and third firing.
    EXPECT_TRUE(waitFor([&] { return runs->load() >= 3; }));
    EXPECT_TRUE(timer->cancel());
}

// Both a zero and a negative period give an empty timer pointer.
TEST(TimerTest, RepeatingTimerNeedsAPositivePeriod) {
    EXPECT_FALSE(Timer::createTimerWithTask(sharedTask([] {}), 0, true));
    EXPECT_FALSE(Timer::createTimerWithTask(sharedTask([] {}), -5, true));
}

TEST(TimerTest, TimerWithoutTaskIsScheduledAndHarmless) {
    vxs_shared_ptr<Timer> timer =
        Timer::createTimerWithTask(vxs_shared_ptr<vxs::Threads::ASRDispatchTaskBase>(), 0, false);
    ASSERT_TRUE(timer);
    FiringLog log;
    ASSERT_TRUE(Timer::createTimerWithTask(sharedTask([&] { log.fired(); }), 50, false));
    EXPECT_TRUE(waitFor([&] { return log.count() == 1; }));
}

TEST(TimerTest, PeriodicTimerCancelledFromItsOwnTaskStopsFiring) {
    std::atomic<int> runs{0};
    std::atomic<bool> cancelResult{false};
    vxs_shared_ptr<Timer> periodic;
    std::mutex periodicMutex;
    {
        // The mutex is held until `periodic` is assigned, and the task takes the same mutex, so
        // the task never reads `periodic` before the assignment.
        std::lock_guard<std::mutex> lock(periodicMutex);
        periodic = Timer::createTimerWithTask(sharedTask([&] {
                                                  std::lock_guard<std::mutex> inner(periodicMutex);
                                                  // The cancel runs on a pool thread, from inside the
                                                  // timer's own task, on its second run.
                                                  if (++runs == 2)
                                                      cancelResult = periodic->cancel();
                                              }),
                                              50, true);
        ASSERT_TRUE(periodic);
    }
    ASSERT_TRUE(waitFor([&] { return cancelResult.load(); }));
    // As with the other periodic test, firings already submitted may still run; the count must
    // then stay put.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int settled = runs.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(runs.load(), settled);
}

TEST(TimerTest, TimersFireAgainAfterTheGlobalPoolIsReset) {
    std::shared_ptr<FiringLog> periodicLog = std::make_shared<FiringLog>();
    vxs_shared_ptr<Timer> periodic =
        Timer::createTimerWithTask(sharedTask([periodicLog] { periodicLog->fired(); }), 100, true);
    FiringLog refreshLog;
    vxs_shared_ptr<RefreshTimer> pendingRefresh =
        RefreshTimer::createTimerWithTask(sharedTask([&] { refreshLog.fired(); }), 800);
    ASSERT_TRUE(periodic && pendingRefresh);
    ASSERT_TRUE(waitFor([&] { return periodicLog->count() >= 2; }));
    // The reset comes with the periodic timer firing and the 800 ms refresh timer still pending.
    GlobalThreadPool::instance()->reset();
    const size_t atReset = periodicLog->count();
    // Three more firings after the reset show the periodic timer was scheduled again, not just one
    // firing in flight.
    EXPECT_TRUE(waitFor([&] { return periodicLog->count() >= atReset + 3; }));
    EXPECT_TRUE(waitFor([&] { return refreshLog.count() == 1; }));
    FiringLog newLog;
    ASSERT_TRUE(Timer::createTimerWithTask(sharedTask([&] { newLog.fired(); }), 50, false));
    EXPECT_TRUE(waitFor([&] { return newLog.count() == 1; }));
    // True because the periodic timer is still live after the reset.
    EXPECT_TRUE(periodic->cancel());
}

TEST(TimerTest, TimersFireAfterAResetThatDroppedTheWaitingTimerLoop) {
    // A two-thread pool, both threads busy: the timer loop waits for a thread,
    // and the reset drops it.
    ASSERT_TRUE(GlobalThreadPool::setGlobalPoolThreadCount(2));
    GlobalThreadPool::shutdown();
    std::shared_ptr<vxs_test::Gate> gate = std::make_shared<vxs_test::Gate>();
    std::atomic<int> busy{0};
    for (int i = 0; i < 2; ++i) {
        // Each task blocks in the gate, so both pool threads stay occupied until open().
        ASSERT_TRUE(GlobalThreadPool::instance()->runTaskAsync(sharedTask([gate, &busy] {
            busy++;
            gate->pass();
        })));
    }
    // Both tasks have started, so both threads are taken before the timer is made.
    ASSERT_TRUE(waitFor([&] { return busy.load() == 2; }));
    FiringLog log;
    ASSERT_TRUE(Timer::createTimerWithTask(sharedTask([&] { log.fired(); }), 100, false));
    // The reset runs on its own thread because it can block while the gated tasks hold the
    // threads; the gate opens 100 ms later, and only then is it joined.
    std::thread resetter([] { GlobalThreadPool::instance()->reset(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate->open();
    resetter.join();
    EXPECT_TRUE(waitFor([&] { return log.count() == 1; }));
    // The thread count is set back to 30, and the shutdown after it keeps this test's two-thread
    // pool from reaching later tests.
    ASSERT_TRUE(GlobalThreadPool::setGlobalPoolThreadCount(30));
    GlobalThreadPool::shutdown();
}

// The refresh period is short next to the time-outs, so that a test thread
// stalled for most of a second (a loaded machine, a sanitizer) still refreshes
// in time.
constexpr auto kRefreshPeriod = std::chrono::milliseconds(20);

// Refreshing every 20 ms for 2.5 s keeps the 2000 ms timer from firing, though 2.5 s is past its
// first deadline.
TEST(RefreshTimerTest, KeptRefreshedItNeverFiresAndFiresOnceRefreshingStops) {
    FiringLog log;
    vxs_shared_ptr<RefreshTimer> timer =
        RefreshTimer::createTimerWithTask(sharedTask([&] { log.fired(); }), 2000);
    ASSERT_TRUE(timer);
    // A refresh timer reports itself as single-shot.
    EXPECT_TRUE(timer->isSingleShot());
    const int64_t until = nowMs() + 2500;
    while (nowMs() < until) {
        EXPECT_TRUE(timer->refresh());
        std::this_thread::sleep_for(kRefreshPeriod);
    }
    EXPECT_EQ(log.count(), 0u);
    const int64_t lastRefresh = nowMs();
    EXPECT_TRUE(timer->refresh());
    ASSERT_TRUE(waitFor([&] { return log.count() == 1; }));
    // Measured from the last refresh, so a firing earlier than 2000 ms would mean the refresh did
    // not move the deadline.
    const int64_t firedAfter = log.snapshot()[0] - lastRefresh;
    EXPECT_GE(firedAfter, 2000);
    EXPECT_LT(firedAfter, 2000 + kLateMarginMs);
}

// Busy is due at 1000 ms and idle at 1200 ms; refreshes push busy past idle, and idle must still
// fire at its own deadline.
TEST(RefreshTimerTest, ARefreshedTimerDoesNotHoldBackAnotherOfItsKind) {
    FiringLog busyLog;
    FiringLog idleLog;
    // The busy timer's deadline comes first; refreshing moves it past the idle one's.
    vxs_shared_ptr<RefreshTimer> busy =
        RefreshTimer::createTimerWithTask(sharedTask([&] { busyLog.fired(); }), 1000);
    const int64_t created = nowMs();
    vxs_shared_ptr<RefreshTimer> idle =
        RefreshTimer::createTimerWithTask(sharedTask([&] { idleLog.fired(); }), 1200);
    ASSERT_TRUE(busy && idle);
    // The loop stops once idle fires, or at the latest once idle's deadline plus the margin has
    // passed.
    const int64_t until = created + 1200 + kLateMarginMs;
    while (idleLog.count() == 0 && nowMs() < until) {
        busy->refresh();
        std::this_thread::sleep_for(kRefreshPeriod);
    }
    ASSERT_EQ(idleLog.count(), 1u);
    const int64_t firedAfter = idleLog.snapshot()[0] - created;
    EXPECT_GE(firedAfter, 1200);
    EXPECT_LT(firedAfter, 1200 + kLateMarginMs);
    // Busy never fired: each refresh moved its deadline forward by another 1000 ms.
    EXPECT_EQ(busyLog.count(), 0u);
    // Busy is still pending after the loop, so its cancel succeeds.
    EXPECT_TRUE(busy->cancel());
}

}  // namespace
