// SPDX-License-Identifier: Apache-2.0
// A recognition session with scripted modules around it: the audio input,
// the VAD, both decoders and the keyword module record what the session
// posts them, the test posts their reports as they would, and a host module
// records every "ASR.callback". Everything runs on one context queue, so
// drain() brings the whole instance to rest before the test looks.
#ifndef VXS_TESTS_ASR_SESSION_HARNESS_H
#define VXS_TESTS_ASR_SESSION_HARNESS_H

#include <string>
#include <vector>

#include "asr/event_manager_asr.h"
#include "runtime/recording_module.h"

namespace vxs_test {

class SessionHarness {
  public:
    SessionHarness();
    ~SessionHarness();

    // Posts a host command (after the facade's translation).
    void command(const std::string& name, vxs::ParamMap params = {});
    void config(vxs::ParamMap params) { command(vxs::ASR_CMD_CONFIG, std::move(params)); }
    void pushAudio(size_t bytes);
    // Posts a report as module `from` ("mic", "vad", "dec.chunk",
    // "dec.single", "kws") would; `bytes` of audio as its payload.
    void report(const std::string& from, const std::string& name, vxs::ParamMap params = {},
                size_t bytes = 0);
    // A decoder result of the given kinds ("dec.callback.data").
    void decoderResult(const std::string& from, int resType, int type,
                       const std::string& response = "{\"results_recognition\":[\"go\"]}");
    // Waits until nothing is queued or being handled.
    void drain();

    // What the host heard: the statuses, in order.
    std::vector<int> statuses() const;
    std::vector<vxs::MessagePtr> callbacks() const;
    // What the session posted to module `label`, in order (names), and the
    // messages themselves.
    std::vector<std::string> sent(const std::string& label) const;
    std::vector<vxs::MessagePtr> sentMessages(const std::string& label,
                                              const std::string& name) const;
    // Forgets what was recorded so far.
    void clear();

    vxs::EventManagerAsr& session() { return *m_session; }

  private:
    Journal m_journal;
    vxs::ContextPtr m_context;
    RecordingModulePtr m_host;
    RecordingModulePtr m_probe;
    vxs::EventManagerAsrPtr m_session;
    size_t m_clearedUpTo = 0;
};

}  // namespace vxs_test

#endif  // VXS_TESTS_ASR_SESSION_HARNESS_H
