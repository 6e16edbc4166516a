// SPDX-License-Identifier: Apache-2.0
// The vxs-refservice program as its users run it: command line, throw-away
// CA, two loopback listeners on free ports, readiness lines, the token
// endpoint over verified TLS, a second start on a port in use, and shutdown
// on SIGTERM / SIGINT, also while requests wait for a decoder.
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "refservice_client.h"
#include "support/test_ca.h"

namespace {

using vxs_test::ChildProcess;
using vxs_test::ExitStatus;

// Generous bounds: the program loads its speech model before it listens,
// and the machine may be loaded (or the child built with sanitizers).
constexpr int kReadyTimeoutMs = 20000;
// Also bounds run_to_exit, which spends up to this long on read_all and then up to this long again
// on wait, so a program stuck at startup fails a test after about 40 s instead of hanging the
// suite.
constexpr int kExitTimeoutMs = 20000;
// start_service passes this id on the command line; among the token cases only this id together
// with kClientSecret gets a 200.
constexpr const char* kClientId = "cli-test-client";
constexpr const char* kClientSecret = "s3cret&=+%";  // needs form encoding

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, which the
// exact stderr comparisons then report as a mismatch.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The defaults describe a request that never ran: curl_easy_init failing leaves CURLE_FAILED_INIT,
// so the callers' ASSERT_EQ against CURLE_OK reports it, and status stays 0.
struct HttpAnswer {
    CURLcode code = CURLE_FAILED_INIT;
    long status = 0;
    std::string body;
};

// libcurl write callback. Returning anything other than size * count makes libcurl stop the
// transfer with a write error, so the whole chunk is always taken.
size_t append_body(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// curl_easy_escape percent-encodes the reserved characters, so '&', '=', '+' and '%' in the secret
// cannot split the form or change a field. A null result becomes an empty field.
std::string form_escape(CURL* curl, const std::string& text) {
    char* escaped = curl_easy_escape(curl, text.c_str(), static_cast<int>(text.size()));
    std::string out = escaped ? escaped : "";
    curl_free(escaped);
    return out;
}

// POSTs a client-credentials form to the token endpoint under `base_url`,
// trusting only `ca_file`, with peer and host verification on.
HttpAnswer post_token(const std::string& base_url, const std::string& ca_file,
                      const std::string& grant, const std::string& id, const std::string& secret) {
    HttpAnswer answer;
    CURL* curl = curl_easy_init();
    if (!curl) return answer;
    const std::string url = base_url + "/oauth/2.0/token";
    const std::string form = "grant_type=" + form_escape(curl, grant) +
                             "&client_id=" + form_escape(curl, id) +
                             "&client_secret=" + form_escape(curl, secret);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // COPYPOSTFIELDS makes libcurl keep its own copy of the form, and setting post fields turns
    // the request into a form-encoded POST.
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, form.c_str());
    // The CA file is the only trust anchor. The certificate test passes a stranger's CA here to
    // show that the service's certificate verifies only through the CA it wrote.
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps a proxy configured in the environment from intercepting loopback requests.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // Stops libcurl from using signals for its timeout, which matters because one test runs a
    // request on a second thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    // The response code is read even after a failure; it stays 0 when no HTTP answer arrived, as
    // after a failed TLS verification.
    answer.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_easy_cleanup(curl);
    return answer;
}

// Any problem gives the "<missing>" sentinel instead of a crash: a body that is not JSON, a
// missing key or a non-string value. That sentinel never equals an expected error name or token
// prefix.
std::string json_string(const std::string& document, const char* key) {
    cJSON* root = cJSON_Parse(document.c_str());
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    std::string value = cJSON_IsString(item) ? item->valuestring : "<missing>";
    cJSON_Delete(root);
    return value;
}

// The -1 sentinel for a missing or non-numeric value fails the EXPECT_GT(..., 0) on expires_in.
double json_number(const std::string& document, const char* key) {
    cJSON* root = cJSON_Parse(document.c_str());
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    const double value = cJSON_IsNumber(item) ? item->valuedouble : -1;
    cJSON_Delete(root);
    return value;
}

// The base URL in "listening on https://ADDR:PORT" for a loopback ADDR and a
// port in 1..65535; empty for any other line.
std::string readiness_url(const std::string& line) {
    // rfind(x, 0) == 0 is a starts-with test: the match is tried only at position 0.
    const std::string prefix = "listening on ";
    if (line.rfind(prefix, 0) != 0) return std::string();
    const std::string url = line.substr(prefix.size());
    std::string port;
    for (const char* host : {"https://127.0.0.1:", "https://[::1]:"}) {
        if (url.rfind(host, 0) == 0) port = url.substr(std::string(host).size());
    }
    // The length and digit checks come first so std::stoi can neither throw nor overflow. "70000"
    // passes them but fails the range check below.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos) {
        return std::string();
    }
    const int number = std::stoi(port);
    // The range check also rejects port 0, so a listener that reported its requested port rather
    // than the bound one never counts as ready.
    return number > 0 && number <= 65535 ? url : std::string();
}

