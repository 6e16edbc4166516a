// SPDX-License-Identifier: Apache-2.0
// What one recognition runs with, resolved at "asr.start" from the
// configuration and the start message: the sample rate, the strategy, the
// recognition mode, the product, the server URL, the protocol and the
// compression.
//
// The rules, in the order a start applies them:
// - Strategy 4 (both) runs as 2 (online first) unless the offline engine is
//   the grammar engine.
// - Sample rate: a configured rate (8000 or 16000) is used for every
//   strategy; without one, strategy 0 takes 8000 on networks 0 and 1 (none,
//   2G) and 16000 on the others, and every other strategy takes 16000.
// - Property list: 10010 (shake), 20000 (input) and 10009 (song) must stand
//   alone and give the modes 3, 0 and 2; any other value gives mode 1, and
//   10060 (map) needs a city id from 1 to 10000. An empty list keeps the mode
//   of the previous recognition.
// - Product: the configured one, or the open-platform product of the
//   language (the input product in mode 0, the search product otherwise).
//   Offline recognition (strategy 1) without a product fails: its audio is
//   never sent online instead.
// - Server URL: the configured one; else the open-platform server when no
//   product was configured or the client key has no '.', else the server of
//   the mode.
// - Protocol: the configured one when not 0; else 101 in mode 0, 1000 in mode
//   2, 305 in mode 3, and in other modes 305 with understanding on, else 1.
// - Compression: the configured type, except that AMR is sent as
//   BroadVoice32 on Wi-Fi.
//
// Threading: pure functions of their arguments. Lock order: none.
#ifndef VXS_ASR_ASR_START_SETTINGS_H
#define VXS_ASR_ASR_START_SETTINGS_H

#include <string>
#include <vector>

#include "asr/asr_configuration.h"
#include "asr/asr_error.h"
#include "core/param.h"
#include "vxs/vxs_asr_keys.h"

namespace vxs {

struct AsrStartSettings {
    int sampleRate = 16000;
    int networkType = EVR_NETWORK_TYPE_WIFI;
    int strategy = EVR_STRATEGY_ONLINE;
    int kwsType = EVR_OFFLINE_ENGINE_GRAMMER;
    TVXVoiceRecognitionMode mode = EVR_MODE_SINGLE_SENTENCE;
    bool enableChunk = false;
    bool longSpeech = false;
    bool openPlatform = false;
    std::string productId;
    std::string serverUrl;
    int protocol = EPROTOCOL_DEFAULT;
    int compression = EVR_AUDIO_COMPRESSION_BV32;
};

// Resolves the settings of one recognition. `previousMode` is the mode of
// the instance's last recognition (1 after creation). False with `error` set
// when the start must fail: an invalid property list (40, 2, "ASR: property
// list invalid") or offline recognition without a product (40, 4).
bool resolveStartSettings(const AsrConfiguration& config, const ParamMap& start,
                          TVXVoiceRecognitionMode previousMode, AsrStartSettings* out,
                          AsrError* error);

// The single rules, for the session and for tests.
int resolve_sample_rate(int configuredRate, int networkType);
bool resolve_property_list(const std::vector<int>& properties, int cityId,
                           TVXVoiceRecognitionMode* mode);
const char* defaultProductId(int language, TVXVoiceRecognitionMode mode);
int resolve_protocol(int configuredProtocol, TVXVoiceRecognitionMode mode, bool enableNlu);

}  // namespace vxs

#endif  // VXS_ASR_ASR_START_SETTINGS_H
