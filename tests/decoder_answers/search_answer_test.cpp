// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answer_fixtures.h"
#include "decoder/asr_response.h"
#include "decoder/asr_result.h"

namespace {

using answers_test::result_text;

// Expected error description whenever the answer parses and its err_no is 0, whatever kind of
// result follows.
const char kOk[] = "Server response ok.";
// Expected prefix when err_no cannot be read as a number. The rows append the whole answer text to
// it, so the expected string changes with each answer.
const char kErrNoMissing[] =
    "[ASRResponse::get_err_no_in_search_mode]err_no item not found, response: ";
// Expected prefix when idx is absent; as with err_no, the rows append the full answer to it.
const char kIdxMissing[] = "[ASRResponse::parse_partial_result] idx item not found:";
// The whole expected description when the body is not JSON at all; nothing is appended, unlike the
// two prefixes above.
const char kParseFailed[] = "[ASRResponse::create_result] parse json failed";

// Builds a response over the answer's bytes, passing the length explicitly as uint32_t, and lets
// create_result fill a fresh result. The response is a temporary gone at the end of the statement,
// so only the returned result carries anything out. The NBEST default is the kind the table
// expects for a successful final answer.
vxs::ASRResult parse_search(
    const std::string& answer,
    vxs::TVXVoiceRecognitionResultType finalType = vxs::EVR_RESULT_TYPE_NBEST) {
    vxs::ASRResult result;
    vxs::ASRResponse(7, answer.data(), static_cast<uint32_t>(answer.size()))
        .create_result(&result, finalType);
    return result;
}

// Wraps a result object and a content object into one answer; for example
// answer_with(R"({"err_no":0})") gives {"result":{"err_no":0},"content":{"item":["x","y"]}}.
std::string answer_with(const std::string& result,
                        const std::string& content = R"({"item":["x","y"]})") {
    return "{\"result\":" + result + ",\"content\":" + content + "}";
}

struct SearchCase {
    const char* name;
    std::string answer;
    vxs::ASR_RES_TYPE resType;
    vxs::TVXVoiceRecognitionResultType type;
    int16_t errNo;
    std::string errDesc;
    int32_t index;
    std::string response;  // "=" + items: the result text over the answer itself
};

// A leading '=' means the text is computed by result_text from the items after it and the case's
// own answer, so "=[]" becomes result_text("[]", answer). Anything else, including "" for no text,
// is compared literally.
std::string expected_response(const SearchCase& c) {
    if (c.response.empty() || c.response[0] != '=') return c.response;
    return result_text(c.response.substr(1), c.answer);
}

TEST(SearchAnswer, KindsErrorsAndText) {
    const auto finish = vxs::ASR_RES_TYPE_SINGLE_FINISH;
    const auto error = vxs::EVR_RESULT_TYPE_ERROR;
    // These answers are kept in variables because each row that uses them also appends the same
    // text to its expected description.
    const std::string noIdx = answer_with(R"({"err_no":0,"res_type":3})");
    const std::string noErrNo = answer_with(R"({"idx":1,"res_type":3})");
    const std::string errNoString = answer_with(R"({"err_no":"0","idx":1,"res_type":3})");
    const std::string resultString = R"({"result":"x","content":{}})";
    // The rows show that res_type 3 yields SINGLE_FINISH and 5 MULTI_FINISH, both as NBEST, while
    // 1 stays PARTIAL. A missing or non-array item gives an empty list. A missing or string
    // res_type gives an EMPTY result with no text and no error. A missing idx or unreadable err_no
    // gives -1000, index 0 and no text. An err_no of 65536, which an int16_t cannot hold, maps to
    // the unknown server error.
    const std::vector<SearchCase> cases = {
        {"final", answer_with(R"({"err_no":0,"idx":2,"res_type":3})"), finish,
         vxs::EVR_RESULT_TYPE_NBEST, 0, kOk, 2, R"(=["x","y"])"},
        {"multi final", answer_with(R"({"err_no":0,"idx":-1,"res_type":5})"),
         vxs::ASR_RES_TYPE_MULTI_FINISH, vxs::EVR_RESULT_TYPE_NBEST, 0, kOk, -1, R"(=["x","y"])"},
        {"partial keeps its kind", answer_with(R"({"err_no":0,"idx":1,"res_type":1})"),
         vxs::ASR_RES_TYPE_PARTIAL, vxs::EVR_RESULT_TYPE_PARTIAL, 0, kOk, 1, R"(=["x","y"])"},
        {"content without item",
         answer_with(R"({"err_no":0,"idx":2,"res_type":3})", R"({"other":1})"), finish,
         vxs::EVR_RESULT_TYPE_NBEST, 0, kOk, 2, "=[]"},
        {"item is an object",
         answer_with(R"({"err_no":0,"idx":2,"res_type":3})", R"({"item":{"a":1}})"), finish,
         vxs::EVR_RESULT_TYPE_NBEST, 0, kOk, 2, "=[]"},
        {"no content", R"({"result":{"err_no":0,"idx":2,"res_type":3}})", finish,
         vxs::EVR_RESULT_TYPE_NBEST, 0, kOk, 2, "=[]"},
        // A server error keeps the text; the kind becomes the error.
        {"server error", answer_with(R"({"err_no":-3003,"idx":2,"res_type":3})"), finish, error,
         -3003, "Server find no recognition result.", 2, R"(=["x","y"])"},
        {"err_no outside 16 bits", answer_with(R"({"err_no":65536,"idx":2,"res_type":3})"), finish,
         error, vxs::ASR_SERVER_ERR_NO_UNKNOWN, "Server unkown error.", 2, R"(=["x","y"])"},
        {"no res_type: empty, not an error", answer_with(R"({"err_no":0,"idx":4})"),
         vxs::ASR_RES_TYPE_NONE, vxs::EVR_RESULT_TYPE_EMPTY, 0, kOk, 4, ""},
        {"res_type is a string", answer_with(R"({"err_no":0,"idx":4,"res_type":"3"})"),
         vxs::ASR_RES_TYPE_NONE, vxs::EVR_RESULT_TYPE_EMPTY, 0, kOk, 4, ""},
        {"no idx", noIdx, vxs::ASR_RES_TYPE_NONE, error, -1000, kIdxMissing + noIdx, 0, ""},
        {"no err_no", noErrNo, vxs::ASR_RES_TYPE_NONE, error, -1000, kErrNoMissing + noErrNo, 0,
         ""},
        {"err_no is a string", errNoString, vxs::ASR_RES_TYPE_NONE, error, -1000,
         kErrNoMissing + errNoString, 0, ""},
        {"result is a string", resultString, vxs::ASR_RES_TYPE_NONE, error, -1000,
         kErrNoMissing + resultString, 0, ""},
        {"not JSON", "{\"result\":", vxs::ASR_RES_TYPE_NONE, error, -1000, kParseFailed, 0, ""},
        {"empty body", "", vxs::ASR_RES_TYPE_NONE, error, -1000, kParseFailed, 0, ""},
        {"answer is a number", "42", vxs::ASR_RES_TYPE_NONE, error, -1000,
         kErrNoMissing + std::string("42"), 0, ""},
    };
    // Every row goes through the default NBEST entry, and the row name is attached to each failing
    // expectation.
    for (const SearchCase& c : cases) {
        const vxs::ASRResult r = parse_search(c.answer);
        EXPECT_EQ(r.get_res_type(), c.resType) << c.name;
        EXPECT_EQ(r.get_type(), c.type) << c.name;
        EXPECT_EQ(r.get_err_no(), c.errNo) << c.name;
        EXPECT_EQ(r.get_err_desc(), c.errDesc) << c.name;
        EXPECT_EQ(r.get_index(), c.index) << c.name;
        EXPECT_EQ(r.get_response(), expected_response(c)) << c.name;
    }
}

// The same successful answer is run through three entry points: only the n-best one reports NBEST,
// while both the JSON-resource and talk entries report RESOURCE.
TEST(SearchAnswer, FinalKindFollowsTheEntryPoint) {
    const std::string answer = answer_with(R"({"err_no":0,"idx":2,"res_type":3})");
    // run takes a pointer to any ASRResponse member of type void(ASRResult*) and returns only the
    // kind it produced.
    const auto run = [&answer](void (vxs::ASRResponse::*create)(vxs::ASRResult*)) {
        vxs::ASRResult result;
        vxs::ASRResponse response(2, answer.data(), static_cast<uint32_t>(answer.size()));
        (response.*create)(&result);
        return result.get_type();
    };
    EXPECT_EQ(run(&vxs::ASRResponse::create_nbest_result), vxs::EVR_RESULT_TYPE_NBEST);
    EXPECT_EQ(run(&vxs::ASRResponse::create_json_res_result), vxs::EVR_RESULT_TYPE_RESOURCE);
    EXPECT_EQ(run(&vxs::ASRResponse::create_talk_result), vxs::EVR_RESULT_TYPE_RESOURCE);
}

// Declaring a length one byte short cuts off the closing brace. The parse failure shows that the
// response stops at the given length rather than at the string's terminator.
TEST(SearchAnswer, BodyIsReadOnlyUpToItsLength) {
    const std::string answer = answer_with(R"({"err_no":0,"idx":2,"res_type":3})");
    vxs::ASRResult result;
    vxs::ASRResponse(2, answer.data(), static_cast<uint32_t>(answer.size() - 1))
        .create_nbest_result(&result);
    EXPECT_EQ(result.get_type(), vxs::EVR_RESULT_TYPE_ERROR);
    EXPECT_EQ(result.get_err_desc(), kParseFailed);
}

// With a null answer the result stays EMPTY with err_no 0. With a null result and a valid answer
// the call must simply return, and reaching the end of the test is the check.
TEST(SearchAnswer, ParsePartialResultRefusesNullInput) {
    vxs::ASRResult result;
    vxs::ASRResponse::parse_partial_result(nullptr, &result);
    EXPECT_EQ(result.get_type(), vxs::EVR_RESULT_TYPE_EMPTY);
    EXPECT_EQ(result.get_err_no(), 0);
    // cJSON_Parse allocates the tree, so it is deleted after the call that received it.
    cJSON* answer = cJSON_Parse(R"({"result":{"err_no":0}})");
    vxs::ASRResponse::parse_partial_result(answer, nullptr);
    cJSON_Delete(answer);
}

}  // namespace
