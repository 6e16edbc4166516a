// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "core/log.h"
#include "net/http_request_maker.h"
#include "net/tls_settings.h"
#include "support/loopback_https_server.h"
#include "support/test_ca.h"
#include "support/trusted_loopback.h"

namespace {

using namespace std::chrono_literals;
using vxs::Memory::vxs_shared_ptr;
using vxs::Networking::HTTP_REQUEST_ABORTED;
using vxs::Networking::HTTP_REQUEST_HTTPS_REQ_ERROR;
using vxs::Networking::HTTP_REQUEST_METHOD_POST;
using vxs::Networking::HTTP_REQUEST_OK;
using vxs::Networking::HTTP_REQUEST_TIMEOUT;
using vxs::Networking::HTTP_REQUEST_UNDEFINED_ERROR;
using vxs::Networking::vxs_http_request_maker;
using vxs::Networking::vxs_HttpRequest;
using vxs::Networking::vxs_HttpResponse;
using vxs_test::ChunkPiece;
using vxs_test::LoopbackHttpsServer;
using vxs_test::ScriptedReply;
using vxs_test::TestCa;

// Exactly body_length bytes are copied, so bodies with NUL bytes or no terminator come through
// whole.
std::string body_of(const vxs_shared_ptr<vxs_HttpResponse>& response) {
    return std::string(response->get_response_data().getPTR(), response->body_length());
}

// This sends a plain GET, since no method is set, with a 20-second default limit in milliseconds.
vxs_shared_ptr<vxs_HttpResponse> get(const std::string& url, int64_t timeout_ms = 20000) {
    auto request = vxs_HttpRequest::requestWithUrl(url);
    request->_TIMEOUT_MS = timeout_ms;
    return vxs_http_request_maker::execute(request);
}

// The length is stored separately from the bytes, so binary bodies with NUL bytes keep their full
// size.
void set_body(vxs_HttpRequest& request, const std::string& body) {
    request._BODY_DATA = vxs::Memory::vxs_make_array<char>(body.size());
    std::copy(body.begin(), body.end(), request._BODY_DATA.getPTR());
    request._BODY_LENGTH = static_cast<int64_t>(body.size());
}

// One throw-away CA trusted through the CA bundle setting, and a loopback
// server with a certificate from it.
class HttpExecuteTest : public ::testing::Test {
  protected:
    // The suite runs once for all tests. release() moves ownership into the raw static pointer,
    // which TearDownTestSuite deletes. s_ca and s_server are borrowed from s_env and are valid
    // only while it lives.
    static void SetUpTestSuite() {
        s_env = vxs_test::TrustedLoopback::start("vxs test root").release();
        ASSERT_NE(s_env, nullptr);
        s_ca = &s_env->ca();
        s_server = &s_env->server();
    }
    static void TearDownTestSuite() {
        // The borrowed pointers are cleared together with s_env, since they point into it.
        delete s_env;
        s_env = nullptr;
        s_server = nullptr;
        s_ca = nullptr;
    }
    void SetUp() override {
        // The CA bundle and a plain default reply are set before every test, so a scripted default
        // from an earlier test does not carry over.
        vxs::Networking::set_ca_bundle_path(s_env->caBundlePath());
        s_server->set_default_reply(ScriptedReply());
    }
    void TearDown() override {
        // Freeing stalled handlers keeps a failed test from blocking the next one. Clearing the
        // bundle path stops the test CA's trust from leaking out of the fixture.
        s_server->release_stalls();
        vxs::Networking::set_ca_bundle_path("");
    }

    static std::string url(const std::string& path) { return s_server->url("localhost", path); }
    // The shared server records requests across every test, so tests compare counts before and
    // after rather than absolute totals.
    static size_t request_count() { return s_server->requests().size(); }

