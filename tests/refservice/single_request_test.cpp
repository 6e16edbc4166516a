// SPDX-License-Identifier: Apache-2.0
// The single-request protocol with plain libcurl: the pieces of one utterance
// sent three at a time and out of order, search and input mode, cancelled
// utterances, malformed bodies; and the token endpoint with the token check.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "refservice_client.h"
#include "service_fixture.h"

namespace {

// Recorded audio of one utterance; every mode case below expects its text to come back as "go
// forward ten meters".
const std::string kGoForward = std::string(refclient::kTestData) + "/goforward.raw";

// One request's outcome, kept with the index it carried so that the closing piece can be found by
// its negative idx after the threads finish in any order.
struct Sent {
    int idx;
    refclient::HttpAnswer answer;
};

// Sends every package as its own request, the last with a negative index,
// from three threads at once; pieces 1 and 2 are swapped so that the
// service must restore the order.
std::vector<Sent> send_utterance(const std::string& url, const std::string& ca,
                                 const std::string& glb, const std::string& ptc,
                                 const std::vector<std::string>& packages,
                                 const std::string& token = std::string()) {
    // Pieces are numbered from 1, so with four packages the order becomes 2, 1, 3, 4 after the
    // swap and the service sees idx 2 before idx 1; with two or fewer packages nothing is swapped.
    std::vector<int> order;
    for (size_t i = 1; i <= packages.size(); ++i) order.push_back(static_cast<int>(i));
    if (order.size() > 2) std::swap(order[0], order[1]);
    std::vector<Sent> sent(order.size());
    // Each worker claims the next unsent slot with a post-increment of this counter, so every slot
    // is posted exactly once and at most three requests are in flight; answers land in sent by
    // slot, not by piece.
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&] {
            for (size_t slot = next++; slot < order.size(); slot = next++) {
                const int piece = order[slot];
                // Only the final piece carries a negative index: with four packages the idxs sent
                // are 2, 1, 3 and -4.
                const int idx = piece == static_cast<int>(packages.size()) ? -piece : piece;
                const std::string body = refclient::multipart_body(
                    refclient::single_document_json(idx, glb, ptc, token), packages[piece - 1]);
                // Each worker writes only the slots it claimed, and all writes finish before the
                // joins below return.
                sent[slot] = Sent{
                    idx,
                    refclient::post(url, ca, body,
                                    {"Content-Type: multipart/form-data; boundary=--VX**VR++LIB"})};
            }
        });
    }
    for (auto& worker : workers) worker.join();
    return sent;
}

// Finds the answer to the piece with the negative index, the one that closes the utterance; if no
// idx was negative, the first answer is returned instead.
const Sent& last_answer(const std::vector<Sent>& sent) {
    for (const auto& one : sent) {
        if (one.idx < 0) return one;
    }
    return sent.front();
}

// The text of an input-mode answer: the first candidate of every slot, joined.
std::string confusion_network_text(const std::string& json) {
    // The text lives under idxs[0].content, an array of slots in which each slot is an array of
    // candidates.
    cJSON* root = cJSON_Parse(json.c_str());
    std::string text;
    const cJSON* content =
        cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(root, "idxs"), 0), "content");
    const cJSON* slot = nullptr;
    cJSON_ArrayForEach(slot, content) {
        // A candidate's word is the key of its first member, not a value, and words are appended
        // with no separator, so any spacing must come from the keys themselves.
        const cJSON* candidate = cJSON_GetArrayItem(slot, 0);
        if (candidate && candidate->child && candidate->child->string)
            text += candidate->child->string;
    }
    cJSON_Delete(root);
    return text;
}

// One parameter row: name labels the instance and the glb, compression goes to encode_packages,
// and ptc is sent in every document, with "101" switching the checks to input mode.
struct ModeCase {
    const char* name;
    int compression;
    const char* ptc;
};

