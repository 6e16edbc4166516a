// SPDX-License-Identifier: Apache-2.0
#include "interface/speech_sdk_module_loader.h"

#include <dlfcn.h>

#include <map>

#include "core/log.h"
#include "sync/app_mutex.h"

namespace vxs {
namespace {

using Threads::Synchronization::AppLock;
using Threads::Synchronization::AppMutex;

// Signature of a module library's entry point: no arguments, no result, run only for its side
// effect of registering a factory.
typedef void (*ModuleInitFunction)();

// Factories by type name, open library handles by type name and the library directory prefix, all
// guarded by m_LoaderMapMutex.
struct LoaderState {
    std::map<std::string, ModuleLoadFunction> m_registeredLoaders;
    // This lock has to be re-entrant: loadLibrary runs an entry point, and loadModule runs a
    // factory, with it held, and either may call registerLoadFunction, which locks it again.
    AppMutex m_LoaderMapMutex{true};
    std::map<std::string, void*> vxs_loaded_module_library_handles;
    std::string vxs_ModuleLoader_dynLibBasePath;
};

// Made on first use and never destroyed: module libraries stay loaded, and a
// host may release instances from its own static destructors.
LoaderState& state() {
    // A function-local static is initialised once even under concurrent first calls, so every
    // caller shares one LoaderState.
    static LoaderState* loader = new LoaderState();
    return *loader;
}

// Opens the library of `name` and calls its entry point, which is expected
// to register a factory. Called with the loader lock held.
void loadLibrary(LoaderState& loader, const std::string& name) {
    // For example, with an empty prefix and name "ASRCore", this opens "libKavroSpeechASRCore.so"
    // and looks for "KavroSpeechASRCore_INIT". A name without a slash is searched on dlopen's
    // usual library path.
    const std::string library =
        loader.vxs_ModuleLoader_dynLibBasePath + "libKavroSpeech" + name + ".so";
    const std::string entryPoint = "KavroSpeech" + name + "_INIT";
    VXS_LOG_DEBUG("[MODULE_LOAD] try load: %s", name.c_str());
    VXS_LOG_DEBUG("[MODULE_LOAD] libName: %s, prepare function: %s", library.c_str(),
                  entryPoint.c_str());
    // A handle recorded from an earlier load of the same name is closed and dropped first, so the
    // map holds at most one handle per name.
    auto recorded = loader.vxs_loaded_module_library_handles.find(name);
    if (recorded != loader.vxs_loaded_module_library_handles.end()) {
        dlclose(recorded->second);
        loader.vxs_loaded_module_library_handles.erase(recorded);
    }
    // RTLD_LAZY binds the library's function references on first call rather than at open.
    void* handle = dlopen(library.c_str(), RTLD_LAZY);
    if (handle == nullptr) {
        // dlerror returns and clears the last error, so it is read right after the failed dlopen.
        const char* reason = dlerror();
        VXS_LOG_DEBUG("[MODULE_LOAD] no lib handle");
        VXS_LOG_DEBUG("[MODULE_LOAD] %s", reason ? reason : "");
        return;
    }
    VXS_LOG_DEBUG("[MODULE_LOAD] got lib handle");
    void* symbol = dlsym(handle, entryPoint.c_str());
    if (symbol == nullptr) {
        VXS_LOG_DEBUG("[MODULE_LOAD] no prepare function");
        // A library without the entry point is closed and not recorded, so loadModule's second
        // lookup finds no factory and reports the error.
        dlclose(handle);
        return;
    }
    VXS_LOG_DEBUG("[MODULE_LOAD] got prepare function");
    ModuleInitFunction init = nullptr;
    static_assert(sizeof init == sizeof symbol, "function and data pointers differ in size");
    // ISO C++ has no direct cast from the data pointer dlsym returns to a function pointer;
    // copying the bytes is guarded by the size check above.
    __builtin_memcpy(&init, &symbol, sizeof init);
    init();
    // The handle is recorded only after the entry point returns, and only when both the open and
    // the lookup succeeded.
    loader.vxs_loaded_module_library_handles[name] = handle;
}

}  // namespace

void SpeechSDKModuleLoader::registerLoadFunction(ModuleLoadFunction function,
                                                 const std::string& moduleName) {
    LoaderState& loader = state();
    AppLock lock(&loader.m_LoaderMapMutex);
    VXS_LOG_DEBUG("REGISTERING LOADER FOR MODULE %s", moduleName.c_str());
    // A null function can be stored; isRegistered and loadModule treat a null entry the same as a
    // missing one.
    loader.m_registeredLoaders[moduleName] = function;
}

void SpeechSDKModuleLoader::setDynLibBasePath(const std::string& path) {
    LoaderState& loader = state();
    AppLock lock(&loader.m_LoaderMapMutex);
    loader.vxs_ModuleLoader_dynLibBasePath = path;
}

bool SpeechSDKModuleLoader::isRegistered(const std::string& moduleName) {
    LoaderState& loader = state();
    AppLock lock(&loader.m_LoaderMapMutex);
    auto found = loader.m_registeredLoaders.find(moduleName);
    return found != loader.m_registeredLoaders.end() && found->second != nullptr;
}

EventManagerPtr SpeechSDKModuleLoader::loadModule(const std::string& moduleName,
                                                  const Memory::vxs_weak_ptr<Context>& context,
                                                  const EventManagerWeakPtr& callback,
                                                  std::string& errorDescription) {
    LoaderState& loader = state();
    AppLock lock(&loader.m_LoaderMapMutex);
    VXS_LOG_DEBUG("[MODULE_LOAD] try to get module %s", moduleName.c_str());
    // Pass 0 looks up the factory and, on a miss, loads the library. Pass 1 only looks again for a
    // factory the entry point registered, so each call tries the library at most once.
    for (int pass = 0; pass < 2; ++pass) {
        auto found = loader.m_registeredLoaders.find(moduleName);
        if (found != loader.m_registeredLoaders.end() && found->second != nullptr)
            return found->second(context, callback);
        if (pass == 0) loadLibrary(loader, moduleName);
    }
    // Reached when neither lookup found a factory, whether the library failed to open, lacked the
    // entry point, or registered nothing under this name.
    errorDescription = "Module loader not registered for module " + moduleName +
                       " make sure you have linked required libraries!";
    return EventManagerPtr();
}

}  // namespace vxs
