// SPDX-License-Identifier: Apache-2.0
#include "support/test_env.h"

#include <cstring>
#include <thread>

namespace vxs_test {

using vxs::EnvTimerPtr;
using vxs::Memory::vxs_shared_ptr;
using vxs::Memory::vxs_weak_ptr;
using vxs::Networking::HTTP_REQUEST_ERROR;
using vxs::Networking::vxs_addr_resolve_error;
using vxs::Networking::vxs_address_resolver;
using vxs::Networking::vxs_http_request_maker;
using vxs::Networking::vxs_HttpRequest;
using vxs::Networking::vxs_HttpResponse;
using vxs::Threads::ASRDispatchTaskBase;

namespace {

// Copies the text with its NUL terminator into a shared char array, so the result outlives the
// source string.
vxs_shared_ptr<char> sharedText(const std::string& text) {
    vxs_shared_ptr<char> copy = vxs::Memory::vxs_make_array<char>(text.size() + 1);
    std::memcpy(copy.getPTR(), text.c_str(), text.size() + 1);
    return copy;
}

// The texts of the real chunked transfer's failure reports.
const char* const kTransferErrorText = "[vxs_Chunk_Connection]downStream encouter error.";
const char* const kIdleTimeoutText = "[vxs_httptask_impl] downStream timeout.";

}  // namespace

// ---- FakeTransfer ----

FakeTransferPtr FakeTransfer::create() {
    // The weak self-reference lets report() pass the callback a strong pointer to this transfer.
    FakeTransferPtr transfer(new FakeTransfer());
    transfer->m_self = transfer;
    return transfer;
}

// Deletes the pointer that start_request took from userParam->getRefPtr().
FakeTransfer::~FakeTransfer() { delete m_userParam; }

void FakeTransfer::start_request(vxs_shared_ptr<vxs_HttpRequest> request,
                                 vxs::Networking::vxs_http_request_callback callback,
                                 vxs::Memory::vxs_shared_ptr_base* userParam) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the first start with a non-null request is taken; later calls are ignored, so a
    // transfer serves one request.
    if (m_request || !request) return;
    m_request = request;
    m_callback = callback;
    m_userParam = userParam ? userParam->getRefPtr() : nullptr;
}

void FakeTransfer::send_data(const char* bytes, size_t length, bool isLast) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Body bytes are dropped before start, after the last piece and after cancel.
    if (!m_request || m_bodyEnded || m_cancelled) return;
    if (bytes && length > 0) m_body.append(bytes, length);
    if (isLast) m_bodyEnded = true;
}

void FakeTransfer::cancel() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
}

bool FakeTransfer::started() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<bool>(m_request);
}

bool FakeTransfer::isUpload() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_request && m_request->_METHOD == vxs::Networking::HTTP_REQUEST_METHOD_CHUNK_UP;
}

bool FakeTransfer::isDownload() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_request && m_request->_METHOD == vxs::Networking::HTTP_REQUEST_METHOD_CHUNK_DOWN;
}

std::string FakeTransfer::url() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_request && m_request->_URL ? std::string(m_request->_URL.getPTR()) : std::string();
}

std::string FakeTransfer::fallbackUrl() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_request ? m_request->_fallback_URL : std::string();
}

std::string FakeTransfer::originUrl() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_request ? m_request->_origin_URL : std::string();
}

std::string FakeTransfer::body() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_body;
}

bool FakeTransfer::bodyEnded() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bodyEnded;
}

bool FakeTransfer::cancelled() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelled;
}

// Reads the callback under the lock but calls it outside it, so the callback may call back into
// this transfer. A final report sets m_finalReported, after which every report, like every report
// after cancel, returns false without calling anything.
bool FakeTransfer::report(const vxs_shared_ptr<vxs_HttpResponse>& response, bool final) {
    vxs::Networking::vxs_http_request_callback callback = nullptr;
    vxs::Memory::vxs_shared_ptr_base* userParam = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_request || m_cancelled || m_finalReported || !response) return false;
        if (final) m_finalReported = true;
        callback = m_callback;
        userParam = m_userParam;
    }
    FakeTransferPtr self = m_self.getPTR();
    if (callback && self) callback(self, response, userParam);
    return true;
}

