// SPDX-License-Identifier: Apache-2.0
// The chunked HTTP task against loopback HTTPS servers: upload bodies, download
// pieces and endings, the idle timer, cancel, TLS checks and address pinning.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/http_request_maker.h"
#include "net/http_task_impl.h"
#include "net/tls_settings.h"
#include "net_chunked/streaming_upload_server.h"
#include "support/loopback_https_server.h"
#include "support/test_ca.h"
#include "support/trusted_loopback.h"
#include "threads/global_thread_pool.h"

namespace {

using namespace std::chrono_literals;
using vxs::Memory::vxs_shared_ptr;
using vxs::Memory::vxs_shared_ptr_base;
using vxs::Networking::HTTP_REQUEST_CHUNK_REQ_ERROR;
using vxs::Networking::HTTP_REQUEST_ERROR;
using vxs::Networking::HTTP_REQUEST_HTTPS_REQ_ERROR;
using vxs::Networking::HTTP_REQUEST_HTTPS_REQ_SUC;
using vxs::Networking::HTTP_REQUEST_METHOD;
using vxs::Networking::HTTP_REQUEST_METHOD_CHUNK_DOWN;
using vxs::Networking::HTTP_REQUEST_METHOD_CHUNK_UP;
using vxs::Networking::HTTP_REQUEST_METHOD_GET;
using vxs::Networking::HTTP_REQUEST_METHOD_POST;
using vxs::Networking::HTTP_REQUEST_OK;
using vxs::Networking::HTTP_REQUEST_TIMEOUT;
using vxs::Networking::vxs_http_request_maker;
using vxs::Networking::vxs_HttpRequest;
using vxs::Networking::vxs_HttpResponse;
using vxs::Networking::vxs_HttpTask_impl;
using vxs_test::ChunkPiece;
using vxs_test::LoopbackHttpsServer;
using vxs_test::RecordedRequest;
using vxs_test::ScriptedReply;
using vxs_test::StreamingUploadServer;
using vxs_test::TestCa;

// Tests match these strings exactly. The first is the message of any download that ends in a
// transport error; the second is the message of an idle time-out.
const char* const kTransferErrorText = "[vxs_Chunk_Connection]downStream encouter error.";
const char* const kIdleTimeoutText = "[vxs_httptask_impl] downStream timeout.";
// Generous: every wait ends as soon as its condition holds.
constexpr auto kLongWait = 20s;

// One report a task made to its owner.
struct Report {
    // The task that made the report, compared by address with the transfer's own task.
    vxs_http_request_maker* maker;
    HTTP_REQUEST_ERROR error;
    int status;
    // Copied with body_length(), so NULs inside binary records are kept.
    std::string body;
    std::string message;

    // Every report but a received piece ends the transfer.
    bool is_final() const { return error != HTTP_REQUEST_OK || status < 200 || status > 299; }
};

// The owner side: collects every report, in arrival order.
class Recorder {
  public:
    // The cast assumes userParam points at a vxs_shared_ptr<Recorder>, which is what
    // start_transfer passes. The report is copied out of the response before the lock is taken, so
    // the lock is held only for the push and the notify.
    static void callback(vxs_shared_ptr<vxs_http_request_maker> maker,
                         vxs_shared_ptr<vxs_HttpResponse> response,
                         vxs_shared_ptr_base* userParam) {
        Recorder* recorder = static_cast<vxs_shared_ptr<Recorder>*>(userParam)->getPTR();
        ASSERT_NE(recorder, nullptr);
        Report report{maker.getPTR(), response->get_local_request_error(),
                      response->get_http_status(),
                      std::string(response->get_response_data().getPTR(), response->body_length()),
                      response->getErrorMessage()};
        std::lock_guard<std::mutex> lock(recorder->m_mutex);
        recorder->m_reports.push_back(report);
        // Notifying while the mutex is held means a waiter that tests its predicate under the same
        // mutex cannot miss a report.
        recorder->m_changed.notify_all();
    }

    // Returns true once any final report exists and false when the time runs out. The predicate is
    // checked before the first wait, so a report that came earlier is still seen.
    bool wait_for_final(std::chrono::milliseconds timeout = kLongWait) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] {
            for (const Report& report : m_reports) {
                if (report.is_final()) return true;
            }
            return false;
        });
    }
    // Counts every report, pieces included.
    bool wait_for_reports(size_t count, std::chrono::milliseconds timeout = kLongWait) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_reports.size() >= count; });
    }
    // Returns a copy, so callers can walk it while the callback keeps appending.
    std::vector<Report> reports() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    // The bytes of every received piece, in order.
    std::string pieces() {
        // Joins the bodies of the non-final reports only. A final report's body, such as an error
        // page, is left out.
        std::string all;
        for (const Report& report : reports()) {
            if (!report.is_final()) all += report.body;
        }
        return all;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
};

