// SPDX-License-Identifier: Apache-2.0
// EMOfflineEngineBase: the base of the modules that drive an offline engine
// through InterfaceSync (the keyword module). It holds what every such module
// keeps: the module its reports go to, the engine's resource file, and
// whether the engine is loaded and running. It also names the two keys with
// which such a module tags its "finish" reports, so that the owner can tell
// which engine failed, and while handling which command.
//
// Commands: "engine.load" (load_engine), "engine.unload" (unload_engine) and
// the engine commands of the module itself. Events: the module's own.
//
// Threading: everything runs inside send() on the instance's serial queue; no
// lock is needed.
// Lock order: no locks.
#ifndef VXS_OFFLINE_EM_OFFLINE_ENGINE_BASE_H
#define VXS_OFFLINE_EM_OFFLINE_ENGINE_BASE_H

#include <string>

#include "runtime/event_manager.h"

namespace vxs {

// "finish" reports of an offline engine module carry, besides "error.int32_t"
// and "desc.string": the engine's name ("kws" for the keyword module) ...
constexpr const char kEngineNameKey[] = "engine.string";
// ... and the command whose handling failed ("engine.load", "engine.start",
// "engine.data", "engine.unload").
constexpr const char kEngineCommandKey[] = "command.string";

class EMOfflineEngineBase : public EventManager {
  public:
    ~EMOfflineEngineBase() override;

    void send(MessagePtr& message) override = 0;
    // Loads the engine with the resource and parameters of the message.
    virtual void load_engine(MessagePtr& message) = 0;
    // Releases the engine.
    virtual void unload_engine(MessagePtr& message) = 0;

  protected:
    EMOfflineEngineBase(const Memory::vxs_weak_ptr<Context>& context,
                        const EventManagerWeakPtr& callback);

    EventManagerWeakPtr m_callback;
    std::string m_dat_filepath;
    bool m_is_running = false;
    bool m_has_initialized = false;
};

}  // namespace vxs

#endif  // VXS_OFFLINE_EM_OFFLINE_ENGINE_BASE_H
