// SPDX-License-Identifier: Apache-2.0
#include "interface/vxs_speech_sdk_impl.h"

#include <exception>

#include "core/log.h"
#include "interface/speech_sdk_module_loader.h"
#include "interface/vxs_sdk_message_impl.h"

namespace vxs {

using Threads::Synchronization::AppLock;

VXSpeechSDK::~VXSpeechSDK() = default;

VXSpeechSDKImpl::VXSpeechSDKImpl(const std::string& SDKType) : _SDKType(SDKType) {}

VXSpeechSDKImpl::~VXSpeechSDKImpl() = default;

// Builds in a fixed order: context, then the observer (given weak references to the context and
// the instance), then the main module, which receives the observer's own pointer. Earlier parts
// stay set on the instance when a later step fails; the loader fills the reason.
bool VXSpeechSDKImpl::assemble(const VXSpeechSDKImplPtr& instance, ObserverFactory newObserver,
                               std::string& outErrorDescription) {
    instance->_SDKContext = Context::newContext();
    if (!instance->_SDKContext) {
        outErrorDescription = "Cannot create the instance's context";
        return false;
    }
    EventManagerPtr observer = newObserver(instance->_SDKContext, instance);
    if (!observer) {
        outErrorDescription = "Cannot create the instance's observer";
        return false;
    }
    instance->_SDKObserver = observer;
    instance->_SDKMainEngine = SpeechSDKModuleLoader::loadModule(
        instance->_SDKType, instance->_SDKContext, observer->getSelfPtr(), outErrorDescription);
    return static_cast<bool>(instance->_SDKMainEngine);
}

void VXSpeechSDKImpl::set_event_listener(EventListener listener, void* userParam) {
    AppLock lock(&_listenerMutex);
    // After detachListener, any later listener setting is ignored, so a released instance cannot
    // be re-armed.
    if (m_detached) return;  // released: the listener stays off
    _callback_listener = listener;
    _callback_userParam = userParam;
}

// The lock is held for the whole listener call, so detachListener and set_event_listener on other
// threads wait for it. A listener that throws is logged, and the call still counts as delivered.
bool VXSpeechSDKImpl::makeCallback(VXSSDKMessage& message) {
    AppLock lock(&_listenerMutex);
    if (_callback_listener == nullptr) return false;
    try {
        _callback_listener(message, _callback_userParam);
    } catch (const std::exception& e) {
        VXS_LOG_ERROR("the host's listener threw: %s", e.what());
    } catch (...) {
        VXS_LOG_ERROR("%s", "the host's listener threw");
    }
    return true;
}

void VXSpeechSDKImpl::detachListener() {
    AppLock lock(&_listenerMutex);
    m_detached = true;
    _callback_listener = nullptr;
    _callback_userParam = nullptr;
}

// A null message here means toInternal failed.
bool VXSpeechSDKImpl::enqueue(const MessagePtr& message, std::string& outErrorDescription) {
    if (!message) {
        outErrorDescription = "Preprocessing message failed!";
        return false;
    }
    if (!_SDKMainEngine) {
        outErrorDescription = "No main engine for SDK!";
        return false;
    }
    _SDKMainEngine->post(_SDKMainEngine->getSelfPtr(), message, 0);
    return true;
}

// The description is set to "OK" first and stays so on success. Null converters mean the default
// boxing by key suffix only.
bool VXSpeechSDKImpl::post(VXSSDKMessage& message, std::string& outErrorDescription) {
    try {
        outErrorDescription = "OK";
        return enqueue(VXSSDKMessageImpl::toInternal(message, nullptr, nullptr, nullptr, nullptr),
                       outErrorDescription);
    } catch (...) {
        outErrorDescription = "Preprocessing message failed!";
        return false;
    }
}

}  // namespace vxs
