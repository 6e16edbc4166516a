// SPDX-License-Identifier: Apache-2.0
// A host of the public facade for end-to-end tests: one recogniser, a
// listener that records every callback, and the usual way of feeding it
// (configuration, start, audio in pieces, the end of the input, stop).
#ifndef VXS_TESTS_ASR_E2E_FACADE_HOST_H
#define VXS_TESTS_ASR_E2E_FACADE_HOST_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/context.h"
#include "vxs/vxs_speech_sdk.h"

namespace vxs_test {

struct HostEvent {
    int status = -1;
    std::string result;
    int domain = 0;
    int code = 0;
    std::string description;
    std::string sn;
    size_t bytes = 0;
};

struct Recognition {
    std::string serverUrl;
    bool chunked = true;
    int compression = 1;  // PCM
    int rate = 16000;
    bool longSpeech = false;
    bool localVad = true;
    size_t pieceBytes = 640;  // 20 ms at 16 kHz
    // Release the recogniser from inside the listener at its last status.
    bool releaseInListener = false;
    // Cancel after this many bytes were pushed (0: never).
    size_t cancelAfterBytes = 0;
    // The keys the single-request protocol's access token is fetched with
    // (none when empty).
    std::string apiKey;
    std::string secretKey;
    // Once every piece is pushed, wait for this status (or the end) and then
    // cancel, or release the recogniser when `releaseOnStatus` is set (-1:
    // neither). How long either took is kept (see lastStopMillis()).
    int stopOnStatus = -1;
    bool releaseOnStatus = false;
    // Called from the listener, once, at the first event with this status
    // (-1: never); it must not block.
    int hookOnStatus = -1;
    std::function<void()> hook;
};

class FacadeHost {
  public:
    FacadeHost();
    ~FacadeHost();

    // Runs one recognition of `pcm` (one after another on the same
    // recogniser, the events adding up) and waits for its last status (14 or 5
    // without long speech, 17 with it, 7, or 8) and then for the instance to
    // go idle. False when it never ended.
    bool run(const Recognition& recognition, const std::vector<int16_t>& pcm);

    std::vector<HostEvent> events() const;
    // Forgets the events so far (the next run's stand alone).
    void forgetEvents();
    // The statuses without the per-buffer ones (3 and 6).
    std::vector<int> statuses() const;
    // Every status but 3 and 6 with its error or result, for failure messages.
    std::string describe() const;
    // The first text of every final result, in order.
    std::vector<std::string> finalTexts() const;
    // How long the last cancel took to end the recognition (from its post to
    // status 7, or to its last status when that came first), or the last
    // release to return; -1 when there was none.
    double lastStopMillis() const { return m_stopMillis; }
    // True once the recogniser has been released.
    bool released() const { return m_released; }

  private:
    static void onEvent(vxs::VXSSDKMessage& message, void* self);
    bool isLast(int status) const;
    // Waits for `status` or the last status, then cancels or releases.
    bool stopOnStatus(const vxs::ContextPtr& context);

    vxs::VXSpeechSDK* m_asr = nullptr;
    Recognition m_current;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<HostEvent> m_events;
    std::vector<std::chrono::steady_clock::time_point> m_eventTimes;
    bool m_ended = false;
    bool m_released = false;
    bool m_hookCalled = false;
    double m_stopMillis = -1;
};

// The first string of "results_recognition" in a result text.
std::string firstText(const std::string& result);

}  // namespace vxs_test

#endif  // VXS_TESTS_ASR_E2E_FACADE_HOST_H
