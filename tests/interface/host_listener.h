// SPDX-License-Identifier: Apache-2.0
// A host-side listener for facade tests: records the status of every
// callback an instance makes, and lets the test wait for them.
#ifndef VXS_TESTS_INTERFACE_HOST_LISTENER_H
#define VXS_TESTS_INTERFACE_HOST_LISTENER_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "runtime/recording_module.h"
#include "vxs/vxs_sdk_constants.h"
#include "vxs/vxs_sdk_message.h"

namespace vxs_test {

class HostListener {
  public:
    // The function to pass to set_event_listener, with `this` as userParam.
    static void onEvent(vxs::VXSSDKMessage& message, void* self) {
        static_cast<HostListener*>(self)->record(message);
    }

    void record(const vxs::VXSSDKMessage& message) {
        int status = -1;
        message.get_parameter(vxs::CALLBACK_ASR_STATUS, status);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_statuses.push_back(status);
        m_changed.notify_all();
    }

    bool waitForCount(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kWaitLimit, [&] { return m_statuses.size() >= count; });
    }

    std::vector<int> statuses() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statuses;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_statuses;
};

}  // namespace vxs_test

#endif  // VXS_TESTS_INTERFACE_HOST_LISTENER_H
