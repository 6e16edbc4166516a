// SPDX-License-Identifier: Apache-2.0
#include "answers.h"

#include <cjson/cJSON.h>

#include <sstream>
#include <vector>

#include "marked_document.h"

namespace vxs {
namespace refservice {

namespace {

// Stream extraction splits on any whitespace, so runs of spaces, tabs or newlines act as one
// separator, and empty or all-blank text gives no words.
std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// err_msg takes the caller's detail when there is one and otherwise the fixed text for the number;
// for example -3003 with an empty detail gives "Server find no recognition result.".
void add_error_members(cJSON* object, int err_no, const std::string& detail) {
    cJSON_AddNumberToObject(object, "err_no", err_no);
    cJSON_AddStringToObject(object, "err_msg",
                            detail.empty() ? server_error_text(err_no) : detail.c_str());
}

// Builds the error, index, result kind and serial number members that both answer modes share; the
// caller attaches the object to a tree, which then owns it.
cJSON* result_object(int err_no, int idx, int res_type, const std::string& sn,
                     const std::string& detail) {
    cJSON* result = cJSON_CreateObject();
    add_error_members(result, err_no, detail);
    cJSON_AddNumberToObject(result, "idx", idx);
    cJSON_AddNumberToObject(result, "res_type", res_type);
    cJSON_AddStringToObject(result, "sn", sn.c_str());
    return result;
}

// One slot per word, one candidate per slot; words after the first carry
// their leading space because a client joins the slots without separators.
cJSON* confusion_network(const std::string& text) {
    cJSON* slots = cJSON_CreateArray();
    const std::vector<std::string> words = split_words(text);
    for (size_t i = 0; i < words.size(); ++i) {
        cJSON* candidate = cJSON_CreateObject();
        // The word itself is the member name and 1.0 its value, so "hello world" becomes
        // [[{"hello":1}],[{" world":1}]]; empty text gives an empty array.
        cJSON_AddNumberToObject(candidate, (i == 0 ? words[i] : " " + words[i]).c_str(), 1.0);
        cJSON* slot = cJSON_CreateArray();
        cJSON_AddItemToArray(slot, candidate);
        cJSON_AddItemToArray(slots, slot);
    }
    return slots;
}

// Serialises with print_compact and then deletes the whole tree, so no pointer into it may be used
// after this call.
std::string print_and_free(cJSON* root) {
    std::string text = print_compact(root);
    cJSON_Delete(root);
    return text;
}

}  // namespace

// Any number not listed, positive ones included, gets the generic text.
const char* server_error_text(int err_no) {
    switch (err_no) {
        case 0:
            return "Server response ok.";
        case -3001:
            return "Server parameters invalid.";
        case -3002:
            return "Server recognition failed.";
        case -3003:
            return "Server find no recognition result.";
        case -3004:
            return "Server app name unknown.";
        case -3005:
            return "Server speech quality problem.";
        case -3006:
            return "Server speech too long.";
        default:
            return "Server unkown error.";
    }
}

std::string download_record(uint8_t type, const std::string& payload, uint32_t announced_extra) {
    // The announced length counts the type byte and the payload, plus any extra; a 10-byte payload
    // announces 11, or 111 with an extra of 100, though only 15 bytes are written in both cases.
    const uint32_t length = static_cast<uint32_t>(payload.size()) + 1 + announced_extra;
    std::string record;
    record.reserve(payload.size() + 5);
    // Least significant byte first: a length of 11 is written as 0B 00 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        record.push_back(static_cast<char>((length >> shift) & 0xFF));
    record.push_back(static_cast<char>(type));
    record += payload;
    return record;
}

std::string chunk_result_json(int err_no, const std::string& text, const std::string& sn,
                              const std::string& detail) {
    cJSON* root = cJSON_CreateObject();
    add_error_members(root, err_no, detail);
    cJSON_AddStringToObject(root, "sn", sn.c_str());
    cJSON* result = cJSON_AddObjectToObject(root, "result");
    cJSON* words = cJSON_AddArrayToObject(result, "word");
    if (!text.empty()) cJSON_AddItemToArray(words, cJSON_CreateString(text.c_str()));
    return print_and_free(root);
}

std::string single_answer(const std::string& protocol, int err_no, int idx, int res_type,
                          const std::string& text, const std::string& sn,
                          const std::string& detail) {
    cJSON* root = cJSON_CreateObject();
    cJSON* result = result_object(err_no, idx, res_type, sn, detail);
    // Protocol "101" wraps the result and a confusion network in an "idxs" array; any other
    // protocol puts "result" and a "content" object with an "item" array at the top level.
    if (protocol == "101") {
        cJSON* entry = cJSON_CreateObject();
        cJSON_AddItemToObject(entry, "result", result);
        cJSON_AddItemToObject(entry, "content", confusion_network(text));
        cJSON* idxs = cJSON_AddArrayToObject(root, "idxs");
        cJSON_AddItemToArray(idxs, entry);
    } else {
        cJSON_AddItemToObject(root, "result", result);
        cJSON* content = cJSON_AddObjectToObject(root, "content");
        cJSON* items = cJSON_AddArrayToObject(content, "item");
        if (!text.empty()) cJSON_AddItemToArray(items, cJSON_CreateString(text.c_str()));
    }
    return print_and_free(root);
}

}  // namespace refservice
}  // namespace vxs
