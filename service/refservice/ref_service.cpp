#include "ref_service.h"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <limits>

#include "answers.h"
#include "chunked_utterance.h"
#include "connection_pool.h"
#include "marked_document.h"
#include "single_request.h"
#include "tlv_stream.h"

namespace vxs {
namespace refservice {

namespace {

constexpr const char* kStashedContentType = "X-Vxs-Stashed-Content-Type";
constexpr const char* kStashedContentEncoding = "X-Vxs-Stashed-Content-Encoding";
// Serial numbers ("sn", "glb") longer than this are refused.
constexpr size_t kMaxSerialNumber = 128;
// How often the clean-up thread looks for utterances to forget.
constexpr auto kCleanUpInterval = std::chrono::milliseconds(500);

// cpp-httplib acts on two request headers before a handler sees the body:
// it splits multipart bodies into parts and inflates bodies that declare
// "Content-Encoding: gzip". Both protocols need the body bytes as they came
// (chunked uploads declare gzip for a stream that is not one gzip member), so
// those headers are moved aside under names of our own first.
//
// Every request but a POST is refused here, before cpp-httplib would read its
// body into memory: POST bodies are read by the handlers, within their limits.
httplib::Server::HandlerResponse stash_body_headers(const httplib::Request& request,
                                                    httplib::Response& response) {
    if (request.method != "POST") {
        response.status = 405;
        response.set_header("Allow", "POST");
        response.set_header("Connection", "close");
        response.set_content("only POST is served", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    }
    auto& headers = const_cast<httplib::Request&>(request).headers;
    auto type = headers.find("Content-Type");
    if (type != headers.end() && strncasecmp(type->second.c_str(), "multipart/", 10) == 0) {
        const std::string value = type->second;
        headers.erase(type);
        headers.emplace(kStashedContentType, value);
    }
    auto encoding = headers.find("Content-Encoding");
    if (encoding != headers.end()) {
        const std::string value = encoding->second;
        headers.erase(encoding);
        headers.emplace(kStashedContentEncoding, value);
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

bool read_body(const httplib::ContentReader& reader, size_t limit, std::string* body) {
    bool within_limit = true;
    reader([&](const char* data, size_t size) {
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
    if (!document) return "(not JSON)";
    cJSON* token = cJSON_GetObjectItemCaseSensitive(document, "tok");
    if (cJSON_IsString(token)) cJSON_SetValuestring(token, mask_secret(token->valuestring).c_str());
    std::string masked = print_compact(document);
    cJSON_Delete(document);
    return masked;
}

void answer_text(httplib::Response& response, int status, const std::string& text) {
    response.status = status;
    response.set_content(text, "text/plain");
}

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

}  // namespace

struct RefService::Listener {
    ListenAddress address;
    std::unique_ptr<X509, X509Free> cert;
    std::unique_ptr<EVP_PKEY, PkeyFree> key;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
};

RefService::RefService(ServiceOptions options)
    : m_options(std::move(options)),
      m_pool(m_options.model_dir, m_options.max_decoders),
      m_final_pool(m_options.model_dir, m_options.final_pass_decoders),
      m_log(m_options.log_utterances, m_options.log_utterance_bytes),
      m_tokens(m_options.client_id, m_options.client_secret, m_options.token_lifetime_s,
               m_options.max_tokens),
      m_faults(m_options.faults) {
    if (m_options.listen.empty()) m_options.listen = {{"127.0.0.1", 8443}, {"::1", 8443}};
    m_limits.max_decoders = m_options.max_decoders;
    m_limits.decoder_wait = std::chrono::milliseconds(std::max(0, m_options.decoder_wait_ms));
    m_limits.max_audio_seconds = std::max(1, m_options.max_audio_seconds);
    m_limits.final_pass = m_options.final_pass;
    m_limits.final_pass_decoders = m_options.final_pass_decoders;
}

RefService::~RefService() { stop(); }

bool RefService::start(std::string* error) {
    if (!m_listeners.empty()) return true;
    if (!m_options.log_path.empty() && !m_log.open_file(m_options.log_path, error)) return false;
    if (!m_pool.warm_up(error)) return false;
    if (m_options.final_pass && !m_final_pool.warm_up(error)) return false;
    for (const ListenAddress& wanted : m_options.listen) {
        auto listener = std::make_unique<Listener>();
        BIO* cert_bio =
            BIO_new_mem_buf(m_options.cert_pem.data(), static_cast<int>(m_options.cert_pem.size()));
        BIO* key_bio =
            BIO_new_mem_buf(m_options.key_pem.data(), static_cast<int>(m_options.key_pem.size()));
        listener->cert.reset(cert_bio ? PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr)
                                      : nullptr);
        listener->key.reset(key_bio ? PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr)
                                    : nullptr);
        BIO_free(cert_bio);
        BIO_free(key_bio);
        if (!listener->cert || !listener->key) {
            *error = "the certificate or key is not valid PEM";
            stop();
            return false;
        }
        X509* cert = listener->cert.get();
        EVP_PKEY* key = listener->key.get();
        listener->server = std::make_unique<httplib::SSLServer>([cert, key](SSL_CTX& ctx) {
            SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
            return SSL_CTX_use_certificate(&ctx, cert) == 1 &&
                   SSL_CTX_use_PrivateKey(&ctx, key) == 1 && SSL_CTX_check_private_key(&ctx) == 1;
        });
        httplib::SSLServer& server = *listener->server;
        // A thread per connection (every utterance holds two for its whole
        // life), so that idle connections cannot starve the others.
        const size_t max_connections = m_options.max_connections;
        server.new_task_queue = [max_connections] { return new ConnectionPool(max_connections); };
        server.set_read_timeout(std::max(1, m_options.read_timeout_s), 0);
        server.set_write_timeout(30, 0);
        server.set_keep_alive_timeout(2);
        server.set_tcp_nodelay(true);
        // The library's default also sets SO_REUSEPORT, which lets a second
        // service bind a port in use and split one utterance's connections.
        server.set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        install_routes(server);
        listener->address = wanted;
        if (wanted.port == 0) {
            listener->address.port = server.bind_to_any_port(wanted.host);
        } else if (!server.bind_to_port(wanted.host, wanted.port)) {
            listener->address.port = -1;
        }
        if (listener->address.port <= 0) {
            const std::string reason = bind_failure_reason(wanted);
            *error =
                "cannot listen on " + https_url(wanted) + (reason.empty() ? "" : ": " + reason);
            stop();
            return false;
        }
        listener->thread = std::thread([&server] { server.listen_after_bind(); });
        for (int i = 0; i < 500 && !server.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_listeners.push_back(std::move(listener));
    }
    m_clean_up = std::thread([this] { clean_up_loop(); });
    return true;
}

void RefService::stop() {
    std::vector<std::shared_ptr<ChunkedUtterance>> chunked;
    std::vector<std::shared_ptr<SingleUtterance>> single;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_stop_changed.notify_all();
        for (auto& entry : m_chunked) chunked.push_back(entry.second);
        for (auto& entry : m_single) single.push_back(entry.second);
    }
    m_pool.shutdown();
    m_final_pool.shutdown();
    for (auto& utterance : chunked) utterance->shutdown();
    for (auto& utterance : single) utterance->shutdown();
    for (auto& listener : m_listeners) listener->server->stop();
    for (auto& listener : m_listeners) {
        if (listener->thread.joinable()) listener->thread.join();
    }
    m_listeners.clear();
    if (m_clean_up.joinable()) m_clean_up.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chunked.clear();
    m_single.clear();
}

std::vector<ListenAddress> RefService::addresses() const {
    std::vector<ListenAddress> bound;
    for (const auto& listener : m_listeners) bound.push_back(listener->address);
    return bound;
}

std::string RefService::base_url() const {
    return m_listeners.empty() ? std::string() : https_url(m_listeners.front()->address);
}

size_t RefService::open_utterances() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chunked.size() + m_single.size();
}

size_t RefService::decoders_in_use() const { return m_pool.in_use(); }

size_t RefService::tokens_kept() const { return m_tokens.tokens_kept(); }

void RefService::set_faults(const FaultPlan& faults) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults = faults;
}

std::vector<std::string> RefService::utterance_events(const std::string& sn) const {
    return m_log.events(sn);
}

std::vector<std::string> RefService::serial_numbers() const { return m_log.serial_numbers(); }

void RefService::install_routes(httplib::SSLServer& server) {
    using httplib::ContentReader;
    using httplib::Request;
    using httplib::Response;
    server.set_pre_routing_handler(&stash_body_headers);
    // The handlers enforce the body limits themselves and answer 413 (the
    // library's own check would answer 400).
    server.set_payload_max_length(std::numeric_limits<size_t>::max());
    // Registration order is match order: the token path and the two chunked
    // suffixes before the catch-all single-request route.
    server.Post(
        R"(.*/oauth/2\.0/token)",
        [this](const Request& q, Response& r, const ContentReader& c) { handle_token(q, r, c); });
    server.Post(R"(.*/up)", [this](const Request& q, Response& r, const ContentReader& c) {
        handle_upload(q, r, c);
    });
    server.Post(R"(.*/down)", [this](const Request& q, Response& r, const ContentReader& c) {
        handle_download(q, r, c);
    });
    server.Post(R"(.*)", [this](const Request& q, Response& r, const ContentReader& c) {
        handle_single(q, r, c);
    });
}

FaultPlan RefService::faults_for(const httplib::Request& request, std::string* error) const {
    FaultPlan plan;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        plan = m_faults;
    }
    FaultPlan own;
    const std::string from_path = fault_text_from_path(request.path);
    if (!from_path.empty() && !parse_fault_plan(from_path, &own, error)) return plan;
    if (request.has_header(kFaultHeader) &&
        !parse_fault_plan(request.get_header_value(kFaultHeader), &own, error)) {
        return plan;
    }
    plan.merge(own);
    return plan;
}

void RefService::forget_if_finished(const std::shared_ptr<ChunkedUtterance>& utterance) {
    if (!utterance->finished(std::chrono::steady_clock::now(),
                             std::chrono::milliseconds(m_options.orphan_lifetime_ms))) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_chunked.find(utterance->sn());
    if (found != m_chunked.end() && found->second == utterance) m_chunked.erase(found);
}

void RefService::clean_up_loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop_changed.wait_for(lock, kCleanUpInterval, [&] { return m_stopping; })) {
        lock.unlock();
        forget_finished();
        lock.lock();
    }
}