class SingleRequests : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SingleRequests, ThreeInFlightOutOfOrderGiveTheFinalText) {
    auto& shared = refclient::shared_service();
    const auto packages = refclient::encode_packages(GetParam().compression, 16000,
                                                     refclient::load_audio(kGoForward));
    // A glb per case keeps the three parameter runs on the shared service in separate utterances.
    const std::string glb = std::string("single-") + GetParam().name;
    const auto sent = send_utterance(shared.service->base_url() + "/echo.fcgi", shared.ca_pem, glb,
                                     GetParam().ptc, packages);
    // Every piece, early or late, must be answered with 200 before any body is examined.
    for (const auto& one : sent) ASSERT_EQ(one.answer.status, 200) << one.answer.body;
    const Sent& last = last_answer(sent);
    // In input mode the result object sits under idxs[0], while in search mode it is read at the
    // top level, so the two branches look up the same fields by different paths.
    const bool input_mode = std::string(GetParam().ptc) == "101";
    if (input_mode) {
        cJSON* root = cJSON_Parse(last.answer.body.c_str());
        const cJSON* result =
            cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(root, "idxs"), 0), "result");
        ASSERT_NE(result, nullptr) << last.answer.body;
        EXPECT_EQ(cJSON_GetObjectItem(result, "err_no")->valuedouble, 0);
        // The closing answer must echo the negative index of the closing piece.
        EXPECT_EQ(cJSON_GetObjectItem(result, "idx")->valuedouble, last.idx);
        EXPECT_EQ(cJSON_GetObjectItem(result, "res_type")->valuedouble, 3);
        cJSON_Delete(root);
        EXPECT_EQ(confusion_network_text(last.answer.body), "go forward ten meters");
    } else {
        EXPECT_EQ(refclient::number_at(last.answer.body, "result.err_no"), 0);
        EXPECT_EQ(refclient::number_at(last.answer.body, "result.idx"), last.idx);
        EXPECT_EQ(refclient::number_at(last.answer.body, "result.res_type"), 3);
        EXPECT_EQ(refclient::first_word(last.answer.body, "content", "item"),
                  "go forward ten meters");
        // Only search mode checks the intermediate answers: each positive-index piece must report
        // res_type 1, against 3 for the closing one.
        for (const auto& one : sent) {
            if (one.idx > 0) {
                EXPECT_EQ(refclient::number_at(one.answer.body, "result.res_type"), 1);
            }
        }
    }
}