struct Finished {
    ExitStatus status;
    std::string out;
    std::string err;
};

// Fixture for every program test. gtest builds a fresh fixture for each test, so each test gets
// its own temporary directory, TLS directory and stderr file.
class RefserviceProgram : public ::testing::Test {
  protected:
    // curl_global_init must run before any curl_easy_init and before other threads use curl, so it
    // runs once per suite and is paired with the cleanup below.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    std::string tls_dir() const { return m_dir.file("tls"); }
    // The service writes its throw-away CA under --tls-dir as ca.pem (see the "cannot write
    // .../tls/ca.pem" case), and clients trust that file.
    std::string ca_file() const { return tls_dir() + "/ca.pem"; }
    std::string stderr_file() const { return m_dir.file("stderr.txt"); }

    // Runs the program with `args` to its end (bounded) and collects what it
    // wrote.
    Finished run_to_exit(const std::vector<std::string>& args) {
        // A failed start returns the default status, with exited false and code -1, so the
        // callers' ASSERT_TRUE(exited) fails after the start error has been reported.
        Finished done;
        ChildProcess child;
        std::string error;
        if (!child.start(VXS_REFSERVICE_PATH, args, stderr_file(), &error)) {
            ADD_FAILURE() << error;
            return done;
        }
        // Standard output is drained to its close before waiting, so the child cannot block on a
        // full pipe while the test waits for it to exit.
        done.out = child.read_all(kExitTimeoutMs);
        done.status = child.wait(kExitTimeoutMs);
        // Standard error is read only after the wait, so it holds everything the child wrote.
        done.err = read_file(stderr_file());
        return done;
    }

    // Starts the service on free ports of both loopback addresses with a
    // throw-away CA and the test client, and waits for both readiness lines.
    // The base URLs come back in listening order (IPv4 first).
    std::vector<std::string> start_service(ChildProcess* child,
                                           std::vector<std::string> extra = {}) {
        // Port 0 on both loopback addresses lets the service choose free ports; the readiness
        // lines report the ports it actually bound.
        std::vector<std::string> args = {"--listen",        "127.0.0.1:0", "--listen",    "[::1]:0",
                                         "--tls-dir",       tls_dir(),     "--client-id", kClientId,
                                         "--client-secret", kClientSecret};
        // Extra options go after the defaults, e.g. the decoder limits used by the SIGTERM test.
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        if (!child->start(VXS_REFSERVICE_PATH, args, stderr_file(), &error)) {
            ADD_FAILURE() << error;
            return {};
        }
        // Exactly two lines are expected, one per listener, and the bounded read means a missing
        // line fails the test after kReadyTimeoutMs.
        const std::vector<std::string> lines = child->read_lines(2, kReadyTimeoutMs);
        std::vector<std::string> urls;
        for (const std::string& line : lines) {
            const std::string url = readiness_url(line);
            // A line that is not a readiness line is reported and skipped, so the size check below
            // also fails and prints stderr.
            if (url.empty()) {
                ADD_FAILURE() << "not a readiness line: \"" << line << "\"";
                continue;
            }
            urls.push_back(url);
        }
        // Callers ASSERT on two URLs, so this message carries the program's stderr to explain why
        // it did not become ready.
        if (urls.size() != 2) {
            ADD_FAILURE() << "readiness lines missing; stderr:\n" << read_file(stderr_file());
        }
        return urls;
    }

    // ASSERT_TRUE here leaves only this helper, not the test. A child still running after the wait
    // is killed by ChildProcess's destructor. Stderr is printed when the exit code is not 0.
    void expect_clean_exit(ChildProcess* child, int signal_number) {
        ASSERT_TRUE(child->send_signal(signal_number));
        const ExitStatus status = child->wait(kExitTimeoutMs);
        EXPECT_FALSE(status.timed_out) << "still running after signal " << signal_number;
        EXPECT_TRUE(status.exited) << "ended by signal " << status.signal;
        EXPECT_EQ(status.code, 0) << read_file(stderr_file());
    }