void RefService::forget_finished() {
    // The utterances are asked outside the service lock: one may be busy
    // recognising, and nobody must wait for it while holding the service.
    std::vector<std::shared_ptr<ChunkedUtterance>> chunked;
    std::vector<std::shared_ptr<SingleUtterance>> single;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_chunked) chunked.push_back(entry.second);
        for (auto& entry : m_single) single.push_back(entry.second);
    }
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<ChunkedUtterance>> chunked_over;
    for (auto& utterance : chunked) {
        if (utterance->finished(now, std::chrono::milliseconds(m_options.orphan_lifetime_ms)))
            chunked_over.push_back(utterance);
    }
    // Closed utterances stay a while, so that late pieces are refused rather
    // than taken for a new utterance.
    std::vector<std::shared_ptr<SingleUtterance>> single_over;
    for (auto& utterance : single) {
        if (now - utterance->last_activity() > std::chrono::milliseconds(m_options.single_idle_ms))
            single_over.push_back(utterance);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& utterance : chunked_over) {
        auto found = m_chunked.find(utterance->sn());
        if (found != m_chunked.end() && found->second == utterance) m_chunked.erase(found);
    }
    for (auto& utterance : single_over) {
        for (auto it = m_single.begin(); it != m_single.end(); ++it) {
            if (it->second == utterance) {
                m_single.erase(it);
                break;
            }
        }
    }
}

