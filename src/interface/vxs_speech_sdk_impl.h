// SPDX-License-Identifier: Apache-2.0
// VXSpeechSDKImpl: one instance of the facade (see vxs/vxs_speech_sdk.h) and
// the process-wide registry of the live instances.
//
// An instance owns its context (the serial queue its messages run on), its
// main module, and the observer module through which the main module's
// callback messages reach the host's listener (makeCallback). The registry
// counts instances per SDK type: "ASRCore" instances up to the instance
// limit, and one shared instance for any other type, counted by its holders
// and destroyed by its last release_instance. While no instance lives, the
// library keeps no connection open for reuse.
//
// Commands: post() hands a host message to the main module. Events: the
// observer calls makeCallback() for every callback message.
//
// Threading: get_impl_instance, release_impl_instance and
// set_global_param serialise on the registry lock; a factory builds the main
// module with it held. post() may be called from any thread and only
// enqueues. makeCallback runs on the instance's queue with the listener lock
// (recursive) held; set_event_listener and a release from another thread
// wait for it, so after release_impl_instance returns the listener is not
// called again. A release from inside the listener is fine: the instance is
// then destroyed as that delivery unwinds.
// Lock order: registry lock, then loader lock or the lock of the kept
// connections (a leaf); the registry lock is never
// held while a listener lock is taken.
#ifndef VXS_INTERFACE_VXS_SPEECH_SDK_IMPL_H
#define VXS_INTERFACE_VXS_SPEECH_SDK_IMPL_H

#include <string>

#include "core/shared_ptr.h"
#include "runtime/context.h"
#include "runtime/event_manager.h"
#include "sync/app_mutex.h"
#include "vxs/vxs_speech_sdk.h"

namespace vxs {

class VXSpeechSDKImpl;
typedef Memory::vxs_shared_ptr<VXSpeechSDKImpl> VXSpeechSDKImplPtr;

class VXSpeechSDKImpl : public VXSpeechSDK {
  public:
    explicit VXSpeechSDKImpl(const std::string& SDKType);
    ~VXSpeechSDKImpl() override;

    void set_event_listener(EventListener listener, void* userParam) override;
    bool post(VXSSDKMessage& message, std::string& outErrorDescription) override;
    // Calls the listener with `message`; false when none is set (or the
    // instance was released).
    virtual bool makeCallback(VXSSDKMessage& message);

    // The registry (see the file comment and vxs/vxs_speech_sdk.h).
    static VXSpeechSDK* get_impl_instance(const std::string& SDKType,
                                          std::string& outErrorDescription);
    static void release_impl_instance(VXSpeechSDK* instance);
    static int set_global_param(const std::string& paramName, void* value,
                                std::string& outErrorDescription);
    // The instance limit as set (10 by default).
    static int instanceLimit();
    // Live instances of `SDKType` (a shared instance counts once).
    static int instanceCount(const std::string& SDKType);

    const std::string& sdkType() const { return _SDKType; }
    const ContextPtr& context() const { return _SDKContext; }

    typedef EventManagerPtr (*ObserverFactory)(
        const Memory::vxs_weak_ptr<Context>& context,
        const Memory::vxs_weak_ptr<VXSpeechSDKImpl>& instance);
    // Gives `instance` a new context, an observer made by `newObserver` and
    // the main module the loader builds for its type; false with the reason
    // when one of them cannot be made.
    static bool assemble(const VXSpeechSDKImplPtr& instance, ObserverFactory newObserver,
                         std::string& outErrorDescription);

  protected:
    // Hands a converted message to the main module's queue.
    bool enqueue(const MessagePtr& message, std::string& outErrorDescription);

  private:
    // Clears the listener for good; waits for a call in progress on another
    // thread.
    void detachListener();

    // Members are destroyed bottom-up: observer, context, main module, mutex,
    // type.
    std::string _SDKType;
    Threads::Synchronization::AppMutex _listenerMutex{true};
    EventListener _callback_listener = nullptr;
    void* _callback_userParam = nullptr;
    bool m_detached = false;
    EventManagerPtr _SDKMainEngine;
    ContextPtr _SDKContext;
    EventManagerPtr _SDKObserver;
};

}  // namespace vxs

#endif  // VXS_INTERFACE_VXS_SPEECH_SDK_IMPL_H
