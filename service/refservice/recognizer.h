// SPDX-License-Identifier: Apache-2.0
// Speech recognition for the reference service, done by pocketsphinx with its
// US-English model. Loading a model takes the better part of a second, so
// decoders are kept in a pool: each utterance takes one for its whole life
// (one decoder per utterance, never shared while in use) and gives it back.
// A decoder is taken only after the audio header has been read, and the wait
// for one is bounded: at the limit, a request that cannot have one in time is
// told the service is busy.
//
// One client (address) holds at most `per_client` decoders, so that a flood
// from one address always leaves some for the others. When a request cannot
// have one, it queues for the next one given back, which goes to a request
// of the client that holds the fewest (below its cap), the earliest of its
// requests first.
//
// The result depends only on the utterance: every utterance starts from the
// model's initial cepstral mean (not the one the decoder's last utterance left
// behind), 8 kHz audio is resampled without dither, and by default the final
// result comes from a second pass over the whole utterance, normalised with
// the utterance's own mean (more accurate than the streaming pass, whose
// fixed initial mean suits few recordings). That pass runs on decoders of
// their own that never stream: after a streaming pass a decoder's whole-
// utterance result differs from a fresh decoder's, even with its channel
// state reset.
//
// Threading: DecoderPool is safe from any thread. An UtteranceRecognizer is
// used by one thread at a time; take_decoder() may block (bounded) and must
// not be called while holding a lock others wait for.
// Lock order: DecoderPool::m_mutex only (a leaf).
#ifndef VXS_SERVICE_REFSERVICE_RECOGNIZER_H
#define VXS_SERVICE_REFSERVICE_RECOGNIZER_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stream_decoder.h"
#include "stream_format.h"

struct ps_decoder_s;
struct soxr;

namespace vxs {
namespace refservice {

// The model folder of Debian's pocketsphinx-en-us.
constexpr const char* kDefaultModelDir = "/usr/share/pocketsphinx/model/en-us";

struct RecognizerLimits {
    size_t max_decoders = 16;
    // How long a request waits for a decoder when all are in use.
    std::chrono::milliseconds decoder_wait{5000};
    // Longest utterance recognised (audio seconds at its own rate).
    int max_audio_seconds = 300;
    // The final result from a second pass over the whole utterance, on one of
    // this many decoders kept for it.
    bool final_pass = true;
    size_t final_pass_decoders = 2;
    // The longest the final pass may delay the final result, wait for one
    // of its decoders included. Its cost is foreseen from the streaming
    // pass (the wall time it took, which grows with the utterance and with
    // the machine's load); past the budget the streaming result is the final
    // one. (A chunked download is kept alive meanwhile, so the client's idle
    // time-out does not fire however long the pass takes.)
    std::chrono::milliseconds final_pass_budget{10000};
};

class DecoderPool {
  public:
    // `model_dir` holds "en-us" (the acoustic model), "en-us.lm.bin" and
    // "cmudict-en-us.dict"; at most `max_decoders` exist at once, at most
    // `per_client` held by one client (0: no cap).
    DecoderPool(std::string model_dir, size_t max_decoders, size_t per_client = 0);
    ~DecoderPool();
    DecoderPool(const DecoderPool&) = delete;
    DecoderPool& operator=(const DecoderPool&) = delete;

    enum class Outcome { kTaken, kBusy, kStopping, kNoModel };

    // Loads `count` decoders now (at most the limit), so that a bad model
    // folder shows at start and the first utterances do not wait for a model
    // to load; false with a reason when the model cannot be loaded.
    bool warm_up(size_t count, std::string* error);
    // An idle decoder, a new one, or (at the limit) one given back within
    // `wait` (fairly among clients, see above); null with the reason in
    // `outcome` otherwise. `client` names who asks (its address).
    ps_decoder_s* acquire(std::chrono::milliseconds wait, Outcome* outcome,
                          const std::string& client = std::string());
    // Gives back a decoder that `client` acquired.
    void release(ps_decoder_s* decoder, const std::string& client = std::string());
    // Puts the decoder's channel state back to a fresh decoder's: a new
    // stream (the front end's noise estimates) and the model's initial
    // cepstral mean.
    void reset_channel(ps_decoder_s* decoder);
    // Ends every wait for a decoder, now and later (the service is stopping).
    void shutdown();
    // Decoders in use now, and requests queued for one.
    size_t in_use() const;
    size_t waiting() const;
    // Waits until at least `count` requests are queued, at most `limit`; true
    // when they are.
    bool wait_for_waiting(size_t count, std::chrono::milliseconds limit) const;

  private:
    // A request queued for a decoder.
    struct Waiter {
        std::string client;
        ps_decoder_s* handed = nullptr;
    };

    ps_decoder_s* create();
    // Decoders `client` holds (the lock held).
    size_t held_by(const std::string& client) const;
    // The queued request to hand a decoder to next, or end() when none may
    // have one (the lock held).
    std::vector<Waiter*>::iterator next_waiter();

