// SPDX-License-Identifier: Apache-2.0
// What a recogniser's post() hands the session: the four translated string
// parameters, the network status it adds, and the payload.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "interface/vxspeechasrimpl.h"
#include "vxs/vxs_asr_keys.h"

namespace {

using vxs::findParam;
using vxs::MessagePtr;
using vxs::vxspeechasrimpl;
using vxs::VXSSDKMessage;

// Converts to the session's message form and records a failure if the result is null.
MessagePtr convert(const VXSSDKMessage& message) {
    MessagePtr internal = vxspeechasrimpl::toSessionMessage(message);
    EXPECT_TRUE(internal);
    return internal;
}

// Only a JSON object whose "property_list" is a non-empty integer array becomes a vector<int>
// parameter. A bare array, an empty list, a scalar, another key or invalid JSON removes the
// parameter altogether.
TEST(AsrAdapter, PropertyListsAreReadFromJsonOrDropped) {
    struct Case {
        const char* text;
        std::vector<int> expected;  // empty: dropped
    };
    const Case cases[] = {
        {"{\"property_list\":[10005,20000]}", {10005, 20000}},
        {"{\"property_list\":[10060]}", {10060}},
        {"[]", {}},
        {"{\"property_list\":[]}", {}},
        {"{\"property_list\":10005}", {}},
        {"{\"other\":[1]}", {}},
        {"not json", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VXSSDKMessage message(vxs::ASR_CMD_CONFIG);
        message.set_parameter(vxs::ASR_PARAM_KEY_PROPERTY_LIST, std::string(c.text));
        MessagePtr internal = convert(message);
        const vxs::paramBase* list =
            findParam(*internal->params, vxs::ASR_PARAM_KEY_PROPERTY_LIST.c_str());
        if (c.expected.empty()) {
            EXPECT_EQ(list, nullptr);
        } else {
            ASSERT_NE(list, nullptr);
            ASSERT_TRUE(list->holds<std::vector<int>>());
            EXPECT_EQ(*list->get<std::vector<int>>(), c.expected);
        }
    }
}

// An object's string members become the map and other members are skipped. An empty object, an
// array or broken JSON drops the parameter.
TEST(AsrAdapter, ReservedMapsAreReadFromJsonOrDropped) {
    typedef std::map<std::string, std::string> Map;
    struct Case {
        const char* text;
        Map expected;  // empty: dropped
    };
    const Case cases[] = {
        {"{\"a\":\"1\",\"b\":\"2\"}", {{"a", "1"}, {"b", "2"}}},
        {"{\"a\":\"1\",\"n\":2}", {{"a", "1"}}},  // non-string members are left out
        {"{}", {}},
        {"[\"a\"]", {}},
        {"{broken", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VXSSDKMessage message(vxs::ASR_CMD_START);
        message.set_parameter(vxs::ASR_PARAM_KEY_RSV, std::string(c.text));
        MessagePtr internal = convert(message);
        const vxs::paramBase* map = findParam(*internal->params, vxs::ASR_PARAM_KEY_RSV.c_str());
        if (c.expected.empty()) {
            EXPECT_EQ(map, nullptr);
        } else {
            ASSERT_NE(map, nullptr);
            ASSERT_TRUE(map->holds<Map>());
            EXPECT_EQ(*map->get<Map>(), c.expected);
        }
    }
}

// The API and secret keys are merged into one two-element vector [api, secret], with an empty
// string for the one not set. The separate keys are removed from the result.
TEST(AsrAdapter, TheTwoKeysBecomeOnePairAndNeitherTravelsUnderItsOwnName) {
    struct Case {
        const char* apiKey;  // null: not set
        const char* secretKey;
        std::vector<std::string> pair;
    };
    const Case cases[] = {
        {"api", "secret", {"api", "secret"}},
        {nullptr, "secret", {"", "secret"}},
        {"api", nullptr, {"api", ""}},
    };
    for (const Case& c : cases) {
        VXSSDKMessage message(vxs::ASR_CMD_CONFIG);
        if (c.apiKey) message.set_parameter(vxs::ASR_PARAM_KEY_API_KEY, std::string(c.apiKey));
        if (c.secretKey)
            message.set_parameter(vxs::ASR_PARAM_KEY_SECRET_KEY, std::string(c.secretKey));
        MessagePtr internal = convert(message);
        const vxs::paramBase* pair =
            findParam(*internal->params, vxs::ASR_PARAM_KEY_API_SECRET_KEYS.c_str());
        ASSERT_NE(pair, nullptr);
        EXPECT_EQ(*pair->get<std::vector<std::string>>(), c.pair);
        EXPECT_EQ(findParam(*internal->params, vxs::ASR_PARAM_KEY_API_KEY.c_str()), nullptr);
        EXPECT_EQ(findParam(*internal->params, vxs::ASR_PARAM_KEY_SECRET_KEY.c_str()), nullptr);
    }
}

// With no network status set, the converted message carries 4; a value that was set, here 1,
// passes through unchanged.
TEST(AsrAdapter, EveryMessageCarriesANetworkStatus) {
    VXSSDKMessage plain(vxs::ASR_CMD_START);
    EXPECT_EQ(
        findParam(*convert(plain)->params, vxs::ASR_PARAM_KEY_NETWORK_STATUS.c_str())->valueInt(),
        4);
    VXSSDKMessage given(vxs::ASR_CMD_START);
    given.set_parameter(vxs::ASR_PARAM_KEY_NETWORK_STATUS, 1);
    EXPECT_EQ(
        findParam(*convert(given)->params, vxs::ASR_PARAM_KEY_NETWORK_STATUS.c_str())->valueInt(),
        1);
}

// The DATA_CHUNK bytes become the message's data and length and are not kept among the parameters.
TEST(AsrAdapter, AudioTravelsAsThePayload) {
    VXSSDKMessage push(vxs::ASR_CMD_PUSH_AUDIO);
    const char audio[] = {1, 2, 3, 4};
    ASSERT_TRUE(push.set_parameter(vxs::DATA_CHUNK, audio, 4));
    MessagePtr internal = convert(push);
    EXPECT_EQ(internal->length, 4u);
    EXPECT_EQ(internal->data.getPTR()[3], 4);
    EXPECT_EQ(findParam(*internal->params, vxs::DATA_CHUNK.c_str()), nullptr);
}

}  // namespace
