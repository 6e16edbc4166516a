// SPDX-License-Identifier: Apache-2.0
// What "engine.start" tells an online decoder, read once into a typed value:
// every key both decoders take, with its default, range and fallback, in one
// place. Both decoders read their start message with readStartSettings and
// size their packages with packageBytes.
//
// Where the two decoders' protocols really differ, the difference is the
// decoder's, not this file's: only the chunked decoder connects late for long
// speech, and requires the server URL and serial number at the start (the
// single-request decoder finds a missing URL when it resolves it); only the
// single-request decoder reads the protocol ("ptc") and the user agent.
//
// Threading: plain values and pure functions.
// Lock order: none.
#ifndef VXS_DECODER_START_SETTINGS_H
#define VXS_DECODER_START_SETTINGS_H

#include <cstdint>
#include <string>

#include "audio/audio_compression_type.h"
#include "core/param.h"
#include "decoder/recognition_enums.h"

namespace vxs {

// A package longer than this is a configuration mistake, not a request for a
// buffer of that size.
constexpr int kMaxPackageMilliseconds = 60000;

struct StartSettings {
    // "net.int": given, and its value. 0 (no network) stops the start.
    bool networkGiven = false;
    TVXVoiceRecognitionNetworkType network = EVR_NETWORK_TYPE_NO;
    // "audio_encoding.int", taken only in PCM..AMR; BV32 otherwise.
    TVXVoiceRecognitionAudioCompressionType encoding = EVR_AUDIO_COMPRESSION_BV32;
    // "audio_sample_rate.int": 16000 when it says 16000, 8000 for any other value.
    int sampleRateHz = 16000;
    // "audio_pkg_size.int": the package length as given (see packageBytes).
    int packageMs = 160;
    // "asr_param_key_enable_feedback.bool": "dec.callback.log" lines are posted.
    bool feedback = false;
    // "asr_param_key_enable_long_speech.bool" (chunked decoder).
    bool longSpeech = false;
    // "server_url.string" and "sn.string"; empty when absent.
    std::string serverUrl;
    std::string serialNumber;
    // "ptc.string" and the browser user agent (single-request decoder).
    std::string protocol;
    bool hasUserAgent = false;
    std::string userAgent;

    // "net.int" was given as 0: the network is unavailable.
    bool networkUnavailable() const { return networkGiven && network == EVR_NETWORK_TYPE_NO; }
    // The package is longer than kMaxPackageMilliseconds.
    bool packageTooLong() const { return packageMs > kMaxPackageMilliseconds; }
    // PCM bytes per package for an encoder of `frameBytes`-byte frames:
    // rate x milliseconds x 2 / 1000, truncated (in integers: no rounding of
    // a fractional second), a negative length counting as 0; raised to a
    // whole number of frames, 0 becoming one frame.
    int packageBytes(int frameBytes) const;
};

StartSettings readStartSettings(const ParamMap& params);

}  // namespace vxs

#endif  // VXS_DECODER_START_SETTINGS_H
