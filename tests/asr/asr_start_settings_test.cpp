// SPDX-License-Identifier: Apache-2.0
// The settings a start resolves from the configuration and the start
// message: one row per rule and edge.
#include "asr/asr_start_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/request_keys.h"
#include "vxs/vxs_asr_keys.h"

namespace {

using vxs::AsrConfiguration;
using vxs::AsrError;
using vxs::AsrStartSettings;
using vxs::paramBase;
using vxs::ParamMap;

// Checks, row by row, how resolveStartSettings turns an applied AsrConfiguration, a start message
// holding only a network status, and the previous recognition mode into either AsrStartSettings or
// an AsrError. Each Case row first goes through AsrConfiguration::apply, which must refuse
// nothing, so any failure comes from the resolution itself. A second test checks that a refused
// property list yields a readable description.
struct Case {
    const char* what;
    ParamMap config;
    int network;  // the start message's network status
    // The mode the resolution falls back to when the configuration gives no property list; only
    // the empty-list row sets it to something other than single sentence.
    vxs::TVXVoiceRecognitionMode previousMode;
    // Expected outcome; fields left at -1 or "" are not checked.
    int errorCode;
    int mode;
    int sampleRate;
    int strategy;
    // Compared only when non-empty, so a row cannot require the product to be empty.
    std::string productId;
    std::string serverUrl;
    int protocol;
    int compression;
};

// Puts the property list, boxed, under its key on top of any extra keys. more is taken by value,
// so the caller's map is untouched, and a list key already in more is overwritten.
ParamMap props(const std::vector<int>& list, ParamMap more = {}) {
    more[vxs::ASR_PARAM_KEY_PROPERTY_LIST] = paramBase::box(list);
    return more;
}

// Wraps an int as an int32_t parameter, so integer settings in the table are stored with that
// exact width rather than the literal's own type.
paramBase i(int value) { return paramBase(int32_t{value}); }

TEST(AsrStartSettings, EachRuleResolvesAsDocumented) {
    using namespace vxs;
    const std::string kOpen = ASR_OPENAPI_SERVER;
    const TVXVoiceRecognitionMode kSingle = EVR_MODE_SINGLE_SENTENCE;
    // Columns: what, configuration, network, previous mode; then the expected
    // error code (0: none), mode, rate, strategy, product, server, protocol,
    // compression (-1 or "": not checked).
    // clang-format off
    const Case cases[] = {
        {"shake must stand alone", props({10010, 10005}), 4, kSingle, 2, -1, -1, -1, "", "", -1, -1},
        {"shake alone: shake server, 305", props({10010}, {{ASR_PARAM_KEY_PRODUCT_ID, "p"}}), 4, kSingle, 0, 3, -1, -1, "p", ASR_SHAKE_SERVER, 305, -1},
        {"map with city 0", props({10060}, {{ASR_PARAM_KEY_CITY_ID, i(0)}}), 4, kSingle, 2, -1, -1, -1, "", "", -1, -1},
        {"map with city 10001", props({10060}, {{ASR_PARAM_KEY_CITY_ID, i(10001)}}), 4, kSingle, 2, -1, -1, -1, "", "", -1, -1},
        {"map with city 10000", props({10060}, {{ASR_PARAM_KEY_CITY_ID, i(10000)}}), 4, kSingle, 0, 1, -1, -1, "1536", kOpen, 1, -1},
        {"English input, no product", props({20000}, {{ASR_PARAM_KEY_LANGUAGE, i(2)}}), 4, kSingle, 0, 0, -1, -1, "1737", kOpen, 101, -1},
        {"Cantonese search", props({10005}, {{ASR_PARAM_KEY_LANGUAGE, i(1)}}), 4, kSingle, 0, 1, -1, -1, "1636", kOpen, 1, -1},
        {"song: music protocol", props({10009}, {{ASR_PARAM_KEY_PRODUCT_ID, "p"}}), 4, kSingle, 0, 2, -1, -1, "p", ASR_MUSIC_SERVER, 1000, -1},
        {"understanding asks for 305", {{ASR_PARAM_KEY_ENABLE_NLU, paramBase(true)}}, 4, kSingle, 0, 1, -1, -1, "", "", 305, -1},
        {"explicit protocol wins", {{ASR_PARAM_KEY_PROTOCOL, i(2)}}, 4, kSingle, 0, -1, -1, -1, "", "", 2, -1},
        {"product and dotless client key: open platform", {{ASR_PARAM_KEY_PRODUCT_ID, "p"}, {ASR_PARAM_KEY_CHUNK_KEY, "abc"}}, 4, kSingle, 0, -1, -1, -1, "p", kOpen, -1, -1},
        {"product and dotted client key: server of the mode", {{ASR_PARAM_KEY_PRODUCT_ID, "p"}, {ASR_PARAM_KEY_CHUNK_KEY, "a.b"}}, 4, kSingle, 0, -1, -1, -1, "p", ASR_SEARCH_SERVER, -1, -1},
        {"explicit server URL", {{ASR_PARAM_KEY_SERVER_URL, "https://h/x"}}, 4, kSingle, 0, -1, -1, -1, "", "https://h/x", -1, -1},
        {"an empty list keeps the previous mode", {}, 4, EVR_MODE_MULTI_SENTENCE, 0, 0, -1, -1, "1537", "", 101, -1},
        {"offline without a product fails", {{ASR_PARAM_KEY_STRATEGY, i(1)}}, 4, kSingle, 4, -1, -1, -1, "", "", -1, -1},
        {"offline with a product runs offline", {{ASR_PARAM_KEY_STRATEGY, i(1)}, {ASR_PARAM_KEY_PRODUCT_ID, "p"}}, 4, kSingle, 0, -1, 16000, 1, "p", "", -1, -1},
        {"online on 2G: 8 kHz", {}, 1, kSingle, 0, -1, 8000, 0, "", "", -1, -1},
        {"online on 3G: 16 kHz", {}, 2, kSingle, 0, -1, 16000, 0, "", "", -1, -1},
        {"online, 8 kHz set on Wi-Fi", {{ASR_PARAM_KEY_SAMPLE_RATE, i(8000)}}, 4, kSingle, 0, -1, 8000, -1, "", "", -1, -1},
        {"online first, rate unset: 16 kHz", {{ASR_PARAM_KEY_STRATEGY, i(2)}}, 1, kSingle, 0, -1, 16000, 2, "", "", -1, -1},
        {"online first, 8 kHz set", {{ASR_PARAM_KEY_STRATEGY, i(2)}, {ASR_PARAM_KEY_SAMPLE_RATE, i(1)}}, 4, kSingle, 0, -1, 8000, 2, "", "", -1, -1},
        {"both without the grammar engine runs online first", {{ASR_PARAM_KEY_STRATEGY, i(4)}, {ASR_PARAM_KEY_OFFLINE_ENGINE_TYPE, i(1)}}, 4, kSingle, 0, -1, -1, 2, "", "", -1, -1},
        {"both with the grammar engine stays both", {{ASR_PARAM_KEY_STRATEGY, i(4)}}, 4, kSingle, 0, -1, -1, 4, "", "", -1, -1},
        {"AMR on Wi-Fi goes as BroadVoice32", {{ASR_PARAM_KEY_COMPRESSION_TYPE, i(3)}}, 4, kSingle, 0, -1, -1, -1, "", "", -1, 2},
        {"AMR on 4G stays AMR", {{ASR_PARAM_KEY_COMPRESSION_TYPE, i(3)}}, 3, kSingle, 0, -1, -1, -1, "", "", -1, 3},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Names the row in any failure message, since every row runs inside this one test.
        SCOPED_TRACE(c.what);
        AsrConfiguration config;
        ParamMap message = c.config;
        // If the configuration refused anything, the row would be checking a start built from the
        // wrong settings, so the loop stops instead.
        ASSERT_TRUE(config.apply(message).refused.empty());
        // The rows show network 1 giving 8000 Hz and 2 giving 16000 Hz when online, and AMR (3)
        // kept on network 3 but sent as compression 2 on network 4.
        ParamMap start{{ASR_PARAM_KEY_NETWORK_STATUS, i(c.network)}};
        AsrStartSettings settings;
        AsrError error;
        const bool started = resolveStartSettings(config, start, c.previousMode, &settings, &error);
        // Streaming the description makes an unexpected refusal show its cause.
        ASSERT_EQ(started, c.errorCode == 0) << error.description;
        if (!started) {
            // Every failing row expects domain 40. The code tells the rule apart: 2 for a bad
            // property list or city, 4 for offline without a product.
            EXPECT_EQ(error.domain, 40);
            EXPECT_EQ(error.code, c.errorCode);
            continue;
        }
        if (c.mode >= 0) {
            EXPECT_EQ(settings.mode, c.mode);
        }
        if (c.sampleRate >= 0) {
            EXPECT_EQ(settings.sampleRate, c.sampleRate);
        }
        if (c.strategy >= 0) {
            EXPECT_EQ(settings.strategy, c.strategy);
        }
        if (!c.productId.empty()) {
            EXPECT_EQ(settings.productId, c.productId);
        }
        if (!c.serverUrl.empty()) {
            EXPECT_EQ(settings.serverUrl, c.serverUrl);
        }
        if (c.protocol >= 0) {
            EXPECT_EQ(settings.protocol, c.protocol);
        }
        if (c.compression >= 0) {
            EXPECT_EQ(settings.compression, c.compression);
        }
    }
}

// The list pairs 10010 with 10005, which breaks the rule that 10010 must stand alone. The start
// map is empty, so no network status is given, and the check is on the exact description text.
TEST(AsrStartSettings, ErrorsNameTheirCause) {
    AsrConfiguration config;
    ParamMap message = props({10010, 10005});
    // The first test shows apply accepts this list, so the refusal can only come from resolution.
    config.apply(message);
    AsrStartSettings settings;
    AsrError error;
    ASSERT_FALSE(vxs::resolveStartSettings(config, ParamMap(), vxs::EVR_MODE_SINGLE_SENTENCE,
                                           &settings, &error));
    EXPECT_EQ(error.description, "ASR: property list invalid");
}

}  // namespace