    vxs_test::TempDir m_dir;
};

TEST_F(RefserviceProgram, AnswersTokenRequestsOnBothLoopbackListenersAndStopsOnSigterm) {
    ChildProcess child;
    const std::vector<std::string> urls = start_service(&child);
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0].rfind("https://127.0.0.1:", 0), 0u) << urls[0];
    EXPECT_EQ(urls[1].rfind("https://[::1]:", 0), 0u) << urls[1];
    // The text from the last ':' must not be ":0", e.g. ":40123": the service has to report the
    // port it bound, not the 0 it was asked for.
    EXPECT_NE(urls[0].substr(urls[0].rfind(':')), ":0");

    // A null error means a 200 with a token is expected; otherwise the body must carry that JSON
    // error and no access_token.
    struct Case {
        const char* what;
        std::string grant, id, secret;
        long status;
        const char* error;  // nullptr: a token is expected
    };
    // "wrong secret" is a prefix of the real secret, so a match on a prefix alone would not pass
    // it.
    const Case cases[] = {
        {"configured client", "client_credentials", kClientId, kClientSecret, 200, nullptr},
        {"wrong secret", "client_credentials", kClientId, "s3cret", 401, "invalid_client"},
        {"unknown client", "client_credentials", "someone-else", kClientSecret, 401,
         "invalid_client"},
        {"empty credentials", "client_credentials", "", "", 401, "invalid_client"},
        {"other grant type", "password", kClientId, kClientSecret, 400, "unsupported_grant_type"},
    };
    // Every case runs against both listeners, so both must answer alike.
    for (const std::string& url : urls) {
        for (const Case& c : cases) {
            SCOPED_TRACE(url + ": " + c.what);
            const HttpAnswer answer = post_token(url, ca_file(), c.grant, c.id, c.secret);
            // A transport failure stops the test, since the status and body checks would mean
            // nothing.
            ASSERT_EQ(answer.code, CURLE_OK) << curl_easy_strerror(answer.code);
            EXPECT_EQ(answer.status, c.status) << answer.body;
            if (c.error) {
                EXPECT_EQ(json_string(answer.body, "error"), c.error) << answer.body;
                // The raw body is searched rather than the parsed top level, so a token anywhere
                // in an error answer is caught.
                EXPECT_EQ(answer.body.find("access_token"), std::string::npos) << answer.body;
                continue;
            }
            const std::string token = json_string(answer.body, "access_token");
            // A missing token yields "<missing>", which fails this prefix check.
            EXPECT_EQ(token.rfind("vxs.", 0), 0u) << answer.body;
            EXPECT_GT(json_number(answer.body, "expires_in"), 0) << answer.body;
        }
    }
    expect_clean_exit(&child, SIGTERM);
}

TEST_F(RefserviceProgram, CertificateIsTrustedOnlyThroughTheWrittenCa) {
    ChildProcess child;
    const std::vector<std::string> urls = start_service(&child);
    ASSERT_EQ(urls.size(), 2u);
    // An unrelated CA created in the test; only its certificate is written and offered to curl as
    // the trust anchor.
    auto stranger = vxs_test::TestCa::create("some other CA");
    ASSERT_TRUE(stranger);
    const std::string stranger_pem = m_dir.file("stranger.pem");
    ASSERT_TRUE(stranger->write_cert_pem(stranger_pem));
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        const HttpAnswer refused =
            post_token(url, stranger_pem, "client_credentials", kClientId, kClientSecret);
        // Verification fails before any HTTP exchange, so status stays 0. Together with the
        // passing requests that use ca_file(), this shows trust comes only through the written CA.
        EXPECT_EQ(refused.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(refused.code);
        EXPECT_EQ(refused.status, 0);
    }
    expect_clean_exit(&child, SIGTERM);
}

// Reuses the program fixture's helpers, with the signal number as the parameter.
class RefserviceSignal : public RefserviceProgram, public ::testing::WithParamInterface<int> {};

