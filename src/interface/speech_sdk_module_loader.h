// SPDX-License-Identifier: Apache-2.0
// The module loader: maps an SDK type name to the factory that builds the
// main module of an instance of that type. Modules linked into the library
// register their factory when the facade first starts; any other type is
// looked for as a module library named "libKavroSpeech" + type + ".so" (in
// the directory set with setDynLibBasePath, else on the loader's search
// path), whose entry point "KavroSpeech" + type + "_INIT" registers it.
//
// Threading: every call may come from any thread. One recursive lock guards
// the factories and the library handles and is held during a whole load,
// factory call included, so a factory or an entry point may register
// factories. Lock order: registry lock (the facade's), then this lock.
#ifndef VXS_INTERFACE_SPEECH_SDK_MODULE_LOADER_H
#define VXS_INTERFACE_SPEECH_SDK_MODULE_LOADER_H

#include <string>

#include "core/module_api.h"
#include "core/shared_ptr.h"
#include "runtime/context.h"
#include "runtime/event_manager.h"

namespace vxs {

// Builds the main module of one instance for its context and the module that
// receives its callbacks.
typedef EventManagerPtr (*ModuleLoadFunction)(const Memory::vxs_weak_ptr<Context>& context,
                                              const EventManagerWeakPtr& callback);

class VXS_MODULE_API SpeechSDKModuleLoader {
  public:
    // Stores `function` under `moduleName`, replacing an earlier factory.
    static void registerLoadFunction(ModuleLoadFunction function, const std::string& moduleName);
    // Directory prefix of module libraries: "" or a path ending in '/'.
    static void setDynLibBasePath(const std::string& path);
    // The main module built by the factory of `moduleName`, loading its
    // library first if no factory is registered. Empty with the reason in
    // `errorDescription` when there is none.
    static EventManagerPtr loadModule(const std::string& moduleName,
                                      const Memory::vxs_weak_ptr<Context>& context,
                                      const EventManagerWeakPtr& callback,
                                      std::string& errorDescription);
    // Whether a factory is registered under `moduleName`.
    static bool isRegistered(const std::string& moduleName);
};

}  // namespace vxs

#endif  // VXS_INTERFACE_SPEECH_SDK_MODULE_LOADER_H
