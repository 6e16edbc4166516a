// SPDX-License-Identifier: Apache-2.0
#include "decoder/asr_request_builder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "net/access_token.h"

namespace vxs {
namespace {

typedef std::map<std::string, std::string> StringMap;
typedef std::vector<TVXVoiceRecognitionProperty> PropertyList;

// Each part starts with CRLF, "--", the boundary and CRLF. splitBody expects the body to begin
// with this and to contain it exactly twice before the closing line.
const std::string kSeparator = std::string("\r\n--") + ASR_REQUEST_CONTENT_BOUNDARY + "\r\n";
// The closing delimiter adds "--" after the boundary and must end the body.
const std::string kClosing = std::string("\r\n--") + ASR_REQUEST_CONTENT_BOUNDARY + "--\r\n";

// Takes the length by reference: it is written by the call that makes `buffer`.
std::string bytesOf(const Memory::vxs_shared_ptr<char>& buffer, const size_t& length) {
    // Exactly `length` bytes are copied, so zero bytes in audio or gzip data survive. A null
    // buffer, as on a build error, gives an empty string.
    return buffer ? std::string(buffer.getPTR(), length) : std::string();
}

// Restores the gzip magic over the 75 7B mark and inflates the member.
std::string unmarkAndInflate(std::string marked) {
    // A member too short for the mark fails and returns empty, so no out-of-range byte is touched.
    EXPECT_GE(marked.size(), 2u);
    if (marked.size() < 2) return std::string();
    EXPECT_EQ('\x75', marked[0]);
    EXPECT_EQ('\x7B', marked[1]);
    // Putting back the gzip magic 1F 8B lets zlib read the member as a normal gzip stream.
    marked[0] = '\x1F';
    marked[1] = '\x8B';
    z_stream stream{};
    // windowBits 31 (15 + 16) tells zlib to expect a gzip wrapper.
    EXPECT_EQ(Z_OK, inflateInit2(&stream, 31));
    stream.next_in = reinterpret_cast<Bytef*>(&marked[0]);
    stream.avail_in = static_cast<uInt>(marked.size());
    std::string text;
    char chunk[4096];
    int status = Z_OK;
    // Inflates 4 KiB at a time. Z_STREAM_END at the member's end stops the loop, and so does an
    // error code, which the expectation below then reports.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof(chunk);
        status = inflate(&stream, Z_NO_FLUSH);
        text.append(chunk, sizeof(chunk) - stream.avail_out);
    }
    EXPECT_EQ(Z_STREAM_END, status);
    // Nothing left over means the packet held exactly one gzip member.
    EXPECT_EQ(0u, stream.avail_in) << "bytes after the gzip member";
    inflateEnd(&stream);
    return text;
}

// Takes ownership of `tree` and deletes it. cJSON_Print emits formatted text with tabs and
// newlines, so expected documents must be built with the same key order and printing as the
// builder's.
std::string printed(cJSON* tree) {
    char* text = cJSON_Print(tree);
    std::string result = text ? text : "";
    cJSON_free(text);
    cJSON_Delete(tree);
    return result;
}

// Owns a parsed tree for a test's lifetime and is only used as a local. The "<absent>" and -12345
// sentinels make missing or wrong-typed keys fail comparisons; has() accepts any type.
struct ParsedDocument {
    explicit ParsedDocument(const std::string& text) : tree(cJSON_Parse(text.c_str())) {}
    ~ParsedDocument() { cJSON_Delete(tree); }
    std::string string(const char* name) const {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(tree, name);
        return cJSON_IsString(item) ? item->valuestring : "<absent>";
    }
    double number(const char* name) const {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(tree, name);
        return cJSON_IsNumber(item) ? item->valuedouble : -12345;
    }
    bool has(const char* name) const { return cJSON_HasObjectItem(tree, name); }
    cJSON* tree;
};

// The keys a chunk parameter packet needs. WIFI here gives the "&1" platform suffix; tests add or
// remove one key at a time.
ParamMapPtr chunkParams() {
    ParamMapPtr params = newParamMap();
    (*params)[ASR_ONLINE_PARAM_KEY_NET_INT] = paramBase::box<int>(EVR_NETWORK_TYPE_WIFI);
    (*params)[ASR_ONLINE_PARAM_KEY_CHUNK_KEY] = paramBase::box<std::string>("chunk-key");
    (*params)[ASR_ONLINE_PARAM_KEY_UID_STRING] = paramBase::box<std::string>("client-1");
    (*params)[ASR_ONLINE_PARAM_KEY_PLATFORM_STRING] = paramBase::box<std::string>("Linux");
    (*params)[ASR_ONLINE_PARAM_KEY_VER_STRING] = paramBase::box<std::string>(ASR_CORE_VERSION);
    (*params)[ASR_ONLINE_PARAM_KEY_PDT_STRING] = paramBase::box<std::string>(ASR_SEARCH_PRODUCT_ID);
    (*params)[ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT] = paramBase::box<int>(16000);
    return params;
}

// The JSON document inside a chunk parameter packet, after checking the frame.
std::string chunkDocumentText(const ParamMapPtr& params, RequestBuildError& error) {
    size_t length = 0;
    std::string packet =
        bytesOf(ASRRequestBuilder::buildChunkUpParams(params, length, error), length);
    // An empty packet means the builder failed and filled `error`; the frame checks are skipped.
    if (packet.empty()) return std::string();
    EXPECT_EQ(0, error.code);
    // The first four bytes are a little-endian length counting everything after them: the type
    // byte plus the marked gzip member.
    uint32_t framed = static_cast<unsigned char>(packet[0]) |
                      static_cast<unsigned char>(packet[1]) << 8 |
                      static_cast<unsigned char>(packet[2]) << 16 |
                      static_cast<uint32_t>(static_cast<unsigned char>(packet[3])) << 24;
    EXPECT_EQ(packet.size() - 4, framed);
    EXPECT_EQ(TYPE_UPLOAD_PARAM, static_cast<uint8_t>(packet[4]));
    // Everything after the type byte is the marked gzip member of the printed document.
    return unmarkAndInflate(packet.substr(5));
}

TEST(ChunkPacket, FramesTypeLengthValue) {
    // With 300 payload bytes the length needs two bytes: 300 + 1 type byte = 301 = 0x012D, written
    // as 2D 01 00 00.
    const std::string big(300, 'x');
    struct Case {
        const char* payload;
        size_t length;
        uint8_t type;
        std::string header;
    } cases[] = {
        {"abc", 3, TYPE_UPLOAD_AUDIO, std::string("\x04\x00\x00\x00\x01", 5)},
        {nullptr, 0, TYPE_UPLOAD_FINISH, std::string("\x01\x00\x00\x00\x03", 5)},
        {nullptr, 0, TYPE_UPLOAD_CANCEL, std::string("\x01\x00\x00\x00\x04", 5)},
        {big.data(), big.size(), TYPE_UPLOAD_REALTIME_DATA, std::string("\x2D\x01\x00\x00\x05", 5)},
    };
    // The finish and cancel cases have no payload, so their length is 1, counting only the type
    // byte.
    for (const Case& c : cases) {
        size_t length = 0;
        std::string packet =
            bytesOf(ASRRequestBuilder::buildChunkData(c.payload, c.length, c.type, length), length);
        // The returned length is the payload plus 4 length bytes plus 1 type byte, e.g. 3 + 5 = 8
        // for "abc".
        EXPECT_EQ(c.length + 5, length);
        EXPECT_EQ(c.header + std::string(c.payload ? c.payload : "", c.length), packet)
            << int(c.type);
    }
}

TEST(ChunkParams, MarkedGzipMemberOfThePrintedDocument) {
    ParamMapPtr params = chunkParams();
    (*params)[ASR_ONLINE_PARAM_KEY_CHUNK_PARAM] = paramBase::box<std::string>("pam-text");
    (*params)[ASR_ONLINE_PARAM_KEY_APP_ID] = paramBase::box<std::string>("42");
    (*params)[ASR_ONLINE_PARAM_KEY_API_KEY] = paramBase::box<std::string>("api");
    (*params)[ASR_ONLINE_PARAM_KEY_SN_STRING] = paramBase::box<std::string>("SN-1");
    (*params)[ASR_ONLINE_PARAM_KEY_APP_STRING] = paramBase::box<std::string>("demo");
    (*params)[ASR_ONLINE_PARAM_KEY_CITY_ID_INT] = paramBase::box<int>(131);
    (*params)[ASR_ONLINE_PARAM_KEY_PROP_LIST] = paramBase::box<PropertyList>(
        {EVoiceRecognitionPropertyMap, EVoiceRecognitionPropertyContacts});

    // Built in the order the builder must emit keys, since the comparison is of printed text.
    // String inputs "42" and the product id appear as numbers, prop_list as a real array, and
    // "fun" as the 0x40001 that Functions.BitsAndDefaults shows for defaults.
    cJSON* expected = cJSON_CreateObject();
    cJSON_AddStringToObject(expected, "key", "chunk-key");
    cJSON_AddStringToObject(expected, "pam", "pam-text");
    cJSON_AddNumberToObject(expected, "appid", 42);
    cJSON_AddStringToObject(expected, "apikey", "api");
    cJSON_AddStringToObject(expected, "cuid", "client-1");
    cJSON_AddStringToObject(expected, "pfm", "Linux&1");
    cJSON_AddStringToObject(expected, "ver", "Core_3.0.0");
    cJSON_AddNumberToObject(expected, "pid", 1536);
    cJSON_AddNumberToObject(expected, "smr", 16000);
    cJSON_AddStringToObject(expected, "sn", "SN-1");
    cJSON_AddStringToObject(expected, "app", "demo");
    cJSON_AddNumberToObject(expected, "cid", 131);
    cJSON* list = cJSON_AddArrayToObject(expected, "prop_list");
    cJSON_AddItemToArray(list, cJSON_CreateNumber(10060));
    cJSON_AddItemToArray(list, cJSON_CreateNumber(100014));
    cJSON_AddNumberToObject(expected, "fun", 0x40001);

    RequestBuildError error;
    EXPECT_EQ(printed(expected), chunkDocumentText(params, error));
}

TEST(ChunkParams, GeneratesTheSerialNumberOnceAndReusesIt) {
    ParamMapPtr params = chunkParams();
    RequestBuildError error;
    ParsedDocument first(chunkDocumentText(params, error));
    // The first build stores a generated 36-character serial under the SN key; the second build
    // reuses it instead of making a new one.
    std::string stored = (*params)[ASR_ONLINE_PARAM_KEY_SN_STRING].valueString();
    EXPECT_EQ(36u, stored.size());
    EXPECT_EQ(stored, first.string("sn"));
    ParsedDocument second(chunkDocumentText(params, error));
    EXPECT_EQ(stored, second.string("sn"));
}

// The product string must be an optionally negative whole number: "-1" passes, while "15a6", "1-2"
// and "" are rejected with the pdt.string description.
TEST(ChunkParams, ProductIdMustBeAWholeNumber) {
    struct Case {
        const char* product;
        int16_t code;
        double pid;
    } cases[] = {
        {"1537", 0, 1537},
        {"-1", 0, -1},
        {"15a6", DEC_ERROR_CODE_INVALID_PARAMETER, 0},
        {"1-2", DEC_ERROR_CODE_INVALID_PARAMETER, 0},
        {"", DEC_ERROR_CODE_INVALID_PARAMETER, 0},
    };
    for (const Case& c : cases) {
        ParamMapPtr params = chunkParams();
        (*params)[ASR_ONLINE_PARAM_KEY_PDT_STRING] = paramBase::box<std::string>(c.product);
        RequestBuildError error;
        std::string text = chunkDocumentText(params, error);
        EXPECT_EQ(c.code, error.code) << c.product;
        if (c.code == 0) {
            EXPECT_EQ(c.pid, ParsedDocument(text).number("pid")) << c.product;
        } else {
            EXPECT_EQ(DEC_ERROR_CODE_CLASS, error.domain);
            EXPECT_EQ("Decoder invalid parameter: pdt.string", error.description);
        }
    }
}

// Only WIFI gives "&1"; every other type, including an unknown 9, gives "&3".
TEST(ChunkParams, PlatformSuffixFollowsTheNetworkType) {
    const std::pair<int, const char*> cases[] = {
        {EVR_NETWORK_TYPE_NO, "Linux&3"},   {EVR_NETWORK_TYPE_2G, "Linux&3"},
        {EVR_NETWORK_TYPE_3G, "Linux&3"},   {EVR_NETWORK_TYPE_4G, "Linux&3"},
        {EVR_NETWORK_TYPE_WIFI, "Linux&1"}, {9, "Linux&3"},
    };
    for (const auto& c : cases) {
        ParamMapPtr params = chunkParams();
        (*params)[ASR_ONLINE_PARAM_KEY_NET_INT] = paramBase::box<int>(c.first);
        RequestBuildError error;
        EXPECT_EQ(c.second, ParsedDocument(chunkDocumentText(params, error)).string("pfm"))
            << c.first;
    }
}

// Each case removes one required key or sets a non-numeric app_id. The builder returns a null
// pointer and fills domain, code and description with the texts given here.
TEST(ChunkParams, FailuresNameWhatIsMissingOrWrong) {
    struct Case {
        const char* removed;
        const char* addedKey;
        const char* addedValue;
        int16_t code;
        const char* description;
    } cases[] = {
        {ASR_ONLINE_PARAM_KEY_NET_INT, nullptr, nullptr, DEC_ERROR_CODE_EXCEPTION,
         "Decoder missing parameters: net.int"},
        {ASR_ONLINE_PARAM_KEY_CHUNK_KEY, nullptr, nullptr, DEC_ERROR_CODE_EXCEPTION,
         "missing parameters: chunk_key.string or api_key.string"},
        {ASR_ONLINE_PARAM_KEY_PLATFORM_STRING, nullptr, nullptr, DEC_ERROR_CODE_EXCEPTION,
         "Decoder missing parameters: platform.string"},
        {ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT, nullptr, nullptr, DEC_ERROR_CODE_EXCEPTION,
         "Decoder missing parameters: audio_sample_rate.int"},
        {nullptr, ASR_ONLINE_PARAM_KEY_APP_ID, "abc", DEC_ERROR_CODE_INVALID_PARAMETER,
         "Decoder invalid parameter: app_id.string"},
    };
    for (const Case& c : cases) {
        ParamMapPtr params = chunkParams();
        if (c.removed) params->erase(c.removed);
        if (c.addedKey) (*params)[c.addedKey] = paramBase::box<std::string>(c.addedValue);
        RequestBuildError error;
        size_t length = 0;
        EXPECT_FALSE(ASRRequestBuilder::buildChunkUpParams(params, length, error)) << c.description;
        EXPECT_EQ(DEC_ERROR_CODE_CLASS, error.domain);
        EXPECT_EQ(c.code, error.code);
        EXPECT_EQ(c.description, error.description);
    }
    RequestBuildError error;
    size_t length = 0;
    // A null map fails before any single key is checked.
    EXPECT_FALSE(ASRRequestBuilder::buildChunkUpParams(ParamMapPtr(), length, error));
    EXPECT_EQ("Decoder missing parameters: missing all config!!", error.description);
}

TEST(ChunkParams, TraceLogOfTheDocumentHidesKeys) {
    // Long, distinct values so the searches below cannot match by chance.
    const std::string chunkKey = "ChunkKeySecret0123456789abcdef";
    const std::string apiKey = "ApiKeySecret0123456789abcdefgh";
    ParamMapPtr params = chunkParams();
    (*params)[ASR_ONLINE_PARAM_KEY_CHUNK_KEY] = paramBase::box<std::string>(chunkKey);
    (*params)[ASR_ONLINE_PARAM_KEY_API_KEY] = paramBase::box<std::string>(apiKey);
    int previousLevel = get_current_log_level();
    set_log_level(kLogTrace);
    testing::internal::CaptureStderr();
    RequestBuildError error;
    std::string document = chunkDocumentText(params, error);
    std::string logged = testing::internal::GetCapturedStderr();
    // The level is restored before the expectations, so later tests run at the earlier level
    // whatever happens here.
    set_log_level(previousLevel);
    // Only the trace log hides the keys; the document sent still carries them.
    EXPECT_NE(std::string::npos, document.find(chunkKey)) << "the service still gets the key";
    EXPECT_NE(std::string::npos, logged.find("upload json: "));
    EXPECT_EQ(std::string::npos, logged.find(chunkKey)) << logged;
    EXPECT_EQ(std::string::npos, logged.find(apiKey)) << logged;
}

// functionsValue reads a plain map, and an empty map gives 0x40001. Mode 2 gives 0x60001 even with
// disable_punc set, while mode 0 lets disable_punc give 0x50001. Mode 7 gives the default value.
// Flipping the three booleans clears both default bits and sets 0x20000000.
TEST(Functions, BitsAndDefaults) {
    struct Case {
        const char* name;
        ParamMap params;
        uint32_t expected;
    };
    std::vector<Case> cases;
    cases.push_back({"defaults", {}, 0x40001});
    cases.push_back({"mode 2 wins over disable_punc",
                     {{ASR_ONLINE_PARAM_KEY_PUNC_EXT_MODE_INT, paramBase::box<int>(2)},
                      {ASR_ONLINE_PARAM_KEY_DISABLE_PUNC_BOOL, paramBase::box<bool>(true)}},
                     0x60001});
    cases.push_back(
        {"mode 7", {{ASR_ONLINE_PARAM_KEY_PUNC_EXT_MODE_INT, paramBase::box<int>(7)}}, 0x40001});
    cases.push_back(
        {"mode 3", {{ASR_ONLINE_PARAM_KEY_PUNC_EXT_MODE_INT, paramBase::box<int>(3)}}, 0x70001});
    cases.push_back({"mode 0 falls back to disable_punc",
                     {{ASR_ONLINE_PARAM_KEY_PUNC_EXT_MODE_INT, paramBase::box<int>(0)},
                      {ASR_ONLINE_PARAM_KEY_DISABLE_PUNC_BOOL, paramBase::box<bool>(true)}},
                     0x50001});
    cases.push_back({"everything flipped",
                     {{ASR_ONLINE_PARAM_KEY_ENABLE_EARLY_RETURNS_BOOL, paramBase::box<bool>(false)},
                      {ASR_ONLINE_PARAM_KEY_ENABLE_SERVER_VAD_BOOL, paramBase::box<bool>(false)},
                      {ASR_ONLINE_PARAM_KEY_ENABLE_CONTACTS_BOOL, paramBase::box<bool>(true)}},
                     0x20000000});
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, ASRRequestBuilder::functionsValue(c.params)) << c.name;
}