// The lambda turns each case's name into the instance suffix, for example
// Modes/SingleRequests.ThreeInFlightOutOfOrderGiveTheFinalText/input_amr.
INSTANTIATE_TEST_SUITE_P(Modes, SingleRequests,
                         ::testing::Values(ModeCase{"search_pcm", 1, "1"},
                                           ModeCase{"search_bv32", 2, "1"},
                                           ModeCase{"input_amr", 3, "101"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds a body holding one package cut from 2560 zero samples with compression 1 and ptc "1";
// at(0) throws if encoding yields no package.
std::string one_piece(int idx, const std::string& glb, const std::string& token = std::string()) {
    const auto silence = refclient::encode_packages(1, 16000, std::vector<int16_t>(2560, 0));
    return refclient::multipart_body(refclient::single_document_json(idx, glb, "1", token),
                                     silence.at(0));
}

// All four posts share glb "closing", so they address one utterance: the repeat of idx 1 is
// refused with err_no -3001, idx -10002 is accepted, and afterwards even a new idx 2 is refused
// the same way.
TEST(SingleRequestClosing, UserCancelClosesTheUtteranceAndRepeatsAreRefused) {
    auto& shared = refclient::shared_service();
    const std::string url = shared.service->base_url() + "/v2";
    EXPECT_EQ(refclient::post(url, shared.ca_pem, one_piece(1, "closing")).status, 200);
    const auto repeated = refclient::post(url, shared.ca_pem, one_piece(1, "closing"));
    EXPECT_EQ(refclient::number_at(repeated.body, "result.err_no"), -3001) << repeated.body;
    const auto cancel = refclient::post(url, shared.ca_pem, one_piece(-10002, "closing"));
    EXPECT_EQ(cancel.status, 200);
    const auto after = refclient::post(url, shared.ca_pem, one_piece(2, "closing"));
    EXPECT_EQ(refclient::number_at(after.body, "result.err_no"), -3001) << after.body;
}

// Each body must get status 400 and err_no -3001: text with no multipart structure, a valid body
// with its last six bytes cut, a document lacking fields, one whose idx is not a number, and a
// body with two bytes overwritten.
TEST(SingleRequestMalformed, BodiesOfAnotherShapeAreRefused) {
    auto& shared = refclient::shared_service();
    const std::string url = shared.service->base_url() + "/v2";
    const std::string good = one_piece(1, "malformed-single");
    // Overwrites two bytes at offset 19 of an otherwise well-formed body; which part they land in
    // depends on the layout multipart_body produces.
    const std::string bad_document =
        refclient::multipart_body("{}", "audio").replace(19, 2, "\x1f\x8b");
    for (const std::string& body :
         {std::string("no boundary at all"), good.substr(0, good.size() - 6),
          refclient::multipart_body("{\"idx\":\"1\"}", "x"),
          refclient::multipart_body("{\"idx\":\"abc\",\"glb\":\"g\",\"pdt\":\"1\",\"ptc\":\"1\"}",
                                    "x"),
          bad_document}) {
        const auto answer = refclient::post(url, shared.ca_pem, body);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(refclient::number_at(answer.body, "result.err_no"), -3001) << answer.body;
    }
}

// One token request: the form body sent, the status expected, and whether the JSON should hold a
// token or an error.
struct TokenCase {
    const char* name;
    const char* body;
    long status;
    bool gives_token;
};

// A function-local static, created on first use; since service() calls this while building its own
// static, the directory is constructed first and so destroyed after the service that logs into it.
vxs_test::TempDir& log_dir() {
    static vxs_test::TempDir dir;
    return dir;
}

// A service with one configured client that requires tokens, logging to a file.
refclient::ServiceUnderTest& service() {
    // Started once on first call and shared by the TokenEndpoint and TokenCheck tests, apart from
    // shared_service() because this one demands tokens.
    static refclient::ServiceUnderTest guarded = [] {
        vxs::refservice::ServiceOptions options;
        options.log_path = log_dir().file("events.jsonl");
        options.client_id = "demo-id";
        options.client_secret = "demo-secret";
        options.require_token = true;
        return refclient::start_service(options);
    }();
    return guarded;
}

class TokenEndpoint : public ::testing::TestWithParam<TokenCase> {};

// Besides the status, the body must parse as JSON and hold either a string access_token with a
// numeric expires_in or string error and error_description, as gives_token says, never a mix of
// both.
TEST_P(TokenEndpoint, AnswersByCredentials) {
    const auto answer =
        refclient::post(service().service->base_url() + "/oauth/2.0/token", service().ca_pem,
                        GetParam().body, {"Content-Type: application/x-www-form-urlencoded"});
    EXPECT_EQ(answer.status, GetParam().status);
    cJSON* root = cJSON_Parse(answer.body.c_str());
    ASSERT_NE(root, nullptr) << answer.body;
    EXPECT_EQ(cJSON_IsString(cJSON_GetObjectItem(root, "access_token")), GetParam().gives_token);
    EXPECT_EQ(cJSON_IsNumber(cJSON_GetObjectItem(root, "expires_in")), GetParam().gives_token);
    EXPECT_EQ(cJSON_IsString(cJSON_GetObjectItem(root, "error")), !GetParam().gives_token);
    EXPECT_EQ(cJSON_IsString(cJSON_GetObjectItem(root, "error_description")),
              !GetParam().gives_token);
    cJSON_Delete(root);
}

// Wrong secret, unknown id and missing credentials all expect 401, while a grant_type other than
// client_credentials expects 400 even with good credentials.
INSTANTIATE_TEST_SUITE_P(
    Credentials, TokenEndpoint,
    ::testing::Values(
        TokenCase{"good",
                  "grant_type=client_credentials&client_id=demo-id&client_secret=demo-secret", 200,
                  true},
        TokenCase{"wrong_secret",
                  "grant_type=client_credentials&client_id=demo-id&client_secret=nope", 401, false},
        TokenCase{"unknown_id",
                  "grant_type=client_credentials&client_id=other&client_secret=demo-secret", 401,
                  false},
        TokenCase{"no_credentials", "grant_type=client_credentials", 401, false},
        TokenCase{"wrong_grant", "grant_type=password&client_id=demo-id&client_secret=demo-secret",
                  400, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TokenCheck, SingleRequestsNeedAnIssuedToken) {
    const std::string url = service().service->base_url() + "/v2";
    // A token is obtained first with the configured credentials; the test stops if the answer has
    // no string access_token.
    const auto issued = refclient::post(
        service().service->base_url() + "/oauth/2.0/token", service().ca_pem,
        "grant_type=client_credentials&client_id=demo-id&client_secret=demo-secret");
    cJSON* root = cJSON_Parse(issued.body.c_str());
    ASSERT_TRUE(cJSON_IsString(cJSON_GetObjectItem(root, "access_token"))) << issued.body;
    const std::string token = cJSON_GetObjectItem(root, "access_token")->valuestring;
    cJSON_Delete(root);

    // An empty token and one the service never issued must each be refused with 401 and a nonzero
    // err_no; each uses its own glb, token- followed by the token, and idx -1 makes the single
    // piece also the closing one.
    for (const std::string& wrong : {std::string(), std::string("vxs.not-issued")}) {
        const auto refused =
            refclient::post(url, service().ca_pem, one_piece(-1, "token-" + wrong, wrong));
        EXPECT_EQ(refused.status, 401);
        EXPECT_NE(refclient::number_at(refused.body, "result.err_no"), 0) << refused.body;
    }
    // The same single-piece request carrying the issued token must be accepted.
    const auto accepted =
        refclient::post(url, service().ca_pem, one_piece(-1, "token-good", token));
    EXPECT_EQ(accepted.status, 200) << accepted.body;
    // Silence: no words, which the service reports as "no result".
    EXPECT_EQ(refclient::number_at(accepted.body, "result.err_no"), -3003) << accepted.body;

    // The log file holds one JSON object per line, the answers included.
    std::ifstream file(log_dir().file("events.jsonl"));
    std::string line;
    int answers_for_good = 0;
    // Every line must parse as JSON; the sn field carries the glb that was sent, so exactly one
    // answer event must name token-good, and the refused requests under other glbs do not count.
    while (std::getline(file, line)) {
        cJSON* event = cJSON_Parse(line.c_str());
        ASSERT_NE(event, nullptr) << line;
        const std::string sn = cJSON_GetObjectItem(event, "sn")->valuestring;
        const std::string name = cJSON_GetObjectItem(event, "event")->valuestring;
        if (sn == "token-good" && name == "answer") ++answers_for_good;
        cJSON_Delete(event);
    }
    EXPECT_EQ(answers_for_good, 1);
}

}  // namespace

namespace {

// Whether a socket can be bound to ::1 (containers often have no IPv6).
bool ipv6_loopback_available() {
    // Probes by binding a fresh socket to ::1 with port 0, left zero by the value-initialized
    // address, so any free port serves; the socket is closed straight away whatever the result.
    const int sock = socket(AF_INET6, SOCK_STREAM, 0);
    if (sock < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(sock);
    return bound;
}

TEST(Listening, AddressesParseAndBothFamiliesServe) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    };
    // Accepted forms are host:port and [v6]:port, port 0 included; rejected are a missing port, an
    // unclosed bracket, a port above 65535 and an empty host.
    const Case cases[] = {{"127.0.0.1:8443", true, "127.0.0.1", 8443},
                          {"[::1]:0", true, "::1", 0},
                          {"localhost:1", true, "localhost", 1},
                          {"127.0.0.1", false, "", 0},
                          {"[::1:80", false, "", 0},
                          {"127.0.0.1:70000", false, "", 0},
                          {":80", false, "", 0}};
    for (const Case& c : cases) {
        vxs::refservice::ListenAddress address;
        std::string error;
        EXPECT_EQ(vxs::refservice::parse_listen_address(c.text, &address, &error), c.ok) << c.text;
        // Host and port are compared only when parsing is expected to succeed.
        if (c.ok) {
            EXPECT_EQ(address.host, c.host);
            EXPECT_EQ(address.port, c.port);
        }
    }

    // The parse checks have already run when this skip is taken; only the serving half needs ::1.
    if (!ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback here";
    vxs::refservice::ServiceOptions options;
    // Port 0 on both listeners lets the system choose, which is why each reported address must
    // show a port above zero.
    options.listen = {{"127.0.0.1", 0}, {"::1", 0}};
    refclient::ServiceUnderTest both = refclient::start_service(options);
    ASSERT_TRUE(both.service);
    const auto addresses = both.service->addresses();
    ASSERT_EQ(addresses.size(), 2u);
    for (const auto& address : addresses) {
        EXPECT_GT(address.port, 0);
        // Each address gets its own https URL, and a token request with client a and secret b must
        // answer 200 on both families; the curl code is printed alongside for diagnosis.
        const auto answer =
            refclient::post(vxs::refservice::https_url(address) + "/oauth/2.0/token", both.ca_pem,
                            "grant_type=client_credentials&client_id=a&client_secret=b");
        EXPECT_EQ(answer.status, 200)
            << vxs::refservice::https_url(address) << " " << answer.curl_code;
    }
}

}  // namespace
