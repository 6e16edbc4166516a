// SPDX-License-Identifier: Apache-2.0
#include "recognizer.h"

#include <pocketsphinx.h>
#include <soxr.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <type_traits>

namespace vxs {
namespace refservice {

// acquire and reset_channel copy the front end's mean and sum vectors as they are; this stops the
// build if the cepstra are not floats.
static_assert(std::is_same<mfcc_t, float>::value, "cepstra are floats in this pocketsphinx");

namespace {

// The cepstral mean normalisation state of the decoder's feature front end, or null when the
// decoder has no feature object.
cmn_t* normalisation_of(ps_decoder_t* decoder) {
    feat_t* features = ps_get_feat(decoder);
    return features ? features->cmn_struct : nullptr;
}

}  // namespace

// A pool size of 0 becomes 1. A per-client cap of 0 means only the pool size limits a client, and
// a larger cap is cut down: size 4 with a cap of 8 gives 4.
DecoderPool::DecoderPool(std::string model_dir, size_t max_decoders, size_t per_client)
    : m_model_dir(std::move(model_dir)),
      m_max(max_decoders == 0 ? 1 : max_decoders),
      m_per_client(per_client == 0 ? m_max : std::min(per_client, m_max)) {}

DecoderPool::~DecoderPool() {
    // Frees the decoders on the idle list.
    for (ps_decoder_t* decoder : m_idle) ps_free(decoder);
}

ps_decoder_s* DecoderPool::create() {
    const std::string hmm = m_model_dir + "/en-us";
    const std::string lm = m_model_dir + "/en-us.lm.bin";
    const std::string dict = m_model_dir + "/cmudict-en-us.dict";
    // Builds the decoder from the acoustic model, language model and dictionary under the model
    // directory, with its log sent to /dev/null.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
                                   "-dict", dict.c_str(), "-logfn", "/dev/null", nullptr);
    if (!config) return nullptr;
    ps_decoder_t* decoder = ps_init(config);
    // The decoder holds its own reference to the configuration.
    cmd_ln_free_r(config);
    return decoder;
}

bool DecoderPool::warm_up(size_t count, std::string* error) {
    std::vector<ps_decoder_t*> loaded;
    // Loads min(count, m_max) decoders, but at least one. All of them are held before any is
    // released, so each acquire creates a new decoder instead of taking back one just returned.
    for (size_t i = 0; i < std::max<size_t>(1, std::min(count, m_max)); ++i) {
        Outcome outcome = Outcome::kTaken;
        // A zero wait never queues. The loop stops at the first failure, such as a model that
        // cannot be loaded.
        ps_decoder_t* decoder = acquire(std::chrono::milliseconds(0), &outcome);
        if (!decoder) break;
        loaded.push_back(decoder);
    }
    for (ps_decoder_t* decoder : loaded) release(decoder);
    // Fails only when no decoder at all could be loaded; loading fewer than asked is accepted.
    if (loaded.empty()) {
        *error = "cannot load the pocketsphinx model from " + m_model_dir;
        return false;
    }
    return true;
}

// How many decoders the client now holds, 0 when it has no entry.
size_t DecoderPool::held_by(const std::string& client) const {
    const auto held = m_held.find(client);
    return held == m_held.end() ? 0 : held->second;
}

// Picks the queued request whose client holds the fewest decoders, among clients still below the
// per-client cap. The strict comparison sends ties to the earlier request. Example with a cap of
// 2: A holds 2, B holds 1 and C holds 1, so B is chosen. Returns end when the queue is empty or
// every waiting client is at its cap.
std::vector<DecoderPool::Waiter*>::iterator DecoderPool::next_waiter() {
    auto chosen = m_waiters.end();
    size_t fewest = m_per_client;
    for (auto it = m_waiters.begin(); it != m_waiters.end(); ++it) {
        const size_t count = held_by((*it)->client);
        if (count < fewest) {
            chosen = it;
            fewest = count;
        }
    }
    return chosen;
}

ps_decoder_s* DecoderPool::acquire(std::chrono::milliseconds wait, Outcome* outcome,
                                   const std::string& client) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopping) {
        *outcome = Outcome::kStopping;
        return nullptr;
    }
    // A client at its cap waits for one of its own decoders. A queued request
    // that may have one means none is free: this one queues behind it.
    const bool may_take = held_by(client) < m_per_client && next_waiter() == m_waiters.end();
    // Reuses the decoder released most recently.
    if (may_take && !m_idle.empty()) {
        ps_decoder_t* decoder = m_idle.back();
        m_idle.pop_back();
        ++m_held[client];
        *outcome = Outcome::kTaken;
        return decoder;
    }
    // The count and the client's share go up before the lock is dropped, so concurrent calls
    // cannot create more than m_max decoders while the model loads outside the lock. Both are
    // rolled back if loading fails.
    if (may_take && m_count < m_max) {
        ++m_count;
        ++m_held[client];
        lock.unlock();
        ps_decoder_t* decoder = create();
        lock.lock();
        if (!decoder) {
            --m_count;
            if (--m_held[client] == 0) m_held.erase(client);
            *outcome = Outcome::kNoModel;
            return nullptr;
        }
        cmn_t* normalisation = normalisation_of(decoder);
        // The first decoder created records the starting normalisation state. reset_channel copies
        // that state into every decoder at the start of each stream.
        if (m_initial_mean.empty() && normalisation) {
            m_initial_mean.assign(normalisation->cmn_mean,
                                  normalisation->cmn_mean + normalisation->veclen);
            m_initial_sum.assign(normalisation->sum, normalisation->sum + normalisation->veclen);
            m_initial_frames = normalisation->nframe;
        }
        *outcome = Outcome::kTaken;
        return decoder;
    }
    // The waiter lives on this stack frame. Its pointer leaves m_waiters before the function
    // returns, either through release handing it a decoder or through the erase below.
    Waiter waiter;
    waiter.client = client;
    m_waiters.push_back(&waiter);
    // Wakes wait_for_waiting.
    m_queued.notify_all();
    // Wakes on a hand-over or on shutdown. A zero wait checks once and then times out.
    m_returned.wait_for(lock, wait, [&] { return m_stopping || waiter.handed != nullptr; });
    if (waiter.handed) {
        // release() took it off the queue and counted it as held.
        *outcome = Outcome::kTaken;
        return waiter.handed;
    }
    m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), &waiter));
    *outcome = m_stopping ? Outcome::kStopping : Outcome::kBusy;
    return nullptr;
}