// The keys a full request needs. 4G gives the "&3" suffix, and protocol "1" leaves out rsv and
// bua.
ParamMapPtr requestParams() {
    ParamMapPtr params = newParamMap();
    (*params)[ASR_ONLINE_PARAM_KEY_NET_INT] = paramBase::box<int>(EVR_NETWORK_TYPE_4G);
    (*params)[ASR_ONLINE_PARAM_KEY_UID_STRING] = paramBase::box<std::string>("client-1");
    (*params)[ASR_ONLINE_PARAM_KEY_PLATFORM_STRING] = paramBase::box<std::string>("Linux");
    (*params)[ASR_ONLINE_PARAM_KEY_VER_STRING] = paramBase::box<std::string>(ASR_CORE_VERSION);
    (*params)[ASR_ONLINE_PARAM_KEY_PDT_STRING] = paramBase::box<std::string>(ASR_INPUT_PRODUCT_ID);
    (*params)[ASR_ONLINE_PARAM_KEY_PTC_STRING] = paramBase::box<std::string>("1");
    // A token object without keys adds nothing and fetches nothing.
    (*params)[ASR_ONLINE_PARAM_KEY_TOK] =
        paramBase::box<Memory::vxs_shared_ptr<Networking::vxs_AccessToken>>(
            Networking::vxs_AccessToken::alloc());
    return params;
}