TEST_P(RefserviceSignal, StopsListeningAndExitsZero) {
    ChildProcess child;
    const std::vector<std::string> urls = start_service(&child);
    ASSERT_EQ(urls.size(), 2u);
    expect_clean_exit(&child, GetParam());
    // After a clean exit, both ports must refuse connections, which shows the listeners closed
    // with the process.
    for (const std::string& url : urls) {
        const HttpAnswer after =
            post_token(url, ca_file(), "client_credentials", kClientId, kClientSecret);
        EXPECT_EQ(after.code, CURLE_COULDNT_CONNECT)
            << url << ": " << curl_easy_strerror(after.code);
    }
}

// Runs the signal test once for each signal. The name generator gives each instance a readable
// name, since a number alone would not say which signal.
INSTANTIATE_TEST_SUITE_P(TermAndInt, RefserviceSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

TEST_F(RefserviceProgram, HelpDescribesTheOptionsAndExitsZero) {
    // Both spellings must print the same kind of usage text on stdout, starting with "Usage:
    // vxs-refservice", and write nothing to stderr.
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const Finished done = run_to_exit({option});
        ASSERT_TRUE(done.status.exited);
        EXPECT_EQ(done.status.code, 0);
        EXPECT_EQ(done.out.rfind("Usage: vxs-refservice", 0), 0u) << done.out;
        for (const char* text :
             {"--listen ADDR:PORT", "--tls-dir DIR", "--client-id ID --client-secret SECRET",
              "/oauth/2.0/token", "listening on https://ADDR:PORT", "--max-decoders N",
              "--decoder-wait-ms N", "--max-body-bytes N", "--max-upload-bytes N",
              "--max-utterances N", "--max-connections N", "--read-timeout N", "--peer-wait-ms N",
              "--token-lifetime N", "--log-utterance-bytes N"}) {
            EXPECT_NE(done.out.find(text), std::string::npos) << text;
        }
        EXPECT_EQ(done.err, "");
    }
}

TEST_F(RefserviceProgram, BadCommandLinesFailWithAClearErrorAndNeverListen) {
    const std::string not_a_dir = m_dir.file("plain-file");
    std::ofstream(not_a_dir) << "x";
    const std::string missing = m_dir.file("missing.pem");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The {} case shows the program fails when no certificate source is given; the other cases add
    // --tls-dir so the error reported is the one from the option under test.
    const Case cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--tls-dir", tls_dir(), "--listen"}, "--listen needs a value"},
        {{"--tls-dir", tls_dir(), "--listen", "127.0.0.1"},
         "listen address must be ADDR:PORT: 127.0.0.1"},
        {{"--tls-dir", tls_dir(), "--listen", "[::1:0"}, "unclosed bracket in [::1:0"},
        {{"--tls-dir", tls_dir(), "--listen", "127.0.0.1:70000"},
         "bad listen address 127.0.0.1:70000"},
        {{"--tls-dir", tls_dir(), "--client-id", kClientId},
         "--client-id and --client-secret go together"},
        {{"--tls-dir", tls_dir(), "--fault", "explode"}, "bad fault item \"explode\""},
        {{"--cert", missing}, "--cert and --key go together"},
        {{"--cert", missing, "--key", missing}, "cannot read the certificate or key file"},
        {{}, "give --cert FILE --key FILE, or --tls-dir DIR for a throw-away certificate"},
        {{"--tls-dir", not_a_dir + "/tls"}, "cannot write " + not_a_dir + "/tls/ca.pem"},
    };
    for (const Case& c : cases) {
        std::string joined;
        // Rebuilds the command line for the trace, e.g. " --tls-dir /tmp/x/tls --listen".
        for (const auto& arg : c.args) joined += " " + arg;
        SCOPED_TRACE("vxs-refservice" + joined);
        const Finished done = run_to_exit(c.args);
        // A case that got as far as listening would not exit on its own and would show here as
        // timed out.
        ASSERT_TRUE(done.status.exited)
            << "timed out: " << done.status.timed_out << ", signal " << done.status.signal;
        EXPECT_NE(done.status.code, 0);
        // Empty stdout means no readiness line was printed. Stderr must hold exactly the program
        // name, the message, " (see --help)" and a newline.
        EXPECT_EQ(done.out, "");
        EXPECT_EQ(done.err, "vxs-refservice: " + c.message + " (see --help)\n");
    }
}

