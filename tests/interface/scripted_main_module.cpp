// SPDX-License-Identifier: Apache-2.0
#include "interface/scripted_main_module.h"

#include "core/common_keys.h"
#include "core/message.h"
#include "net/http_request.h"
#include "net/http_request_maker.h"
#include "vxs/vxs_sdk_constants.h"

namespace vxs_test {
namespace {

using vxs::EventManagerPtr;
using vxs::MessagePtr;
using vxs::paramBase;
using vxs::Memory::vxs_shared_ptr;

// Gives each instance a main module that records every posted message in the process-wide probe's
// journal, and can be held at the probe's gate before doing so. "test.reply" and "test.loop"
// messages make it build an ASR callback and pass it straight to the instance's observer, and
// "test.download" starts a chunked download. The probe counts made and destroyed modules. Both
// counts change under the gate mutex's condition variable, so a single wait can watch for gate
// openings and destructions alike. makeScriptedModule has the load-function signature that the
// module loader takes.
class ScriptedModule : public vxs::EventManager {
  public:
    static EventManagerPtr create(const vxs::Memory::vxs_weak_ptr<vxs::Context>& context,
                                  const vxs::EventManagerWeakPtr& callback) {
        return adoptModule(new ScriptedModule(context, callback));
    }

    ~ScriptedModule() override { scriptedProbe().noteDestroyed(); }

    void send(MessagePtr& message) override {
        // Blocks here while the gate is closed, so the message is not journaled or acted on until
        // openGate().
        scriptedProbe().waitAtGate();
        scriptedProbe().journal.add("main", message);
        const vxs::ParamMap& params = *message->params;
        if (message->name == "test.reply") {
            const vxs::paramBase* status = vxs::findParam(params, "status.int");
            // A reply with no "status.int" gives a callback with status 0.
            callback(status ? status->valueInt() : 0);
        } else if (message->name == "test.loop") {
            callback(vxs::EVoiceRecognitionClientWorkStatusFlushData);
            // Reposting itself keeps a steady flow of callbacks until the instance is released and
            // the module goes.
            post(getSelfPtr(), vxs::Message::make("test.loop"), 0);
        } else if (message->name == "test.download") {
            const vxs::paramBase* url = vxs::findParam(params, "url.string");
            // The maker is kept in a member so the download lives as long as this module and ends
            // when the module is destroyed.
            m_download = vxs::Networking::vxs_http_request_maker::get_instance();
            auto request =
                vxs::Networking::vxs_HttpRequest::requestWithUrl(url ? url->valueString() : "");
            request->_METHOD = vxs::Networking::HTTP_REQUEST_METHOD_CHUNK_DOWN;
            // ignoreReport discards the result; the tests only need the transfer to be running.
            m_download->start_request(request, &ignoreReport, nullptr);
        }
    }

  private:
    ScriptedModule(const vxs::Memory::vxs_weak_ptr<vxs::Context>& context,
                   const vxs::EventManagerWeakPtr& callback)
        : EventManager(context), m_callback(callback) {
        // The count goes up as the module is built, so it covers modules that have not yet been
        // handed back.
        ++scriptedProbe().made;
    }

    static void ignoreReport(vxs_shared_ptr<vxs::Networking::vxs_http_request_maker>,
                             vxs_shared_ptr<vxs::Networking::vxs_HttpResponse>,
                             vxs::Memory::vxs_shared_ptr_base*) {}

    // Handed straight to the observer's send(), on this queue.
    void callback(int status) {
        // The observer is held weakly; if it is already gone, the callback is dropped.
        EventManagerPtr observer = m_callback.getPTR();
        if (!observer) return;
        MessagePtr event = vxs::Message::make(vxs::asr_callback_name);
        (*event->params)[vxs::CALLBACK_ASR_STATUS] = paramBase(int32_t{status});
        // This call is synchronous, so the observer handles the event before send() moves on.
        observer->send(event);
    }

    vxs::EventManagerWeakPtr m_callback;
    vxs_shared_ptr<vxs::Networking::vxs_http_request_maker> m_download;
};

}  // namespace

void ScriptedModuleProbe::closeGate() {
    std::lock_guard<std::mutex> lock(m_gateMutex);
    // No notify is needed, since nothing waits for the gate to close.
    m_gateOpen = false;
}

void ScriptedModuleProbe::openGate() {
    std::lock_guard<std::mutex> lock(m_gateMutex);
    m_gateOpen = true;
    // Wakes every send() that is blocked at the gate.
    m_gateChanged.notify_all();
}

void ScriptedModuleProbe::waitAtGate() {
    std::unique_lock<std::mutex> lock(m_gateMutex);
    // There is no time limit here, so a gate left closed blocks send() for good.
    m_gateChanged.wait(lock, [this] { return m_gateOpen; });
}

void ScriptedModuleProbe::noteDestroyed() {
    std::lock_guard<std::mutex> lock(m_gateMutex);
    // The count changes under the gate mutex so that waitUntilDestroyed, which waits on the same
    // condition variable, cannot miss it.
    ++destroyed;
    m_gateChanged.notify_all();
}

bool ScriptedModuleProbe::waitUntilDestroyed(int count) {
    std::unique_lock<std::mutex> lock(m_gateMutex);
    // Returns false if the count is not reached within kWaitLimit.
    return m_gateChanged.wait_for(lock, kWaitLimit, [&] { return destroyed.load() >= count; });
}

ScriptedModuleProbe& scriptedProbe() {
    // The probe is never deleted, so it stays valid for a module destroyed at any point, including
    // late in process exit.
    static ScriptedModuleProbe* probe = new ScriptedModuleProbe();
    return *probe;
}

EventManagerPtr makeScriptedModule(const vxs::Memory::vxs_weak_ptr<vxs::Context>& context,
                                   const vxs::EventManagerWeakPtr& callback) {
    return ScriptedModule::create(context, callback);
}

}  // namespace vxs_test