struct Body {
    std::string document;  // inflated JSON text
    std::string audio;
};

// Splits a multipart body into its two parts, checking the separators.
Body splitBody(const std::string& body) {
    Body parts;
    // The body must start with a separator; the second separator is searched only after the first
    // one.
    EXPECT_EQ(0u, body.find(kSeparator));
    size_t second = body.find(kSeparator, kSeparator.size());
    EXPECT_NE(std::string::npos, second);
    EXPECT_GE(body.size(), kClosing.size());
    // A broken layout leaves both parts empty, which fails the callers' comparisons.
    if (second == std::string::npos || body.size() < kClosing.size()) return parts;
    EXPECT_EQ(kClosing, body.substr(body.size() - kClosing.size()));
    // The document lies between the two separators; the audio runs from after the second separator
    // to just before the closing delimiter.
    parts.document = unmarkAndInflate(body.substr(kSeparator.size(), second - kSeparator.size()));
    size_t audioStart = second + kSeparator.size();
    parts.audio = body.substr(audioStart, body.size() - kClosing.size() - audioStart);
    return parts;
}

// `recycled` carries state from one piece to the next; idx is the piece number passed to the
// builder.
Body request(int idx, const ParamMapPtr& params, JsonDocumentPtr& recycled,
             const std::string& audio, RequestBuildError& error) {
    size_t length = 0;
    std::string body =
        bytesOf(ASRRequestBuilder::buildRequest(audio.data(), audio.size(), length, idx, params,
                                                recycled, error, nullptr),
                length);
    // An empty body means the build failed; `error` tells why.
    if (body.empty()) return Body();
    EXPECT_EQ(length, body.size());
    return splitBody(body);
}

