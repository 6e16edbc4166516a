// SPDX-License-Identifier: Apache-2.0
// The real Env: the system's monotonic and wall clocks, the global timer
// list, the system address resolver, libcurl for synchronous requests and
// chunked transfers. Env::process() is one of these with the defaults;
// newProcessEnv makes another with options of its own, for an instance (or a
// test against a loopback server) that needs, say, a shorter idle time-out.
//
// Threading: immutable once made; every call may come from any thread.
// Lock order: takes no lock of its own.
#ifndef VXS_NET_PROCESS_ENV_H
#define VXS_NET_PROCESS_ENV_H

#include "runtime/env.h"

namespace vxs {
namespace Networking {

struct ProcessEnvOptions {
    // Idle time-out of download transfers; 0 or less: the default
    // (kDefaultDownloadIdleTimeoutMs).
    int downloadIdleTimeoutMs = 0;
};

EnvPtr newProcessEnv(const ProcessEnvOptions& options);

}  // namespace Networking
}  // namespace vxs

#endif  // VXS_NET_PROCESS_ENV_H
