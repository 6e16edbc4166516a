// SPDX-License-Identifier: Apache-2.0
// A fake world for one instance under test: a clock the test advances (timers
// fire only then, on the advancing thread), scripted address resolutions,
// scripted synchronous HTTP answers and chunked transfers the test drives by
// hand, and settle(), which waits until the instance has nothing left to do.
//
// Give it to the instance through Context::newContext(env). A test then
// drives the instance to quiescence (settle) and asserts what happened and
// that nothing more is pending, instead of waiting out a quiet window.
//
// Threading: every call may come from any thread. The fakes call the
// instance back on the thread of the test call that makes them report
// (FakeTransfer's deliver/end/fail, advance() for timers); a scripted HTTP
// handler runs on the thread of the instance's request. One mutex guards the
// Env's state; no callback into the instance runs with it held.
// Lock order: TestEnv's mutex, then a FakeTransfer's mutex.
#ifndef VXS_TESTS_SUPPORT_TEST_ENV_H
#define VXS_TESTS_SUPPORT_TEST_ENV_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/shared_ptr.h"
#include "net/address_resolver.h"
#include "net/http_request.h"
#include "net/http_request_maker.h"
#include "net/http_response.h"
#include "runtime/context.h"
#include "runtime/env.h"

namespace vxs_test {

// One chunked transfer made by the instance. Nothing happens on its own: the
// test reads what was sent and makes it report.
class FakeTransfer : public vxs::Networking::vxs_http_request_maker {
  public:
    static vxs::Memory::vxs_shared_ptr<FakeTransfer> create();
    ~FakeTransfer() override;

    // The instance's side.
    void start_request(vxs::Memory::vxs_shared_ptr<vxs::Networking::vxs_HttpRequest> request,
                       vxs::Networking::vxs_http_request_callback callback,
                       vxs::Memory::vxs_shared_ptr_base* userParam) override;
    void send_data(const char* bytes, size_t length, bool isLast) override;
    void cancel() override;

    // What the instance did.
    bool started() const;
    bool isUpload() const;
    bool isDownload() const;
    std::string url() const;
    std::string originUrl() const;
    std::string fallbackUrl() const;
    // The upload body so far, and whether its end was sent.
    std::string body() const;
    bool bodyEnded() const;
    bool cancelled() const;

    // Reports to the instance, as the real transfer would; nothing once the
    // transfer was cancelled (as the real one). False when nothing was
    // reported.
    // A piece of a download's 2xx body.
    bool deliver(const std::string& bytes);
    // The connection ended normally with a 2xx status.
    bool end();
    // The connection answered `status` (outside 2xx) with `body`.
    bool answerStatus(int status, const std::string& body = "refused");
    // A transport failure: HTTP_REQUEST_HTTPS_REQ_ERROR for a download that
    // never delivered (the decoder may retry), HTTP_REQUEST_CHUNK_REQ_ERROR
    // otherwise, with the real transfer's text.
    bool failTransport();
    // The download's idle time-out ran out.
    bool idleTimeout();

  private:
    FakeTransfer() = default;
    bool report(const vxs::Memory::vxs_shared_ptr<vxs::Networking::vxs_HttpResponse>& response,
                bool final);

    mutable std::mutex m_mutex;
    vxs::Memory::vxs_weak_ptr<FakeTransfer> m_self;
    vxs::Memory::vxs_shared_ptr<vxs::Networking::vxs_HttpRequest> m_request;
    vxs::Networking::vxs_http_request_callback m_callback = nullptr;
    vxs::Memory::vxs_shared_ptr_base* m_userParam = nullptr;
    std::string m_body;
    bool m_bodyEnded = false;
    bool m_cancelled = false;
    bool m_finalReported = false;
    bool m_deliveredPiece = false;
};
typedef vxs::Memory::vxs_shared_ptr<FakeTransfer> FakeTransferPtr;

class TestEnv : public vxs::Env {
  public:
    static vxs::Memory::vxs_shared_ptr<TestEnv> create();

    // ---- Clock and timers ----
    uint64_t monotonicMicros() override;
    uint64_t wallMicros() override;
    vxs::EnvTimerPtr scheduleTimer(
        const vxs::Memory::vxs_shared_ptr<vxs::Threads::ASRDispatchTaskBase>& task,
        int delayMs) override;
    // Moves the clock on by `by`, running each timer that falls due on the
    // way, in deadline order, on the calling thread.
    void advance(std::chrono::milliseconds by);
    // Timers scheduled and neither fired nor cancelled.
    size_t pendingTimers() const;