TEST(SingleRequest, FirstPieceDocumentAndLayout) {
    ParamMapPtr params = requestParams();
    (*params)[ASR_ONLINE_PARAM_KEY_USER_PARAMS] =
        paramBase::box<StringMap>({{"zz", "last"}, {"aa", "first"}});
    JsonDocumentPtr recycled;
    RequestBuildError error;
    // The audio holds a zero byte, CRLF, "--" and 0xFF to show it is copied verbatim and not
    // mistaken for a separator.
    const std::string audio("\x00\x01\r\n--\xff", 6);
    Body body = request(1, params, recycled, audio, error);
    EXPECT_EQ(0, error.code) << error.description;
    EXPECT_EQ(audio, body.audio);

    cJSON* expected = cJSON_CreateObject();
    cJSON_AddStringToObject(expected, "uid", "client-1");
    cJSON_AddStringToObject(expected, "pfm", "Linux&3");
    cJSON_AddStringToObject(expected, "ver", "Core_3.0.0");
    cJSON_AddStringToObject(expected, "idx", "1");
    cJSON_AddStringToObject(expected, "pdt", "1537");
    // glb is the serial the builder generated and stored back into the map.
    cJSON_AddStringToObject(expected, "glb",
                            (*params)[ASR_ONLINE_PARAM_KEY_SN_STRING].valueString().c_str());
    cJSON_AddStringToObject(expected, "enc", "utf-8");
    cJSON_AddStringToObject(expected, "rtn", "json");
    cJSON_AddStringToObject(expected, "ptc", "1");
    // functions are sent as a decimal string: 262145 = 0x40001.
    cJSON_AddStringToObject(expected, "fun", "262145");
    cJSON_AddStringToObject(expected, "aa", "first");
    cJSON_AddStringToObject(expected, "zz", "last");
    EXPECT_EQ(printed(expected), body.document);
    // The first piece fills `recycled` for later pieces.
    EXPECT_TRUE(recycled);
}

