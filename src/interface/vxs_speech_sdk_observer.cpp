// SPDX-License-Identifier: Apache-2.0
#include "interface/vxs_speech_sdk_observer.h"

#include "core/log.h"
#include "interface/vxs_sdk_message_impl.h"
#include "interface/vxs_speech_sdk_impl.h"

namespace vxs {

EventManagerPtr VXSpeechSDKObserver::newObserver(
    const Memory::vxs_weak_ptr<Context>& context,
    const Memory::vxs_weak_ptr<VXSpeechSDKImpl>& instance) {
    // This is the factory assemble takes; adoptModule turns the new observer into the managed
    // module pointer.
    return adoptModule(new VXSpeechSDKObserver(context, instance));
}

VXSpeechSDKObserver::VXSpeechSDKObserver(const Memory::vxs_weak_ptr<Context>& context,
                                         const Memory::vxs_weak_ptr<VXSpeechSDKImpl>& instance)
    : EventManager(context), _SDKInstance(instance) {}

VXSpeechSDKObserver::~VXSpeechSDKObserver() = default;

// Null messages are ignored. Conversion happens before the instance is promoted, so a message is
// converted even when it will be dropped.
void VXSpeechSDKObserver::send(MessagePtr& message) {
    if (!message) return;
    VXSSDKMessage event = VXSSDKMessageImpl::fromInternal(message.getPTR(), nullptr);
    // The instance stays alive for the whole call, even when the listener
    // releases it; it is destroyed as this delivery unwinds.
    Memory::vxs_shared_ptr<VXSpeechSDKImpl> instance = _SDKInstance.getPTR();
    // If the instance is already gone, the event is dropped without a listener call.
    if (instance) instance->makeCallback(event);
}

EventManagerPtr VXSpeechASRObserver::newObserver(
    const Memory::vxs_weak_ptr<Context>& context,
    const Memory::vxs_weak_ptr<VXSpeechSDKImpl>& instance) {
    return adoptModule(new VXSpeechASRObserver(context, instance));
}

}  // namespace vxs
