// SPDX-License-Identifier: Apache-2.0
// The observer module of a facade instance: the main module sends it its
// callback messages, and it converts each into a VXSSDKMessage and hands it
// to the instance's listener. VXSpeechASRObserver is the same for an
// "ASRCore" instance.
//
// Events: every message it receives becomes one listener call (the
// instance's makeCallback); it sends nothing.
//
// Threading: send() runs on the instance's queue. The instance is held
// weakly and promoted for each message, so a message that arrives after the
// instance is gone is dropped. Lock order: the instance's listener lock only.
#ifndef VXS_INTERFACE_VXS_SPEECH_SDK_OBSERVER_H
#define VXS_INTERFACE_VXS_SPEECH_SDK_OBSERVER_H

#include "core/shared_ptr.h"
#include "runtime/event_manager.h"

namespace vxs {

class VXSpeechSDKImpl;

class VXSpeechSDKObserver : public EventManager {
  public:
    static EventManagerPtr newObserver(const Memory::vxs_weak_ptr<Context>& context,
                                       const Memory::vxs_weak_ptr<VXSpeechSDKImpl>& instance);
    ~VXSpeechSDKObserver() override;
    void send(MessagePtr& message) override;

  protected:
    VXSpeechSDKObserver(const Memory::vxs_weak_ptr<Context>& context,
                        const Memory::vxs_weak_ptr<VXSpeechSDKImpl>& instance);

    Memory::vxs_weak_ptr<VXSpeechSDKImpl> _SDKInstance;
};

class VXSpeechASRObserver : public VXSpeechSDKObserver {
  public:
    static EventManagerPtr newObserver(const Memory::vxs_weak_ptr<Context>& context,
                                       const Memory::vxs_weak_ptr<VXSpeechSDKImpl>& instance);

  private:
    using VXSpeechSDKObserver::VXSpeechSDKObserver;
};

}  // namespace vxs

#endif  // VXS_INTERFACE_VXS_SPEECH_SDK_OBSERVER_H