std::shared_ptr<ChunkedUtterance> RefService::chunked_utterance(const std::string& sn,
                                                                std::string* refusal) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping) {
        *refusal = "service stopping";
        return nullptr;
    }
    auto found = m_chunked.find(sn);
    if (found != m_chunked.end()) return found->second;
    if (m_chunked.size() + m_single.size() >= m_options.max_utterances) {
        *refusal = "service busy: " + std::to_string(m_options.max_utterances) + " utterances open";
        return nullptr;
    }
    auto utterance = std::make_shared<ChunkedUtterance>(
        sn, m_pool, &m_final_pool, m_limits, std::chrono::milliseconds(m_options.peer_wait_ms),
        m_log, FaultPlan());
    m_chunked.emplace(sn, utterance);
    return utterance;
}

std::shared_ptr<SingleUtterance> RefService::single_utterance(const std::string& sn,
                                                              std::string* refusal) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping) {
        *refusal = "service stopping";
        return nullptr;
    }
    auto found = m_single.find(sn);
    if (found != m_single.end()) return found->second;
    if (m_chunked.size() + m_single.size() >= m_options.max_utterances) {
        *refusal = "service busy: " + std::to_string(m_options.max_utterances) + " utterances open";
        return nullptr;
    }
    auto utterance = std::make_shared<SingleUtterance>(sn, m_pool, &m_final_pool, m_limits, m_log);
    m_single.emplace(sn, utterance);
    return utterance;
}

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
    std::shared_ptr<ChunkedUtterance> utterance = chunked_utterance(sn, &refusal);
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
    const std::string sn = request.get_param_value("sn");
    const size_t limit = m_options.max_upload_bytes;
    size_t received = 0;
    if (plan.up_status != 0) {
        utterance->upload_refused(plan.up_status);
        // The body is read to its end (within the limit) first: a client
        // still sending would see a broken connection instead of the status.
        reader([&](const char*, size_t size) { return (received += size) <= limit; });
        return answer_text(response, plan.up_status, "upload refused by fault injection");
    }
    utterance->upload_started();
    TlvStreamReader packets([&](uint8_t type, const uint8_t* payload, size_t size) {
        return utterance->on_packet(type, payload, size);
    });
    bool stopped_early = false;
    bool too_large = false;
    reader([&](const char* data, size_t size) {
        received += size;
        if (received > limit) {
            too_large = true;
            return false;  // no more of it is read
        }
        if (stopped_early) return true;  // read the rest so the answer can go out
        if (!packets.feed(reinterpret_cast<const uint8_t*>(data), size)) stopped_early = true;
        return true;
    });
    std::string stream_error;
    if (too_large) {
        utterance->fail("upload longer than " + std::to_string(limit) + " bytes", kErrParams, 413);
    } else if (!stopped_early && packets.pending() > 0) {
        stream_error = "upload ended inside a packet";
    } else if (stopped_early && !packets.error().empty() && packets.error() != "packet refused") {
        stream_error = packets.error();
    }
    utterance->upload_ended(stream_error);
    const std::string failure = utterance->error();
    m_log.record(sn, "upload_closed", nullptr);
    forget_if_finished(utterance);
    if (!failure.empty()) return answer_text(response, utterance->error_status(), failure);
    answer_text(response, 200, "");
}