// A started task and the recorder it reports to.
struct Transfer {
    vxs_shared_ptr<vxs_http_request_maker> task;
    vxs_shared_ptr<Recorder> recorder;
};

// idleTimeoutMs: the download's idle time-out (0: the default); fallback:
// the other family's address, for a pinned `url`.
Transfer start_transfer(HTTP_REQUEST_METHOD method, const std::string& url,
                        const std::string& origin = "", int idleTimeoutMs = 0,
                        const std::string& fallback = "") {
    // The request's method, origin and fallback must be set before start_request hands the request
    // to the task. The address of the returned Transfer's recorder field is what
    // Recorder::callback later casts back.
    Transfer transfer{vxs_HttpTask_impl::create(idleTimeoutMs),
                      vxs_shared_ptr<Recorder>(new Recorder())};
    auto request = vxs_HttpRequest::requestWithUrl(url);
    request->_METHOD = method;
    request->_origin_URL = origin;
    request->_fallback_URL = fallback;
    transfer.task->start_request(request, &Recorder::callback, &transfer.recorder);
    return transfer;
}

// Waits until every transfer thread has ended, so that nothing can be
// reported any more.
void expect_all_transfers_ended() {
    // kLongWait converted to milliseconds: 20s gives 20000.
    EXPECT_TRUE(vxs_HttpTask_impl::wait_for_transfers_to_end(static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kLongWait).count())));
}

// The report sequence of a finished transfer: pieces, then exactly one final
// report, all from `task`. Returns the final report.
Report expect_one_final_report(const Transfer& transfer) {
    // It waits for the final report first and then for every transfer thread to end. That way any
    // report made after the final one has already been recorded when the sequence is checked.
    EXPECT_TRUE(transfer.recorder->wait_for_final());
    expect_all_transfers_ended();
    std::vector<Report> reports = transfer.recorder->reports();
    // If nothing was reported, an empty Report is returned. The caller's expectations then fail,
    // rather than reports.back() reading an empty vector.
    if (reports.empty()) return Report{};
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].maker, transfer.task.getPTR());
        // Only the last report may be final. With 3 reports, indices 0 and 1 must be pieces and
        // index 2 the end.
        EXPECT_EQ(reports[i].is_final(), i + 1 == reports.size())
            << "report " << i << " of " << reports.size();
    }
    return reports.back();
}

std::string random_bytes(size_t count, unsigned seed) {
    // A fixed seed gives the same bytes on every run, and masking with 0xff keeps one byte from
    // each 32-bit draw.
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

ScriptedReply chunked_reply(const std::vector<ChunkPiece>& pieces) {
    ScriptedReply reply;
    // Each ChunkPiece is sent after its delay as a chunk of its own.
    reply.chunked = true;
    reply.pieces = pieces;
    // Binary records: the server sends them as they are, uncompressed.
    reply.content_type = "application/octet-stream";
    return reply;
}

// The last recorded request for `path`.
RecordedRequest last_request_for(const LoopbackHttpsServer& server, const std::string& path) {
    std::vector<RecordedRequest> requests = server.requests();
    // The search runs from the newest request, so a path requested in an earlier loop pass does
    // not match.
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
        if (it->path == path) return *it;
    }
    ADD_FAILURE() << "no request for " << path;
    return RecordedRequest();
}

// The upload for `path` and `query`, once its body has ended.
vxs_test::StreamedUpload ended_upload(const StreamingUploadServer& server, const std::string& path,
                                      const std::string& query) {
    auto matches = [&](const vxs_test::StreamedUpload& upload) {
        // Only an upload whose body has ended counts, so a partial upload with the same path and
        // query is passed over.
        return upload.path == path && upload.query == query && upload.ended;
    };
    vxs_test::StreamedUpload found;
    // wait_until re-runs the predicate as uploads change. `found` is written inside it, so the
    // returned copy is the upload that matched.
    const bool seen = server.wait_until(
        [&](const std::vector<vxs_test::StreamedUpload>& uploads) {
            for (const auto& upload : uploads) {
                if (matches(upload)) {
                    found = upload;
                    return true;
                }
            }
            return false;
        },
        kLongWait);
    EXPECT_TRUE(seen) << "no upload " << path << "?" << query;
    return found;
}

// A small pool for the whole binary: transfers must not depend on free pool
// threads (the idle timers and the owners' queues need them).
class SmallPoolEnvironment : public ::testing::Environment {
  public:
    // Three threads is fewer than the twenty transfers opened in
    // TenUtterancesStreamAtOnceOnASmallPool.
    void SetUp() override { vxs::Threads::GlobalThreadPool::setGlobalPoolThreadCount(3); }
};
// Registered while static objects are initialised, so SetUp runs before any test.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new SmallPoolEnvironment());

class ChunkedTaskTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The environment is released to a raw pointer and deleted in TearDownTestSuite. The CA
        // and server pointers point into it and are cleared there as well.
        s_env = vxs_test::TrustedLoopback::start("vxs chunked test root").release();
        ASSERT_NE(s_env, nullptr);
        s_ca = &s_env->ca();
        s_server = &s_env->server();
        // The upload server's certificate comes from the same test CA, so the bundle that SetUp
        // installs trusts both servers.
        s_uploads = new StreamingUploadServer(s_ca->issue_loopback_certificate());
        ASSERT_TRUE(s_uploads->start());
    }
    static void TearDownTestSuite() {
        delete s_uploads;
        delete s_env;
        s_env = nullptr;
        s_uploads = nullptr;
        s_server = nullptr;
        s_ca = nullptr;
    }
    void SetUp() override {
        // Every test starts from the same state: the test CA bundle, the default reply and upload
        // status 200. Earlier tests change the last two.
        vxs::Networking::set_ca_bundle_path(s_env->caBundlePath());
        s_server->set_default_reply(ScriptedReply());
        s_uploads->set_status(200);
    }
    void TearDown() override {
        // Held replies are released first, so transfers a test left stalled can finish before the
        // wait for every transfer to end.
        s_server->release_stalls();
        expect_all_transfers_ended();
        vxs::Networking::set_ca_bundle_path("");
    }

    // Both loopback families where the host has IPv6.
    static std::vector<std::string> loopback_hosts() {
        std::vector<std::string> hosts = {"127.0.0.1"};
        // [::1] is tried only when both servers listen on IPv6.
        if (s_server->has_ipv6() && s_uploads->has_ipv6()) hosts.push_back("[::1]");
        return hosts;
    }

    static vxs_test::TrustedLoopback* s_env;
    static TestCa* s_ca;
    static LoopbackHttpsServer* s_server;
    // Uploads go here: it records bodies as sent, declared encoding or not.
    static StreamingUploadServer* s_uploads;
};

vxs_test::TrustedLoopback* ChunkedTaskTest::s_env = nullptr;
TestCa* ChunkedTaskTest::s_ca = nullptr;
LoopbackHttpsServer* ChunkedTaskTest::s_server = nullptr;
StreamingUploadServer* ChunkedTaskTest::s_uploads = nullptr;

// The pieces include an empty send, a 1-byte send and a 70000-byte send. The body must be their
// concatenation, whether the end comes with the last bytes or as a separate empty call. A new sn
// query on each pass lets ended_upload find that pass's upload.
TEST_F(ChunkedTaskTest, UploadBodyIsEverySendDataInOrderAndEndsAfterTheLast) {
    const std::vector<std::string> pieces = {"param-packet", random_bytes(70000, 1), "",
                                             random_bytes(1, 2), random_bytes(3000, 3)};
    struct Ending {
        const char* what;
        bool empty_last_call;  // the end comes as a call of its own with no bytes
    };
    const Ending endings[] = {{"last flag on the final bytes", false},
                              {"empty call with the last flag", true}};
    int serial = 0;
    for (const std::string& host : loopback_hosts()) {
        for (const Ending& ending : endings) {
            SCOPED_TRACE(host + ", " + ending.what);
            const std::string sn = "sn=" + std::to_string(++serial);
            // The server is the loopback certificate's IP address here.
            Transfer upload =
                start_transfer(HTTP_REQUEST_METHOD_CHUNK_UP, s_uploads->url(host, "/up?" + sn));
            std::string sent;
            for (size_t i = 0; i < pieces.size(); ++i) {
                // With empty_last_call, no piece carries the last flag; the separate call below
                // ends the body.
                const bool last = !ending.empty_last_call && i + 1 == pieces.size();
                upload.task->send_data(pieces[i].data(), pieces[i].size(), last);
                sent += pieces[i];
                // The pause lets the pieces leave as separate sends rather than merge into one.
                std::this_thread::sleep_for(5ms);
            }
            if (ending.empty_last_call) upload.task->send_data(nullptr, 0, true);
            // Bytes after the end are not part of the body.
            upload.task->send_data("late", 4, false);

            const Report end = expect_one_final_report(upload);
            EXPECT_EQ(end.error, HTTP_REQUEST_HTTPS_REQ_SUC);
            EXPECT_EQ(end.status, 200);
            const vxs_test::StreamedUpload received = ended_upload(*s_uploads, "/up", sn);
            EXPECT_TRUE(received.completed);
            // The upload server records the declared headers: chunked transfer encoding and gzip
            // content encoding.
            EXPECT_EQ(received.transfer_encoding, "chunked");
            EXPECT_EQ(received.content_encoding, "gzip");
            // The first packet goes at once, without waiting a round trip
            // for "100 Continue".
            EXPECT_EQ(received.expect, "");
            EXPECT_EQ(received.body.size(), sent.size());
            EXPECT_TRUE(received.body == sent) << "body differs from the bytes sent";
        }
    }
}

