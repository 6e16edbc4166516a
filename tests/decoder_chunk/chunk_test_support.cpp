// SPDX-License-Identifier: Apache-2.0
#include "decoder_chunk/chunk_test_support.h"

#include <cstring>

#include "core/common_keys.h"
#include "core/error_code.h"
#include "decoder/asr_result.h"
#include "decoder/recognition_enums.h"
#include "decoder/request_keys.h"

namespace chunktest {

using vxs::paramBase;
using vxs::Memory::vxs_shared_ptr;

// Walks the body as repeated records of a 4-byte little-endian length, one type byte and length-1
// payload bytes, so the length counts the type byte. Example: bytes 03 00 00 00 F0 'o' 'k' give
// type 0xF0 with payload "ok" and move on 7 bytes.
std::vector<Packet> parse_packets(const std::string& body) {
    std::vector<Packet> packets;
    size_t at = 0;
    while (at < body.size()) {
        // Fewer than five bytes cannot hold both a length and a type, so whatever is left becomes
        // one 0xFF packet and parsing stops.
        if (body.size() - at < 5) {
            packets.push_back(Packet{0xFF, body.substr(at)});
            break;
        }
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= static_cast<uint32_t>(static_cast<uint8_t>(body[at + i])) << (8 * i);
        // A zero length would leave no type byte and never advance, and a length past the end
        // means the body is cut short; both keep the remainder as a 0xFF packet. The subtraction
        // cannot wrap because at least five bytes remain here.
        if (length == 0 || body.size() - at - 4 < length) {
            packets.push_back(Packet{0xFF, body.substr(at)});
            break;
        }
        packets.push_back(
            Packet{static_cast<uint8_t>(body[at + 4]), body.substr(at + 5, length - 1)});
        // Skips the four length bytes plus the type byte and payload that the length already
        // covers.
        at += 4 + length;
    }
    return packets;
}

// Joins the decimal types with no separator, so 0xF0 then 0xF3 gives "240243".
std::string packet_types(const std::vector<Packet>& packets) {
    std::string types;
    for (const Packet& packet : packets) types += std::to_string(packet.type);
    return types;
}

// Builds the same layout that parse_packets reads: length is payload size plus one for the type
// byte, written low byte first. An empty payload gives 01 00 00 00 and the type.
std::string record(uint8_t type, const std::string& payload) {
    const uint32_t length = static_cast<uint32_t>(payload.size() + 1);
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((length >> (8 * i)) & 0xFF);
    bytes += static_cast<char>(type);
    return bytes + payload;
}

// For err_no 0 and word "hi" the payload is {"err_no":0,"result":{"word":["hi"]}}; the word is
// pasted between the quotes as it stands.
std::string json_record(uint8_t type, int err_no, const std::string& word) {
    return record(type, "{\"err_no\":" + std::to_string(err_no) + ",\"result\":{\"word\":[\"" +
                            word + "\"]}}");
}

// Builds a new map on each call, so a test can change entries of its copy without touching another
// utterance's start map.
vxs::ParamMapPtr start_params(const std::string& sn, const std::string& serverUrl) {
    vxs::ParamMapPtr params = vxs::newParamMap();
    (*params)[vxs::ASR_ONLINE_PARAM_KEY_NET_INT] = paramBase::box<int>(vxs::EVR_NETWORK_TYPE_WIFI);
    (*params)[vxs::ASR_ONLINE_PARAM_KEY_CHUNK_KEY] = paramBase::box<std::string>("chunk-test-key");
    (*params)[vxs::ASR_ONLINE_PARAM_KEY_UID_STRING] =
        paramBase::box<std::string>("chunk-test-client");
    (*params)[vxs::ASR_ONLINE_PARAM_KEY_PLATFORM_STRING] = paramBase::box<std::string>("Linux");
    (*params)[vxs::ASR_ONLINE_PARAM_KEY_VER_STRING] =
        paramBase::box<std::string>(vxs::ASR_CORE_VERSION);
    (*params)[vxs::ASR_ONLINE_PARAM_KEY_PDT_STRING] =
        paramBase::box<std::string>(vxs::ASR_SEARCH_PRODUCT_ID);
    (*params)[vxs::ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT] = paramBase::box<int>(16000);
    (*params)[vxs::ASR_ONLINE_PARAM_KEY_AUE_INT] = paramBase::box<int>(1);
    (*params)[vxs::ASR_ONLINE_PARAM_KEY_SN_STRING] = paramBase::box<std::string>(sn);
    (*params)[vxs::ASR_ONLINE_PARAM_KEY_SERVER_URL] = paramBase::box<std::string>(serverUrl);
    return params;
}

// The recorder is built before the decoder because the decoder takes it as the module it reports
// to; both are made on the same context.
DecoderUnderTest::DecoderUnderTest(const vxs::EnvPtr& env) {
    context = vxs::Context::newContext(env);
    recorder = vxs_test::MessageRecorder::create(context);
    decoder = vxs::EventManagerDecChunk::newEventManager(context, recorder);
}

// Drops the decoder before the recorder it reports to, and both before the context they were built
// on.
DecoderUnderTest::~DecoderUnderTest() {
    decoder = vxs::EventManagerDecChunkPtr();
    recorder = vxs_shared_ptr<vxs_test::MessageRecorder>();
    context = vxs::ContextPtr();
}

void DecoderUnderTest::send(const std::string& name, const vxs::ParamMapPtr& params) {
    vxs::MessagePtr message = vxs::Message::make(name, params);
    decoder->send(message);
}

// Byte i is (i*37)%251, so bytes 0, 1, 2 are 0, 37, 74 and the audio is not all zero.
void DecoderUnderTest::send_audio(uint32_t bytes, bool last) {
    std::string ramp(bytes, '\0');
    for (uint32_t i = 0; i < bytes; ++i) ramp[i] = static_cast<char>((i * 37) % 251);
    send_bytes(ramp, last);
}

void DecoderUnderTest::send_audio(const std::vector<int16_t>& pcm, bool last) {
    // Sends the samples' memory as it lies, two bytes per sample in host byte order.
    send_bytes(std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2), last);
}

