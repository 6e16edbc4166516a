// SPDX-License-Identifier: Apache-2.0
#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Only the thread that made the counter counts: the library's own threads
// (queues delivering what the counted calls posted) allocate meanwhile.
thread_local bool t_counting = false;
// Shared by all threads. Each AllocationCounter constructor resets it to 0.
std::atomic<long> g_calls{0};

// A size of 0 is raised to 1, so a zero-byte new still gets its own non-null block: malloc(0) may
// return null, and allocate would take that as a failure.
void* allocateOrNull(size_t size) noexcept {
    if (t_counting) ++g_calls;
    return std::malloc(size ? size : 1);
}

// Serves the throwing forms of new: a failed malloc becomes std::bad_alloc.
void* allocate(size_t size) {
    if (void* p = allocateOrNull(size)) return p;
    throw std::bad_alloc();
}
}  // namespace

namespace dnnvad_test {
AllocationCounter::AllocationCounter() {
    g_calls = 0;
    // Reset first, then counting is enabled for this thread only.
    t_counting = true;
}
AllocationCounter::~AllocationCounter() { t_counting = false; }
long AllocationCounter::count() const { return g_calls; }
}  // namespace dnnvad_test

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
// Every allocation comes from malloc, so every delete form releases with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
