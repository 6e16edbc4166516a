// SPDX-License-Identifier: Apache-2.0
// The start and cancel steps both online decoders share, and the events they
// post, so that each is written once:
// - StartSequence numbers the "engine.start" commands send() accepts and
//   records which of them a later "engine.cancel" covers, so that a set-up
//   that belongs to a cancelled start never begins.
// - checkNetwork and prepareUtterance are the start's checks, in order:
//   network, (the decoder's own checks), package length, encoder, buffer.
// - makeBeginEvent, makeFinishEvent, makeLogEvent build "dec.callback.begin",
//   "dec.callback.finish" (domain and code packed by encode_error) and
//   "dec.callback.log".
//
// Threading: StartSequence's changes are made under its owner's handle mutex
// and isCancelled may be read without it; the rest are plain values and pure
// functions.
// Lock order: none.
#ifndef VXS_DECODER_UTTERANCE_START_H
#define VXS_DECODER_UTTERANCE_START_H

#include <atomic>
#include <cstdint>
#include <string>

#include "audio/audio_encoder_base.h"
#include "core/message.h"
#include "core/shared_ptr.h"
#include "decoder/start_settings.h"

namespace vxs {

// An error a decoder reports as its finish.
struct DecoderError {
    int16_t domain = 0;
    int16_t code = 0;
    std::string text;
};

// The encoder of an utterance and its output buffer.
struct PackageEncoder {
    Memory::vxs_shared_ptr<AudioEncoderBase> encoder;
    int frameBytes = 0;
    // PCM bytes per package (StartSettings::packageBytes).
    int packageBytes = 0;
    // Room for one encoded package and its format header.
    Memory::vxs_shared_ptr<uint8_t> output;
    int outputCapacity = 0;
};

// Start numbers: every "engine.start" send() accepts gets the next one; an
// "engine.cancel" covers every start sent before it, even one still queued.
class StartSequence {
  public:
    // Both under the owner's handle mutex, so that a cancel covers exactly
    // the starts numbered before it.
    uint64_t noteStart() { return m_starts.fetch_add(1) + 1; }
    void noteCancel() { m_cancelledThrough = m_starts.load(); }
    // May be read without the mutex.
    bool isCancelled(uint64_t start) const { return m_cancelledThrough.load() >= start; }

  private:
    std::atomic<uint64_t> m_starts{0};
    std::atomic<uint64_t> m_cancelledThrough{0};
};

// False, with (30, 2) "Network unavailable", when "net.int" was 0.
bool checkNetwork(const StartSettings& settings, DecoderError* error);

// The package length, then the encoder and its output buffer: false with
// (30, 5) "Invalid audio package length: N ms", (30, 1) "Failed to create
// audio encoder" or (30, 1) "Failed to allocate buffers".
bool prepareUtterance(const StartSettings& settings, PackageEncoder* prepared, DecoderError* error);

MessagePtr makeBeginEvent(const PackageEncoder& prepared);
MessagePtr makeFinishEvent(const DecoderError& error);
MessagePtr makeLogEvent(const std::string& text);

}  // namespace vxs

#endif  // VXS_DECODER_UTTERANCE_START_H