    static vxs_test::TrustedLoopback* s_env;
    static TestCa* s_ca;
    static LoopbackHttpsServer* s_server;
};

vxs_test::TrustedLoopback* HttpExecuteTest::s_env = nullptr;
TestCa* HttpExecuteTest::s_ca = nullptr;
LoopbackHttpsServer* HttpExecuteTest::s_server = nullptr;

TEST_F(HttpExecuteTest, GetSendsHeadersInOrderAndParsesTheAnswer) {
    ScriptedReply reply;
    reply.status = 201;
    reply.body = "{\"ok\":true}";
    reply.content_type = "application/json";
    // The X-Trace value checks that leading tabs and spaces are trimmed while a colon inside the
    // value is kept.
    reply.headers = {{"X-Trace", "\t  abc: def"}, {"X-Empty", ""}};
    s_server->queue_reply(reply);

    auto request = vxs_HttpRequest::requestWithUrl(url("/oauth/2.0/token?grant=1"));
    request->_HEADER_LIST = {{"User-Agent", "vxs-test/1"}, {"X-B", "two"}, {"X-A", "one"}};
    auto response = vxs_http_request_maker::execute(request);

    ASSERT_TRUE(response);
    EXPECT_EQ(response->get_local_request_error(), HTTP_REQUEST_OK);
    EXPECT_EQ(response->get_http_status(), 201);
    EXPECT_EQ(body_of(response), "{\"ok\":true}");
    const auto& headers = response->getResponseHeaders();
    EXPECT_EQ(headers.at("Content-Type"), "application/json");
    EXPECT_EQ(headers.at("X-Trace"), "abc: def");
    // 11 is the byte length of {"ok":true}.
    EXPECT_EQ(headers.at("Content-Length"), "11");
    // The status line itself appears as a key in the response header map.
    EXPECT_EQ(headers.count("HTTP/1.1 201 Created"), 1u);

    const auto recorded = s_server->requests().back();
    EXPECT_EQ(recorded.method, "GET");
    EXPECT_EQ(recorded.path, "/oauth/2.0/token");
    EXPECT_EQ(recorded.query, "grant=1");
    EXPECT_EQ(recorded.header("User-Agent"), "vxs-test/1");
    EXPECT_EQ(recorded.header("X-A"), "one");
    EXPECT_EQ(recorded.header("X-B"), "two");
    EXPECT_TRUE(recorded.body.empty());
}

TEST_F(HttpExecuteTest, PostCarriesTheExactBodyBytes) {
    // The body embeds a NUL and other binary bytes. The 49-byte form prefix plus 4 binary bytes
    // and 5000 'p' gives 5053 bytes, all of which the server must receive, and Content-Length must
    // say so.
    std::string body = "--VX**VR++LIB\r\nContent-Disposition: form-data\r\n\r\n";
    body += std::string("\0\x01\xff\x7f", 4) + std::string(5000, 'p');
    auto request = vxs_HttpRequest::requestWithUrl(url("/v1/recognize"));
    request->_METHOD = HTTP_REQUEST_METHOD_POST;
    request->_HEADER_LIST["Content-Type"] = "multipart/form-data; boundary=--VX**VR++LIB";
    set_body(*request, body);
    auto response = vxs_http_request_maker::execute(request);

    ASSERT_TRUE(response);
    EXPECT_EQ(response->get_local_request_error(), HTTP_REQUEST_OK);
    EXPECT_EQ(response->get_http_status(), 200);
    const auto recorded = s_server->requests().back();
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.header("Content-Type"), "multipart/form-data; boundary=--VX**VR++LIB");
    EXPECT_EQ(recorded.header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(recorded.body.size(), body.size());
    // EXPECT_TRUE keeps a failure from printing 5000 binary bytes.
    EXPECT_TRUE(recorded.body == body);

    // A POST without a body still goes out as a POST.
    auto empty_post = vxs_HttpRequest::requestWithUrl(url("/empty"));
    empty_post->_METHOD = HTTP_REQUEST_METHOD_POST;
    ASSERT_EQ(vxs_http_request_maker::execute(empty_post)->get_local_request_error(),
              HTTP_REQUEST_OK);
    EXPECT_EQ(s_server->requests().back().method, "POST");
    EXPECT_TRUE(s_server->requests().back().body.empty());
}

// An HTTP error status is not a local error: the local result stays OK, and the status and body
// arrive as the server sent them.
TEST_F(HttpExecuteTest, ServerErrorStatusIsReportedAsItCame) {
    ScriptedReply reply;
    reply.status = 503;
    reply.body = "busy";
    s_server->queue_reply(reply);
    auto response = get(url("/busy"));
    EXPECT_EQ(response->get_local_request_error(), HTTP_REQUEST_OK);
    EXPECT_EQ(response->get_http_status(), 503);
    EXPECT_EQ(body_of(response), "busy");
}

TEST_F(HttpExecuteTest, MissingRequestOrUrlGivesNoResponse) {
    // A null request, an empty std::string URL and a null char pointer URL all give no response
    // object at all. A transport failure, by contrast, gives a response that carries an error.
    EXPECT_FALSE(vxs_http_request_maker::execute(vxs_shared_ptr<vxs_HttpRequest>()));
    EXPECT_FALSE(vxs_http_request_maker::execute(vxs_HttpRequest::requestWithUrl(std::string())));
    EXPECT_FALSE(
        vxs_http_request_maker::execute(vxs_HttpRequest::requestWithUrl(vxs_shared_ptr<char>())));
}

TEST_F(HttpExecuteTest, TransportFailuresAreLocalErrorsNotEmptySuccesses) {
    // Nothing listens on the port.
    auto refused =
        get("https://127.0.0.1:" + std::to_string(vxs_test::unused_loopback_port()) + "/x");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->get_local_request_error(), vxs::Networking::HTTP_REQUEST_CONNECT_REFUSED);
    EXPECT_EQ(refused->get_http_status(), 0);
    EXPECT_FALSE(refused->getErrorMessage().empty());
    EXPECT_EQ(refused->body_length(), 0u);