void DecoderPool::release(ps_decoder_s* decoder, const std::string& client) {
    if (!decoder) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto held = m_held.find(client);
    // The entry is erased when the count reaches zero, so a client that has returned everything
    // holds 0.
    if (held != m_held.end() && --held->second == 0) m_held.erase(held);
    const auto next = next_waiter();
    // With no eligible waiter, or during shutdown, the decoder goes idle. Waiters woken by
    // shutdown get kStopping.
    if (next == m_waiters.end() || m_stopping) {
        m_idle.push_back(decoder);
        return;
    }
    Waiter* waiter = *next;
    m_waiters.erase(next);
    // Hands the decoder straight to the waiter without going through the idle list. The held count
    // moves to the waiter's client and m_count stays the same.
    waiter->handed = decoder;
    ++m_held[waiter->client];
    m_returned.notify_all();
}

void DecoderPool::reset_channel(ps_decoder_s* decoder) {
    // A new stream: the front end forgets its noise estimates.
    ps_start_stream(decoder);
    cmn_t* normalisation = normalisation_of(decoder);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The state a freshly loaded decoder starts from (cmn_live_set would
    // weigh the mean as if many frames had been seen, which differs).
    if (normalisation && static_cast<size_t>(normalisation->veclen) == m_initial_mean.size()) {
        std::copy(m_initial_mean.begin(), m_initial_mean.end(), normalisation->cmn_mean);
        std::copy(m_initial_sum.begin(), m_initial_sum.end(), normalisation->sum);
        normalisation->nframe = m_initial_frames;
    }
}

void DecoderPool::shutdown() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // After this, new acquires fail with kStopping and queued ones wake.
    m_stopping = true;
    m_returned.notify_all();
}