TEST(SingleRequest, PropertyListCollapsesOfflineKindsAndNeedsTheCityForMaps) {
    const PropertyList properties = {
        EVoiceRecognitionPropertyContacts, EVoiceRecognitionPropertyInput,
        EVoiceRecognitionPropertyPlayerInstruction, EVoiceRecognitionPropertyMap};
    ParamMapPtr params = requestParams();
    (*params)[ASR_ONLINE_PARAM_KEY_PROP_LIST] = paramBase::box<PropertyList>(properties);
    (*params)[ASR_ONLINE_PARAM_KEY_CITY_ID_INT] = paramBase::box<int>(131);
    JsonDocumentPtr recycled;
    RequestBuildError error;
    ParsedDocument document(request(1, params, recycled, "a", error).document);
    // city_id is sent as a string, and prop_list is a string holding a JSON object rather than an
    // array.
    EXPECT_EQ("131", document.string("city_id"));
    // Four properties give three values here; below, Search, Radio, Search give two equal values.
    EXPECT_EQ("{\"prop_list\":[10005,20000,10060]}", document.string("prop_list"));

    const PropertyList searches = {EVoiceRecognitionPropertySearch, EVoiceRecognitionPropertyRadio,
                                   EVoiceRecognitionPropertySearch};
    (*params)[ASR_ONLINE_PARAM_KEY_PROP_LIST] = paramBase::box<PropertyList>(searches);
    JsonDocumentPtr second;
    EXPECT_EQ("{\"prop_list\":[10005,10005]}",
              ParsedDocument(request(-1, params, second, "a", error).document).string("prop_list"));

    // The same list without a city id fails on city_id.int and leaves `failed` empty.
    params->erase(ASR_ONLINE_PARAM_KEY_CITY_ID_INT);
    (*params)[ASR_ONLINE_PARAM_KEY_PROP_LIST] = paramBase::box<PropertyList>(properties);
    JsonDocumentPtr failed;
    size_t length = 0;
    EXPECT_FALSE(
        ASRRequestBuilder::buildRequest("a", 1, length, 1, params, failed, error, nullptr));
    EXPECT_EQ(DEC_ERROR_CODE_EXCEPTION, error.code);
    EXPECT_EQ("Decoder missing parameters: city_id.int", error.description);
    EXPECT_FALSE(failed);
}