    // Only web protocols: a configured URL cannot read local files.
    auto local_file = get("file:///etc/hostname");
    EXPECT_EQ(local_file->get_local_request_error(), HTTP_REQUEST_HTTPS_REQ_ERROR);
    EXPECT_EQ(local_file->body_length(), 0u);

    // The request's own time limit against a server that never answers.
    ScriptedReply stall;
    stall.stall = true;
    s_server->queue_reply(stall);
    // The 300 ms limit expires while the server stays silent. The stall is released afterwards so
    // the server's handler does not stay blocked.
    auto timed_out = get(url("/stall"), 300);
    EXPECT_EQ(timed_out->get_local_request_error(), HTTP_REQUEST_TIMEOUT);
    EXPECT_EQ(timed_out->get_http_status(), 0);
    EXPECT_FALSE(timed_out->getErrorMessage().empty());
    s_server->release_stalls();

    // The connection closes after 100 of the 1000 announced bytes.
    ScriptedReply cut;
    cut.body = std::string(1000, 'c');
    // A body cut off short of its announced length must count as a lost connection, not as a
    // shorter success.
    cut.close_after_bytes = 100;
    s_server->queue_reply(cut);
    auto truncated = get(url("/cut"));
    EXPECT_EQ(truncated->get_local_request_error(), vxs::Networking::HTTP_REQUEST_CONNECTION_LOST);
    EXPECT_FALSE(truncated->getErrorMessage().empty());
}

TEST_F(HttpExecuteTest, CertificatesThatDoNotProveTheHostAreRefused) {
    // The two identities pair with `causes` by index, so their order matters. An impostor with no
    // recorded requests shows that the handshake failed before any request was sent.
    const std::vector<vxs_test::UntrustedIdentity> cases = s_env->untrustedIdentities();
    ASSERT_EQ(cases.size(), 2u);
    // Each with the outcome that tells why.
    const vxs::Networking::HTTP_REQUEST_ERROR causes[] = {
        vxs::Networking::HTTP_REQUEST_TLS_UNTRUSTED,
        vxs::Networking::HTTP_REQUEST_TLS_NAME_MISMATCH};
    for (size_t i = 0; i < cases.size(); ++i) {
        const vxs_test::UntrustedIdentity& c = cases[i];
        SCOPED_TRACE(c.what);
        LoopbackHttpsServer impostor(c.identity);
        ASSERT_TRUE(impostor.start());
        auto response = get(impostor.url("localhost", "/token"));
        EXPECT_EQ(response->get_local_request_error(), causes[i]);
        EXPECT_NE(response->get_http_status(), 200);
        EXPECT_FALSE(response->getErrorMessage().empty());
        EXPECT_TRUE(impostor.requests().empty());
    }

    // Without the private CA bundle the system store does not know the test CA.
    vxs::Networking::set_ca_bundle_path("");
    EXPECT_EQ(get(url("/token"))->get_local_request_error(),
              vxs::Networking::HTTP_REQUEST_TLS_UNTRUSTED);
}

