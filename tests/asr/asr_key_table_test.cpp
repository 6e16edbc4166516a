// SPDX-License-Identifier: Apache-2.0
// The key table: every key's text names the type the table gives it, the
// defaults are what a new configuration holds, and the README's key table is
// the one generated from it.
#include "asr/asr_key_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "asr/asr_configuration.h"
#include "vxs/vxs_asr_keys.h"

namespace {

using vxs::AsrKeyInfo;
using vxs::AsrValueType;

// Checking the size first keeps the compare offset from wrapping below zero. Example: "a.int" ends
// with ".int"; "int" does not end with ".bool".
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Walks the whole table and checks three things for each row: the key appears once, findAsrKey
// resolves to this very row, and the suffix matches the type.
TEST(AsrKeyTable, EveryKeyIsListedOnceAndItsSuffixNamesItsType) {
    size_t count = 0;
    const AsrKeyInfo* table = vxs::asrKeyTable(&count);
    std::set<std::string> seen;
    for (size_t i = 0; i < count; ++i) {
        const std::string& key = *table[i].key;
        SCOPED_TRACE(key);
        EXPECT_TRUE(seen.insert(key).second) << "listed twice";
        // Compares pointers, so a lookup that finds an equal key in another row also fails.
        EXPECT_EQ(vxs::findAsrKey(key), &table[i]);
        switch (table[i].type) {
            case AsrValueType::Bool:
                EXPECT_TRUE(endsWith(key, ".bool"));
                break;
            case AsrValueType::Int:
                EXPECT_TRUE(endsWith(key, ".int"));
                break;
            case AsrValueType::Float:
                EXPECT_TRUE(endsWith(key, ".float"));
                break;
            case AsrValueType::IntList:
                EXPECT_TRUE(endsWith(key, ".vector<int>"));
                break;
            case AsrValueType::StringList:
                EXPECT_TRUE(endsWith(key, ".vector<string>"));
                break;
            case AsrValueType::StringMap:
                EXPECT_TRUE(endsWith(key, ".map<string,string>"));
                break;
            case AsrValueType::String:
                // Four keys take strings without saying so.
                EXPECT_TRUE(endsWith(key, ".string") || key.find('.') == std::string::npos);
                break;
        }
    }
    // A key that is not in the table gives null.
    EXPECT_EQ(vxs::findAsrKey("asr_param_key_no_such_key.int"), nullptr);
}

TEST(AsrKeyTable, ANewConfigurationHoldsExactlyTheDefaults) {
    vxs::AsrConfiguration config;
    size_t count = 0;
    const AsrKeyInfo* table = vxs::asrKeyTable(&count);
    size_t withDefault = 0;
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(*table[i].key);
        // Presence in a new configuration must equal hasDefault for every row.
        EXPECT_EQ(config.has(*table[i].key), table[i].hasDefault);
        withDefault += table[i].hasDefault ? 1 : 0;
    }
    // The size check rules out stored keys that are not in the table, which the per-row loop would
    // not catch.
    EXPECT_EQ(config.values().size(), withDefault);
    EXPECT_EQ(config.intValue(vxs::ASR_PARAM_KEY_COMPRESSION_TYPE, 0), 2);
    EXPECT_TRUE(config.boolValue(vxs::ASR_PARAM_KEY_ENABLE_SERVER_VAD, false));
    EXPECT_EQ(config.intValue(vxs::ASR_PARAM_KEY_OFFLINE_ENGINE_TYPE, 0), 2);
    EXPECT_EQ(config.intValue(vxs::ASR_PARAM_KEY_CITY_ID, 0), 1);
    EXPECT_TRUE(config.intListValue(vxs::ASR_PARAM_KEY_PROPERTY_LIST).empty());
}

TEST(AsrKeyTable, ReadmeShowsTheTableGeneratedFromTheCode) {
    // VXS_SOURCE_DIR comes from the build; the README is read whole into a string.
    std::ifstream readme(std::string(VXS_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(readme.good());
    std::stringstream text;
    text << readme.rdbuf();
    // The generated markdown must appear verbatim. On failure the message prints the fresh table.
    EXPECT_NE(text.str().find(vxs::asrKeyTableMarkdown()), std::string::npos)
        << "README.md's configuration key table is stale; replace it with:\n"
        << vxs::asrKeyTableMarkdown();
}

}  // namespace
