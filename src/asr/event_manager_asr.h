// SPDX-License-Identifier: Apache-2.0
// EventManagerAsr: the recognition session of one "ASRCore" instance. The
// facade posts it the host's commands; it owns and drives the audio input,
// the VAD, one online decoder and the keyword module, moves the audio between
// them sentence by sentence, finishes the results, and reports every status
// to the host through its callback module (the facade's observer).
//
// Commands: "asr.config", "asr.start", "asr.push_audio", "asr.stop",
// "asr.cancel", "asr.kws.load", "asr.kws.unload"; and the modules' reports
// ("mic.callback.*", "vad.callback.*", "dec.callback.*", "kws.callback.*").
// Events: "ASR.callback" with a work status (vxs_sdk_constants.h), handed
// straight to the callback module's send(). It sends "mic.*", "vad.*",
// "engine.*" commands to its modules.
//
// A recognition runs from "asr.start" to its end (final result, chunk end,
// error, long-speech end or host cancel); after the end only the Cancel
// status and one error after a host cancel still reach the host. A second
// "asr.start" while one runs is answered with the busy error (40, 1) and the
// running recognition goes on.
//
// Threading: every handler runs on the instance's serial queue, one message
// at a time, so the state needs no lock; the decoders work on threads of
// their own and reach the session only by posting. Lock order: none (the
// callback module's send takes the facade's listener lock).
#ifndef VXS_ASR_EVENT_MANAGER_ASR_H
#define VXS_ASR_EVENT_MANAGER_ASR_H

#include <string>
#include <vector>

#include "asr/asr_configuration.h"
#include "asr/asr_result_finisher.h"
#include "asr/asr_start_settings.h"
#include "asr/asr_sub_modules.h"
#include "asr/audio_saver.h"
#include "asr/push_timeline.h"
#include "audio/pcm_queue.h"
#include "core/message.h"
#include "net/access_token.h"
#include "runtime/event_manager.h"

namespace vxs {

class EventManagerAsr;
typedef Memory::vxs_shared_ptr<EventManagerAsr> EventManagerAsrPtr;

class EventManagerAsr : public EventManager {
  public:
    static EventManagerAsrPtr newEventManager(
        const Memory::vxs_weak_ptr<Context>& context, const EventManagerWeakPtr& callback,
        const AsrSubModules& modules = AsrSubModules::library());
    ~EventManagerAsr() override;

    void send(MessagePtr& message) override;

    // For tests: the configuration and the state of the running recognition.
    const AsrConfiguration& configuration() const { return m_config; }
    bool isRunning() const { return m_vr_is_running; }
    const std::string& serialNumber() const { return m_decoder_sn; }
    size_t sentenceQueues() const { return m_audio_sentences.size(); }
    size_t pushTimelineSize() const { return m_timeline.size(); }

  private:
    EventManagerAsr(const Memory::vxs_weak_ptr<Context>& context,
                    const EventManagerWeakPtr& callback, const AsrSubModules& modules);

    // ---- commands (event_manager_asr.cpp) ----
    void process_asr_event(MessagePtr& message);
    void config(MessagePtr& message);
    void start(MessagePtr& message);
    void stop(MessagePtr& message);
    void cancel(MessagePtr& message);
    void cancel_internal(const MessagePtr& message);
    void kws_load(MessagePtr& message);
    void kws_unload(MessagePtr& message);
    void start_mic();
    void start_vad();
    void start_engine_helper();
    void create_dec_engine(bool startNow);
    void create_kws_engine(bool startNow);
    void start_dec(const MessagePtr& startMessage);
    void start_kws(const MessagePtr& startMessage);
    ParamMapPtr decoderStartParams(const MessagePtr& startMessage) const;
    void postTo(const EventManagerWeakPtr& target, const std::string& name,
                const ParamMapPtr& params);

