// SPDX-License-Identifier: Apache-2.0
// "asr.config": what is stored, what is refused, and what acts at once.
#include "asr/asr_configuration.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/common_keys.h"
#include "vxs/vxs_asr_keys.h"

namespace {

using vxs::AsrConfiguration;
using vxs::paramBase;
using vxs::ParamMap;

// Sample rate accepts 1 and 2 as flags for 8000 and 16000, and 8000 and 16000 as Hz. Every other
// value, including 44100, 0, 3 and negative values, is stored as 0.
TEST(AsrConfiguration, SampleRatesInHzAndAsFlagsAreBothHonoured) {
    struct Case {
        int given;
        int stored;
    };
    const Case cases[] = {{1, 8000},  {2, 16000}, {8000, 8000}, {16000, 16000},
                          {44100, 0}, {0, 0},     {3, 0},       {-8000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        // A fresh configuration per case, so no earlier value can carry over.
        AsrConfiguration config;
        ParamMap message{{vxs::ASR_PARAM_KEY_SAMPLE_RATE, paramBase(int32_t{c.given})}};
        config.apply(message);
        // The default -1 tells a missing key apart from a stored 0.
        EXPECT_EQ(config.intValue(vxs::ASR_PARAM_KEY_SAMPLE_RATE, -1), c.stored);
        // The message itself is rewritten too: it is forwarded as it is.
        EXPECT_EQ(message[vxs::ASR_PARAM_KEY_SAMPLE_RATE].valueInt(), c.stored);
    }
}

// The key pair is a two-string list in which an empty entry keeps the earlier value. Each apply
// reports the merged pair.
TEST(AsrConfiguration, AKeyLeftEmptyKeepsTheOneGivenBefore) {
    AsrConfiguration config;
    const auto keys = [](const std::string& api, const std::string& secret) {
        return ParamMap{{vxs::ASR_PARAM_KEY_API_SECRET_KEYS,
                         paramBase::box(std::vector<std::string>{api, secret})}};
    };
    // Nothing was given before, so the empty secret stays empty.
    ParamMap first = keys("api-1", "");
    AsrConfiguration::Effects effects = config.apply(first);
    EXPECT_TRUE(effects.keysGiven);
    EXPECT_EQ(effects.apiKey, "api-1");
    EXPECT_EQ(effects.secretKey, "");

    // An empty API key keeps "api-1" while the secret is taken.
    ParamMap second = keys("", "secret-1");
    effects = config.apply(second);
    EXPECT_EQ(effects.apiKey, "api-1");
    EXPECT_EQ(effects.secretKey, "secret-1");

    // Now the secret is kept and only the API key changes.
    ParamMap third = keys("api-2", "");
    effects = config.apply(third);
    EXPECT_EQ(effects.apiKey, "api-2");
    EXPECT_EQ(effects.secretKey, "secret-1");

    // A list of one string is not a pair: it is refused, keysGiven stays false, and the key is
    // named in refused.
    ParamMap tooShort{
        {vxs::ASR_PARAM_KEY_API_SECRET_KEYS, paramBase::box(std::vector<std::string>{"only-one"})}};
    effects = config.apply(tooShort);
    EXPECT_FALSE(effects.keysGiven);
    EXPECT_EQ(effects.refused, std::vector<std::string>{vxs::ASR_PARAM_KEY_API_SECRET_KEYS});
}

// Each case checks apply's verdict against the key table's type and range. Some conversions are
// allowed (int to bool, a whole float to int, int to float), others refused; a key outside the
// table is accepted unchecked.
TEST(AsrConfiguration, ValuesAreCheckedAgainstTheKeyTable) {
    struct Case {
        const char* what;
        std::string key;
        paramBase value;
        bool accepted;
    };
    const Case cases[] = {
        {"an int for a bool", vxs::ASR_PARAM_KEY_CHUNK_ENABLE, paramBase(int32_t{1}), true},
        {"a whole float for an int", vxs::ASR_PARAM_KEY_CITY_ID, paramBase(3.0f), true},
        {"a fraction for an int", vxs::ASR_PARAM_KEY_CITY_ID, paramBase(3.5f), false},
        {"a text for a float", vxs::ASR_PARAM_KEY_MAX_WAIT_DURATION, paramBase("1.5"), false},
        {"an int for a float", vxs::ASR_PARAM_KEY_MAX_WAIT_DURATION, paramBase(int32_t{60}), true},
        {"a number for a text", vxs::ASR_PARAM_KEY_SERVER_URL, paramBase(int32_t{1}), false},
        {"strategy out of range", vxs::ASR_PARAM_KEY_STRATEGY, paramBase(int32_t{7}), false},
        {"compression out of range", vxs::ASR_PARAM_KEY_COMPRESSION_TYPE, paramBase(int32_t{0}),
         false},
        {"log level out of range", vxs::COMMON_PARAM_KEY_DEBUG_LOG_LEVEL, paramBase(int32_t{9}),
         false},
        {"a text for a list", vxs::ASR_PARAM_KEY_PROPERTY_LIST, paramBase("[1]"), false},
        {"a key of no module", "host_own_key.int", paramBase("anything"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AsrConfiguration config;
        // Recorded before apply, because a key with a default is already present; a refusal must
        // leave presence unchanged either way.
        const bool before = config.has(c.key);
        ParamMap message{{c.key, c.value}};
        const AsrConfiguration::Effects effects = config.apply(message);
        // A case counts as accepted exactly when nothing was refused.
        EXPECT_EQ(effects.refused.empty(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(config.has(c.key), before) << "a refused value was stored";
        }
    }
    // Accepted values are stored converted to the table's type: int 60 reads back as float 60.0,
    // and int 1 is held as a bool.
    AsrConfiguration config;
    ParamMap converted{{vxs::ASR_PARAM_KEY_MAX_WAIT_DURATION, paramBase(int32_t{60})},
                       {vxs::ASR_PARAM_KEY_CHUNK_ENABLE, paramBase(int32_t{1})}};
    config.apply(converted);
    float wait = 0;
    ASSERT_TRUE(config.floatValue(vxs::ASR_PARAM_KEY_MAX_WAIT_DURATION, &wait));
    EXPECT_EQ(wait, 60.0f);
    EXPECT_TRUE(config.values().at(vxs::ASR_PARAM_KEY_CHUNK_ENABLE).holds<bool>());
}

// Settings that act at once come back in Effects (log level, long press). Save-audio settings are
// stored. The two user parameters go into extensions under the names "pam" and "txt".
TEST(AsrConfiguration, SettingsThatActAtOnceAreReported) {
    AsrConfiguration config;
    ParamMap message{
        {vxs::COMMON_PARAM_KEY_DEBUG_LOG_LEVEL, paramBase(int32_t{4})},
        {vxs::ASR_PARAM_KEY_VAD_ENABLE_LONG_PRESS, paramBase(true)},
        {vxs::ASR_PARAM_KEY_SAVE_AUDIO_ENABLE, paramBase(true)},
        {vxs::ASR_PARAM_KEY_SAVE_AUDIO_PATH, paramBase("/tmp/saved")},
        {vxs::ASR_PARAM_KEY_PAM, paramBase("v")},
        {vxs::ASR_PARAM_KEY_TXT, paramBase("t")},
    };
    const AsrConfiguration::Effects effects = config.apply(message);
    EXPECT_TRUE(effects.logLevelGiven);
    EXPECT_EQ(effects.logLevel, 4);
    EXPECT_TRUE(effects.longPressGiven);
    EXPECT_TRUE(config.saveAudioEnabled());
    EXPECT_EQ(config.saveAudioPath(), "/tmp/saved");
    // The user parameters go to the service, not into the configuration.
    EXPECT_EQ(config.extensions(),
              (std::map<std::string, std::string>{{"pam", "v"}, {"txt", "t"}}));
    EXPECT_FALSE(config.has(vxs::ASR_PARAM_KEY_PAM));
}

}  // namespace