// With empty bytes the message gets no data buffer and its length is left as Message::make set it,
// which lets a test send only the last flag.
void DecoderUnderTest::send_bytes(const std::string& bytes, bool last) {
    vxs::MessagePtr message = vxs::Message::make(vxs::DEC_CMD_DATA);
    if (!bytes.empty()) {
        message->data = vxs::Memory::vxs_make_array<char>(bytes.size());
        std::memcpy(message->data.getPTR(), bytes.data(), bytes.size());
        message->length = static_cast<uint32_t>(bytes.size());
    }
    // The flag is added only when true; otherwise the key is absent.
    if (last) (*message->params)["last.bool"] = paramBase::box<bool>(true);
    decoder->send(message);
}

// Each recorded finish message yields one entry; a missing error key leaves domain and code at 0,
// a missing description leaves the text empty.
std::vector<DecoderUnderTest::Finish> DecoderUnderTest::finishes() const {
    std::vector<Finish> found;
    for (const vxs::MessagePtr& message : recorder->messages_named(vxs::DEC_CALLBACK_FINISH)) {
        Finish finish;
        auto error = message->params->find("error.int32_t");
        if (error != message->params->end())
            vxs::decode_error(error->second.valueInt(), finish.domain, finish.code);
        auto text = message->params->find("desc.string");
        if (text != message->params->end()) finish.text = text->second.valueString();
        found.push_back(finish);
    }
    return found;
}

// -99 stands for a data message with no result or an empty result pointer, so it keeps its place
// in the list instead of being dropped.
std::vector<int> DecoderUnderTest::result_types() const {
    std::vector<int> types;
    for (const vxs::MessagePtr& message : recorder->messages_named(vxs::DEC_CALLBACK_DATA)) {
        auto entry = message->params->find("result.vxs_shared_ptr<ASRResult>");
        const auto* result = entry == message->params->end()
                                 ? nullptr
                                 : entry->second.get<vxs_shared_ptr<vxs::ASRResult>>();
        types.push_back(result && result->getPTR() ? (*result)->get_type() : -99);
    }
    return types;
}

// Same walk as result_types with an empty string for a missing result, so position i of both lists
// refers to the same message.
std::vector<std::string> DecoderUnderTest::result_texts() const {
    std::vector<std::string> texts;
    for (const vxs::MessagePtr& message : recorder->messages_named(vxs::DEC_CALLBACK_DATA)) {
        auto entry = message->params->find("result.vxs_shared_ptr<ASRResult>");
        const auto* result = entry == message->params->end()
                                 ? nullptr
                                 : entry->second.get<vxs_shared_ptr<vxs::ASRResult>>();
        texts.push_back(result && result->getPTR() ? (*result)->get_response() : std::string());
    }
    return texts;
}

}  // namespace chunktest
