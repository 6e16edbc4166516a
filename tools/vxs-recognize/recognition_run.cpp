// SPDX-License-Identifier: Apache-2.0
#include "recognition_run.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "audio_input.h"
#include "vxs/asrdemo.h"
#include "vxs/vxs_asr_keys.h"
#include "vxs/vxs_sdk_constants.h"

namespace vxs_recognize {
namespace {

// How long the recogniser may stay silent after the input ended before the
// run gives up on it (a stuck service answers nothing).
constexpr auto kSilenceLimit = std::chrono::seconds(90);
// Inputs shorter than 30 s get no progress line.
constexpr int kLongInputMs = 30000;
// The exact text, leading space included, that the controller's error holds when finishing is
// refused because the recogniser already ended. runRecognition compares it whole.
const char* const kFinishedText = " sdk is finished and released";

// Collects one run's callbacks. Results and errors go to the ResultWriter, the first error becomes
// the run's outcome, and a callback count lets waitEnd tell a slow recogniser from a silent one.
// The count, the outcome and the writer calls are guarded by m_mutex.
class RunListener : public asrdemo::StatusListener {
  public:
    RunListener(ResultWriter* writer, int64_t total_ms, bool progress, std::string label)
        : m_writer(writer), m_total_ms(total_ms), m_progress(progress), m_label(std::move(label)) {}

    void output_callback(vxs::VXSSDKMessage& message, int status) override {
        CallbackEvent event;
        event.status = status;
        if (status == vxs::EVoiceRecognitionClientWorkStatusFlushData ||
            status == vxs::EVoiceRecognitionClientWorkStatusFinish) {
            // Only flush and finish callbacks carry a recognition result, and parseResult turns it
            // into the event's fields.
            message.get_parameter(vxs::CALLBACK_ASR_RESULT, event.result);
            parseResult(&event);
        }
        if (status == vxs::EVoiceRecognitionClientWorkStatusError) {
            message.get_parameter(vxs::CALLBACK_ERROR_DOMAIN, event.domain);
            message.get_parameter(vxs::CALLBACK_ERROR_CODE, event.code);
            message.get_parameter(vxs::CALLBACK_ERROR_DESC, event.description);
            message.get_parameter(vxs::CALLBACK_ERROR_SERIAL_NUM, event.sn);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Every callback counts, audio and meter ones included, so waitEnd sees activity.
            // Those two kinds are still kept from the writer.
            ++m_callbacks;
            if (status != vxs::EVoiceRecognitionClientWorkStatusNewRecordData &&
                status != vxs::EVoiceRecognitionClientWorkStatusMeterLevel)
                m_writer->onEvent(event);
            // Only the first error is kept; later ones still reach the writer.
            if (status == vxs::EVoiceRecognitionClientWorkStatusError && !m_outcome.error) {
                m_outcome.error = true;
                m_outcome.domain = event.domain;
                m_outcome.code = event.code;
                m_outcome.description = event.description;
            }
            if (status == vxs::EVoiceRecognitionClientWorkStatusFinish && m_progress &&
                m_total_ms >= kLongInputMs && event.end_ms >= 0) {
                // For example, 15000 ms into a 60000 ms input prints "25% (15.0 of 60.0 s)". \r
                // returns to the line start and \033[K erases the rest, so each update overwrites
                // the last.
                std::fprintf(stderr, "\r%s: %lld%% (%.1f of %.1f s)\033[K", m_label.c_str(),
                             static_cast<long long>(event.end_ms * 100 / m_total_ms),
                             static_cast<double>(event.end_ms) / 1000.0,
                             static_cast<double>(m_total_ms) / 1000.0);
                m_progress_shown = true;
            }
        }
        ResultListener::output_callback(message, status);
    }
    // The base handlers are replaced with no-ops; results and errors are taken in output_callback
    // instead.
    void on_finish(const std::string&) override {}
    void on_error(int, int, const std::string&, const std::string&) override {}
    void on_last_status(int status) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Runs under m_mutex, the lock waitEnd checks its predicate under, so the last status
        // cannot slip in between a check and a wait.
        StatusListener::on_last_status(status);
        m_changed.notify_all();
    }

    // Waits for the last status; false when the recogniser stayed silent for
    // the whole `limit`.
    bool waitEnd(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            const uint64_t seen = m_callbacks;
            // Each wait lasts up to `limit`. If any callback arrived during it, the wait starts
            // again, so only `limit` of full silence fails; a run that keeps reporting for two
            // minutes is not cut off at 90 s.
            if (m_changed.wait_for(lock, limit, [&] { return is_finished(); })) return true;
            if (m_callbacks == seen) return false;
        }
    }
    RunOutcome outcome() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Erases any progress line so later messages start on a clean line.
        if (m_progress_shown) std::fprintf(stderr, "\r\033[K");
        return m_outcome;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    ResultWriter* m_writer;
    int64_t m_total_ms;
    bool m_progress;
    std::string m_label;
    bool m_progress_shown = false;
    uint64_t m_callbacks = 0;
    RunOutcome m_outcome;
};

// Failures raised here carry no domain or code, so errorLine prints them in its "recognition
// failed" form.
RunOutcome failed(const std::string& description) {
    RunOutcome outcome;
    outcome.error = true;
    outcome.description = description;
    return outcome;
}

}  // namespace