    // ---- Resolutions ----
    struct Resolution {
        vxs::Networking::vxs_addr_resolve_error error = vxs::Networking::VXS_ADDR_RESOLVE_OK;
        // The resolved URL; empty: the URL itself (a numeric host resolves to itself).
        std::string resolved;
        // What fallbackAddressURL() then gives (the other family's address).
        std::string fallback;
        // Blocks until the resolution is cancelled (which it then reports).
        bool blocks = false;
    };
    // Scripts the next resolutions, in order; once the script is used up
    // every URL resolves to itself.
    void scriptResolution(const Resolution& resolution);
    vxs::Memory::vxs_shared_ptr<vxs::Networking::vxs_address_resolver> newAddressResolver()
        override;
    int resolutionsStarted() const;
    int resolutionsEnded() const;
    // Waits until at least `count` resolutions have started; false after `timeout`.
    bool waitForResolutionsStarted(int count, std::chrono::milliseconds timeout);

    // ---- Synchronous HTTP ----
    struct Request {
        std::string url;
        std::string originUrl;
        std::string fallbackUrl;
        std::string body;
        std::map<std::string, std::string> headers;
        int64_t timeoutMs = -1;
        // True once the instance cancelled the request.
        std::function<bool()> isCancelled;
    };
    // Answers a request; runs on the requesting thread and may wait (see
    // holdUntil). Without a handler every request gets status 200 and an
    // empty body. A request the instance cancelled before it was sent gets
    // HTTP_REQUEST_ABORTED without the handler.
    typedef std::function<vxs::Memory::vxs_shared_ptr<vxs::Networking::vxs_HttpResponse>(
        const Request& request)>
        HttpHandler;
    void setHttpHandler(HttpHandler handler);
    vxs::Memory::vxs_shared_ptr<vxs::Networking::vxs_HttpResponse> executeHttp(
        const vxs::Memory::vxs_shared_ptr<vxs::Networking::vxs_HttpRequest>& request) override;
    // A response as the real execute gives it.
    static vxs::Memory::vxs_shared_ptr<vxs::Networking::vxs_HttpResponse> answer(
        int status, const std::string& body,
        vxs::Networking::HTTP_REQUEST_ERROR error = vxs::Networking::HTTP_REQUEST_OK);
    // The requests received so far, in the order they arrived.
    std::vector<Request> requests() const;
    // Requests inside executeHttp.
    int requestsInFlight() const;
    // For a handler: waits until `released` returns true (false: the request
    // was cancelled meanwhile). While it waits the request counts as held by
    // the test, so that settle() can return around it.
    bool holdUntil(const Request& request, const std::function<bool()>& released);
    // Requests waiting in holdUntil.
    int heldRequests() const;
    // Waits until `count` requests wait held; false after `timeout`.
    bool waitForHeldRequests(int count, std::chrono::milliseconds timeout);

    // ---- Chunked transfers ----
    vxs::Memory::vxs_shared_ptr<vxs::Networking::vxs_http_request_maker> newChunkedTransfer()
        override;
    // Every transfer made so far, in the order it was made.
    std::vector<FakeTransferPtr> transfers() const;
    // The started downloads and uploads, in the order they were made.
    std::vector<FakeTransferPtr> downloads() const;
    std::vector<FakeTransferPtr> uploads() const;

    // ---- Quiescence ----
    // Waits until the instance of `context` can do nothing more by itself:
    // no task of its queues runs except those waiting on the test (a request
    // held in holdUntil, a blocking resolution), no other request or
    // resolution of this Env runs, and no task, message or call of this Env
    // came and went while it was checked. Tasks waiting behind held ones for
    // a worker do not count, nor do pending timers (the clock only moves when
    // the test advances it). False after `timeout`.
    bool settle(const vxs::ContextPtr& context,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

  private:
    TestEnv() = default;
    struct Timer;
    class ScriptedResolver;
    class TimerHandle;
    friend class ScriptedResolver;
    friend class TimerHandle;
    void noteActivity();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_nowMicros = 1000000;  // not 0: a zero time is often "unset"
    uint64_t m_nextTimerId = 1;
    std::map<uint64_t, Timer*> m_timers;  // by id, owned
    std::deque<Resolution> m_resolutions;
    int m_resolutionsStarted = 0;
    int m_resolutionsEnded = 0;
    HttpHandler m_handler;
    std::vector<Request> m_requests;
    int m_requestsInFlight = 0;
    int m_requestsHeld = 0;
    int m_resolutionsBlocked = 0;
    // Held requests by id, with the last settle() look each has answered.
    std::map<uint64_t, uint64_t> m_heldWaiters;
    uint64_t m_nextWaiterId = 1;
    uint64_t m_lookGeneration = 0;
    std::vector<FakeTransferPtr> m_transfers;
    uint64_t m_activity = 0;
    vxs::Memory::vxs_weak_ptr<TestEnv> m_selfRef;
};
typedef vxs::Memory::vxs_shared_ptr<TestEnv> TestEnvPtr;

}  // namespace vxs_test

#endif  // VXS_TESTS_SUPPORT_TEST_ENV_H