// A 2xx status ends an upload with HTTP_REQUEST_HTTPS_REQ_SUC. Any other status ends it with
// HTTP_REQUEST_OK and carries the server's status in the report.
TEST_F(ChunkedTaskTest, UploadReportsItsEndOnceWithTheServersStatus) {
    struct Case {
        int status;
        HTTP_REQUEST_ERROR expected;
    };
    const Case cases[] = {{200, HTTP_REQUEST_HTTPS_REQ_SUC},
                          {204, HTTP_REQUEST_HTTPS_REQ_SUC},
                          {500, HTTP_REQUEST_OK},
                          {404, HTTP_REQUEST_OK}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        s_uploads->set_status(c.status);
        Transfer upload =
            start_transfer(HTTP_REQUEST_METHOD_CHUNK_UP, s_uploads->url("localhost", "/up"));
        upload.task->send_data("abc", 3, true);
        const Report end = expect_one_final_report(upload);
        EXPECT_EQ(end.error, c.expected);
        EXPECT_EQ(end.status, c.status);
        // The end is the only report: an upload makes no piece reports.
        EXPECT_EQ(upload.recorder->reports().size(), 1u);
    }
}

// Waits until the upload with `query` holds at least `count` bytes.
bool wait_for_upload_bytes(const StreamingUploadServer& server, const std::string& query,
                           size_t count) {
    return server.wait_until(
        [&](const std::vector<vxs_test::StreamedUpload>& uploads) {
            for (const auto& upload : uploads) {
                if (upload.query == query && upload.body.size() >= count) return true;
            }
            return false;
        },
        kLongWait);
}

// The server must see the first 5000 bytes before the last flag is sent, and the 100ms pause
// checks that the still-open upload reports nothing meanwhile.
TEST_F(ChunkedTaskTest, UploadBytesLeaveBeforeTheBodyEnds) {
    Transfer upload =
        start_transfer(HTTP_REQUEST_METHOD_CHUNK_UP, s_uploads->url("localhost", "/up?sn=s1"));
    const std::string first = random_bytes(5000, 4);
    upload.task->send_data(first.data(), first.size(), false);
    // The server sees the first bytes while the body is still open.
    ASSERT_TRUE(wait_for_upload_bytes(*s_uploads, "sn=s1", first.size()));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(upload.recorder->reports().empty());

    upload.task->send_data("tail", 4, true);
    const Report end = expect_one_final_report(upload);
    EXPECT_EQ(end.error, HTTP_REQUEST_HTTPS_REQ_SUC);
    const vxs_test::StreamedUpload received = ended_upload(*s_uploads, "/up", "sn=s1");
    EXPECT_TRUE(received.completed);
    EXPECT_TRUE(received.body == first + "tail");
}

TEST_F(ChunkedTaskTest, CancelledUploadIsBrokenOffWithoutAnyReport) {
    Transfer upload =
        start_transfer(HTTP_REQUEST_METHOD_CHUNK_UP, s_uploads->url("localhost", "/up?sn=c1"));
    upload.task->send_data("audio", 5, false);
    ASSERT_TRUE(wait_for_upload_bytes(*s_uploads, "sn=c1", 5));

    // The reader is waiting for more bytes when the cancel comes.
    upload.task->cancel();
    upload.task->cancel();
    expect_all_transfers_ended();
    // The peer must not take a cancelled body for a finished one.
    const vxs_test::StreamedUpload received = ended_upload(*s_uploads, "/up", "sn=c1");
    // The upload counts as not completed and holds only the bytes sent before the cancel.
    EXPECT_FALSE(received.completed);
    EXPECT_EQ(received.body, "audio");
    // A send after the cancel, last flag included, adds no bytes and no report.
    upload.task->send_data("more", 4, true);
    EXPECT_TRUE(upload.recorder->reports().empty());
}