RunOutcome runRecognition(const RunSettings& settings, const std::string& label,
                          const std::vector<int16_t>* pcm, ResultWriter* writer) {
    const RecognizeOptions& o = *settings.options;
    // Standard input has no known length, so total_ms is 0 and no progress is shown. 480000
    // samples at 16000 Hz give 30000 ms, just long enough for progress.
    const int64_t total_ms =
        pcm ? static_cast<int64_t>(pcm->size()) * 1000 / o.rate : static_cast<int64_t>(0);
    RunListener listener(writer, total_ms, settings.progress, label);
    asrdemo::AsrdemoController controller("vxs-recognize", settings.models_dir, listener);
    controller.set_session_modes(o.chunked, !o.single_sentence);
    vxs::VXSSDKMessage start_extra;
    // On Wi-Fi the library sends AMR as BroadVoice32; a mobile network keeps
    // the codec asked for.
    start_extra.set_parameter(vxs::ASR_PARAM_KEY_NETWORK_STATUS,
                              o.codec == vxs::EVR_AUDIO_COMPRESSION_AMR
                                  ? static_cast<int>(vxs::EVR_NETWORK_TYPE_4G)
                                  : static_cast<int>(vxs::EVR_NETWORK_TYPE_WIFI));
    controller.set_extra_start_params(start_extra);

    vxs::VXSSDKMessage params;
    params.set_parameter(vxs::ASR_PARAM_KEY_APP_ID, o.app_id);
    params.set_parameter(vxs::ASR_PARAM_KEY_CHUNK_KEY, settings.api_key);
    params.set_parameter(vxs::ASR_PARAM_KEY_API_KEY, settings.api_key);
    params.set_parameter(vxs::ASR_PARAM_KEY_SECRET_KEY, settings.secret_key);
    params.set_parameter(vxs::ASR_PARAM_KEY_PRODUCT_ID, o.product_id);
    params.set_parameter(vxs::ASR_PARAM_KEY_SERVER_URL, settings.server_url);
    params.set_parameter(vxs::ASR_PARAM_KEY_SAMPLE_RATE, o.rate);
    params.set_parameter(vxs::ASR_PARAM_KEY_COMPRESSION_TYPE, o.codec);
    params.set_parameter(vxs::COMMON_PARAM_KEY_DEBUG_LOG_LEVEL, o.log_level);
    if (!o.save_audio_dir.empty()) {
        // Audio saving is switched on only when a directory is given.
        params.set_parameter(vxs::ASR_PARAM_KEY_SAVE_AUDIO_ENABLE, 1);
        params.set_parameter(vxs::ASR_PARAM_KEY_SAVE_AUDIO_PATH, o.save_audio_dir);
    }
    std::string error;
    // A config failure ends the run before any audio is sent.
    if (!controller.config(params, error)) return failed(error);

    // 100 ms pieces.
    const size_t piece = static_cast<size_t>(o.rate / 10);
    const auto started = std::chrono::steady_clock::now();
    bool pushing = true;
    if (pcm != nullptr) {
        for (size_t at = 0; pushing && at < pcm->size(); at += piece) {
            const size_t n = std::min(piece, pcm->size() - at);
            if (o.realtime) {
                // Real-time pacing: the piece starting at sample `at` waits until at/rate seconds
                // after the start, so sample 48000 at 16000 Hz goes at 3 s.
                std::this_thread::sleep_until(
                    started + std::chrono::milliseconds(static_cast<int64_t>(at) * 1000 / o.rate));
            }
            // A refused post stops the loop, and pushing false then skips the finish call below.
            pushing = controller.post_audio_data(reinterpret_cast<const char*>(pcm->data() + at),
                                                 static_cast<int>(n * 2), error);
        }
    } else {
        StdinPcm input;
        std::vector<int16_t> buffer(piece);
        for (;;) {
            const long n = input.read(buffer.data(), buffer.size(), &error);
            if (n < 0) {
                // A standard input read error cancels the session and fails the run without
                // waiting for a last status.
                controller.cancel(error);
                return failed(error);
            }
            if (n == 0) break;
            pushing = controller.post_audio_data(reinterpret_cast<const char*>(buffer.data()),
                                                 static_cast<int>(n * 2), error);
            // The recogniser ended by itself (an error, or one sentence).
            if (!pushing) break;
        }
    }
    // The end of audio is signalled only if every post was accepted.
    if (pushing) pushing = controller.post_data_finish_and_stop(error);
    // Refused as finished: the recogniser ended by itself and its last
    // status is on the way. Any other refusal is the run's end.
    if (!pushing && error != kFinishedText) return failed(error);
    // On silence the session is cancelled and released and the writer finished, so the writer ends
    // the same way as on success.
    if (!listener.waitEnd(kSilenceLimit)) {
        controller.cancel(error);
        controller.release();
        writer->finish();
        return failed("no answer from the recogniser for " + std::to_string(kSilenceLimit.count()) +
                      " s");
    }
    controller.release();
    writer->finish();
    RunOutcome outcome = listener.outcome();
    // recognised is simply the absence of an error, so a run with no speech still counts as
    // recognised.
    outcome.recognised = !outcome.error;
    return outcome;
}

}  // namespace vxs_recognize
