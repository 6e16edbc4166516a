// SPDX-License-Identifier: Apache-2.0
#include "ref_service.h"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

#include "answers.h"
#include "chunked_utterance.h"
#include "connection_pool.h"
#include "marked_document.h"
#include "single_request.h"
#include "tlv_stream.h"

namespace vxs {
namespace refservice {

namespace {

// The values that stash_body_headers moves aside are kept under these header names, so the
// handlers can still read what the client declared.
constexpr const char* kStashedContentType = "X-Vxs-Stashed-Content-Type";
constexpr const char* kStashedContentEncoding = "X-Vxs-Stashed-Content-Encoding";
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
    // The connection is closed because the body of a refused request is never read, so the rest of
    // the stream could not be parsed as a next request.
    if (request.method != "POST") {
        response.status = 405;
        response.set_header("Allow", "POST");
        response.set_header("Connection", "close");
        response.set_content("only POST is served", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    }
    // The pre-routing hook gets a const request, but the headers are edited in place so that the
    // library's later body handling and the handlers see the renamed headers.
    auto& headers = const_cast<httplib::Request&>(request).headers;
    auto type = headers.find("Content-Type");
    // Only multipart types are moved, matched on their first 10 characters without regard to case
    // ("multipart/" is 10 long); any other Content-Type stays where it is.
    if (type != headers.end() && strncasecmp(type->second.c_str(), "multipart/", 10) == 0) {
        const std::string value = type->second;
        headers.erase(type);
        headers.emplace(kStashedContentType, value);
    }
    // Every Content-Encoding is moved, whatever its value, not only gzip.
    auto encoding = headers.find("Content-Encoding");
    if (encoding != headers.end()) {
        const std::string value = encoding->second;
        headers.erase(encoding);
        headers.emplace(kStashedContentEncoding, value);
    }
    // Unhandled lets the request go on to route matching and the POST handlers.
    return httplib::Server::HandlerResponse::Unhandled;
}

// Deleters so that unique_ptr frees the OpenSSL objects with their own free functions.
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

}  // namespace

// Members are destroyed in reverse order, so the server goes before the key and certificate its
// TLS setup callback points to; the thread must be joined before destruction (stop() does this),
// since destroying a joinable std::thread terminates the program.
struct RefService::Listener {
    ListenAddress address;
    std::unique_ptr<X509, X509Free> cert;
    std::unique_ptr<EVP_PKEY, PkeyFree> key;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
};

// A nonzero request is used as given. Otherwise a quarter of the decoders (at least 1, at most all
// but one) is kept from any single client: 16 gives 16 - 4 = 12, 2 gives 2 - 1 = 1, 1 gives 1 - 0
// = 1.
static size_t decoders_per_client(size_t max_decoders, size_t asked) {
    if (asked != 0) return asked;
    return max_decoders - std::min(max_decoders - 1, std::max<size_t>(1, max_decoders / 4));
}

// Twice the processor count, clamped to 2..16: 4 processors give 8, 12 give 16, and an unknown
// count (hardware_concurrency returns 0) gives 2.
size_t default_max_decoders() {
    const unsigned processors = std::thread::hardware_concurrency();
    return std::min<size_t>(16, std::max<size_t>(2, 2 * static_cast<size_t>(processors)));
}

// The whole-utterance pool is built without a per-client cap. Negative waits and budgets in the
// options become 0, and the audio limit becomes at least one second.
RefService::RefService(ServiceOptions options)
    : m_options(std::move(options)),
      m_pool(m_options.model_dir, m_options.max_decoders,
             decoders_per_client(m_options.max_decoders, m_options.max_decoders_per_client)),
      m_final_pool(m_options.model_dir, m_options.final_pass_decoders),
      m_log(m_options.log_utterances, m_options.log_utterance_bytes),
      m_tokens(m_options.client_id, m_options.client_secret, m_options.token_lifetime_s,
               m_options.max_tokens),
      m_faults(m_options.faults) {
    // With no listen address given, the service listens on both loopback addresses, IPv4 and IPv6,
    // on port 8443.
    if (m_options.listen.empty()) m_options.listen = {{"127.0.0.1", 8443}, {"::1", 8443}};
    m_limits.max_decoders = m_options.max_decoders;
    m_limits.decoder_wait = std::chrono::milliseconds(std::max(0, m_options.decoder_wait_ms));
    m_limits.max_audio_seconds = std::max(1, m_options.max_audio_seconds);
    m_limits.final_pass = m_options.final_pass;
    m_limits.final_pass_decoders = m_options.final_pass_decoders;
    m_limits.final_pass_budget =
        std::chrono::milliseconds(std::max(0, m_options.final_pass_budget_ms));
}

RefService::~RefService() { stop(); }

// A second call while listening does nothing. The order is: log file, one decoder in the main
// pool, all final-pass decoders when that pass is on, then one listener per address. A listener
// failing part way calls stop() to tear down the ones already running.
bool RefService::start(std::string* error) {
    if (!m_listeners.empty()) return true;
    if (!m_options.log_path.empty() && !m_log.open_file(m_options.log_path, error)) return false;
    if (!m_pool.warm_up(1, error)) return false;
    if (m_options.final_pass && !m_final_pool.warm_up(m_options.final_pass_decoders, error))
        return false;
    for (const ListenAddress& wanted : m_options.listen) {
        auto listener = std::make_unique<Listener>();
        // The certificate and key are parsed anew for each listener; the memory BIOs are freed at
        // once, as the parsed objects no longer need them.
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
        // The setup callback fails the context when the key does not match the certificate; TLS
        // versions below 1.2 are refused.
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
        // The read time-out is at least one second; writes get 30 seconds and idle keep-alive
        // connections 2 seconds.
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
        // Port 0 asks the system for any free port, and the port actually bound is recorded so
        // that addresses() and base_url() report it. A failed bind of either kind leaves a port of
        // 0 or less.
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
        // The lambda captures the server by reference; it lives in the listener's unique_ptr, so
        // its address does not change when the listener is moved into m_listeners.
        listener->thread = std::thread([&server] { server.listen_after_bind(); });
        // Waits up to 500 × 10 ms = 5 s for the server to run, but carries on even if it never
        // reports running.
        for (int i = 0; i < 500 && !server.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_listeners.push_back(std::move(listener));
    }
    // The clean-up thread starts only after every listener is up, so a failed start leaves none to
    // join.
    m_clean_up = std::thread([this] { clean_up_loop(); });
    return true;
}

// The utterances are copied under the lock but shut down outside it. The pools are shut down first
// so that every wait for a decoder ends, then the utterances, then the servers, whose threads are
// joined. m_stopping stays set, so later requests for utterances are refused. A second call finds
// nothing left to join.
void RefService::stop() {
    std::vector<std::shared_ptr<ChunkedUtterance>> chunked;
    std::vector<std::shared_ptr<SingleUtterance>> single;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        // Wakes the clean-up loop so it ends at once instead of at its next 500 ms tick.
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

// The URL of the first listener, or an empty string before start() or after stop().
std::string RefService::base_url() const {
    return m_listeners.empty() ? std::string() : https_url(m_listeners.front()->address);
}

size_t RefService::open_utterances() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chunked.size() + m_single.size();
}

// Counts only the streaming pool, not the final-pass decoders.
size_t RefService::decoders_in_use() const { return m_pool.in_use(); }

size_t RefService::tokens_kept() const { return m_tokens.tokens_kept(); }

// Taken under the service lock because faults_for copies the plan under it from handler threads.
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
    // The pre-routing handler runs before any route is matched, so non-POST requests never reach
    // the routes below.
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

// The service-wide plan is copied, then a request's own plan is read from its path and then its
// header into the same plan and merged over the copy. A parse error in either returns the service
// plan unchanged, with the reason in `error`.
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

// finished() is asked outside the lock. The entry is erased only when the map still holds this
// very object under its serial number, so a newer utterance that reused the number is kept.
void RefService::forget_if_finished(const std::shared_ptr<ChunkedUtterance>& utterance) {
    if (!utterance->finished(std::chrono::steady_clock::now(),
                             std::chrono::milliseconds(m_options.orphan_lifetime_ms))) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_chunked.find(utterance->sn());
    if (found != m_chunked.end() && found->second == utterance) m_chunked.erase(found);
}

// The predicate wait returns true once stopping is set, which ends the loop; otherwise every 500
// ms the lock is released for forget_finished, which takes the non-recursive mutex itself.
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
    // A single-request utterance is forgotten once it has been idle longer than single_idle_ms.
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
        // Searched by identity rather than by key, so only the very object judged idle is erased.
        for (auto it = m_single.begin(); it != m_single.end(); ++it) {
            if (it->second == utterance) {
                m_single.erase(it);
                break;
            }
        }
    }
}

// Finds or creates the utterance for a serial number. An existing one is returned even when the
// limit is reached, and the limit counts both kinds together. New chunked utterances start with an
// empty fault plan.
std::shared_ptr<ChunkedUtterance> RefService::chunked_utterance(const std::string& sn,
                                                                const std::string& client,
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
    utterance->set_client(client);
    m_chunked.emplace(sn, utterance);
    return utterance;
}

// The same find-or-create over a separate map, so one serial number can name one utterance of each
// kind.
std::shared_ptr<SingleUtterance> RefService::single_utterance(const std::string& sn,
                                                              const std::string& client,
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
    utterance->set_client(client);
    m_single.emplace(sn, utterance);
    return utterance;
}

}  // namespace refservice
}  // namespace vxs
