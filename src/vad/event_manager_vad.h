// SPDX-License-Identifier: Apache-2.0
// EventManagerVad: the VAD module. It receives the pushed audio from the ASR
// session as "vad.data", runs voice-activity detection on it through its
// VADProxy and hands back only the speech, cut into sentences.
//
// Commands (other names are ignored):
//   "vad.start"   (re)initialises with the parameters of vad_param_keys.h
//   "vad.config"  "vad_enable_long_press.bool": long press (detection bypassed)
//   "vad.data"    payload = 16-bit PCM (from byte 0, `length` bytes),
//                 "last.bool" = end of the input
//   "vad.stop", "vad.cancel"  stop; later data is ignored until "vad.start"
// Events, to the callback module (the ASR session):
//   "vad.callback.begin"   "mills.unsigned_long_long" = now, microseconds
//   "vad.callback.data"    "detect.string" = "speaking", "last.bool" = last data
//                          of a sentence, "start_pos.int" = the stream byte
//                          position before the audio it came from (a 64-bit
//                          value; 0 in music and shake modes), payload
//   "vad.callback.end"     "mills.unsigned_long_long", and
//                          "vad_last_speech_time.string" once a speech frame
//                          was seen
//   "vad.callback.finish"  "error.int32_t" (class 20), "desc.string"; the
//                          module is stopped afterwards
//
// Audio is never lost on the way: a push is fed to the detector in pieces of
// at most 200 ms, with a detection pass and a fetch after each (so that pushes
// above the detector's own limit of 2.5 s are taken, and a pass never spans
// both the onset of speech and the end of it); every
// fetch is repeated until the detector (or the raw copy in long press) has
// nothing left; at the end of the input the speech the detector still holds
// is handed back with the sentence's last data; in long speech the audio that
// follows a sentence end within the same push is fed again to the reset
// detector for the next sentence. Music and shake recognition hand the audio
// back as pushed and close on the end of the input.
//
// The module keeps the session's stream counters (AsrStreamCounters), which the
// session hands over when it creates the module.
//
// Threading: everything runs inside send() on the instance's serial queue,
// like the session's handlers; the counters need no lock for that reason.
// Lock order: no locks.
#ifndef VXS_VAD_EVENT_MANAGER_VAD_H
#define VXS_VAD_EVENT_MANAGER_VAD_H

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/event_manager.h"
#include "vad/asr_stream_counters.h"
#include "vad/vad_param_keys.h"
#include "vad/vad_proxy.h"

namespace vxs {

class EventManagerVad;
typedef Memory::vxs_shared_ptr<EventManagerVad> EventManagerVadPtr;

class EventManagerVad : public EventManager {
  public:
    // `callback` receives the events; `counters` are the session's stream
    // counters (an empty pointer gives the module counters of its own).
    static EventManagerVadPtr newEventManager(Memory::vxs_weak_ptr<Context> context,
                                              EventManagerWeakPtr callback,
                                              AsrStreamCountersPtr counters);
    ~EventManagerVad() override;

    void send(MessagePtr& message) override;

  private:
    // What a detection result did to the sentence.
    enum class Outcome { kGoOn, kClosed, kStopped };

    EventManagerVad(const Memory::vxs_weak_ptr<Context>& context,
                    const EventManagerWeakPtr& callback, const AsrStreamCountersPtr& counters);

    void start(MessagePtr& message);
    void applyStartParameter(long key, const paramBase& value);
    bool configureDetector();
    void config(MessagePtr& message);
    void stop();
    void data(MessagePtr& message);
    void data_sentence(MessagePtr& message, bool single);
    void data_music_shake(MessagePtr& message);
    // Feeds `count` samples in detector-sized pieces, acting on the detection
    // result after each; stops when the module stops.
    void feedSentencePieces(const short* samples, int64_t count, int64_t streamPos, bool single);
    Outcome act(int status, bool single, int64_t startPos);
    // Hands back everything the detector releases now.
    bool deliver(int64_t startPos);
    // Hands back the rest of the sentence, marks its last data and ends it.
    Outcome close(int64_t startPos);
    void record_last_speech_time();
    // The payload as aligned samples (copied only when it is not aligned).
    const short* samplesOf(const MessagePtr& message, int64_t* count);
    uint32_t pieceBytes() const;

    void postBegin();
    void postData(const char* bytes, int length, bool last, int64_t startPos);
    void postEnd();
    void postFinish(int16_t code, const char* description);
    // The one place the module reads the clock: microseconds since the epoch,
    // the dates its begin and end messages carry, from the instance's Env.
    uint64_t nowMicros() const;

    EventManagerWeakPtr _m_callback;
    AsrStreamCountersPtr m_counters;
    int32_t _record_buf_len = 163840;
    int _pre_status = 0;
    // Not started yet: data is ignored until the first "vad.start".
    bool _is_cancelled = true;
    bool _has_send_start = false;
    bool _is_enable_long_speech = false;
    bool _is_enable_long_press = false;
    bool _is_enable_wayfar = false;
    bool _is_play_start_tone = false;
    float _max_speech_pause = 0;
    float _max_wait_speech_duration = 0;
    bool _is_enable_server_vad = false;
    int _sample_rate = 16000;
    VAD_CONFIG_STRTEGY _vad_config_strategy = VAD_CONFIG_STRTEGY_SINGLE_SENTENCE;
    std::string _last_speech_time;
    int64_t _last_speech_frame = -1;
    VADProxy _vad_proxy;
    // Where the latest closed sentence's audio ended, in the proxy's samples
    // (before its reset); -1 when unknown.
    int64_t m_closedEndSample = -1;
    // Fetch buffer of _record_buf_len bytes, made at start and reused.
    std::vector<char> m_fetchBuffer;
    // Aligned copy of a payload whose bytes are not sample-aligned.
    std::vector<short> m_alignedSamples;
};

}  // namespace vxs

#endif  // VXS_VAD_EVENT_MANAGER_VAD_H