TEST(SingleRequest, LaterPiecesRepeatTheSecondDocumentWithOnlyIdxChanged) {
    ParamMapPtr params = requestParams();
    JsonDocumentPtr recycled;
    RequestBuildError error;
    Body first = request(1, params, recycled, "one", error);
    Body second = request(2, params, recycled, "two", error);
    ParsedDocument secondDocument(second.document);
    // The second piece leaves out uid and pfm but keeps the same glb.
    EXPECT_FALSE(secondDocument.has("uid"));
    EXPECT_FALSE(secondDocument.has("pfm"));
    EXPECT_EQ(ParsedDocument(first.document).string("glb"), secondDocument.string("glb"));

    // Changes to the map after the second piece must not reach later pieces.
    (*params)[ASR_ONLINE_PARAM_KEY_APP_STRING] = paramBase::box<std::string>("late");
    // Pieces from 3 on, including a negative idx, repeat the second document exactly with only idx
    // replaced; the "late" app value added to the map never shows up.
    for (int idx : {3, 4, -5}) {
        Body later = request(idx, params, recycled, "more", error);
        EXPECT_EQ("more", later.audio);
        std::string expected = second.document;
        // Matches cJSON_Print's tab-formatted "key":<TAB>"value" text.
        std::string from = "\"idx\":\t\"2\"";
        size_t at = expected.find(from);
        ASSERT_NE(std::string::npos, at);
        expected.replace(at, from.size(), "\"idx\":\t\"" + std::to_string(idx) + "\"");
        EXPECT_EQ(expected, later.document) << idx;
    }
}