// A non-final report of status 200 carrying `bytes`; empty bytes are refused. The delivered flag
// is set only once the report was accepted, and it changes which error failTransport() reports.
bool FakeTransfer::deliver(const std::string& bytes) {
    vxs_shared_ptr<vxs_HttpResponse> response = vxs_HttpResponse::alloc();
    if (!response || bytes.empty() || !response->receive_new_data(bytes.data(), bytes.size()))
        return false;
    response->set_http_status(200);
    if (!report(response, false)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deliveredPiece = true;
    return true;
}

// A final success report with status 200 and no body.
bool FakeTransfer::end() {
    vxs_shared_ptr<vxs_HttpResponse> response = vxs_HttpResponse::alloc();
    response->set_local_request_error(vxs::Networking::HTTP_REQUEST_HTTPS_REQ_SUC);
    response->set_http_status(200);
    return report(response, true);
}

// A final report with local error OK and the given HTTP status, for example 404 with an error
// body.
bool FakeTransfer::answerStatus(int status, const std::string& body) {
    vxs_shared_ptr<vxs_HttpResponse> response = vxs_HttpResponse::alloc();
    if (!body.empty()) response->receive_new_data(body.data(), body.size());
    response->set_local_request_error(vxs::Networking::HTTP_REQUEST_OK);
    response->set_http_status(status);
    return report(response, true);
}

// A download that has had no piece delivered is failed with HTTP_REQUEST_HTTPS_REQ_ERROR. Uploads,
// and downloads after a deliver(), get HTTP_REQUEST_CHUNK_REQ_ERROR. Both carry the same message.
bool FakeTransfer::failTransport() {
    bool retryable = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        retryable = m_request &&
                    m_request->_METHOD == vxs::Networking::HTTP_REQUEST_METHOD_CHUNK_DOWN &&
                    !m_deliveredPiece;
    }
    vxs_shared_ptr<vxs_HttpResponse> response = vxs_HttpResponse::alloc();
    response->set_local_request_error(retryable ? vxs::Networking::HTTP_REQUEST_HTTPS_REQ_ERROR
                                                : vxs::Networking::HTTP_REQUEST_CHUNK_REQ_ERROR);
    response->setErrorMessage(kTransferErrorText);
    response->set_http_status(200);
    return report(response, true);
}

// A final report with the timeout error and no HTTP status set.
bool FakeTransfer::idleTimeout() {
    vxs_shared_ptr<vxs_HttpResponse> response = vxs_HttpResponse::alloc();
    response->set_local_request_error(vxs::Networking::HTTP_REQUEST_TIMEOUT);
    response->setErrorMessage(kIdleTimeoutText);
    return report(response, true);
}

// ---- TestEnv: clock and timers ----

struct TestEnv::Timer {
    // The deadline on the Env's own clock, in microseconds; only advance() reaches it.
    uint64_t deadlineMicros = 0;
    vxs_shared_ptr<ASRDispatchTaskBase> task;
};

class TestEnv::TimerHandle : public vxs::EnvTimer {
  public:
    TimerHandle(const TestEnvPtr& env, uint64_t id) : m_env(env), m_id(id) {}
    // Removes the timer under the lock and notes activity for settle(). Returns false when the
    // timer already fired, was cancelled, or the Env is gone.
    bool cancel() override {
        TestEnvPtr env = m_env.getPTR();
        if (!env) return false;
        Timer* timer = nullptr;
        {
            std::lock_guard<std::mutex> lock(env->m_mutex);
            auto found = env->m_timers.find(m_id);
            if (found == env->m_timers.end()) return false;
            timer = found->second;
            env->m_timers.erase(found);
            env->noteActivity();
        }
        delete timer;  // may drop the task's parameter: unlocked
        return true;
    }

  private:
    vxs_weak_ptr<TestEnv> m_env;
    uint64_t m_id;
};

TestEnvPtr TestEnv::create() {
    TestEnvPtr env(new TestEnv());
    // The weak self-reference lets timer handles and resolvers reach the Env without keeping it
    // alive.
    env->m_selfRef = env;
    return env;
}

// Only advance() moves this clock.
uint64_t TestEnv::monotonicMicros() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nowMicros;
}

uint64_t TestEnv::wallMicros() {
    // A fixed date (2026-01-01) moved on by the test's clock.
    std::lock_guard<std::mutex> lock(m_mutex);
    return 1767225600ull * 1000000ull + m_nowMicros;
}

