// SPDX-License-Identifier: Apache-2.0
#include "asr/asr_configuration.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "asr/asr_key_table.h"
#include "core/log.h"
#include "vxs/vxs_asr_keys.h"

namespace vxs {
namespace {

// Length of "asr_param_key_", after which the extension name follows.
constexpr size_t kExtensionPrefixLength = 14;

bool inRange(const AsrKeyInfo& row, double value) {
    // A row whose min is above its max has no range, so every value passes.
    return row.min > row.max || (value >= row.min && value <= row.max);
}

// The value boxed as the row's type, or false when it is not of that type or
// out of range.
bool typedBox(const AsrKeyInfo& row, const paramBase& value, paramBase* out) {
    double number = 0;
    switch (row.type) {
        case AsrValueType::Bool:
            // Any number is accepted as a boolean, with non-zero meaning true.
            if (!value.numberValue(&number)) return false;
            *out = paramBase(number != 0);
            return true;
        case AsrValueType::Int:
            // An integer must be whole and fit int32 before its range is checked: 3.5 or 3e9 are
            // refused, while 7 is kept as 7.
            if (!value.numberValue(&number) || std::trunc(number) != number ||
                number < std::numeric_limits<int32_t>::min() ||
                number > std::numeric_limits<int32_t>::max() || !inRange(row, number))
                return false;
            *out = paramBase(static_cast<int32_t>(number));
            return true;
        case AsrValueType::Float:
            // Non-finite numbers are refused first, because NaN would otherwise pass on a row with
            // no range.
            if (!value.numberValue(&number) || !std::isfinite(number) || !inRange(row, number))
                return false;
            *out = paramBase(static_cast<float>(number));
            return true;
        case AsrValueType::String:
            // Strings and lists are kept as given, with no conversion from other types.
            if (!value.holds<std::string>()) return false;
            *out = value;
            return true;
        case AsrValueType::IntList:
            if (!value.holds<std::vector<int>>()) return false;
            *out = value;
            return true;
        case AsrValueType::StringList:
            if (!value.holds<std::vector<std::string>>()) return false;
            *out = value;
            return true;
        case AsrValueType::StringMap:
            if (!value.holds<std::map<std::string, std::string>>()) return false;
            *out = value;
            return true;
    }
    // Reached only for a type value outside the enum.
    return false;
}

paramBase defaultBox(const AsrKeyInfo& row) {
    switch (row.type) {
        case AsrValueType::Bool:
            return paramBase(row.number != 0);
        case AsrValueType::Int:
            return paramBase(static_cast<int32_t>(row.number));
        case AsrValueType::Float:
            return paramBase(static_cast<float>(row.number));
        case AsrValueType::String:
            // A null default text gives an empty string.
            return paramBase(std::string(row.text ? row.text : ""));
        case AsrValueType::IntList:
            return paramBase::box(std::vector<int>());
        case AsrValueType::StringList:
            return paramBase::box(std::vector<std::string>());
        case AsrValueType::StringMap:
            return paramBase::box(std::map<std::string, std::string>());
    }
    return paramBase();
}

}  // namespace

AsrConfiguration::AsrConfiguration() : m_event_configs(newParamMap()) {
    size_t count = 0;
    const AsrKeyInfo* table = asrKeyTable(&count);
    for (size_t i = 0; i < count; ++i) {
        // Only rows with a default are put in the map, so has() is false for the others until they
        // are set.
        if (table[i].hasDefault) (*m_event_configs)[*table[i].key] = defaultBox(table[i]);
    }
}

int AsrConfiguration::normaliseSampleRate(int value) {
    // Both the codes 1 and 2 and the rates themselves are accepted. Anything else gives 0.
    if (value == 1 || value == 8000) return 8000;
    if (value == 2 || value == 16000) return 16000;
    return 0;
}

bool AsrConfiguration::storeChecked(const std::string& key, const paramBase& value) {
    const AsrKeyInfo* row = findAsrKey(key);
    if (row == nullptr) {
        (*m_event_configs)[key] = value;  // a key of no module: kept, harmless
        return true;
    }
    paramBase typed;
    // A refused value leaves the earlier stored value in place.
    if (!typedBox(*row, value, &typed)) {
        VXS_LOG_WARN("asr.config: refused the value of %s (wrong type or out of range)",
                     key.c_str());
        return false;
    }
    (*m_event_configs)[key] = typed;
    return true;
}

AsrConfiguration::Effects AsrConfiguration::apply(ParamMap& message) {
    Effects effects;
    for (auto& entry : message) {
        const std::string& key = entry.first;
        paramBase& value = entry.second;
        if (key == ASR_PARAM_KEY_API_SECRET_KEYS) {
            const auto* keys = value.get<std::vector<std::string>>();
            // Anything but a string list of at least two entries is refused and leaves the stored
            // pair alone. Entries past the second are ignored.
            if (keys == nullptr || keys->size() < 2) {
                VXS_LOG_WARN("asr.config: %s needs the API key and the secret key", key.c_str());
                effects.refused.push_back(key);
                continue;
            }
            // A key left empty keeps the one given before, so that a message
            // with only the secret key does not drop the API key.
            std::vector<std::string> stored(2);
            if (const paramBase* old = findParam(*m_event_configs, key.c_str())) {
                if (const auto* pair = old->get<std::vector<std::string>>()) {
                    if (pair->size() >= 2) stored = {(*pair)[0], (*pair)[1]};
                }
            }
            // Example: with {"a","b"} stored and {"","c"} given, {"a","c"} is stored, and effects
            // carry both keys.
            if (!(*keys)[0].empty()) stored[0] = (*keys)[0];
            if (!(*keys)[1].empty()) stored[1] = (*keys)[1];
            (*m_event_configs)[key] = paramBase::box(stored);
            effects.keysGiven = true;
            effects.apiKey = stored[0];
            effects.secretKey = stored[1];
            continue;
        }
        if (key == ASR_PARAM_KEY_SAMPLE_RATE) {
            double number = 0;
            if (!value.numberValue(&number)) {
                VXS_LOG_WARN("asr.config: refused the value of %s (not a number)", key.c_str());
                effects.refused.push_back(key);
                continue;
            }
            const int rate =
                std::fabs(number) < 1e9 ? normaliseSampleRate(static_cast<int>(number)) : 0;
            // Zero is taken silently as no rate chosen. Other unknown rates are warned about but
            // are still stored as 0.
            if (rate == 0 && number != 0) {
                VXS_LOG_WARN(
                    "asr.config: sample rate %g is not 8000 or 16000 (1 or 2): "
                    "the rate is chosen at start",
                    number);
            }
            // The value is rewritten in the caller's message too, since value refers into it.
            value = paramBase(static_cast<int32_t>(rate));
            (*m_event_configs)[key] = value;
            continue;
        }
        if (key == ASR_PARAM_KEY_PAM || key == ASR_PARAM_KEY_STC || key == ASR_PARAM_KEY_LTP ||
            key == ASR_PARAM_KEY_TXT) {
            const std::string* text = value.get<std::string>();
            if (text == nullptr) {
                effects.refused.push_back(key);
                continue;
            }
            // These keys go to m_extend_configs under the three characters after the prefix, not
            // to m_event_configs, so has() and the getters do not see them.
            m_extend_configs[key.substr(kExtensionPrefixLength, 3)] = *text;
            continue;
        }
        // Refused keys stay in the message, and their names are collected in effects.refused.
        if (!storeChecked(key, value)) {
            effects.refused.push_back(key);
            continue;
        }
        // The typed value is read back, so the flags below see the converted value, such as an
        // int32 made from a double.
        const paramBase& stored = (*m_event_configs)[key];
        if (key == COMMON_PARAM_KEY_DEBUG_LOG_LEVEL) {
            effects.logLevelGiven = true;
            effects.logLevel = stored.valueInt();
        } else if (key == ASR_PARAM_KEY_VAD_ENABLE_LONG_PRESS) {
            effects.longPressGiven = true;
        } else if (key == ASR_PARAM_KEY_SAVE_AUDIO_ENABLE) {
            // Save-audio settings are mirrored into members as well as the map.
            m_enable_save_audio = stored.valueBool();
        } else if (key == ASR_PARAM_KEY_SAVE_AUDIO_PATH) {
            _save_audio_path = stored.valueString();
        }
    }
    return effects;
}

bool AsrConfiguration::has(const std::string& key) const {
    return findParam(*m_event_configs, key.c_str()) != nullptr;
}

bool AsrConfiguration::boolValue(const std::string& key, bool fallback) const {
    const paramBase* value = findParam(*m_event_configs, key.c_str());
    double number = 0;
    // Any stored number counts as a boolean. A missing or non-numeric value gives the fallback.
    return value && value->numberValue(&number) ? number != 0 : fallback;
}

int AsrConfiguration::intValue(const std::string& key, int fallback) const {
    const paramBase* value = findParam(*m_event_configs, key.c_str());
    double number = 0;
    // Values that are not finite or do not fit int give the fallback. Others are truncated toward
    // zero.
    if (!value || !value->numberValue(&number) || !std::isfinite(number) ||
        number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(number);
}

bool AsrConfiguration::floatValue(const std::string& key, float* out) const {
    const paramBase* value = findParam(*m_event_configs, key.c_str());
    double number = 0;
    if (!value || !value->numberValue(&number)) return false;
    *out = static_cast<float>(number);
    return true;
}

std::string AsrConfiguration::stringValue(const std::string& key) const {
    const paramBase* value = findParam(*m_event_configs, key.c_str());
    const std::string* text = value ? value->get<std::string>() : nullptr;
    // A missing or non-string value gives an empty string.
    return text ? *text : std::string();
}

std::vector<int> AsrConfiguration::intListValue(const std::string& key) const {
    const paramBase* value = findParam(*m_event_configs, key.c_str());
    const auto* list = value ? value->get<std::vector<int>>() : nullptr;
    // A missing value or one of another type gives an empty list.
    return list ? *list : std::vector<int>();
}

}  // namespace vxs
