// SPDX-License-Identifier: Apache-2.0
// The static calls of the public facade.
#include "vxs/vxs_speech_sdk.h"

#include <chrono>
#include <exception>

#include "core/log.h"
#include "interface/vxs_speech_sdk_impl.h"
#include "threads/blocking_work.h"
#include "threads/global_thread_pool.h"

namespace vxs {
namespace {

int millisecondsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
}

}  // namespace

VXSpeechSDK* VXSpeechSDK::get_instance(const std::string& SDKType,
                                       std::string& outErrorDescription) {
    return VXSpeechSDKImpl::get_impl_instance(SDKType, outErrorDescription);
}

void VXSpeechSDK::release_instance(VXSpeechSDK* instance) {
    const auto start = std::chrono::steady_clock::now();
    VXSpeechSDKImpl::release_impl_instance(instance);
    VXS_LOG_DEBUG("[VXSpeechSDK::release_instance]instance=[%p], cost[%d]ms",
                  static_cast<void*>(instance), millisecondsSince(start));
}

void VXSpeechSDK::do_cleanup() {
    const auto start = std::chrono::steady_clock::now();
    try {
        Threads::GlobalThreadPool::instance()->reset();
        // Requests and package builds of released instances end on the
        // library's blocking-work threads; a host that exits next must not
        // leave them running into its static destruction. Bounded: a request
        // still waiting on the network is left to its time-out.
        Threads::BlockingWork::waitUntilNoneBusy(3000);
    } catch (...) {
        VXS_LOG_ERROR("%s", "do_cleanup failed");
    }
    VXS_LOG_DEBUG("[VXSpeechSDK::do_cleanup]cost[%d]ms", millisecondsSince(start));
}

bool VXSpeechSDK::open_log_file(const char* fileName, int fileSize) {
    try {
        return LogFile::open_log_file(fileName, fileSize);
    } catch (...) {
        return false;
    }
}

void VXSpeechSDK::close_log_file() {
    try {
        LogFile::close_log_file();
    } catch (...) {
    }
}

std::string VXSpeechSDK::get_sdk_version() { return "3.0.0.9a7b48a3a"; }

int VXSpeechSDK::set_global_param(const std::string& paramName, void* value,
                                  std::string& outErrorDescription) {
    return VXSpeechSDKImpl::set_global_param(paramName, value, outErrorDescription);
}

}  // namespace vxs
