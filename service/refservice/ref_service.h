// SPDX-License-Identifier: Apache-2.0
// The reference recognition service: an HTTPS server that speaks both
// recognition protocols (chunked up/down and single requests, under any base
// path) and the token endpoint, recognising speech with pocketsphinx. Tests
// start it in-process; the vxs-refservice program wraps it.
//
// Shared by many clients, it stays bounded whatever they send: request
// bodies and uploads have size limits (HTTP 413 past them), utterances open
// at once and decoders have limits (HTTP 503 with an error record past
// them, after a bounded wait), each connection has its own thread up to a
// limit and a read time-out, and a clean-up thread forgets utterances that
// are over or abandoned, tokens that expired and the oldest log entries.
//
// Threading: start() and stop() from one controlling thread (never from a
// server thread); set_faults() and the queries from any thread. Requests are
// answered on the servers' own connection threads; one clean-up thread.
// Lock order: RefService::m_mutex is a leaf: no utterance lock, log lock or
// pool lock is taken under it (utterances are looked up under it and used
// after it is released).
#ifndef VXS_SERVICE_REFSERVICE_REF_SERVICE_H
#define VXS_SERVICE_REFSERVICE_REF_SERVICE_H

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fault_plan.h"
#include "listen_address.h"
#include "recognizer.h"
#include "token_service.h"
#include "utterance_log.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace vxs {
namespace refservice {

class ChunkedUtterance;
class SingleUtterance;

// The default of ServiceOptions::max_decoders on this machine.
size_t default_max_decoders();

struct ServiceOptions {
    std::vector<ListenAddress> listen;  // empty: 127.0.0.1 and ::1 on port 8443
    std::string cert_pem;
    std::string key_pem;
    std::string client_id;
    std::string client_secret;
    bool require_token = false;
    std::string model_dir = kDefaultModelDir;
    // Streaming decoders at once: twice the processor count (at least 2, at
    // most 16). Each paced stream needs a fair part of a core (decoding, the
    // final pass, TLS); past that every utterance slows down together, and
    // on a loaded machine none finishes in time, so more requests queue or
    // are told the service is busy instead.
    size_t max_decoders = default_max_decoders();
    // Decoders one client address may hold at once (0: max_decoders less a
    // quarter, at least one left for the others whenever there are two).
    size_t max_decoders_per_client = 0;
    // Decoders kept for the whole-utterance final pass.
    size_t final_pass_decoders = 2;
    // How long a request waits for a decoder when all are in use (then 503).
    // Longer than a short utterance holds one, so that under load a request
    // queues for the next decoder given back instead of being refused; below
    // the library's 12 s download idle time-out.
    int decoder_wait_ms = 10000;
    int max_audio_seconds = 300;
    // The final result from a second pass over the whole utterance, when it
    // is foreseen to delay the final result by at most the budget.
    bool final_pass = true;
    int final_pass_budget_ms = 10000;
    // Bodies of token and single requests, and one chunked upload (413 past).
    size_t max_body_bytes = 4u << 20;
    size_t max_upload_bytes = 16u << 20;
    // Utterances open at once (503 past).
    size_t max_utterances = 1000;
    // Connections served at once per listener; more wait for a thread.
    size_t max_connections = 256;
    // A connection that sends nothing for this long is closed.
    int read_timeout_s = 10;
    // How long a download waits for its upload.
    int peer_wait_ms = 10000;
    // An upload whose download never came, and a single-request utterance
    // with no request, are forgotten after these.
    int orphan_lifetime_ms = 60000;
    int single_idle_ms = 120000;
    int token_lifetime_s = kTokenLifetimeSeconds;
    size_t max_tokens = 10000;
    // Utterances whose events are kept, and the bytes of events kept (and
    // written) per utterance.
    size_t log_utterances = 1000;
    size_t log_utterance_bytes = 64u << 10;
    std::string log_path;  // JSON lines; empty for none
    FaultPlan faults;
};

class RefService {
  public:
    explicit RefService(ServiceOptions options);
    ~RefService();
    RefService(const RefService&) = delete;
    RefService& operator=(const RefService&) = delete;

    // Loads the model, binds every address and starts answering; false with
    // a reason when any of it fails (nothing is left running then).
    bool start(std::string* error);
    // Ends every wait, stops accepting and joins every thread; a stopped
    // service is not started again.
    void stop();

    // The bound addresses, ports resolved, in the order asked for.
    std::vector<ListenAddress> addresses() const;
    // The base URL on the first address, e.g. "https://127.0.0.1:41234".
    std::string base_url() const;

    // Faults for every utterance from now on (replacing the earlier set).
    void set_faults(const FaultPlan& faults);
    // The events logged for one utterance (JSON lines) and the serial
    // numbers seen.
    std::vector<std::string> utterance_events(const std::string& sn) const;
    std::vector<std::string> serial_numbers() const;
    // Utterances open now, streaming decoders in use now and tokens kept.
    size_t open_utterances() const;
    size_t decoders_in_use() const;
    size_t tokens_kept() const;

  private:
    struct Listener;

    void install_routes(httplib::SSLServer& server);
    void handle_token(const httplib::Request& request, httplib::Response& response,
                      const httplib::ContentReader& reader);
    void handle_upload(const httplib::Request& request, httplib::Response& response,
                       const httplib::ContentReader& reader);
    void handle_download(const httplib::Request& request, httplib::Response& response,
                         const httplib::ContentReader& reader);
    void handle_single(const httplib::Request& request, httplib::Response& response,
                       const httplib::ContentReader& reader);

    FaultPlan faults_for(const httplib::Request& request, std::string* error) const;
    // The utterance of `sn`, made when new (for `client`, the address of the
    // connection that opens it); null with `refusal` set when the service is
    // stopping or too many utterances are open.
    std::shared_ptr<ChunkedUtterance> chunked_utterance(const std::string& sn,
                                                        const std::string& client,
                                                        std::string* refusal);
    // The common start of both chunked connections: the serial number, the
    // fault plan and the utterance they belong to; null once an error answer
    // has been given.
    std::shared_ptr<ChunkedUtterance> open_chunked_connection(const httplib::Request& request,
                                                              httplib::Response& response,
                                                              const char* event, FaultPlan* plan);
    std::shared_ptr<SingleUtterance> single_utterance(const std::string& sn,
                                                      const std::string& client,
                                                      std::string* refusal);
    // Forgets a chunked utterance at once when it is over.
    void forget_if_finished(const std::shared_ptr<ChunkedUtterance>& utterance);
    // The clean-up thread's loop, and one round of it.
    void clean_up_loop();
    void forget_finished();

    ServiceOptions m_options;
    RecognizerLimits m_limits;
    DecoderPool m_pool;
    DecoderPool m_final_pool;
    UtteranceLog m_log;
    TokenService m_tokens;
    std::vector<std::unique_ptr<Listener>> m_listeners;
    std::thread m_clean_up;

    mutable std::mutex m_mutex;
    std::condition_variable m_stop_changed;
    FaultPlan m_faults;
    std::map<std::string, std::shared_ptr<ChunkedUtterance>> m_chunked;
    std::map<std::string, std::shared_ptr<SingleUtterance>> m_single;
    bool m_stopping = false;
};

// The text of "vxs-refservice --help".
std::string help_text();

}  // namespace refservice
}  // namespace vxs

#endif  // VXS_SERVICE_REFSERVICE_REF_SERVICE_H