TEST_F(RefserviceProgram, PortInUseIsReportedAndExitsNonZero) {
    // A plain listening socket holds the port; the service must not start
    // beside it.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // listen() makes the port truly in use for the service's own bind and listen.
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string taken = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    // The free IPv6 listener comes first, so the failure must come from the taken IPv4 address
    // named in the message.
    const Finished done =
        run_to_exit({"--tls-dir", tls_dir(), "--listen", "[::1]:0", "--listen", taken});
    // The holder is closed only after the child has exited, so the port stays taken for the whole
    // run.
    close(holder);
    ASSERT_TRUE(done.status.exited);
    EXPECT_NE(done.status.code, 0);
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(done.err, "vxs-refservice: cannot listen on https://" + taken +
                            ": address already in use (try --listen 127.0.0.1:0)\n");
}

// With SO_REUSEPORT (cpp-httplib's default socket options) a second service
// would bind the same port beside the first, both would report readiness, and
// the kernel would spread one utterance's upload and download between them.
TEST_F(RefserviceProgram, SecondServiceOnAPortInUseIsRefused) {
    ChildProcess first;
    const std::vector<std::string> urls = start_service(&first);
    ASSERT_EQ(urls.size(), 2u);
    const std::string taken = urls[0].substr(std::string("https://").size());

    // The same --tls-dir: the running service's CA must stay as it is.
    const std::string ca_before = read_file(ca_file());
    const Finished second = run_to_exit({"--tls-dir", tls_dir(), "--listen", taken});
    // Timing out here means the second service listened and stayed up beside the first.
    EXPECT_FALSE(second.status.timed_out) << "the second service started on " << taken;
    EXPECT_NE(second.status.code, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_NE(second.err.find("address already in use (try --listen 127.0.0.1:0)"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(read_file(ca_file()), ca_before);
    // The first service must still answer after the second one's attempt.
    const HttpAnswer still =
        post_token(urls[0], ca_file(), "client_credentials", kClientId, kClientSecret);
    EXPECT_EQ(still.code, CURLE_OK) << curl_easy_strerror(still.code);
    expect_clean_exit(&first, SIGTERM);
}

// One utterance holds the only decoder, another waits for it without a time
// limit, idle connections hold threads in their reads: SIGTERM still ends
// the program, promptly and cleanly.
TEST_F(RefserviceProgram, SigtermEndsTheServiceWhileRequestsWaitForADecoder) {
    ChildProcess child;
    // One decoder, and a decoder wait of 600000 ms, far longer than the test, so the second
    // utterance waits until shutdown.
    const std::vector<std::string> urls =
        start_service(&child, {"--max-decoders", "1", "--decoder-wait-ms", "600000"});
    ASSERT_EQ(urls.size(), 2u);
    // refclient::post is given the CA file's text, not its path.
    const std::string ca = read_file(ca_file());
    const std::string silence =
        refclient::encode_packages(1, 16000, std::vector<int16_t>(2560, 0)).at(0);
    // Each piece is a one-document multipart body with its own glb, so "holder" and "waiting" are
    // separate utterances competing for the one decoder.
    const auto piece = [&](const std::string& glb) {
        return refclient::multipart_body(refclient::single_document_json(1, glb, "1"), silence);
    };
    ASSERT_EQ(refclient::post(urls[0] + "/v2", ca, piece("holder")).status, 200);
    // The waiting request runs on another thread because it blocks until the service ends.
    auto waiting = std::async(std::launch::async, [&] {
        return refclient::post(urls[0] + "/v2", ca, piece("waiting"), {}, 60);
    });
    std::vector<int> idle;
    // Eight plain TCP connections to the IPv4 port that never send anything; the port is parsed
    // from the text after the URL's last ':'.
    for (int i = 0; i < 8; ++i) {
        const int sock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port =
            htons(static_cast<uint16_t>(std::stoi(urls[0].substr(urls[0].rfind(':') + 1))));
        ASSERT_EQ(connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        idle.push_back(sock);
    }
    // The waiting request must have reached the service before the signal;
    // its answer cannot come while the decoder is held.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);

    ASSERT_TRUE(child.send_signal(SIGTERM));
    // The program allows itself 1.5 s after the signal; the bound here only
    // keeps a hang from stalling the suite.
    const ExitStatus status = child.wait(5000);
    EXPECT_FALSE(status.timed_out) << "still running 5 s after SIGTERM";
    EXPECT_TRUE(status.exited) << "ended by signal " << status.signal;
    EXPECT_EQ(status.code, 0) << read_file(stderr_file());
    // get() returns only once the request has ended; with the service gone it must not be a 200.
    EXPECT_NE(waiting.get().status, 200);
    // The idle sockets are closed only after the child has exited, so they stay open through the
    // shutdown.
    for (int sock : idle) close(sock);
}

}  // namespace