size_t DecoderPool::in_use() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts handed-over decoders and decoders still being created, because m_count rises before
    // create runs.
    return m_count - m_idle.size();
}

size_t DecoderPool::waiting() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiters.size();
}

bool DecoderPool::wait_for_waiting(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // True once at least count requests are queued, false when limit passes first.
    return m_queued.wait_for(lock, limit, [&] { return m_waiters.size() >= count; });
}

UtteranceRecognizer::UtteranceRecognizer(DecoderPool& pool, DecoderPool* final_pool,
                                         const RecognizerLimits& limits)
    : m_pool(pool), m_final_pool(limits.final_pass ? final_pool : nullptr), m_limits(limits) {}

UtteranceRecognizer::~UtteranceRecognizer() {
    if (m_decoder) {
        // An utterance that was started but not finished is ended before its decoder goes back to
        // the pool.
        if (m_started && !m_finished) ps_end_utt(m_decoder);
        m_pool.release(m_decoder, m_client);
    }
    if (m_resampler) soxr_delete(m_resampler);
}

bool UtteranceRecognizer::check_header(const uint8_t* data, size_t size, std::string* error) {
    // Parses into a local format, so the recogniser's own state does not change.
    codec_io::StreamFormat format;
    return codec_io::readStreamHeader(data, size, &format, error);
}

ps_decoder_s* UtteranceRecognizer::wait_for_decoder(bool* busy, std::string* error) const {
    DecoderPool::Outcome outcome = DecoderPool::Outcome::kTaken;
    ps_decoder_s* decoder = m_pool.acquire(m_limits.decoder_wait, &outcome, m_client);
    *busy = outcome == DecoderPool::Outcome::kBusy;
    switch (outcome) {
        case DecoderPool::Outcome::kTaken:
            break;
        case DecoderPool::Outcome::kBusy:
            *error = "service busy: no recogniser free within " +
                     std::to_string(m_limits.decoder_wait.count()) + " ms";
            break;
        case DecoderPool::Outcome::kStopping:
            *error = "service stopping";
            break;
        case DecoderPool::Outcome::kNoModel:
            *error = "no recogniser available (model not loaded)";
            break;
    }
    return decoder;
}

void UtteranceRecognizer::adopt_decoder(ps_decoder_s* decoder) {
    // A decoder acquired elsewhere goes back to the pool if this recogniser already holds one or
    // has finished, so it never holds two.
    if (m_decoder || m_finished) {
        m_pool.release(decoder, m_client);
        return;
    }
    m_decoder = decoder;
}

bool UtteranceRecognizer::take_decoder(std::string* error) {
    // True at once when a decoder is already held, for example one given to adopt_decoder.
    if (m_decoder) return true;
    if (m_finished) {
        *error = "audio after the end of the utterance";
        return false;
    }
    m_decoder = wait_for_decoder(&m_busy, error);
    return m_decoder != nullptr;
}

bool UtteranceRecognizer::start_decoding(std::string* error) {
    if (m_finished) {
        *error = "audio after the end of the utterance";
        return false;
    }
    if (m_started) return true;
    if (!take_decoder(error)) return false;
    // Restores the fresh front-end state before each utterance, so audio this decoder heard
    // earlier has no effect on it.
    m_pool.reset_channel(m_decoder);
    if (ps_start_utt(m_decoder) < 0) {
        *error = "recogniser refused to start";
        return false;
    }
    m_started = true;
    return true;
}

