// SPDX-License-Identifier: Apache-2.0
// Drives a recogniser through the public facade the way a host does, with the
// local voice-activity detector off so that the audio reaches the decoder as
// pushed: configuration, "asr.start", one push per package on the given
// schedule, the end of the input and "asr.stop". Its figure (last push ->
// final result at the host) set against the decoder driven alone shows what
// the session, the audio input, the VAD module and the callback path add.
//
// Threading: run() on one thread at a time; the listener runs on library
// threads and hands events over under a mutex.
#ifndef VXS_BENCH_DECODER_SESSION_CLIENT_H
#define VXS_BENCH_DECODER_SESSION_CLIENT_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "utterance_client.h"
#include "vxs/vxs_speech_sdk.h"

namespace decbench {

class SessionClient : public UtteranceClient {
  public:
    SessionClient(const std::string& name, bool chunked, const std::string& server_url);
    ~SessionClient() override;

    bool valid() const { return m_asr != nullptr; }
    std::string name() const override { return m_name; }
    // `sn` is not used: the session makes its own, reported in the outcome.
    UtteranceOutcome run(const Utterance& utterance, const CodecSetting& setting,
                         const std::string& sn, const Pacing& pacing) override;

  private:
    struct Event {
        int status;
        std::string text;
        std::string sn;
        Clock::time_point at;
    };
    static void onEvent(vxs::VXSSDKMessage& message, void* self);
    // Waits for a status in `wanted` beyond the first `seen` events.
    bool waitFor(const std::vector<int>& wanted, size_t seen, Event* found);

    std::string m_name;
    bool m_chunked;
    std::string m_server_url;
    vxs::VXSpeechSDK* m_asr = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

}  // namespace decbench

#endif  // VXS_BENCH_DECODER_SESSION_CLIENT_H