// A negative delay counts as zero. Example: at 5000 µs a 3 ms delay gives a deadline of 8000 µs.
// The task runs only when advance() reaches that deadline. Ids only grow, so each handle names one
// timer.
EnvTimerPtr TestEnv::scheduleTimer(const vxs_shared_ptr<ASRDispatchTaskBase>& task, int delayMs) {
    if (!task) return EnvTimerPtr();
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = m_nextTimerId++;
        Timer* timer = new Timer();
        timer->deadlineMicros =
            m_nowMicros + static_cast<uint64_t>(delayMs > 0 ? delayMs : 0) * 1000;
        timer->task = task;
        m_timers[id] = timer;
        noteActivity();
    }
    return EnvTimerPtr(new TimerHandle(m_selfRef.getPTR(), id));
}

// Fires due timers one at a time, earliest deadline first, and moves the clock to each deadline
// before its task runs; at the end the clock is set to the target. Tasks run without the lock, and
// the scan is repeated after each one, so a timer a task schedules within the target fires in the
// same call. Example: at 0, advance(10 ms) with timers at 3 and 7 ms runs them at 3000 and 7000 µs
// and ends at 10000 µs.
void TestEnv::advance(std::chrono::milliseconds by) {
    uint64_t target = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        target = m_nowMicros + static_cast<uint64_t>(by.count()) * 1000;
    }
    for (;;) {
        Timer* due = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto first = m_timers.end();
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
                if (it->second->deadlineMicros > target) continue;
                if (first == m_timers.end() ||
                    it->second->deadlineMicros < first->second->deadlineMicros)
                    first = it;
            }
            if (first == m_timers.end()) {
                m_nowMicros = target;
                noteActivity();
                return;
            }
            due = first->second;
            m_timers.erase(first);
            // The clock never moves back, even for a deadline already behind it.
            if (due->deadlineMicros > m_nowMicros) m_nowMicros = due->deadlineMicros;
            noteActivity();
        }
        due->task->execute();
        delete due;
    }
}

size_t TestEnv::pendingTimers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timers.size();
}

// ---- Resolutions ----

class TestEnv::ScriptedResolver : public vxs_address_resolver {
  public:
    explicit ScriptedResolver(const TestEnvPtr& env) : m_env(env) {}

    // Takes the next scripted Resolution, or a default-constructed one when none is queued. It
    // runs under the Env's lock, which the blocking wait releases. An OK result without a scripted
    // address echoes the input url. The started and ended counters let settle() tell finished
    // resolutions from running ones.
    vxs_addr_resolve_error resolveAddressFromHost(const char* url, vxs_shared_ptr<char>* resolved,
                                                  int, vxs_shared_ptr<char>*) override {
        TestEnvPtr env = m_env.getPTR();
        if (!env) return vxs::Networking::VXS_ADDR_RESOLVE_PREPARE_FAIL;
        std::unique_lock<std::mutex> lock(env->m_mutex);
        Resolution script;
        if (!env->m_resolutions.empty()) {
            script = env->m_resolutions.front();
            env->m_resolutions.pop_front();
        }
        m_cancelled = false;  // a cancel before the resolution is forgotten
        ++env->m_resolutionsStarted;
        env->noteActivity();
        env->m_changed.notify_all();
        vxs_addr_resolve_error result = script.error;
        if (script.blocks) {
            // Counted as waiting on the test until cancelResolution(), which
            // uncounts it at once (before this thread wakes).
            ++env->m_resolutionsBlocked;
            m_blocking = true;
            // Only cancelResolution() sets m_cancelled. A blocking script therefore always ends as
            // CANCELLED, whatever its error field says.
            env->m_changed.wait(lock, [this] { return m_cancelled; });
            m_blocking = false;
            result = vxs::Networking::VXS_ADDR_RESOLVE_CANCELLED;
        } else if (result == vxs::Networking::VXS_ADDR_RESOLVE_OK && resolved) {
            *resolved =
                sharedText(script.resolved.empty() ? std::string(url ? url : "") : script.resolved);
            m_fallback = script.fallback;
        }
        ++env->m_resolutionsEnded;
        env->noteActivity();
        env->m_changed.notify_all();
        return result;
    }

    void cancelResolution() override {
        TestEnvPtr env = m_env.getPTR();
        if (!env) return;
        std::lock_guard<std::mutex> lock(env->m_mutex);
        // Uncounts only once per block. A second cancel, or one while not blocking, leaves
        // m_resolutionsBlocked equal to the number of threads actually waiting.
        if (m_blocking && !m_cancelled) --env->m_resolutionsBlocked;
        m_cancelled = true;
        env->noteActivity();
        env->m_changed.notify_all();
    }

