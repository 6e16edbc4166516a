// SPDX-License-Identifier: Apache-2.0
#include "interface/module_registration.h"

#include "asr/event_manager_asr.h"
#include "interface/speech_sdk_module_loader.h"

namespace vxs {
namespace {

EventManagerPtr libKavroASR_CORE_LOADER(const Memory::vxs_weak_ptr<Context>& context,
                                        const EventManagerWeakPtr& callback) {
    return EventManagerAsr::newEventManager(context, callback);
}

}  // namespace

// The recognition session, under "ASRCore".
void KavroSpeechASRCore_INIT() {
    SpeechSDKModuleLoader::registerLoadFunction(&libKavroASR_CORE_LOADER, "ASRCore");
}

// A factory the host process registered for a type before its first
// instance (a module of its own, or a stand-in in tests) is kept.
void register_modules() {
    if (!SpeechSDKModuleLoader::isRegistered("ASRCore")) KavroSpeechASRCore_INIT();
}

}  // namespace vxs