bool UtteranceRecognizer::open_stream(const uint8_t* data, size_t size, size_t* header_bytes,
                                      std::string* error) {
    if (!codec_io::readStreamHeader(data, size, &m_format, error)) return false;
    if (!m_stream.open(m_format, error)) return false;
    // Audio at any rate other than 16 kHz passes through soxr, mono 16-bit in and out.
    if (m_format.sampleRate != 16000) {
        soxr_error_t failure = nullptr;
        // No dither: the same audio must give the same samples every time.
        soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        io.flags |= SOXR_NO_DITHER;
        // soxr's defaults (high quality, linear phase, pass band to 91% of
        // Nyquist). On the transcribed 8 kHz test recordings a pass band to
        // 99% gave 47 word errors through the service against 44 with these;
        // very high quality and other phases did no better with pocketsphinx
        // alone.
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        m_resampler = soxr_create(m_format.sampleRate, 16000, 1, &failure, &io, &quality, nullptr);
        if (!m_resampler) {
            *error = std::string("resampler: ") + (failure ? failure : "unknown error");
            return false;
        }
    }
    m_has_format = true;
    *header_bytes = codec_io::kStreamHeaderBytes;
    return true;
}

bool UtteranceRecognizer::feed_package(const uint8_t* data, size_t size, std::string* error) {
    if (m_finished) {
        *error = "audio after the end of the utterance";
        return false;
    }
    size_t offset = 0;
    // Only the first package carries the stream header, and offset skips it.
    if (!m_has_format && !open_stream(data, size, &offset, error)) return false;
    if (!start_decoding(error)) return false;
    // m_pcm holds only this package's samples.
    m_pcm.clear();
    const bool decoded = m_stream.decodeFrames(data + offset, size - offset, &m_pcm, error);
    // Samples are counted at the source rate, before resampling: a 60 s limit at 8000 Hz allows
    // 480000 samples. The package that crosses the limit is not fed to the decoder.
    m_samples += static_cast<long>(m_pcm.size());
    if (m_samples > static_cast<long>(m_limits.max_audio_seconds) * m_format.sampleRate) {
        m_too_long = true;
        *error = "utterance longer than " + std::to_string(m_limits.max_audio_seconds) + " s";
        return false;
    }
    // Samples decoded before a decode error are still fed. Decoding's own result, with its error
    // text, is returned afterwards.
    if (!m_pcm.empty() && !resample_and_feed(m_pcm.data(), m_pcm.size(), false, error))
        return false;
    return decoded;
}

bool UtteranceRecognizer::feed_pcm16k(const int16_t* samples, size_t count, std::string* error) {
    if (count == 0) return true;
    // The streaming decode time is summed so that finish can estimate what a second pass would
    // cost.
    const auto started = std::chrono::steady_clock::now();
    const int processed = ps_process_raw(m_decoder, samples, count, FALSE, FALSE);
    m_streaming_time += std::chrono::steady_clock::now() - started;
    if (processed < 0) {
        *error = "recogniser failed on the audio";
        return false;
    }
    // A copy for the second pass is kept only when the final pass is on. It grows with the
    // utterance, up to the audio limit.
    if (m_final_pool) m_utterance.insert(m_utterance.end(), samples, samples + count);
    return true;
}

bool UtteranceRecognizer::resample_and_feed(const int16_t* samples, size_t count, bool flush,
                                            std::string* error) {
    if (!m_resampler) return feed_pcm16k(samples, count, error);
    // 8 kHz to 16 kHz doubles the samples; the margin covers the filter delay
    // released by a flush.
    m_resampled.resize(count * 2 + 1024);
    size_t consumed = 0;
    size_t produced = 0;
    // On a flush, null input of length zero asks soxr to release the samples still held in its
    // filter.
    soxr_error_t failure =
        soxr_process(m_resampler, flush ? nullptr : samples, flush ? 0 : count, &consumed,
                     m_resampled.data(), m_resampled.size(), &produced);
    if (failure) {
        *error = std::string("resampler: ") + failure;
        return false;
    }
    return feed_pcm16k(m_resampled.data(), produced, error);
}

