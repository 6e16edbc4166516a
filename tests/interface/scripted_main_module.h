// SPDX-License-Identifier: Apache-2.0
// A stand-in for an instance's main module in facade tests: it records every
// message it is posted, can hold messages at a gate, and answers a few test
// commands by sending callback messages to the instance's observer, as the
// recognition session does:
// - "test.reply": one "ASR.callback" with the status in "status.int";
// - "test.loop": one "ASR.callback" (status 4), then posts itself another
//   "test.loop", for as long as the instance lives;
// - "test.download": starts a chunked download of "url.string" and keeps it
//   (dropped with the module).
// Register it with SpeechSDKModuleLoader::registerLoadFunction(
// &vxs_test::makeScriptedModule, type).
#ifndef VXS_TESTS_INTERFACE_SCRIPTED_MAIN_MODULE_H
#define VXS_TESTS_INTERFACE_SCRIPTED_MAIN_MODULE_H

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "runtime/context.h"
#include "runtime/event_manager.h"
#include "runtime/recording_module.h"

namespace vxs_test {

// What the test sees of every scripted module made in the process.
struct ScriptedModuleProbe {
    Journal journal;
    std::atomic<int> made{0};
    std::atomic<int> destroyed{0};

    // While closed, every send() waits before it records its message.
    void closeGate();
    void openGate();
    void waitAtGate();
    // Waits until `count` modules were destroyed; false on time-out.
    bool waitUntilDestroyed(int count);
    void noteDestroyed();

  private:
    std::mutex m_gateMutex;
    std::condition_variable m_gateChanged;
    bool m_gateOpen = true;
};

ScriptedModuleProbe& scriptedProbe();

vxs::EventManagerPtr makeScriptedModule(const vxs::Memory::vxs_weak_ptr<vxs::Context>& context,
                                        const vxs::EventManagerWeakPtr& callback);

}  // namespace vxs_test

#endif  // VXS_TESTS_INTERFACE_SCRIPTED_MAIN_MODULE_H