    // ---- reports of the modules, statuses (asr_event_handling.cpp) ----
    void vr_handler(int workStatus, const paramBase& workStatusInfo, uint32_t audioDataLen,
                    int encodedError, const std::string& errorDescription, bool needFinish,
                    bool needStop, bool needLoop);
    void reportStatus(int workStatus, const std::string& text = std::string(),
                      bool needFinish = false, bool needStop = false, bool needLoop = false);
    void reportError(int16_t domain, int16_t code, const std::string& description, bool needFinish);
    // The "ASR.callback" message of a status (see vr_handler); empty when
    // the status is not sent.
    MessagePtr callbackMessage(int workStatus, const paramBase& workStatusInfo,
                               uint32_t audioDataLen, int encodedError,
                               const std::string& errorDescription) const;
    void deliver(const MessagePtr& event);
    void process_mic_event(MessagePtr& message);
    void process_vad_event(MessagePtr& message);
    void process_dec_event(MessagePtr& message);
    void process_kws_event(MessagePtr& message);
    void finish_callback_handler(const MessagePtr& message);
    void engineBegan(const MessagePtr& message);
    void engineFailed(const EventManagerWeakPtr& engine, const MessagePtr& message);
    void finalResult(const std::string& response);
    void takeSentencePositions();

    // ---- audio (asr_audio_flow.cpp) ----
    void push_audio(MessagePtr& message);
    void process_audio_data(const MessagePtr& message);
    void fill_engine(bool last);
    void feedQueuedAudio();
    void process_cached_audio();
    void loop(MessagePtr& message);

    // Microseconds on the instance's monotonic clock (its Env's).
    uint64_t nowMicros() const;
    bool isEngine(const EventManagerWeakPtr& engine, const EventManagerWeakPtr& other) const;
    void removeEngine(const EventManagerWeakPtr& engine);

    const AsrSubModules m_modules;
    EventManagerWeakPtr m_event_callback;

    // Recognition state.
    bool m_vr_is_running = false;
    bool m_has_stopped = false;
    bool m_has_cancelled = false;
    bool m_need_cancelled_callback = false;
    bool m_has_recoged_finally = false;
    bool is_callback_asr_result = false;
    bool m_engine_is_running = false;
    bool m_has_sent_voice_start = false;
    int m_encoder_frame_size = 0;
    int m_audio_package_size = 0;
    MessagePtr m_start_message;
    std::vector<MessagePtr> m_audio_message;
    std::vector<EventManagerWeakPtr> m_engine_list;
    std::vector<PCMQueuePtr> m_audio_sentences;
    // The first sentence queue holds a whole sentence (its last audio came).
    // The last package of the sentence being recognised went out.
    bool m_sentence_end_sent = false;
    std::string m_decoder_sn;
    // The error of the first engine, kept while a fallback engine takes over:
    // reported instead of the fallback's own when that cannot start either.
    int m_fallback_error = 0;
    std::string m_fallback_error_desc;

    // Configuration and what a start resolved from it.
    AsrConfiguration m_config;
    AsrStartSettings m_settings;
    TVXVoiceRecognitionMode m_vr_mode = EVR_MODE_SINGLE_SENTENCE;
    Memory::vxs_shared_ptr<Networking::vxs_AccessToken> m_token;

    // Results, timing, saved audio.
    AsrResultFinisher m_finisher;
    PushTimeline m_timeline;
    AudioSaver m_saver;
    AsrStreamCountersPtr m_stream_counters;
    int64_t _cur_sentence_start_pos = 0;
    int64_t _cur_sentence_end_pos = 0;
    bool _is_cur_sentence_first_response = true;
    uint64_t _cur_sentence_recv_first_pack_time = 0;
    uint64_t _cur_sentence_recv_last_pack_time = 0;
    uint64_t _response_cost_us = 0;
    uint64_t _hard_delay_cost_us = 0;

    // The modules, made on first use and kept.
    EventManagerPtr m_mic, m_vad, m_kws, m_dec, m_dec_chunk;
    EventManagerWeakPtr m_mic_weak, m_vad_weak, m_dec_weak, m_kws_weak;
};

}  // namespace vxs

#endif  // VXS_ASR_EVENT_MANAGER_ASR_H
