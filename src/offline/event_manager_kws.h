// SPDX-License-Identifier: Apache-2.0
// EventManagerKWS: the keyword module. It loads an offline keyword/grammar
// recogniser (through InterfaceSync) with a resource file and grammar rules,
// feeds it the speech audio of a recognition, turns the engine's JSON answers
// into result documents and reports them. With no engine installed every
// engine call fails, so a load whose resource file and grammar pass the
// checks ends with "[KWS] set params failed." and the module never becomes
// ready.
//
// Commands (handled within send(); other names are ignored):
//   "engine.load"   resource file, engine type, protocol, "grammar_rules"
//   "engine.unload"
//   "engine.start"
//   "engine.data"   payload = 16-bit PCM from `offset` on, "last.bool"
//   "engine.stop"
// Events, to the callback module:
//   "kws.callback.loaded", "kws.callback.unloaded" (empty maps)
//   "kws.callback.begin"   "audio_package_size.int" 5120, "encoder_frame_size.int" 640
//   "kws.callback.data"    "content.string" result document, "type.int" 1 partial / 4 final
//   "kws.callback.finish"  "error.int32_t" (class 34), "desc.string", and
//                          "engine.string" = "kws" with "command.string" = the
//                          command being handled, so that the owner can tell
//                          this engine's failure (and a failed load) from that
//                          of the engine it is recognising with.
// After every "finish" the module is not running.
//
// Threading: everything runs inside send() on the instance's serial queue; the
// engine is called only from there. No lock is needed.
// Lock order: no locks.
#ifndef VXS_OFFLINE_EVENT_MANAGER_KWS_H
#define VXS_OFFLINE_EVENT_MANAGER_KWS_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/param.h"
#include "offline/em_offline_engine_base.h"

namespace vxs {

class EventManagerKWS;
typedef Memory::vxs_shared_ptr<EventManagerKWS> EventManagerKWSPtr;

// The engine name in this module's "finish" reports.
constexpr const char kKwsEngineName[] = "kws";
// Size of the engine's answer buffer, the terminating NUL included.
constexpr int kKwsResultBufferSize = 4096;

class EventManagerKWS : public EMOfflineEngineBase {
  public:
    static EventManagerKWSPtr newEventManager(Memory::vxs_weak_ptr<Context> context,
                                              EventManagerWeakPtr callback);
    ~EventManagerKWS() override;

    void send(MessagePtr& message) override;
    void load_engine(MessagePtr& message) override;
    void unload_engine(MessagePtr& message) override;

  private:
    EventManagerKWS(const Memory::vxs_weak_ptr<Context>& context,
                    const EventManagerWeakPtr& callback);

    void reset();
    void config_params(const ParamMap& params);
    int check_params(const ParamMap& params);
    int calculate_scences() const;
    int reset_kws_engine();
    void start();
    void data(MessagePtr& message);
    void stop();
    void parse_result(const char* answer);
    // Reports "kws.callback.finish" and stops; releases a partly loaded engine
    // unless `freeEngine` is false (the free itself failed).
    void post_error_message(int16_t code, const std::string& description, bool freeEngine = true);

    int m_cur_engine_type = 2;
    int m_protocol = -1;
    std::string m_grammer_rules;
    std::string m_latest_result;
    // The command being handled, for the "finish" reports.
    std::string m_currentCommand;
    // Reused for every decode: the engine's answer and the samples handed to it.
    std::vector<char> m_resultBuffer;
    std::vector<short> m_samples;
};

}  // namespace vxs

#endif  // VXS_OFFLINE_EVENT_MANAGER_KWS_H
