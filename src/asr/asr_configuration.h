// SPDX-License-Identifier: Apache-2.0
// The configuration of one recogniser: a typed key/value map filled with the
// defaults of the key table when the session is made, updated by every
// "asr.config" message, and read when a recognition starts (see
// asr_start_settings.h for what a start resolves from it).
//
// Commands: apply() takes the parameters of one "asr.config" message. It
// sends nothing itself: what must act at once (the log level, the keys for the
// access token, the long-press switch of a running detector) is returned to
// the session, which owns the modules concerned.
//
// Values are checked against the key table as they arrive: a key of the table
// whose value is not of its type (numbers convert between bool, int and
// float) or lies outside its range is refused with a warning and the value
// kept before stays. Keys outside the table are stored as they are.
//
// Threading: none inside. The session calls every method from its own queue,
// one call at a time. Lock order: none.
#ifndef VXS_ASR_ASR_CONFIGURATION_H
#define VXS_ASR_ASR_CONFIGURATION_H

#include <map>
#include <string>
#include <vector>

#include "core/param.h"

namespace vxs {

class AsrConfiguration {
  public:
    // What an "asr.config" message asks the session to do at once.
    struct Effects {
        // The message carried keys for the access token: both keys as they
        // stand after it (a key the message left empty keeps its stored value).
        bool keysGiven = false;
        std::string apiKey;
        std::string secretKey;
        bool logLevelGiven = false;
        int logLevel = 0;
        // The long-press switch was set: a running detector gets the message.
        bool longPressGiven = false;
        // Keys whose values were refused, in message order.
        std::vector<std::string> refused;
    };

    // A configuration holding the defaults of the key table.
    AsrConfiguration();

    // Applies the parameters of one "asr.config" message. The sample rate is
    // rewritten in the message as well (to 8000, 16000 or 0), as the session
    // forwards the message's own map to the detector.
    Effects apply(ParamMap& message);

    // The stored values, keyed by the key texts.
    const ParamMap& values() const { return *m_event_configs; }
    const ParamMapPtr& valuesPtr() const { return m_event_configs; }
    // "pam", "stc", "ltp" and "txt": user parameters for the service.
    const std::map<std::string, std::string>& extensions() const { return m_extend_configs; }
    bool saveAudioEnabled() const { return m_enable_save_audio; }
    const std::string& saveAudioPath() const { return _save_audio_path; }

    // Stores a value the session itself derives ("mic_sample_rate.int",
    // "grammar_rules"), without checks.
    void set(const std::string& key, const paramBase& value) { (*m_event_configs)[key] = value; }

    // Typed reads. Numbers are read from any numeric box; a missing key or a
    // box of another kind gives the fallback (or false, or an empty text).
    bool has(const std::string& key) const;
    bool boolValue(const std::string& key, bool fallback) const;
    int intValue(const std::string& key, int fallback) const;
    bool floatValue(const std::string& key, float* out) const;
    std::string stringValue(const std::string& key) const;
    std::vector<int> intListValue(const std::string& key) const;

    // The sample rate as "asr.config" stores it: 1 and 8000 give 8000, 2 and
    // 16000 give 16000, anything else 0 (chosen at start).
    static int normaliseSampleRate(int value);

  private:
    bool storeChecked(const std::string& key, const paramBase& value);

    ParamMapPtr m_event_configs;
    std::map<std::string, std::string> m_extend_configs;
    bool m_enable_save_audio = false;
    std::string _save_audio_path;
};

}  // namespace vxs

#endif  // VXS_ASR_ASR_CONFIGURATION_H
