// SPDX-License-Identifier: Apache-2.0
// Waiting for an instance that runs against the real world (the process Env)
// to have nothing left to do: every task of its queues, including those
// blocked in a real request, has ended, and no task or message came and went
// while that was checked. For suites against a real service; unit tests use
// TestEnv::settle, which also sees the fake network.
//
// Threading: may be called from any thread but the instance's own.
// Lock order: takes none of its own.
#ifndef VXS_TESTS_SUPPORT_QUIESCENCE_H
#define VXS_TESTS_SUPPORT_QUIESCENCE_H

#include <chrono>

#include "runtime/context.h"

namespace vxs_test {

// False when the instance is still busy after `timeout`.
bool waitUntilInstanceIdle(const vxs::ContextPtr& context,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace vxs_test

#endif  // VXS_TESTS_SUPPORT_QUIESCENCE_H
