// SPDX-License-Identifier: Apache-2.0
#include "net_chunked/streaming_upload_server.h"

#include <httplib.h>

#include "support/header_stash.h"

namespace vxs_test {

namespace {

// The declared encoding is moved aside before the body is read, so that the
// server records the bytes as they came instead of trying to decode them.
constexpr const char* kDeclaredEncoding = "X-Vxs-Declared-Content-Encoding";

// Runs before routing for every request. Content-Encoding is moved aside here so that begin() can
// read the declared value from kDeclaredEncoding.
httplib::Server::HandlerResponse stash_content_encoding(const httplib::Request& request,
                                                        httplib::Response&) {
    stash_header(request, "Content-Encoding", "", kDeclaredEncoding);
    // Unhandled lets httplib go on to normal routing, so the POST handler still runs; Handled
    // would end the request here.
    return httplib::Server::HandlerResponse::Unhandled;
}

}  // namespace

// Shared through a shared_ptr by the object and the handlers of both servers. The mutex guards
// uploads and status, and changed is notified on every change so that wait_until re-checks its
// predicate.
struct StreamingUploadServer::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<StreamedUpload> uploads;
    int status = 200;

    // Reads the headers without the lock, then appends under it and returns the index. Example:
    // target "/up?sn=a:b" gives query "sn=a:b", split at the first '?'. With no '?' the query
    // stays "".
    size_t begin(const httplib::Request& request) {
        StreamedUpload upload;
        upload.path = request.path;
        const size_t question = request.target.find('?');
        if (question != std::string::npos) upload.query = request.target.substr(question + 1);
        upload.host = request.get_header_value("Host");
        upload.transfer_encoding = request.get_header_value("Transfer-Encoding");
        upload.content_encoding = request.get_header_value(kDeclaredEncoding);
        upload.expect = request.get_header_value("Expect");
        std::lock_guard<std::mutex> lock(mutex);
        uploads.push_back(upload);
        changed.notify_all();
        // Callers keep an index rather than a reference because a later push_back may reallocate
        // the vector. Entries are never removed, so the index stays valid.
        return uploads.size() - 1;
    }
    // Called once per piece the content reader delivers. Notifying on each piece lets a waiter see
    // a body while it is still partial.
    void append(size_t index, const char* data, size_t length) {
        std::lock_guard<std::mutex> lock(mutex);
        uploads[index].body.append(data, length);
        changed.notify_all();
    }
    // The status is read under the same lock, so a set_status() call applies to every answer whose
    // body ends after it.
    int end(size_t index, bool completed) {
        std::lock_guard<std::mutex> lock(mutex);
        uploads[index].ended = true;
        uploads[index].completed = completed;
        changed.notify_all();
        return status;
    }
};

// Both servers share one identity and one State. Neither listens until start().
StreamingUploadServer::StreamingUploadServer(const KeyAndCertificate& identity)
    : m_state(std::make_shared<State>()),
      m_v4(make_server(identity)),
      m_v6(make_server(identity)) {}

// Both servers are stopped before any join, which ends listen_after_bind on each thread.
// joinable() covers a server whose thread was never started, such as IPv6 when it was skipped or
// start() was never called.
StreamingUploadServer::~StreamingUploadServer() {
    m_v4->stop();
    m_v6->stop();
    if (m_v4_thread.joinable()) m_v4_thread.join();
    if (m_v6_thread.joinable()) m_v6_thread.join();
}

std::unique_ptr<httplib::SSLServer> StreamingUploadServer::make_server(
    const KeyAndCertificate& identity) {
    auto server = std::make_unique<httplib::SSLServer>(identity.cert.get(), identity.key.get());
    // The lambdas capture a copy of the shared_ptr rather than this.
    std::shared_ptr<State> state = m_state;
    server->set_pre_routing_handler(&stash_content_encoding);
    // ".*" matches every path. A handler that takes a ContentReader receives the body piece by
    // piece instead of all at once.
    server->Post(".*", [state](const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader& content) {
        const size_t index = state->begin(request);
        // The receiver always returns true, so it never stops the read itself. completed is the
        // reader's own result for the whole body.
        const bool completed = content([state, index](const char* data, size_t length) {
            state->append(index, data, length);
            return true;
        });
        response.status = state->end(index, completed);
        response.set_content("ok", "text/plain");
    });
    // Idle keep-alive connections close after 1 second. No-delay sends small replies without
    // batching.
    server->set_keep_alive_timeout(1);
    server->set_tcp_nodelay(true);
    return server;
}

bool StreamingUploadServer::start(bool alsoIpv6) {
    if (!m_v4->is_valid()) return false;
    // Returns the chosen port, or a value of 0 or below when no port could be bound.
    m_port = m_v4->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) return false;
    // Starts listening on its own thread and polls is_running() at most 500 × 10 ms = 5 s. The
    // result is whether the server came up in that time.
    auto run = [](httplib::SSLServer& server, std::thread& thread) {
        thread = std::thread([&server] { server.listen_after_bind(); });
        for (int i = 0; i < 500 && !server.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return server.is_running();
    };
    // IPv6 is tried only on the port IPv4 already took. If any step fails, m_v6_running stays
    // false and the result still depends only on IPv4.
    if (alsoIpv6 && m_v6->is_valid() && m_v6->bind_to_port("::1", m_port))
        m_v6_running = run(*m_v6, m_v6_thread);
    return run(*m_v4, m_v4_thread);
}

std::string StreamingUploadServer::url(const std::string& host, const std::string& path) const {
    // Before start() the port is 0. IPv6 hosts must be passed with brackets, since host is
    // inserted unchanged.
    return "https://" + host + ":" + std::to_string(m_port) + path;
}

// Locked because handler threads read status in end().
void StreamingUploadServer::set_status(int status) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->status = status;
}

std::vector<StreamedUpload> StreamingUploadServer::uploads() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // A copy is returned, so the caller can inspect bodies while they keep growing without holding
    // the lock.
    return m_state->uploads;
}

bool StreamingUploadServer::wait_until(
    const std::function<bool(const std::vector<StreamedUpload>&)>& done,
    std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    // done is checked at once, then after each notify, with the mutex held. It must not call
    // uploads(), because std::mutex does not allow locking twice. On timeout the result is done's
    // last value.
    return m_state->changed.wait_for(lock, timeout, [&] { return done(m_state->uploads); });
}

}  // namespace vxs_test
