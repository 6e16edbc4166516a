// SPDX-License-Identifier: Apache-2.0
#include "interface/vxspeechasrimpl.h"

#include <cjson/cJSON.h>

#include <map>
#include <vector>

#include "core/log.h"
#include "interface/vxs_speech_sdk_observer.h"
#include "vxs/vxs_asr_keys.h"

namespace vxs {
namespace {

const char kPropertyListMember[] = "property_list";

// Owns the tree parsed from one text and frees it when the converter returns, early returns
// included; root is null when the text is not valid JSON, which cJSON_Delete accepts. Copying is
// deleted so the tree is freed once.
struct JsonDocument {
    explicit JsonDocument(const std::string& text)
        : root(cJSON_ParseWithLength(text.data(), text.size())) {}
    ~JsonDocument() { cJSON_Delete(root); }
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;
    cJSON* root;
};

// Leaves target untouched and logs the value when the text is not JSON, not an object with
// "property_list", or that member is not a non-empty array; otherwise stores the numeric elements.
// Example: {"property_list":[1,"a",3]} stores [1,3] with one warning, while ["a"] alone passes the
// checks and stores an empty list.
void convertPropertyList(const std::string& key, const std::string& value, ParamMap& target) {
    JsonDocument json(value);
    if (json.root == nullptr) {
        VXS_LOG_ERROR("PARAM KEY: %s, VALUE IS NOT VALID JSON:", key.c_str());
        VXS_LOG_ERROR("%s", value.c_str());
        return;
    }
    // A top-level array or scalar is reported as lacking the member, the same as an object without
    // it.
    const cJSON* list = cJSON_IsObject(json.root)
                            ? cJSON_GetObjectItemCaseSensitive(json.root, kPropertyListMember)
                            : nullptr;
    if (list == nullptr) {
        VXS_LOG_ERROR("PARAM KEY: %s, JSON DOES NOT CONTAIN KEY \"property_list\":", key.c_str());
        VXS_LOG_ERROR("%s", value.c_str());
        return;
    }
    if (!cJSON_IsArray(list) || cJSON_GetArraySize(list) == 0) {
        VXS_LOG_ERROR("PARAM KEY: %s, \"property_list\" in JSON is empty or not array:",
                      key.c_str());
        VXS_LOG_ERROR("%s", value.c_str());
        return;
    }
    std::vector<int> properties;
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, list) {
        if (cJSON_IsNumber(element)) {
            properties.push_back(element->valueint);
        } else {
            VXS_LOG_WARN("PARAM KEY: %s, skipping an element that is not a number", key.c_str());
        }
    }
    target[key] = paramBase::box(properties);
}

// Needs a JSON object, and {} only logs a warning; in both cases nothing is stored. Members whose
// value is not a string are skipped, so {"a":"x","b":1} stores {a: x}, and a name given twice
// keeps its later value because each assignment overwrites.
void convertReservedMap(const std::string& key, const std::string& value, ParamMap& target) {
    JsonDocument json(value);
    if (json.root == nullptr || !cJSON_IsObject(json.root)) {
        VXS_LOG_ERROR("PARAM KEY: %s, VALUE IS NOT VALID JSON:", key.c_str());
        VXS_LOG_ERROR("%s", value.c_str());
        return;
    }
    if (json.root->child == nullptr) {
        VXS_LOG_WARN("PARAM KEY: %s, VALUE SEEMS TO BE EMPTY:", key.c_str());
        VXS_LOG_WARN("%s", value.c_str());
        return;
    }
    std::map<std::string, std::string> reserved;
    const cJSON* member = nullptr;
    cJSON_ArrayForEach(member, json.root) {
        if (cJSON_IsString(member) && member->string != nullptr) {
            reserved[member->string] = member->valuestring;
        } else {
            VXS_LOG_WARN("PARAM KEY: %s, skipping member %s: its value is not a string",
                         key.c_str(), member->string ? member->string : "");
        }
    }
    target[key] = paramBase::box(reserved);
}

// Puts one key of the pair in place, keeping the other as this message
// already has it.
void convertKey(bool isApiKey, const std::string& value, ParamMap& target) {
    // Both slots start empty and take the stored pair only when it is a string vector of at least
    // two entries. Example: stored {"A","S"} and a secret key "T" give {"A","T"}; a lone API key
    // "A" with nothing stored gives {"A",""}.
    std::vector<std::string> pair(2);
    if (const paramBase* old = findParam(target, ASR_PARAM_KEY_API_SECRET_KEYS.c_str())) {
        if (const auto* stored = old->get<std::vector<std::string>>()) {
            if (stored->size() >= 2) pair = {(*stored)[0], (*stored)[1]};
        }
    }
    pair[isApiKey ? 0 : 1] = value;
    target[ASR_PARAM_KEY_API_SECRET_KEYS] = paramBase::box(pair);
}

}  // namespace