TEST_F(HttpExecuteTest, PinnedAddressKeepsTheRealHostNameOnANonDefaultPort) {
    // Certified for the name only, so an address in SNI or Host would fail.
    LoopbackHttpsServer named(s_ca->issue_server_certificate({"speech.vxs.test"}, {}));
    ASSERT_TRUE(named.start());
    std::vector<std::string> addresses = {"127.0.0.1"};
    if (named.has_ipv6()) addresses.push_back("[::1]");
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        const std::string origin =
            "https://speech.vxs.test:" + std::to_string(named.port()) + "/asr?sn=7";
        // The URL connects to the numeric address, while _origin_URL gives the real name and port
        // for the pin. The Host header must then carry that name with its non-default port.
        auto request = vxs_HttpRequest::requestWithUrl(named.url(address, "/asr?sn=7"));
        request->_origin_URL = origin;
        request->_TIMEOUT_MS = 20000;
        auto response = vxs_http_request_maker::execute(request);
        EXPECT_EQ(response->get_local_request_error(), HTTP_REQUEST_OK)
            << response->getErrorMessage();
        ASSERT_FALSE(named.requests().empty());
        EXPECT_EQ(named.requests().back().header("Host"),
                  "speech.vxs.test:" + std::to_string(named.port()));
        EXPECT_EQ(named.requests().back().query, "sn=7");

        // The same address without the real name fails the host-name check.
        EXPECT_EQ(get(named.url(address, "/asr"))->get_local_request_error(),
                  vxs::Networking::HTTP_REQUEST_TLS_NAME_MISMATCH);
    }
}

TEST_F(HttpExecuteTest, WhenThePreferredFamilyRefusesTheOtherOneIsTried) {
    // start(false) brings up an IPv4-only listener, so this test needs an IPv6 loopback to have a
    // refused family to fall back from.
    if (!vxs_test::has_ipv6_loopback()) GTEST_SKIP() << "this host has no IPv6 loopback";
    // Listens on 127.0.0.1 only: a connection to [::1] is refused.
    LoopbackHttpsServer v4only(s_ca->issue_server_certificate({"speech.vxs.test"}, {}));
    ASSERT_TRUE(v4only.start(false));
    ScriptedReply closing;
    // A reused connection would hide whether the fallback address was actually dialled.
    closing.headers = {{"Connection", "close"}};  // each case connects anew
    v4only.set_default_reply(closing);
    const std::string origin = "https://speech.vxs.test:" + std::to_string(v4only.port()) + "/asr";
    struct Case {
        const char* what;
        const char* address;
        const char* fallback;  // "" for none
        bool reached;
    };
    const Case cases[] = {
        {"IPv6 preferred, IPv4 fallback", "[::1]", "127.0.0.1", true},
        {"IPv6 without a fallback", "[::1]", "", false},
        {"IPv4 preferred, not needed", "127.0.0.1", "[::1]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = v4only.requests().size();
        auto request = vxs_HttpRequest::requestWithUrl(v4only.url(c.address, "/asr"));
        request->_origin_URL = origin;
        // An empty fallback leaves _fallback_URL unset.
        if (c.fallback[0] != '\0') request->_fallback_URL = v4only.url(c.fallback, "/asr");
        request->_TIMEOUT_MS = 20000;
        auto response = vxs_http_request_maker::execute(request);
        EXPECT_EQ(response->get_local_request_error(),
                  c.reached ? HTTP_REQUEST_OK : vxs::Networking::HTTP_REQUEST_CONNECT_REFUSED)
            << response->getErrorMessage();
        // The difference in recorded requests shows that exactly one request arrived, or none when
        // the connection was refused.
        EXPECT_EQ(v4only.requests().size() - before, c.reached ? 1u : 0u);
    }
}

TEST_F(HttpExecuteTest, APinHoldsForItsOwnRequestOnly) {
    // Transfers reuse their libcurl handles, and a handle remembers names it
    // was told to pin: a later request for the same name must not inherit one.
    LoopbackHttpsServer named(s_ca->issue_server_certificate({"speech.vxs.test"}, {}));
    ASSERT_TRUE(named.start());
    ScriptedReply closing;
    closing.headers = {{"Connection", "close"}};  // no live connection to reuse
    named.set_default_reply(closing);
    const std::string real_url = "https://speech.vxs.test:" + std::to_string(named.port()) + "/asr";
    // Three rounds check that handle reuse does not carry a pin into any later round.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto pinned = vxs_HttpRequest::requestWithUrl(named.url("127.0.0.1", "/asr"));
        pinned->_origin_URL = real_url;
        pinned->_TIMEOUT_MS = 20000;
        auto response = vxs_http_request_maker::execute(pinned);
        ASSERT_EQ(response->get_local_request_error(), HTTP_REQUEST_OK)
            << response->getErrorMessage();
        const size_t served = named.requests().size();

        // The name itself does not resolve here.
        EXPECT_EQ(get(real_url, 5000)->get_local_request_error(), HTTP_REQUEST_HTTPS_REQ_ERROR);
        EXPECT_EQ(named.requests().size(), served);
    }
}

