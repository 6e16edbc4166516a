// SPDX-License-Identifier: Apache-2.0
#include "threads/app_thread.h"

#include <time.h>

#include <cerrno>
#include <cstdio>

#include "core/log.h"

namespace vxs {
namespace Threads {

namespace {

// The default stack is raised to this size only when it is smaller; a larger default is kept.
const size_t kMinimumStackSize = 1024 * 1024;

}  // namespace

AppThread::AppThread()
    : iThreadFunction(nullptr),
      iThreadParameter2(nullptr),
      threadCreatedM(false),
      isDetachedM(false),
      isJoinableM(false),
      threadHandleM(),
      paramMuxM(new Synchronization::AppMutex(false)) {}

AppThread::~AppThread() {
    VXS_LOG_TRACE(
        "============================================= AppThread::~AppThread() "
        "====================================");
    // A thread that is still joinable is detached, so its resources are freed when it ends. This
    // also covers the object being destroyed on its own thread.
    detach();
    delete iThreadParameter2;
    iThreadParameter2 = nullptr;
    delete paramMuxM;
}

void AppThread::threadMain() {
    if (iThreadFunction) iThreadFunction(iThreadParameter2);
    // Cleared so that the destructor does not delete the parameter a second time.
    delete iThreadParameter2;
    iThreadParameter2 = nullptr;
}

bool AppThread::run() {
    // The lock is held until return. The launcher first blocks on it, so the new thread only
    // proceeds once threadHandleM and the flags are stored.
    Synchronization::AppLock lock(paramMuxM);
    if (threadCreatedM) return false;
    // This strong reference keeps the object alive between pthread_create and the launcher's
    // start. An unset or expired selfPtr makes run() fail.
    threadLaunchParam = selfPtr.getPTR();
    if (!threadLaunchParam) return false;

    pthread_attr_t attrs;
    if (pthread_attr_init(&attrs) != 0) {
        VXS_LOG_FATAL("Failed init pthread attrs!");
        threadLaunchParam = Memory::vxs_shared_ptr<AppThread>();
        return false;
    }
    bool ok = true;
    size_t stackSize = 0;
    if (pthread_attr_getstacksize(&attrs, &stackSize) != 0) {
        VXS_LOG_FATAL("Failed get stack size!");
        ok = false;
    } else {
        VXS_LOG_TRACE("Default thread stack size: %ld", static_cast<long>(stackSize));
        if (stackSize < kMinimumStackSize) {
            VXS_LOG_WARN("Default thread stack is too small, trying to increase size");
            const int rc = pthread_attr_setstacksize(&attrs, kMinimumStackSize);
            if (rc != 0) {
                VXS_LOG_FATAL("Failed increase stack size! %d", rc);
                ok = false;
            }
        }
    }
    if (ok) ok = pthread_create(&threadHandleM, &attrs, &AppThread::threadLauncher, this) == 0;
    pthread_attr_destroy(&attrs);
    if (!ok) {
        // The self-reference is dropped on every failure, so the object is not kept alive by
        // itself.
        threadLaunchParam = Memory::vxs_shared_ptr<AppThread>();
        return false;
    }
    threadCreatedM = true;
    isJoinableM = true;
    return true;
}

void* AppThread::threadLauncher(void* arg) {
    AppThread* thread = static_cast<AppThread*>(arg);
    int stackMarker = 0;
    VXS_LOG_TRACE("Thread start (SP ~ %p, threadID: %s", static_cast<void*>(&stackMarker),
                  getCurrentThreadIdentifier().c_str());
    Memory::vxs_shared_ptr<AppThread> keepAlive;
    {
        // run() holds paramMuxM until the handle and flags are stored.
        Synchronization::AppLock lock(thread->paramMuxM);
        // The reference moves onto the thread's stack and the member is cleared, so the object
        // lives until threadMain returns and no longer.
        keepAlive = thread->threadLaunchParam;
        thread->threadLaunchParam = Memory::vxs_shared_ptr<AppThread>();
    }
    thread->threadMain();
    VXS_LOG_TRACE("Thread end (SP ~ %p, threadID: %s", static_cast<void*>(&stackMarker),
                  getCurrentThreadIdentifier().c_str());
    return nullptr;  // keepAlive may destroy the object here, on its own thread
}

bool AppThread::detach() {
    Synchronization::AppLock lock(paramMuxM);
    // A joined (or joining) thread must not be detached as well.
    if (!threadCreatedM || isDetachedM || !isJoinableM) return true;
    // If the system refuses, the flags stay unchanged and a later call can try again.
    if (pthread_detach(threadHandleM) != 0) return false;
    isDetachedM = true;
    isJoinableM = false;
    return true;
}

void AppThread::join() {
    bool joinable = false;
    {
        Synchronization::AppLock lock(paramMuxM);
        // A thread cannot join itself, so it is detached and cleans up when it ends.
        if (isJoinableM && pthread_equal(threadHandleM, pthread_self())) {
            // Joining itself would fail; let the thread clean up on its own.
            pthread_detach(threadHandleM);
            isDetachedM = true;
            isJoinableM = false;
            return;
        }
        joinable = isJoinableM;
        // The flag is cleared before unlocking, so only one caller joins. The join itself runs
        // unlocked, so the ending thread can still take paramMuxM.
        isJoinableM = false;
    }
    if (joinable) pthread_join(threadHandleM, nullptr);
}

bool AppThread::isCurrentThread() const {
    Synchronization::AppLock lock(paramMuxM);
    // threadCreatedM keeps a handle that was never set from being compared.
    return threadCreatedM && pthread_equal(threadHandleM, pthread_self());
}

std::string AppThread::getCurrentThreadIdentifier() {
    char text[32];
    // 32 characters hold any 64-bit value in decimal (at most 20 digits).
    std::snprintf(text, sizeof(text), "%lu", static_cast<unsigned long>(pthread_self()));
    return text;
}

void AppThread::sleep(int milliseconds) {
    // A zero or negative duration returns at once.
    if (milliseconds <= 0) return;
    struct timespec remaining;
    remaining.tv_sec = milliseconds / 1000;
    remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // On EINTR, nanosleep writes the unslept time into `remaining`, so each retry sleeps only the
    // rest. For example, 1500 ms starts as 1 s plus 500,000,000 ns.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace Threads
}  // namespace vxs