// For protocols "300" and "305", rsv holds the reserved pairs URL-encoded ("a&b" becomes "a%26b",
// "x=y" becomes "x%3Dy"). The "9" given under the reserved net type key is replaced by a value
// that follows the network: 2G gives 1 and WIFI gives 2. Protocol "1" omits both rsv and bua.
TEST(SingleRequest, ReservedPairsOnlyForKelpProtocolsAndEncoded) {
    struct Case {
        const char* protocol;
        int network;
        const char* rsv;
    } cases[] = {
        {"300", EVR_NETWORK_TYPE_2G, "a%26b=x%3Dy&net_type=1"},
        {"305", EVR_NETWORK_TYPE_WIFI, "a%26b=x%3Dy&net_type=2"},
        {"1", EVR_NETWORK_TYPE_WIFI, "<absent>"},
    };
    for (const Case& c : cases) {
        ParamMapPtr params = requestParams();
        (*params)[ASR_ONLINE_PARAM_KEY_PTC_STRING] = paramBase::box<std::string>(c.protocol);
        (*params)[ASR_ONLINE_PARAM_KEY_NET_INT] = paramBase::box<int>(c.network);
        (*params)[ASR_ONLINE_PARAM_KEY_BUA_STRING] = paramBase::box<std::string>("agent");
        (*params)[ASR_ONLINE_PARAM_KEY_RESERVED] =
            paramBase::box<StringMap>({{"a&b", "x=y"}, {ASR_REQUEST_KEY_RESERVED_NET_TYPE, "9"}});
        JsonDocumentPtr recycled;
        RequestBuildError error;
        ParsedDocument document(request(1, params, recycled, "a", error).document);
        EXPECT_EQ(c.rsv, document.string("rsv")) << c.protocol;
        EXPECT_EQ(std::string(c.protocol) == "1" ? "<absent>" : "agent", document.string("bua"))
            << c.protocol;
    }
}

}  // namespace
}  // namespace vxs