TEST_F(ChunkedTaskTest, DownloadHandsOverPiecesInOrderThenItsEnd) {
    // The records include NUL bytes and 40000 random bytes, sent 30ms apart. Each host gets its
    // own path, so last_request_for picks that pass's request.
    const std::vector<std::string> records = {"rec-1", std::string("\x00\x01\x02", 3),
                                              random_bytes(40000, 5), "rec-4"};
    int serial = 0;
    for (const std::string& host : loopback_hosts()) {
        SCOPED_TRACE(host);
        std::vector<ChunkPiece> pieces;
        std::string expected;
        for (const std::string& record : records) {
            pieces.push_back(ChunkPiece{30ms, record});
            expected += record;
        }
        s_server->queue_reply(chunked_reply(pieces));
        const std::string path = "/down" + std::to_string(++serial);
        Transfer download =
            start_transfer(HTTP_REQUEST_METHOD_CHUNK_DOWN, s_server->url(host, path + "?sn=9"));

        const Report end = expect_one_final_report(download);
        EXPECT_EQ(end.error, HTTP_REQUEST_HTTPS_REQ_SUC);
        EXPECT_EQ(end.status, 200);
        EXPECT_TRUE(download.recorder->pieces() == expected)
            << "pieces differ from the stream sent";
        for (const Report& report : download.recorder->reports()) {
            if (!report.is_final()) {
                // Every piece report carries the reply's 200 status.
                EXPECT_EQ(report.status, 200);
            }
        }

        const RecordedRequest request = last_request_for(*s_server, path);
        // The download is a POST whose body is a single NUL byte, declared as octet-stream, and it
        // accepts gzip.
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.body, std::string(1, '\0'));
        EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
        EXPECT_NE(request.header("Accept-Encoding").find("gzip"), std::string::npos);
    }
}

// Each reply ends the download one way, and each end must be reported once. 204 is success with no
// pieces. 503 ends with HTTP_REQUEST_OK and its body in the final report. A close after 20 bytes
// gives HTTP_REQUEST_CONNECTION_LOST after those bytes arrive as pieces. 302 is not followed. The
// gzip-sent text arrives as its 2003 plain bytes. A port with no listener gives
// HTTP_REQUEST_CONNECT_REFUSED.
TEST_F(ChunkedTaskTest, EveryEndOfADownloadIsReportedOnce) {
    ScriptedReply no_content;
    no_content.status = 204;
    ScriptedReply refused;
    refused.status = 503;
    refused.body = "busy";
    ScriptedReply cut;
    cut.body = std::string(64, 'r');
    cut.content_type = "application/octet-stream";
    cut.close_after_bytes = 20;
    ScriptedReply redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", s_server->url("localhost", "/elsewhere")}};
    ScriptedReply compressed;  // text is sent gzip-compressed to a client that accepts it
    compressed.body = std::string(2000, 'x') + "end";
    compressed.content_type = "text/plain";

    struct Case {
        const char* what;
        ScriptedReply reply;
        std::string url;
        HTTP_REQUEST_ERROR error;
        int status;
        std::string pieces;
        std::string final_body;
    };
    // unused_loopback_port() supplies a port for the "nothing listening" case.
    const std::string refused_url =
        "https://127.0.0.1:" + std::to_string(vxs_test::unused_loopback_port()) + "/down";
    const Case cases[] = {
        {"2xx without a body", no_content, "", HTTP_REQUEST_HTTPS_REQ_SUC, 204, "", ""},
        {"error status: its body is no stream of records", refused, "", HTTP_REQUEST_OK, 503, "",
         "busy"},
        {"peer closes mid-body", cut, "", vxs::Networking::HTTP_REQUEST_CONNECTION_LOST, 200,
         std::string(20, 'r'), ""},
        {"redirect, not followed", redirect, "", HTTP_REQUEST_OK, 302, "", ""},
        {"compressed body", compressed, "", HTTP_REQUEST_HTTPS_REQ_SUC, 200, compressed.body, ""},
        {"nothing listening", ScriptedReply(), refused_url,
         vxs::Networking::HTTP_REQUEST_CONNECT_REFUSED, 200, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only cases that use the scripted server queue a reply; the refused case has a URL of its
        // own.
        if (c.url.empty()) s_server->queue_reply(c.reply);
        Transfer download =
            start_transfer(HTTP_REQUEST_METHOD_CHUNK_DOWN,
                           c.url.empty() ? s_server->url("localhost", "/down") : c.url);
        const Report end = expect_one_final_report(download);
        EXPECT_EQ(end.error, c.error);
        EXPECT_EQ(end.status, c.status);
        EXPECT_EQ(end.body, c.final_body);
        EXPECT_EQ(download.recorder->pieces(), c.pieces);
        // The transfer error text is checked only for codes other than OK and HTTPS_REQ_SUC.
        if (c.error != HTTP_REQUEST_OK && c.error != HTTP_REQUEST_HTTPS_REQ_SUC) {
            EXPECT_EQ(end.message, kTransferErrorText);
        }
    }
    // No request ever reached the redirect's target, so the 302 was not followed.
    for (const RecordedRequest& request : s_server->requests())
        EXPECT_NE(request.path, "/elsewhere");
}

TEST_F(ChunkedTaskTest, StalledDownloadTimesOutOnceAndStops) {
    ScriptedReply stall;
    stall.stall = true;
    s_server->queue_reply(stall);
    // Read before the transfer starts, so before its thread arms the idle
    // timer: the time-out can then never look shorter than it was.
    const auto started = std::chrono::steady_clock::now();
    // An idle time-out of 400ms, against a reply that never sends anything.
    Transfer download = start_transfer(HTTP_REQUEST_METHOD_CHUNK_DOWN,
                                       s_server->url("localhost", "/down"), "", 400);

    ASSERT_TRUE(download.recorder->wait_for_final());
    // Only a lower bound is checked. The report may come late on a busy host, but never before the
    // 400ms have passed.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
    // The transfer aborts itself; its own ending is not reported again.
    expect_all_transfers_ended();
    const std::vector<Report> reports = download.recorder->reports();
    // Exactly one report: the time-out, not also the end that aborting the transfer causes.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].error, HTTP_REQUEST_TIMEOUT);
    EXPECT_EQ(reports[0].message, kIdleTimeoutText);
}

TEST_F(ChunkedTaskTest, EveryPieceRefreshesTheIdleTimer) {
    // Lasts well past the time-out, with no gap near it.
    std::vector<ChunkPiece> pieces(8, ChunkPiece{400ms, "beat"});
    s_server->queue_reply(chunked_reply(pieces));
    Transfer download = start_transfer(HTTP_REQUEST_METHOD_CHUNK_DOWN,
                                       s_server->url("localhost", "/down"), "", 1500);
    const Report end = expect_one_final_report(download);
    EXPECT_EQ(end.error, HTTP_REQUEST_HTTPS_REQ_SUC);
    std::string expected;
    for (const ChunkPiece& piece : pieces) expected += piece.bytes;
    EXPECT_EQ(download.recorder->pieces(), expected);
}

TEST_F(ChunkedTaskTest, CancelledDownloadEndsWithoutFurtherReports) {
    std::vector<ChunkPiece> pieces = {ChunkPiece{0ms, "first"},
                                      ChunkPiece{vxs_test::kUntilReleased, "never"}};
    s_server->queue_reply(chunked_reply(pieces));
    Transfer download =
        start_transfer(HTTP_REQUEST_METHOD_CHUNK_DOWN, s_server->url("localhost", "/down"));
    ASSERT_TRUE(download.recorder->wait_for_reports(1));

    download.task->cancel();
    expect_all_transfers_ended();
    // The second cancel comes after every transfer has ended.
    download.task->cancel();
    // Stalls are released only after the transfer has ended, so "never" cannot be delivered as a
    // piece.
    s_server->release_stalls();
    const std::vector<Report> reports = download.recorder->reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].body, "first");
}