// Connections of this process's network namespace that are open (established)
// to `port` on the far side: the client ends of connections to our server.
size_t open_connections_to(int port) {
    size_t count = 0;
    // Both the IPv4 and IPv6 tables are read, since the server may be reached over either family.
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            // The columns are slot, local address, remote address and state. State "01" is
            // established, and the port is the hex text after the last colon, so "...:1F90" gives
            // 8080.
            fields >> slot >> local >> remote >> state;
            const size_t colon = remote.rfind(':');
            if (colon != std::string::npos && state == "01" &&
                std::stoi(remote.substr(colon + 1), nullptr, 16) == port)
                ++count;
        }
    }
    return count;
}

TEST_F(HttpExecuteTest, KeptConnectionsCloseWhenNoLongerKeptAndReturnWhenKeptAgain) {
    const int port = s_server->port();
    ASSERT_EQ(get(url("/a"))->get_local_request_error(), HTTP_REQUEST_OK);
    // A kept connection outlives the request.
    EXPECT_GE(open_connections_to(port), 1u);

    vxs_http_request_maker::keep_idle_connections(false);
    // Turning keeping off closes idle connections right away, and each later request closes its
    // own.
    EXPECT_EQ(open_connections_to(port), 0u);
    ASSERT_EQ(get(url("/b"))->get_local_request_error(), HTTP_REQUEST_OK);
    EXPECT_EQ(open_connections_to(port), 0u);

    vxs_http_request_maker::keep_idle_connections(true);
    ASSERT_EQ(get(url("/c"))->get_local_request_error(), HTTP_REQUEST_OK);
    // After keeping is turned back on, the next request must reuse the single open connection, so
    // the count stays 1 rather than growing to 2.
    EXPECT_EQ(open_connections_to(port), 1u);
    // And the next request goes over it.
    ASSERT_EQ(get(url("/d"))->get_local_request_error(), HTTP_REQUEST_OK);
    EXPECT_EQ(open_connections_to(port), 1u);
}

TEST_F(HttpExecuteTest, CancelFromAnotherThreadAbortsTheTransfer) {
    ScriptedReply stall;
    stall.stall = true;
    s_server->queue_reply(stall);
    const size_t before = request_count();
    auto request = vxs_HttpRequest::requestWithUrl(url("/stall"));
    std::thread canceller([&] {
        // Waiting until the server has recorded the request makes the cancel land mid-transfer
        // rather than before it starts. The stall is freed by TearDown.
        s_server->wait_for_requests(before + 1, 20s);
        request->cancel();
    });
    auto response = vxs_http_request_maker::execute(request);
    canceller.join();
    EXPECT_EQ(response->get_local_request_error(), HTTP_REQUEST_ABORTED);

    // A request cancelled before it starts does not reach the server.
    auto early = vxs_HttpRequest::requestWithUrl(url("/never"));
    // Cancelling before execute is honoured without ever connecting.
    early->cancel();
    const size_t count = request_count();
    EXPECT_EQ(vxs_http_request_maker::execute(early)->get_local_request_error(),
              HTTP_REQUEST_ABORTED);
    EXPECT_EQ(request_count(), count);
}

TEST_F(HttpExecuteTest, BodiesUpToTheCapAreKeptAndLargerOnesRefused) {
    struct Case {
        size_t size;
        bool chunked;
        vxs::Networking::HTTP_REQUEST_ERROR expected;
    };
    // A body of exactly the cap is kept, and one byte more is refused. The chunked case announces
    // no length, so it must be cut off while streaming: 64 KiB pieces are sent until 4 times the
    // cap.
    const size_t cap = vxs_HttpResponse::kMaxBodyBytes;
    const Case cases[] = {
        {cap, false, HTTP_REQUEST_OK},
        {cap + 1, false, HTTP_REQUEST_UNDEFINED_ERROR},
        {4 * cap, true, HTTP_REQUEST_UNDEFINED_ERROR},  // no length announced
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : ""));
        ScriptedReply reply;
        reply.content_type = "application/octet-stream";
        if (c.chunked) {
            reply.chunked = true;
            for (size_t sent = 0; sent < c.size; sent += 64 * 1024)
                reply.pieces.push_back({0ms, std::string(65536, 'b')});
        } else {
            reply.body = std::string(c.size, 'b');
        }
        s_server->queue_reply(reply);
        auto response = get(url("/big"));
        EXPECT_EQ(response->get_local_request_error(), c.expected);
        if (c.expected == HTTP_REQUEST_OK) {
            EXPECT_EQ(response->body_length(), c.size);
        } else {
            EXPECT_FALSE(response->getErrorMessage().empty());
        }
    }
}

