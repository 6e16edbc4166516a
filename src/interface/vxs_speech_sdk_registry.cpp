// SPDX-License-Identifier: Apache-2.0
// The registry half of VXSpeechSDKImpl: the live instances of every SDK type,
// the instance limit and the other global parameters.
#include <cinttypes>
#include <cstdint>
#include <exception>
#include <map>
#include <vector>

#include "core/log.h"
#include "interface/module_registration.h"
#include "interface/vxs_speech_sdk_impl.h"
#include "interface/vxs_speech_sdk_observer.h"
#include "interface/vxspeechasrimpl.h"
#include "net/http_request_maker.h"
#include "net/openssl_thread_lock.h"
#include "net/tls_settings.h"
#include "net/token_endpoint.h"
#include "threads/global_thread_pool.h"
#include "vxs/vxs_sdk_constants.h"

namespace vxs {
namespace {

using Threads::Synchronization::AppLock;
using Threads::Synchronization::AppMutex;

// More pool threads than this are never asked for, whatever the limit.
constexpr int64_t kMaxPoolThreads = 1024;

struct InstanceEntry {
    VXSpeechSDKImplPtr instance;
    bool shared;
    int holders;  // get_instance calls not yet released (shared instances)
};

struct Registry {
    std::map<std::string, std::vector<InstanceEntry>> _instanceMap;
    AppMutex _instanceMapMutex{false};
    int _gobal_param = 10;
    bool started = false;
};

// Made on first use and never destroyed, so that a host may release
// instances from its own static destructors.
Registry& registry() {
    static Registry* instances = new Registry();
    return *instances;
}

// Called once, with the registry lock held.
void startLibrary(Registry& reg) {
    const int64_t threads = static_cast<int64_t>(reg._gobal_param) * 3;
    if (threads > 0) {
        Threads::GlobalThreadPool::setGlobalPoolThreadCount(
            static_cast<int>(threads < kMaxPoolThreads ? threads : kMaxPoolThreads));
    }
    register_modules();
    reg.started = true;
}

VXSpeechSDK* makeInstance(Registry& reg, const std::string& SDKType,
                          std::string& outErrorDescription) {
    auto entry = reg._instanceMap.find(SDKType);
    if (entry != reg._instanceMap.end() && !entry->second.empty() && entry->second[0].shared) {
        ++entry->second[0].holders;
        return entry->second[0].instance.getPTR();
    }
    if (SDKType == SDK_TYPE_TTS || SDKType == SDK_TYPE_WAKEUP) return nullptr;

    if (SDKType == SDK_TYPE_ASR) {
        const int current =
            entry == reg._instanceMap.end() ? 0 : static_cast<int>(entry->second.size());
        // The limit is compared unsigned: the first instance is always made,
        // and a negative limit never refuses one.
        if (entry != reg._instanceMap.end() &&
            static_cast<uint64_t>(current) >=
                static_cast<uint64_t>(static_cast<int64_t>(reg._gobal_param))) {
            char text[96];
            std::snprintf(text, sizeof text, "current_num[%d] >= max_asr_instance_num[%d]\n",
                          current, reg._gobal_param);
            outErrorDescription = text;
            return nullptr;
        }
        VXSpeechSDKImplPtr instance = vxspeechasrimpl::getASRInstance(outErrorDescription, SDKType);
        if (!instance) return nullptr;
        if (entry != reg._instanceMap.end()) {
            VXS_LOG_DEBUG("current sdk instance num will be [%d + 1], max_asr_instance_num[%d]",
                          current, reg._gobal_param);
        }
        reg._instanceMap[SDKType].push_back(InstanceEntry{instance, false, 1});
        return instance.getPTR();
    }

    VXSpeechSDKImplPtr instance(new VXSpeechSDKImpl(SDKType));
    if (!VXSpeechSDKImpl::assemble(instance, &VXSpeechSDKObserver::newObserver,
                                   outErrorDescription))
        return nullptr;
    reg._instanceMap[SDKType].push_back(InstanceEntry{instance, true, 1});
    return instance.getPTR();
}

}  // namespace

VXSpeechSDK* VXSpeechSDKImpl::get_impl_instance(const std::string& SDKType,
                                                std::string& outErrorDescription) {
    try {
        Registry& reg = registry();
        AppLock lock(&reg._instanceMapMutex);
        Networking::OpensslThreadLock::init_locks();
        Networking::vxs_http_request_maker::keep_idle_connections(true);
        if (!reg.started) startLibrary(reg);
        return makeInstance(reg, SDKType, outErrorDescription);
    } catch (const std::exception& e) {
        outErrorDescription = std::string("Cannot create the instance: ") + e.what();
    } catch (...) {
        outErrorDescription = "Cannot create the instance";
    }
    return nullptr;
}

void VXSpeechSDKImpl::release_impl_instance(VXSpeechSDK* released) {
    if (released == nullptr) return;
    VXSpeechSDKImplPtr held;
    try {
        Registry& reg = registry();
        AppLock lock(&reg._instanceMapMutex);
        auto* impl = static_cast<VXSpeechSDKImpl*>(released);
        auto entry = reg._instanceMap.end();
        for (auto it = reg._instanceMap.begin(); it != reg._instanceMap.end(); ++it) {
            for (const InstanceEntry& candidate : it->second) {
                if (candidate.instance.getPTR() == impl) entry = it;
            }
        }
        if (entry == reg._instanceMap.end()) {
            // The pointer is not one of ours: never dereferenced.
            VXS_LOG_ERROR("Attempting to release unknown instance of type %s (%p)", "?",
                          static_cast<void*>(released));
            return;
        }
        std::vector<InstanceEntry>& list = entry->second;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->instance.getPTR() != impl) continue;
            if (it->shared && --it->holders > 0) return;  // other holders remain
            held = it->instance;
            list.erase(it);
            break;
        }
        VXS_LOG_DEBUG(
            "deleted an sdk, current sdk instance num is [%d],                         "
            "max_asr_instance_num[%d]\n\n",
            static_cast<int>(list.size()), reg._gobal_param);
        if (list.empty()) reg._instanceMap.erase(entry);
        // The TLS lock hooks stay installed for the life of the process:
        // transfers of released instances may still be running.
        if (reg._instanceMap.empty()) {
            Networking::OpensslThreadLock::clean_locks();
            // Connections kept for reuse would stay open, and soon half
            // closed by the server, for as long as no instance comes.
            Networking::vxs_http_request_maker::keep_idle_connections(false);
        }
    } catch (...) {
        VXS_LOG_ERROR("%s", "release_instance failed");
    }
    // Outside the registry lock, so that a listener running on another thread
    // may itself call the registry while this waits for it to return.
    if (held) held->detachListener();
    // The instance, its modules and its context go here, unless a delivery in
    // progress holds them; then they go as it unwinds.
}