vxspeechasrimpl::vxspeechasrimpl(const std::string& SDKType) : VXSpeechSDKImpl(SDKType) {}

VXSpeechSDKImplPtr vxspeechasrimpl::getASRInstance(std::string& outErrorDescription,
                                                   const std::string& SDKType) {
    VXSpeechSDKImplPtr instance(new vxspeechasrimpl(SDKType));
    // On failure the new instance is not returned, and outErrorDescription keeps what assemble
    // wrote.
    if (!assemble(instance, &VXSpeechASRObserver::newObserver, outErrorDescription))
        return VXSpeechSDKImplPtr();
    return instance;
}

// Returns true for the three handled kinds even when conversion failed and nothing was written.
// The API and secret keys merge into one entry, so whichever of the two comes second finds the
// pair the first one stored.
bool vxspeechasrimpl::customStringValueConverter(VXSSDKMessageImpl::StringMap::const_iterator entry,
                                                 ParamMap& target) {
    const std::string& key = entry->first;
    if (key == ASR_PARAM_KEY_PROPERTY_LIST) {
        convertPropertyList(key, entry->second, target);
        return true;
    }
    if (key == ASR_PARAM_KEY_RSV) {
        convertReservedMap(key, entry->second, target);
        return true;
    }
    if (key == ASR_PARAM_KEY_API_KEY || key == ASR_PARAM_KEY_SECRET_KEY) {
        convertKey(key == ASR_PARAM_KEY_API_KEY, entry->second, target);
        return true;
    }
    return false;
}

// No integer, float or byte-array key is claimed; each of these three converters returns false.
bool vxspeechasrimpl::customIntValueConverter(VXSSDKMessageImpl::IntMap::const_iterator,
                                              ParamMap&) {
    return false;
}

bool vxspeechasrimpl::customFloatValueConverter(VXSSDKMessageImpl::FloatMap::const_iterator,
                                                ParamMap&) {
    return false;
}

bool vxspeechasrimpl::customBarrayValueConverter(VXSSDKMessageImpl::CharArrayMap::const_iterator,
                                                 ParamMap&) {
    return false;
}

MessagePtr vxspeechasrimpl::toSessionMessage(const VXSSDKMessage& message) {
    MessagePtr internal = VXSSDKMessageImpl::toInternal(
        message, &customStringValueConverter, &customIntValueConverter, &customFloatValueConverter,
        &customBarrayValueConverter);
    if (!internal) return internal;
    // The parameter map may be missing after conversion; it is created so the default below has a
    // place to go.
    if (!internal->params) internal->params = newParamMap();
    // Added only when absent, so a status the caller set is kept.
    if (findParam(*internal->params, ASR_PARAM_KEY_NETWORK_STATUS.c_str()) == nullptr)
        (*internal->params)[ASR_PARAM_KEY_NETWORK_STATUS] =
            paramBase(static_cast<int32_t>(EVR_NETWORK_TYPE_WIFI));
    return internal;
}

bool vxspeechasrimpl::post(VXSSDKMessage& message, std::string& outErrorDescription) {
    try {
        // Set before enqueue, which may overwrite it with its own reason; any exception from
        // conversion or enqueue ends in false with the fixed text below.
        outErrorDescription = "OK";
        return enqueue(toSessionMessage(message), outErrorDescription);
    } catch (...) {
        outErrorDescription = "Preprocessing message failed!";
        return false;
    }
}

}  // namespace vxs
