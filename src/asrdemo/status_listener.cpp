// SPDX-License-Identifier: Apache-2.0
#include "vxs/asrdemo.h"

namespace asrdemo {

StatusListener::StatusListener() : finished(false) {}

StatusListener::~StatusListener() = default;

// The status is ignored: any last status marks the listener finished, which is_finished() then
// reports.
void StatusListener::on_last_status(int status) {
    (void)status;
    finished = true;
}

bool StatusListener::is_finished() const { return finished; }

}  // namespace asrdemo