TEST_F(ChunkedTaskTest, DroppingTheTaskEndsItsTransfers) {
    ScriptedReply stall;
    stall.stall = true;
    s_server->queue_reply(stall);
    const size_t before = s_server->requests().size();
    Transfer download =
        start_transfer(HTTP_REQUEST_METHOD_CHUNK_DOWN, s_server->url("localhost", "/down"));
    Transfer upload =
        start_transfer(HTTP_REQUEST_METHOD_CHUNK_UP, s_uploads->url("localhost", "/up?sn=d1"));
    upload.task->send_data("open", 4, false);
    // Both transfers must reach their servers before the tasks are dropped. The tests then cover
    // open transfers, not ones that never started.
    ASSERT_TRUE(s_server->wait_for_requests(before + 1, kLongWait));
    ASSERT_TRUE(wait_for_upload_bytes(*s_uploads, "sn=d1", 4));

    // The owner goes without cancelling.
    download.task = vxs_shared_ptr<vxs_http_request_maker>();
    upload.task = vxs_shared_ptr<vxs_http_request_maker>();
    expect_all_transfers_ended();
    EXPECT_TRUE(download.recorder->reports().empty());
    EXPECT_TRUE(upload.recorder->reports().empty());
    // The dropped upload is not taken for a finished one.
    EXPECT_FALSE(ended_upload(*s_uploads, "/up", "sn=d1").completed);
}

