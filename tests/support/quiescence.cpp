// SPDX-License-Identifier: Apache-2.0
#include "support/quiescence.h"

#include <thread>

namespace vxs_test {

// A null context counts as idle. The context's counters are sampled every 2 ms. The instance is
// idle only when two samples in a row both show no pending task and equal accepted and posted
// counts, so a task that came and went between samples shows up as a changed count. Returns false
// at the deadline.
bool waitUntilInstanceIdle(const vxs::ContextPtr& context, std::chrono::milliseconds timeout) {
    if (!context) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    struct Look {
        int pending = 0;
        uint64_t accepted = 0;
        uint32_t posted = 0;
    };
    auto look = [&] {
        Look seen;
        seen.pending = context->pendingCount();
        seen.accepted = context->acceptedCount();
        seen.posted = context->postedCount();
        return seen;
    };
    Look previous = look();
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const Look current = look();
        if (current.pending == 0 && previous.pending == 0 &&
            current.accepted == previous.accepted && current.posted == previous.posted)
            return true;
        previous = current;
    }
    return false;
}

}  // namespace vxs_test
