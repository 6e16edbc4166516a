// SPDX-License-Identifier: Apache-2.0
// A module library of the type "TESTCore", loaded by the facade at run time
// as libKavroSpeechTESTCore.so. Its module answers every message it is posted
// with one callback "TEST.callback" whose "echo.string" is the message's
// name. It links against libvxspeechsdk.so, as any module library would.
#include "core/message.h"
#include "interface/speech_sdk_module_loader.h"
#include "runtime/event_manager.h"

namespace {

class EchoModule : public vxs::EventManager {
  public:
    static vxs::EventManagerPtr create(const vxs::Memory::vxs_weak_ptr<vxs::Context>& context,
                                       const vxs::EventManagerWeakPtr& callback) {
        return adoptModule(new EchoModule(context, callback));
    }

    void send(vxs::MessagePtr& message) override {
        vxs::EventManagerPtr observer = m_callback.getPTR();
        if (!observer) return;
        vxs::MessagePtr echo = vxs::Message::make("TEST.callback");
        (*echo->params)["echo.string"] = vxs::paramBase(message->name);
        observer->send(echo);
    }

  private:
    EchoModule(const vxs::Memory::vxs_weak_ptr<vxs::Context>& context,
               const vxs::EventManagerWeakPtr& callback)
        : EventManager(context), m_callback(callback) {}

    vxs::EventManagerWeakPtr m_callback;
};

vxs::EventManagerPtr makeEchoModule(const vxs::Memory::vxs_weak_ptr<vxs::Context>& context,
                                    const vxs::EventManagerWeakPtr& callback) {
    return EchoModule::create(context, callback);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void KavroSpeechTESTCore_INIT() {
    vxs::SpeechSDKModuleLoader::registerLoadFunction(&makeEchoModule, "TESTCore");
}