    // The fallback from this resolver's last OK resolution; empty gives a null pointer.
    vxs_shared_ptr<char> fallbackAddressURL() override {
        TestEnvPtr env = m_env.getPTR();
        if (!env) return vxs_shared_ptr<char>();
        std::lock_guard<std::mutex> lock(env->m_mutex);
        return m_fallback.empty() ? vxs_shared_ptr<char>() : sharedText(m_fallback);
    }

  private:
    vxs_weak_ptr<TestEnv> m_env;
    bool m_cancelled = false;  // all three under the Env's mutex
    bool m_blocking = false;
    std::string m_fallback;
};

void TestEnv::scriptResolution(const Resolution& resolution) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_resolutions.push_back(resolution);
}

vxs_shared_ptr<vxs_address_resolver> TestEnv::newAddressResolver() {
    vxs_shared_ptr<vxs_address_resolver> resolver(new ScriptedResolver(m_selfRef.getPTR()));
    resolver->selfPtr = resolver;
    return resolver;
}

int TestEnv::resolutionsStarted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resolutionsStarted;
}

int TestEnv::resolutionsEnded() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resolutionsEnded;
}

// Returns true once `count` resolutions have started within `timeout`, at once if already reached.
bool TestEnv::waitForResolutionsStarted(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_resolutionsStarted >= count; });
}

// ---- Synchronous HTTP ----

void TestEnv::setHttpHandler(HttpHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

vxs_shared_ptr<vxs_HttpResponse> TestEnv::answer(int status, const std::string& body,
                                                 HTTP_REQUEST_ERROR error) {
    vxs_shared_ptr<vxs_HttpResponse> response = vxs_HttpResponse::alloc();
    if (!body.empty()) response->receive_new_data(body.data(), body.size());
    response->set_http_status(status);
    response->set_local_request_error(error);
    return response;
}

// Records the request and counts it in flight. The handler is then called with a copy taken under
// the lock but run outside it, so it may block (as in holdUntil) or call the Env. A missing or
// empty URL returns a null response and is not recorded. Without a handler the answer is 200 with
// no body.
vxs_shared_ptr<vxs_HttpResponse> TestEnv::executeHttp(
    const vxs_shared_ptr<vxs_HttpRequest>& request) {
    if (!request || !request->_URL || request->_URL.getPTR()[0] == '\0')
        return vxs_shared_ptr<vxs_HttpResponse>();
    Request recorded;
    recorded.url = request->_URL.getPTR();
    recorded.originUrl = request->_origin_URL;
    recorded.fallbackUrl = request->_fallback_URL;
    if (request->_BODY_DATA && request->_BODY_LENGTH > 0)
        recorded.body.assign(request->_BODY_DATA.getPTR(),
                             static_cast<size_t>(request->_BODY_LENGTH));
    recorded.headers = request->_HEADER_LIST;
    recorded.timeoutMs = request->_TIMEOUT_MS;
    vxs_shared_ptr<vxs_HttpRequest> held = request;
    // The closure holds the request, keeping it alive as long as any copy of this record.
    recorded.isCancelled = [held] { return held->isCancelled(); };
    HttpHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(recorded);
        ++m_requestsInFlight;
        noteActivity();
        handler = m_handler;
    }
    vxs_shared_ptr<vxs_HttpResponse> response;
    // A request already cancelled is answered ABORTED with status 0 without calling the handler,
    // but it is still recorded.
    if (request->isCancelled()) {
        response = answer(0, "", vxs::Networking::HTTP_REQUEST_ABORTED);
    } else {
        response = handler ? handler(recorded) : answer(200, "");
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_requestsInFlight;
        noteActivity();
        m_changed.notify_all();
    }
    return response;
}

std::vector<TestEnv::Request> TestEnv::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

int TestEnv::requestsInFlight() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requestsInFlight;
}