std::string UtteranceRecognizer::partial() {
    // Before the start this is empty; after finish it is the final text.
    if (!m_started || m_finished) return m_final;
    int32 score = 0;
    const char* hypothesis = ps_get_hyp(m_decoder, &score);
    return hypothesis ? hypothesis : "";
}

std::string UtteranceRecognizer::whole_utterance_pass(std::chrono::milliseconds wait) {
    DecoderPool::Outcome outcome = DecoderPool::Outcome::kTaken;
    // Waits at most the remaining budget for a final-pass decoder, under the same client name as
    // the streaming pass.
    ps_decoder_t* decoder = m_final_pool->acquire(wait, &outcome, m_client);
    if (!decoder) {
        m_final_source = "streaming pass (no final-pass decoder free in time)";
        return m_final;  // the streaming result, rather than none
    }
    m_final_source = "whole utterance";
    // The whole utterance in one call: pocketsphinx then normalises with the
    // utterance's own mean rather than a running one.
    m_final_pool->reset_channel(decoder);
    std::string text = m_final;
    if (ps_start_utt(decoder) >= 0) {
        // The last argument marks this as the full utterance.
        ps_process_raw(decoder, m_utterance.data(), m_utterance.size(), FALSE, TRUE);
        ps_end_utt(decoder);
        int32 score = 0;
        const char* hypothesis = ps_get_hyp(decoder, &score);
        text = hypothesis ? hypothesis : "";
    }
    m_final_pool->release(decoder, m_client);
    return text;
}

void UtteranceRecognizer::abandon() {
    if (m_finished) return;
    m_finished = true;
    if (m_decoder) {
        if (m_started) ps_end_utt(m_decoder);
        m_pool.release(m_decoder, m_client);
        m_decoder = nullptr;
    }
    // Swapping with an empty vector frees the buffer's memory, which clear alone would keep.
    std::vector<int16_t>().swap(m_utterance);
}

std::string UtteranceRecognizer::finish() {
    // Repeated calls return the same text.
    if (m_finished) return m_final;
    m_finished = true;
    if (!m_started) {
        // A decoder taken or adopted without starting an utterance goes back to the pool.
        if (m_decoder) m_pool.release(m_decoder, m_client);
        m_decoder = nullptr;
        return m_final;
    }
    std::string ignored;
    // The flush feeds the resampler's delayed tail before the utterance ends. Its errors are
    // ignored because the streaming text is still usable.
    if (m_resampler) resample_and_feed(nullptr, 0, true, &ignored);
    ps_end_utt(m_decoder);
    int32 score = 0;
    const char* hypothesis = ps_get_hyp(m_decoder, &score);
    m_final = hypothesis ? hypothesis : "";
    m_pool.release(m_decoder, m_client);
    m_decoder = nullptr;
    // The second pass runs only when it is enabled and audio was kept.
    if (m_final_pool && !m_utterance.empty()) {
        // The second pass costs about what the streaming pass took.
        const auto foreseen =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_streaming_time);
        // Example: with a 3000 ms budget and 1200 ms of streaming time, the second pass waits up
        // to 1800 ms for a decoder. That wait covers only getting a decoder, not the decoding.
        // When streaming time reaches the budget, the streaming text stands.
        if (foreseen < m_limits.final_pass_budget) {
            m_final = whole_utterance_pass(m_limits.final_pass_budget - foreseen);
        } else {
            m_final_source = "streaming pass (final pass foreseen to take " +
                             std::to_string(foreseen.count()) + " ms)";
        }
    }
    std::vector<int16_t>().swap(m_utterance);
    return m_final;
}

}  // namespace refservice
}  // namespace vxs