    const std::string m_model_dir;
    const size_t m_max;
    const size_t m_per_client;
    mutable std::mutex m_mutex;
    std::condition_variable m_returned;
    mutable std::condition_variable m_queued;  // a request joined the queue
    std::vector<ps_decoder_s*> m_idle;
    std::vector<Waiter*> m_waiters;        // in arrival order
    std::map<std::string, size_t> m_held;  // decoders held per client
    // The cepstral mean state of a freshly loaded decoder.
    std::vector<float> m_initial_mean;
    std::vector<float> m_initial_sum;
    int m_initial_frames = 0;
    size_t m_count = 0;
    bool m_stopping = false;
};

// One utterance: the encoded audio stream in (4-byte format header, then
// frames), words out. 8 kHz audio is resampled to the model's 16 kHz.
class UtteranceRecognizer {
  public:
    // `final_pool`: the decoders of the whole-utterance pass (null: none).
    UtteranceRecognizer(DecoderPool& pool, DecoderPool* final_pool, const RecognizerLimits& limits);
    ~UtteranceRecognizer();
    UtteranceRecognizer(const UtteranceRecognizer&) = delete;
    UtteranceRecognizer& operator=(const UtteranceRecognizer&) = delete;

    // Checks the format header at the start of a stream's first package
    // without taking anything; false with a reason when it is not valid.
    static bool check_header(const uint8_t* data, size_t size, std::string* error);

    // Takes a decoder for the utterance (bounded wait); true at once when it
    // has one. False with a reason otherwise; busy() then tells whether all
    // decoders were in use (rather than the model missing or the service
    // stopping).
    bool take_decoder(std::string* error);
    bool has_decoder() const { return m_decoder != nullptr; }
    // The same wait in two halves, for callers that must not hold their lock
    // while waiting: wait_for_decoder() touches nothing of the recogniser's
    // state (null with a reason; `busy` set when all decoders were in use),
    // adopt_decoder() hands the decoder over (or back to the pool when the
    // utterance is already over).
    ps_decoder_s* wait_for_decoder(bool* busy, std::string* error) const;
    // Who sends the utterance (its address), for a fair share of decoders;
    // set before the first package.
    void set_client(const std::string& client) { m_client = client; }
    void adopt_decoder(ps_decoder_s* decoder);
    bool busy() const { return m_busy; }
    // The utterance went past the longest audio recognised.
    bool too_long() const { return m_too_long; }

    // Decodes one package of the stream (the first begins with the header;
    // it is checked before a decoder is taken) and feeds the recogniser.
    // False with a reason for a bad header or frame, a too long utterance,
    // or when no decoder is to be had.
    bool feed_package(const uint8_t* data, size_t size, std::string* error);
    // The hypothesis so far ("" when none).
    std::string partial();
    // Ends the utterance, gives the decoder back and returns the final
    // hypothesis (from the whole-utterance pass when one of its decoders is
    // free within the decoder wait; may block that long).
    std::string finish();
    // Ends the utterance without a result (cancelled or failed): gives the
    // decoder back at once, never waits.
    void abandon();

    bool has_format() const { return m_has_format; }
    const codec_io::StreamFormat& format() const { return m_format; }
    // Samples decoded from the stream, at its own rate.
    long samples_decoded() const { return m_samples; }
    // After finish(): how the final result was made ("whole utterance", or
    // why the streaming result stands).
    const std::string& final_source() const { return m_final_source; }

  private:
    bool start_decoding(std::string* error);
    bool feed_pcm16k(const int16_t* samples, size_t count, std::string* error);
    bool open_stream(const uint8_t* data, size_t size, size_t* header_bytes, std::string* error);
    bool resample_and_feed(const int16_t* samples, size_t count, bool flush, std::string* error);
    std::string whole_utterance_pass(std::chrono::milliseconds wait);

    DecoderPool& m_pool;
    DecoderPool* const m_final_pool;
    const RecognizerLimits m_limits;
    std::string m_client;
    ps_decoder_s* m_decoder = nullptr;
    bool m_busy = false;
    bool m_too_long = false;
    bool m_started = false;
    bool m_finished = false;
    bool m_has_format = false;
    codec_io::StreamFormat m_format;
    codec_io::StreamDecoder m_stream;
    soxr* m_resampler = nullptr;
    long m_samples = 0;
    std::vector<int16_t> m_pcm;
    std::vector<int16_t> m_resampled;
    std::vector<int16_t> m_utterance;  // every 16 kHz sample fed, for the final pass
    std::chrono::steady_clock::duration m_streaming_time{0};  // wall time in the decoder
    std::string m_final;
    std::string m_final_source = "streaming pass";
};

}  // namespace refservice
}  // namespace vxs

#endif  // VXS_SERVICE_REFSERVICE_RECOGNIZER_H