void RefService::handle_download(const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& reader) {
    std::string ignored;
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
    response.status = 200;
    response.set_chunked_content_provider(
        "application/octet-stream", [this, utterance](size_t, httplib::DataSink& sink) {
            const bool normal = utterance->serve_download([&sink](const std::string& bytes) {
                return sink.write(bytes.data(), bytes.size());
            });
            forget_if_finished(utterance);
            if (!normal) return false;  // drops the connection without the last chunk
            sink.done();
            return true;
        });
}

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
    cJSON_AddNumberToObject(fields, "audio_bytes", static_cast<double>(parsed.audio.size()));
    cJSON_AddStringToObject(fields, "ptc", parsed.ptc.c_str());
    cJSON_AddStringToObject(fields, "pdt", parsed.pdt.c_str());
    cJSON_AddStringToObject(fields, "document", document_for_log(parsed.document_text).c_str());
    m_log.record(parsed.glb, "request", fields);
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
    std::shared_ptr<SingleUtterance> utterance = single_utterance(parsed.glb, &refusal);
    if (!utterance) {
        m_log.record_text(parsed.glb, "error", "reason", refusal);
        response.status = 503;
        response.set_content(single_answer(parsed.ptc, kErrRecognition, parsed.idx,
                                           kResTypeSingleFinish, "", parsed.glb, refusal),
                             "application/json");
        return;
    }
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