TEST_F(ChunkedTaskTest, ServersThatCannotProveTheirNameAreRefused) {
    // The two identities pair by index with the two codes in `causes`.
    const std::vector<vxs_test::UntrustedIdentity> cases = s_env->untrustedIdentities();
    ASSERT_EQ(cases.size(), 2u);
    // The download tells why; the upload, whose failures its owner does not
    // act on, reports a transport failure.
    const HTTP_REQUEST_ERROR causes[] = {vxs::Networking::HTTP_REQUEST_TLS_UNTRUSTED,
                                         vxs::Networking::HTTP_REQUEST_TLS_NAME_MISMATCH};
    for (size_t i = 0; i < cases.size(); ++i) {
        const vxs_test::UntrustedIdentity& c = cases[i];
        SCOPED_TRACE(c.what);
        LoopbackHttpsServer impostor(c.identity);
        ASSERT_TRUE(impostor.start());
        Transfer download =
            start_transfer(HTTP_REQUEST_METHOD_CHUNK_DOWN, impostor.url("localhost", "/down"));
        Transfer upload =
            start_transfer(HTTP_REQUEST_METHOD_CHUNK_UP, impostor.url("localhost", "/up"));
        upload.task->send_data("secret", 6, true);
        EXPECT_EQ(expect_one_final_report(download).error, causes[i]);
        EXPECT_EQ(expect_one_final_report(upload).error, HTTP_REQUEST_CHUNK_REQ_ERROR);
        // The impostor records no request at all, so nothing, the "secret" upload body included,
        // was sent before the TLS check failed.
        EXPECT_TRUE(impostor.requests().empty());
    }
}

TEST_F(ChunkedTaskTest, PinnedAddressOnANonDefaultPortKeepsTheRealName) {
    // Certified for the name only: an address in SNI or Host would fail.
    const vxs_test::KeyAndCertificate identity =
        s_ca->issue_server_certificate({"speech.vxs.test"}, {});
    LoopbackHttpsServer downloads(identity);
    StreamingUploadServer uploads(identity);
    ASSERT_TRUE(downloads.start());
    ASSERT_TRUE(uploads.start());
    // As the decoder builds them: the origin is the configured base URL.
    const std::string down_name = "speech.vxs.test:" + std::to_string(downloads.port());
    const std::string up_name = "speech.vxs.test:" + std::to_string(uploads.port());
    std::vector<std::string> addresses = {"127.0.0.1"};
    if (downloads.has_ipv6() && uploads.has_ipv6()) addresses.push_back("[::1]");
    int serial = 0;
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        const std::string sn = "sn=" + std::to_string(++serial);
        downloads.queue_reply(chunked_reply({ChunkPiece{0ms, "record"}}));
        Transfer download =
            start_transfer(HTTP_REQUEST_METHOD_CHUNK_DOWN, downloads.url(address, "/v2/down?" + sn),
                           "https://" + down_name + "/v2");
        Transfer upload =
            start_transfer(HTTP_REQUEST_METHOD_CHUNK_UP, uploads.url(address, "/v2/up?" + sn),
                           "https://" + up_name + "/v2");
        upload.task->send_data("packet", 6, true);

        EXPECT_EQ(expect_one_final_report(download).error, HTTP_REQUEST_HTTPS_REQ_SUC);
        EXPECT_EQ(download.recorder->pieces(), "record");
        const RecordedRequest down_request = last_request_for(downloads, "/v2/down");
        EXPECT_EQ(down_request.header("Host"), down_name);
        EXPECT_EQ(down_request.query, sn);

        EXPECT_EQ(expect_one_final_report(upload).error, HTTP_REQUEST_HTTPS_REQ_SUC);
        const vxs_test::StreamedUpload up_request = ended_upload(uploads, "/v2/up", sn);
        EXPECT_EQ(up_request.host, up_name);
        EXPECT_EQ(up_request.body, "packet");

        // The address alone fails the host-name check.
        Transfer bare =
            start_transfer(HTTP_REQUEST_METHOD_CHUNK_DOWN, downloads.url(address, "/v2/down?sn=0"));
        EXPECT_EQ(expect_one_final_report(bare).error,
                  vxs::Networking::HTTP_REQUEST_TLS_NAME_MISMATCH);
    }
}