TEST_F(HttpExecuteTest, ChunkedPiecesWithPausesArriveWhole) {
    ScriptedReply reply;
    reply.chunked = true;
    reply.pieces = {
        {0ms, "{\"part\":"}, {50ms, "1,"}, {50ms, std::string(20000, 'z')}, {20ms, "}"}};
    s_server->queue_reply(reply);
    auto response = get(url("/stream"));
    EXPECT_EQ(response->get_local_request_error(), HTTP_REQUEST_OK);
    EXPECT_EQ(body_of(response), "{\"part\":1," + std::string(20000, 'z') + "}");
    EXPECT_EQ(response->getResponseHeaders().at("Transfer-Encoding"), "chunked");

    // A stream held mid-body goes on when the server is released.
    ScriptedReply held;
    held.chunked = true;
    held.pieces = {{0ms, "first,"}, {vxs_test::kUntilReleased, "second"}};
    s_server->queue_reply(held);
    // The flag is atomic because the releaser thread reads it while this thread sets it.
    std::atomic<bool> finished{false};
    std::thread releaser([&] {
        // Releasing again until the answer is in: a release that comes before
        // the server reaches the pause would be lost.
        while (!finished) {
            std::this_thread::sleep_for(50ms);
            s_server->release_stalls();
        }
    });
    auto resumed = get(url("/held"));
    finished = true;
    releaser.join();
    EXPECT_EQ(resumed->get_local_request_error(), HTTP_REQUEST_OK);
    EXPECT_EQ(body_of(resumed), "first,second");
}

TEST_F(HttpExecuteTest, AcceptEncodingIsDecodedByTheTransfer) {
    ScriptedReply reply;
    reply.body = std::string(20000, 'r');
    s_server->queue_reply(reply);
    auto request = vxs_HttpRequest::requestWithUrl(url("/text"));
    // Because the request asks for gzip, the answer arrives compressed, as Content-Encoding shows,
    // yet the body comes back as the original 20000 bytes.
    request->_HEADER_LIST["Accept-Encoding"] = "gzip";
    auto response = vxs_http_request_maker::execute(request);
    EXPECT_EQ(response->get_local_request_error(), HTTP_REQUEST_OK);
    EXPECT_EQ(response->getResponseHeaders().at("Content-Encoding"), "gzip");
    EXPECT_EQ(body_of(response), reply.body);
    EXPECT_EQ(s_server->requests().back().header("Accept-Encoding"), "gzip");
}

TEST_F(HttpExecuteTest, LogShowsTheOutcomeButNoTokens) {
    const std::string token = "24.6c5e1ff107f0e8bcef8c46d3424a0e78.2592000.1";
    ScriptedReply reply;
    reply.content_type = "application/json";
    reply.body = "{\"access_token\":\"" + token + "\",\"expires_in\":2592000}";
    reply.headers = {{"Set-Cookie", "sid=9f86d081884c7d659a2feaa0c55ad015; Path=/"}};
    s_server->queue_reply(reply);
    auto request = vxs_HttpRequest::requestWithUrl(url("/oauth/2.0/token"));
    set_body(*request,
             "grant_type=client_credentials&client_id=Va5yQRHlA4FqE2&client_secret=0rDSjzQ20XUj5i");

    const int level = vxs::get_current_log_level();
    // Trace level makes execute log as much as it can while stderr is captured.
    vxs::set_log_level(vxs::kLogTrace);
    testing::internal::CaptureStderr();
    auto response = vxs_http_request_maker::execute(request);
    const std::string log = testing::internal::GetCapturedStderr();
    // The level is restored before any assertion, so a failing ASSERT cannot leave trace logging
    // on.
    vxs::set_log_level(level);

    ASSERT_EQ(body_of(response), reply.body);
    EXPECT_NE(log.find("http_status=200"), std::string::npos) << log;
    // The log must show the status and the Set-Cookie header name, but not the token, the client
    // secret or the cookie value.
    EXPECT_EQ(log.find("6c5e1ff107f0e8bcef8c46d3424a0e78"), std::string::npos) << log;
    EXPECT_EQ(log.find("0rDSjzQ20XUj5i"), std::string::npos) << log;
    EXPECT_NE(log.find("HEADER_KEY: Set-Cookie"), std::string::npos) << log;
    EXPECT_EQ(log.find("9f86d081884c7d659a2feaa0c55ad015"), std::string::npos) << log;
}

}  // namespace