// Polls `released` and the cancellation at least every 1 ms, outside the lock, since both run test
// code. The waiter entry stores the look generation last seen, so settle() can wait until every
// holder has looked after its bump. A new holder starts at 0 and must look before settle() goes
// on. Returns false when cancelled, true when released.
bool TestEnv::holdUntil(const Request& request, const std::function<bool()>& released) {
    auto cancelled = [&] { return request.isCancelled && request.isCancelled(); };
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t id = m_nextWaiterId++;
    m_heldWaiters[id] = 0;
    ++m_requestsHeld;
    noteActivity();
    m_changed.notify_all();
    for (;;) {
        // Neither the test's release nor the request's cancel() wakes anybody
        // here: both are looked at now and then, and whenever settle() asks.
        const uint64_t look = m_lookGeneration;
        lock.unlock();
        const bool done = released() || cancelled();
        lock.lock();
        if (done) break;
        // Example: settle() bumps the generation to 7 and notifies. This holder reads 7, finds
        // released() false, stores 7 and notifies, and settle()'s wait now ends because no entry
        // is below 7.
        m_heldWaiters[id] = look;  // still held, as of that look
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::milliseconds(1));
    }
    m_heldWaiters.erase(id);
    --m_requestsHeld;
    noteActivity();
    m_changed.notify_all();
    lock.unlock();
    // Cancellation is checked again at the end, so a request both released and cancelled reports
    // cancelled.
    return !cancelled();
}

int TestEnv::heldRequests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requestsHeld;
}

bool TestEnv::waitForHeldRequests(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_requestsHeld >= count; });
}

// ---- Chunked transfers ----

vxs_shared_ptr<vxs_http_request_maker> TestEnv::newChunkedTransfer() {
    // Every transfer stays in m_transfers for the Env's lifetime, in creation order.
    FakeTransferPtr transfer = FakeTransfer::create();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_transfers.push_back(transfer);
    noteActivity();
    return transfer;
}

std::vector<FakeTransferPtr> TestEnv::transfers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transfers;
}

// Filters a snapshot taken under the Env's lock; each transfer's own lock is taken afterwards. A
// transfer not yet started is neither a download nor an upload.
std::vector<FakeTransferPtr> TestEnv::downloads() const {
    std::vector<FakeTransferPtr> found;
    for (const FakeTransferPtr& transfer : transfers())
        if (transfer->isDownload()) found.push_back(transfer);
    return found;
}

std::vector<FakeTransferPtr> TestEnv::uploads() const {
    std::vector<FakeTransferPtr> found;
    for (const FakeTransferPtr& transfer : transfers())
        if (transfer->isUpload()) found.push_back(transfer);
    return found;
}

// ---- Quiescence ----

void TestEnv::noteActivity() { ++m_activity; }

// Each look makes held requests check again, then reads the context's counters and the Env's
// counters. Idle means every running task waits on the test (a held request or a blocked
// resolution), every in-flight request is held, and every unfinished resolution is blocked.
// Returns true for two equal idle looks about 1 ms apart, false at the deadline.
bool TestEnv::settle(const vxs::ContextPtr& context, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    struct Look {
        bool idle = false;
        uint64_t accepted = 0;
        uint64_t activity = 0;
        uint32_t posted = 0;
        bool operator==(const Look& other) const {
            return idle == other.idle && accepted == other.accepted && activity == other.activity &&
                   posted == other.posted;
        }
    };
    auto look = [&] {
        {
            // Every held request first looks again at its release: a release
            // made before this look is then seen as activity, not as idleness.
            std::unique_lock<std::mutex> lock(m_mutex);
            const uint64_t generation = ++m_lookGeneration;
            m_changed.notify_all();
            // Bounded by the overall deadline, so a holder that never looks again cannot keep
            // settle() past `timeout`.
            m_changed.wait_until(lock, deadline, [&] {
                for (const auto& waiter : m_heldWaiters)
                    if (waiter.second < generation) return false;
                return true;
            });
        }
        Look seen;
        // The context's counters are read without the Env's lock. A null context counts as zero
        // running, accepted and posted.
        const int running = context ? context->runningCount() : 0;
        seen.accepted = context ? context->acceptedCount() : 0;
        seen.posted = context ? context->postedCount() : 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        seen.activity = m_activity;
        // Example: 3 running tasks with 2 held requests and 1 blocked resolution, and 2 requests
        // in flight, is idle. A fourth running task, or a third request in flight, is not.
        const int waitingOnTest = m_requestsHeld + m_resolutionsBlocked;
        // A task waiting for a worker while none is held would be launched at
        // once: only tasks behind held ones wait stably.
        seen.idle = running == waitingOnTest && m_requestsInFlight == m_requestsHeld &&
                    m_resolutionsStarted - m_resolutionsEnded == m_resolutionsBlocked;
        return seen;
    };
    Look previous = look();
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const Look current = look();
        // Idle twice in a row with no task accepted, no message posted and
        // no call of this Env in between: nothing is left to run.
        if (current.idle && current == previous) return true;
        previous = current;
    }
    return false;
}

}  // namespace vxs_test