TEST_F(ChunkedTaskTest, WhenThePreferredFamilyRefusesTheOtherOneIsTried) {
    // Without an IPv6 loopback the [::1] connection could not be refused in the way this test
    // needs.
    if (!vxs_test::has_ipv6_loopback()) GTEST_SKIP() << "this host has no IPv6 loopback";
    // Both listen on 127.0.0.1 only: connections to [::1] are refused.
    const vxs_test::KeyAndCertificate identity =
        s_ca->issue_server_certificate({"speech.vxs.test"}, {});
    LoopbackHttpsServer downloads(identity);
    StreamingUploadServer uploads(identity);
    ASSERT_TRUE(downloads.start(false));
    ASSERT_TRUE(uploads.start(false));
    const std::string down_origin =
        "https://speech.vxs.test:" + std::to_string(downloads.port()) + "/v2";
    const std::string up_origin =
        "https://speech.vxs.test:" + std::to_string(uploads.port()) + "/v2";

    downloads.queue_reply(chunked_reply({ChunkPiece{0ms, "record"}}));
    Transfer download =
        start_transfer(HTTP_REQUEST_METHOD_CHUNK_DOWN, downloads.url("[::1]", "/v2/down?sn=f"),
                       down_origin, 0, downloads.url("127.0.0.1", "/v2"));
    Transfer upload =
        start_transfer(HTTP_REQUEST_METHOD_CHUNK_UP, uploads.url("[::1]", "/v2/up?sn=f"), up_origin,
                       0, uploads.url("127.0.0.1", "/v2"));
    upload.task->send_data("packet", 6, true);
    EXPECT_EQ(expect_one_final_report(download).error, HTTP_REQUEST_HTTPS_REQ_SUC);
    EXPECT_EQ(download.recorder->pieces(), "record");
    EXPECT_EQ(expect_one_final_report(upload).error, HTTP_REQUEST_HTTPS_REQ_SUC);
    EXPECT_EQ(ended_upload(uploads, "/v2/up", "sn=f").body, "packet");

    // Without the fallback the refused family is the end of it.
    Transfer alone = start_transfer(HTTP_REQUEST_METHOD_CHUNK_DOWN,
                                    downloads.url("[::1]", "/v2/down?sn=g"), down_origin);
    // With an origin but no fallback, the refused [::1] connection ends the download with
    // HTTP_REQUEST_CONNECT_REFUSED.
    EXPECT_EQ(expect_one_final_report(alone).error, vxs::Networking::HTTP_REQUEST_CONNECT_REFUSED);
}

TEST_F(ChunkedTaskTest, OtherMethodsStartNothing) {
    const size_t before = s_server->requests().size();
    // GET and POST start nothing on this task. No transfer runs, the server sees no request, and
    // neither send_data nor cancel makes a report.
    for (HTTP_REQUEST_METHOD method : {HTTP_REQUEST_METHOD_GET, HTTP_REQUEST_METHOD_POST}) {
        Transfer transfer = start_transfer(method, s_server->url("localhost", "/down"));
        transfer.task->send_data("x", 1, true);
        transfer.task->cancel();
        EXPECT_EQ(vxs_HttpTask_impl::running_transfer_count(), 0);
        EXPECT_TRUE(transfer.recorder->reports().empty());
    }
    EXPECT_EQ(s_server->requests().size(), before);
}

TEST_F(ChunkedTaskTest, TenUtterancesStreamAtOnceOnASmallPool) {
    // Ten uploads and ten downloads make twenty transfers open at once on the 3-thread pool. Hosts
    // alternate between the loopback families when IPv6 is present.
    constexpr int kUtterances = 10;
    const std::vector<std::string> hosts = loopback_hosts();
    std::vector<Transfer> uploads;
    std::vector<Transfer> downloads;
    s_server->set_default_reply(
        chunked_reply({ChunkPiece{50ms, "rec-a"}, ChunkPiece{50ms, "rec-b"}}));
    for (int i = 0; i < kUtterances; ++i) {
        const std::string& host = hosts[i % hosts.size()];
        const std::string sn = "?sn=ten" + std::to_string(i);
        uploads.push_back(
            start_transfer(HTTP_REQUEST_METHOD_CHUNK_UP, s_uploads->url(host, "/up" + sn)));
        downloads.push_back(
            start_transfer(HTTP_REQUEST_METHOD_CHUNK_DOWN, s_server->url(host, "/down" + sn)));
    }
    // Every upload streams while all twenty transfers are open.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kUtterances; ++i) {
            const std::string packet = "u" + std::to_string(i) + "-" + std::to_string(round);
            // Each upload gets three packets, and only the one from round 2 carries the last flag.
            uploads[i].task->send_data(packet.data(), packet.size(), round == 2);
        }
        std::this_thread::sleep_for(20ms);
    }
    for (int i = 0; i < kUtterances; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(uploads[i].recorder->wait_for_final());
        EXPECT_TRUE(downloads[i].recorder->wait_for_final());
        EXPECT_EQ(uploads[i].recorder->reports().back().error, HTTP_REQUEST_HTTPS_REQ_SUC);
        EXPECT_EQ(downloads[i].recorder->reports().back().error, HTTP_REQUEST_HTTPS_REQ_SUC);
        EXPECT_EQ(downloads[i].recorder->pieces(), "rec-arec-b");
    }
    expect_all_transfers_ended();
    for (int i = 0; i < kUtterances; ++i) {
        const std::string n = std::to_string(i);
        // Each body is its three packets in order; for upload 3 that is "u3-0u3-1u3-2".
        EXPECT_EQ(ended_upload(*s_uploads, "/up", "sn=ten" + n).body,
                  "u" + n + "-0u" + n + "-1u" + n + "-2");
    }
}

}  // namespace
