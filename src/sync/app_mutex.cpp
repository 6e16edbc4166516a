// SPDX-License-Identifier: Apache-2.0
#include "sync/app_mutex.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vxs {
namespace Threads {
namespace Synchronization {

namespace {

// The locks sit below the log (whose own file lock is an AppMutex), so a lock
// that cannot be made reports straight to standard error.
[[noreturn]] void fatalResourceFailure(const char* className, const char* what) {
    // The locks sit below the log, so a failure to create one is reported with plain stdio and
    // ends the process with exit status -1.
    std::fprintf(stderr, "[FATAL] %s, Error: %s\n", className, what);
    std::fflush(stderr);
    std::exit(-1);
}

}  // namespace

// `recursive` selects PTHREAD_MUTEX_RECURSIVE, which lets the owning thread lock again and then
// needs one Unlock() per Lock(); otherwise the type is PTHREAD_MUTEX_NORMAL.
AppMutex::AppMutex(bool recursive) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        fatalResourceFailure("AppMutex", "mutexattr_init failed");
    pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
    const int rc = pthread_mutex_init(&mutexM, &attr);
    // The attributes are only needed while pthread_mutex_init runs, so they are destroyed before
    // its result is checked.
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) fatalResourceFailure("AppMutex", "mutex_init failed");
}

AppMutex::~AppMutex() { pthread_mutex_destroy(&mutexM); }

void AppMutex::Lock() { pthread_mutex_lock(&mutexM); }

void AppMutex::Unlock() { pthread_mutex_unlock(&mutexM); }

bool AppMutex::tryLock() { return pthread_mutex_trylock(&mutexM) == 0; }

AppLock::AppLock(AppMutex* mutex) : iMutex(mutex) {
    if (iMutex) iMutex->Lock();
}

AppLock::~AppLock() {
    if (iMutex) iMutex->Unlock();
}

// After this the destructor unlocks nothing, and unlocking becomes the caller's job.
void AppLock::ReleaseMutex() { iMutex = nullptr; }

AppConditionMutex::AppConditionMutex(int initialCondition)
    : AppMutex(false), iCurrentCondition(initialCondition) {
    // Timed waits count on the monotonic clock, as every duration here does.
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0 ||
        pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) != 0 ||
        pthread_cond_init(&iCond, &attributes) != 0) {
        fatalResourceFailure("AppConditionMutex", "pthread_cond_init failed");
    }
    pthread_condattr_destroy(&attributes);
}

AppConditionMutex::~AppConditionMutex() { pthread_cond_destroy(&iCond); }

// Returns with the mutex held. The loop checks the value again after every wake, so a spurious
// wake or a change to some other value keeps waiting.
void AppConditionMutex::lockWhenCondition(int condition) {
    Lock();
    while (iCurrentCondition != condition) wait();
}

// Broadcast rather than signal, because waiters may each wait for a different value; the new value
// is stored before anyone is woken.
void AppConditionMutex::unlockWithCondition(int condition) {
    iCurrentCondition = condition;
    broadcast();
    Unlock();
}

void AppConditionMutex::unlockWithConditionThenWake(int condition) {
    iCurrentCondition = condition;
    Unlock();
    broadcast();
}

// Waits until every requested bit is set. With condition 6 and flags 2, 6 & 2 = 2 and the call
// returns; with flags 10, 6 & 10 = 2 and it keeps waiting.
void AppConditionMutex::lockWhenFlags(int flags) {
    Lock();
    while ((iCurrentCondition & flags) != flags) wait();
}

// Waits until none of the requested bits is set.
void AppConditionMutex::lockWhenNotFlags(int flags) {
    Lock();
    while ((iCurrentCondition & flags) != 0) wait();
}

void AppConditionMutex::unlockSettingFlags(int flags) { unlockWithFlags(flags, 0); }

void AppConditionMutex::unlockClearingFlags(int flags) { unlockWithFlags(0, flags); }

// The set bits are applied first and the clear bits second, so a bit named in both ends up
// cleared. With condition 5, set 2 and clear 4: (5 | 2) & ~4 = 3.
void AppConditionMutex::unlockWithFlags(int setFlags, int clearFlags) {
    unlockWithCondition((iCurrentCondition | setFlags) & ~clearFlags);
}

// Releases mutexM while blocked and holds it again on return.
void AppConditionMutex::wait() { pthread_cond_wait(&iCond, &mutexM); }

// The deadline is absolute on the clock chosen in the constructor. For example, 2,500,000 µs gives
// tv_sec 2 and tv_nsec 500,000,000.
void AppConditionMutex::waitUntil(uint64_t monotonicMicros) {
    struct timespec deadline;
    deadline.tv_sec = static_cast<time_t>(monotonicMicros / 1000000u);
    deadline.tv_nsec = static_cast<long>(monotonicMicros % 1000000u) * 1000L;
    pthread_cond_timedwait(&iCond, &mutexM, &deadline);
}

void AppConditionMutex::broadcast() { pthread_cond_broadcast(&iCond); }

void AppConditionMutex::signal() { pthread_cond_signal(&iCond); }

int AppConditionMutex::getCurrentCondition() const { return iCurrentCondition; }

// Wakes no one; a caller that needs waiters to see the change follows it with broadcast().
void AppConditionMutex::setCurrentCondition(int condition) { iCurrentCondition = condition; }

}  // namespace Synchronization
}  // namespace Threads
}  // namespace vxs