int VXSpeechSDKImpl::set_global_param(const std::string& paramName, void* value,
                                      std::string& outErrorDescription) {
    try {
        Registry& reg = registry();
        AppLock lock(&reg._instanceMapMutex);
        if (paramName == PARAM_TYPE_CA_BUNDLE_PATH) {
            Networking::set_ca_bundle_path(value ? static_cast<const char*>(value) : "");
        } else if (paramName == PARAM_TYPE_MAX_ASR_INSTANCE_NUM && value != nullptr) {
            reg._gobal_param = *static_cast<const int*>(value);
        } else if (paramName == PARAM_TYPE_TOKEN_URL && value != nullptr) {
            Networking::set_access_token_url(static_cast<const char*>(value));
        } else {
            outErrorDescription = "param_type error";
            return 1;
        }
        outErrorDescription = "set param finished";
        return 0;
    } catch (...) {
        outErrorDescription = "param_type error";
        return 1;
    }
}

int VXSpeechSDKImpl::instanceLimit() {
    Registry& reg = registry();
    AppLock lock(&reg._instanceMapMutex);
    return reg._gobal_param;
}

int VXSpeechSDKImpl::instanceCount(const std::string& SDKType) {
    Registry& reg = registry();
    AppLock lock(&reg._instanceMapMutex);
    auto entry = reg._instanceMap.find(SDKType);
    return entry == reg._instanceMap.end() ? 0 : static_cast<int>(entry->second.size());
}

}  // namespace vxs
