// SPDX-License-Identifier: Apache-2.0
// The request handlers of the reference service: the token endpoint, the
// two connections of a chunked utterance and single requests, each reading
// its body within its limit (HTTP 413 past it).
#include <httplib.h>

#include "answers.h"
#include "chunked_utterance.h"
#include "marked_document.h"
#include "ref_service.h"
#include "single_request.h"
#include "tlv_stream.h"

namespace vxs {
namespace refservice {

namespace {

// Serial numbers ("sn", "glb") longer than this are refused.
constexpr size_t kMaxSerialNumber = 128;

// Appends the body to `body` piece by piece and stops the reader (by returning false) as soon as
// the next piece would take it past `limit`. It then returns false, leaving in `body` only what
// fitted. For a limit of 10, pieces of 6 and 5 keep the 6 bytes and refuse at 11. An empty body
// gives true with `body` unchanged.
bool read_body(const httplib::ContentReader& reader, size_t limit, std::string* body) {
    bool within_limit = true;
    reader([&](const char* data, size_t size) {
        // The check comes before the append, so `body` never grows past `limit`.
        if (body->size() + size > limit) {
            within_limit = false;
            return false;
        }
        body->append(data, size);
        return true;
    });
    return within_limit;
}

// The single-request document as logged: the token masked.
std::string document_for_log(const std::string& text) {
    cJSON* document = cJSON_Parse(text.c_str());
    // A document that does not parse is logged as this marker rather than as its text.
    if (!document) return "(not JSON)";
    cJSON* token = cJSON_GetObjectItemCaseSensitive(document, "tok");
    // Only the parsed copy is changed: "tok" is replaced by what mask_secret returns, and every
    // other member is printed as it came.
    if (cJSON_IsString(token)) cJSON_SetValuestring(token, mask_secret(token->valuestring).c_str());
    std::string masked = print_compact(document);
    cJSON_Delete(document);
    return masked;
}

// The plain-text answer used for every error and fault refusal outside the JSON answers of the
// single protocol.
void answer_text(httplib::Response& response, int status, const std::string& text) {
    response.status = status;
    response.set_content(text, "text/plain");
}

}  // namespace

// The body is read within max_body_bytes first (413 past it). The token service then decides both
// the status and the JSON body. The status is logged under "token:" followed by mask_secret of the
// client id.
void RefService::handle_token(const httplib::Request&, httplib::Response& response,
                              const httplib::ContentReader& reader) {
    std::string body;
    if (!read_body(reader, m_options.max_body_bytes, &body))
        return answer_text(response, 413, "body too large");
    const TokenAnswer answer = m_tokens.answer(body);
    m_log.record_number("token:" + mask_secret(answer.client_id), "token_request", "status",
                        answer.status);
    response.status = answer.status;
    response.set_content(answer.body, "application/json");
}

// Checks in this order, each failure answering 400: "sn" present, "sn" at most 128 bytes, fault
// parameters valid. It then finds or makes the utterance, answering 503 with the refusal when
// there is none. Only then are this connection's faults passed to the utterance and the open event
// logged with its path.
std::shared_ptr<ChunkedUtterance> RefService::open_chunked_connection(
    const httplib::Request& request, httplib::Response& response, const char* event,
    FaultPlan* plan) {
    const std::string sn = request.get_param_value("sn");
    if (sn.empty()) {
        answer_text(response, 400, "missing sn");
        return nullptr;
    }
    if (sn.size() > kMaxSerialNumber) {
        answer_text(response, 400, "sn longer than " + std::to_string(kMaxSerialNumber));
        return nullptr;
    }
    std::string fault_error;
    *plan = faults_for(request, &fault_error);
    if (!fault_error.empty()) {
        answer_text(response, 400, fault_error);
        return nullptr;
    }
    std::string refusal;
    std::shared_ptr<ChunkedUtterance> utterance =
        chunked_utterance(sn, request.remote_addr, &refusal);
    if (!utterance) {
        answer_text(response, 503, refusal);
        return nullptr;
    }
    utterance->add_faults(*plan);
    m_log.record_text(sn, event, "path", request.path);
    return utterance;
}

void RefService::handle_upload(const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader& reader) {
    FaultPlan plan;
    std::shared_ptr<ChunkedUtterance> utterance =
        open_chunked_connection(request, response, "upload_open", &plan);
    if (!utterance) return;
    // Read again here; open_chunked_connection has already checked that it is present and short
    // enough.
    const std::string sn = request.get_param_value("sn");
    const size_t limit = m_options.max_upload_bytes;
    size_t received = 0;
    // A fault-injected refusal: the utterance is told, and the body is drained by counting bytes
    // only. The reader stops once the count passes the limit.
    if (plan.up_status != 0) {
        utterance->upload_refused(plan.up_status);
        // The body is read to its end (within the limit) first: a client
        // still sending would see a broken connection instead of the status.
        reader([&](const char*, size_t size) { return (received += size) <= limit; });
        return answer_text(response, plan.up_status, "upload refused by fault injection");
    }
    utterance->upload_started();
    // Each complete packet goes to the utterance; a false return from on_packet makes feed return
    // false.
    TlvStreamReader packets([&](uint8_t type, const uint8_t* payload, size_t size) {
        return utterance->on_packet(type, payload, size);
    });
    bool stopped_early = false;
    bool too_large = false;
    reader([&](const char* data, size_t size) {
        // Bytes are counted before the limit check, so the piece that crosses the limit ends the
        // read, and nothing of it is parsed.
        received += size;
        if (received > limit) {
            too_large = true;
            return false;  // no more of it is read
        }
        if (stopped_early) return true;  // read the rest so the answer can go out
        if (!packets.feed(reinterpret_cast<const uint8_t*>(data), size)) stopped_early = true;
        return true;
    });
    // When the upload is too large, the utterance fails with 413 and stream_error stays empty.
    // With no early stop, a partly received packet is an error. After an early stop, the parser's
    // error is passed on unless it is "packet refused".
    std::string stream_error;
    if (too_large) {
        utterance->fail("upload longer than " + std::to_string(limit) + " bytes", kErrParams, 413);
    } else if (!stopped_early && packets.pending() > 0) {
        stream_error = "upload ended inside a packet";
    } else if (stopped_early && !packets.error().empty() && packets.error() != "packet refused") {
        stream_error = packets.error();
    }
    utterance->upload_ended(stream_error);
    // Read after upload_ended, so it includes a failure set by the size check, by the stream error
    // or by earlier packets.
    const std::string failure = utterance->error();
    m_log.record(sn, "upload_closed", nullptr);
    // Forgotten before answering; the local shared_ptr keeps the utterance alive for the answer
    // below.
    forget_if_finished(utterance);
    if (!failure.empty()) return answer_text(response, utterance->error_status(), failure);
    answer_text(response, 200, "");
}

void RefService::handle_download(const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& reader) {
    std::string ignored;
    // A download's body is read and discarded, within the same limit, before the serial number is
    // looked at.
    if (!read_body(reader, m_options.max_body_bytes, &ignored))
        return answer_text(response, 413, "body too large");
    FaultPlan plan;
    std::shared_ptr<ChunkedUtterance> utterance =
        open_chunked_connection(request, response, "download_open", &plan);
    if (!utterance) return;
    if (plan.down_status != 0) {
        utterance->download_refused(plan.down_status);
        forget_if_finished(utterance);
        return answer_text(response, plan.down_status, "download refused by fault injection");
    }
    // The provider runs after this handler returns. The captured shared_ptr keeps the utterance
    // alive while the response streams.
    response.status = 200;
    response.set_chunked_content_provider(
        "application/octet-stream", [this, utterance](size_t, httplib::DataSink& sink) {
            // serve_download writes through the sink. A false return from it ends the stream
            // without the final empty chunk, so the client sees a truncated response rather than a
            // complete one.
            const bool normal = utterance->serve_download([&sink](const std::string& bytes) {
                return sink.write(bytes.data(), bytes.size());
            });
            forget_if_finished(utterance);
            if (!normal) return false;  // drops the connection without the last chunk
            sink.done();
            return true;
        });
}

// Steps in order: body limit (413), fault parameters (400, plain text), parsing (400 JSON with
// kErrParams, logged under "unparsed"), logging of the request, the token when required (401), a
// fault refusal, the utterance lookup (503 JSON), then the utterance's own answer.
void RefService::handle_single(const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader& reader) {
    std::string body;
    if (!read_body(reader, m_options.max_body_bytes, &body))
        return answer_text(response, 413, "body too large");
    std::string fault_error;
    const FaultPlan plan = faults_for(request, &fault_error);
    if (!fault_error.empty()) return answer_text(response, 400, fault_error);
    SingleRequest parsed;
    std::string reason;
    const bool valid = parse_single_request(body, &parsed, &reason);
    // The length of "glb" is checked only after a successful parse. A reason set here makes the
    // request invalid even though `valid` is true.
    if (valid && parsed.glb.size() > kMaxSerialNumber)
        reason = "\"glb\" longer than " + std::to_string(kMaxSerialNumber);
    if (!valid || !reason.empty()) {
        m_log.record_text("unparsed", "error", "reason", reason);
        response.status = 400;
        response.set_content(single_answer("", kErrParams, 0, kResTypeSingleFinish, "", "", reason),
                             "application/json");
        return;
    }
    cJSON* fields = cJSON_CreateObject();
    cJSON_AddNumberToObject(fields, "idx", parsed.idx);
    // The audio is logged by its size only, and the document with its token masked.
    cJSON_AddNumberToObject(fields, "audio_bytes", static_cast<double>(parsed.audio.size()));
    cJSON_AddStringToObject(fields, "ptc", parsed.ptc.c_str());
    cJSON_AddStringToObject(fields, "pdt", parsed.pdt.c_str());
    cJSON_AddStringToObject(fields, "document", document_for_log(parsed.document_text).c_str());
    m_log.record(parsed.glb, "request", fields);
    // Checked after the request is logged, so refused requests still appear in the utterance's
    // events. An absent "tok" leaves the token empty and is reported as missing.
    if (m_options.require_token && !m_tokens.is_valid(parsed.tok)) {
        const std::string why =
            parsed.tok.empty() ? "missing access token" : "invalid access token";
        m_log.record_text(parsed.glb, "error", "reason", why);
        response.status = 401;
        response.set_content(single_answer(parsed.ptc, kErrAppUnknown, parsed.idx,
                                           kResTypeSingleFinish, "", parsed.glb, why),
                             "application/json");
        return;
    }
    if (plan.request_status != 0) {
        m_log.record_number(parsed.glb, "request_refused", "status", plan.request_status);
        return answer_text(response, plan.request_status, "request refused by fault injection");
    }
    std::string refusal;
    std::shared_ptr<SingleUtterance> utterance =
        single_utterance(parsed.glb, request.remote_addr, &refusal);
    if (!utterance) {
        m_log.record_text(parsed.glb, "error", "reason", refusal);
        response.status = 503;
        response.set_content(single_answer(parsed.ptc, kErrRecognition, parsed.idx,
                                           kResTypeSingleFinish, "", parsed.glb, refusal),
                             "application/json");
        return;
    }
    // The answer is logged with its index and status and then sent exactly as the utterance gave
    // it.
    const SingleAnswer answer = utterance->handle(parsed, plan);
    cJSON* sent = cJSON_CreateObject();
    cJSON_AddNumberToObject(sent, "idx", parsed.idx);
    cJSON_AddNumberToObject(sent, "status", answer.status);
    cJSON_AddStringToObject(sent, "body", answer.body.c_str());
    m_log.record(parsed.glb, "answer", sent);
    response.status = answer.status;
    response.set_content(answer.body, "application/json");
}

}  // namespace refservice
}  // namespace vxs
