// SPDX-License-Identifier: Apache-2.0
// The service as a shared server meets hostile or careless clients: a busy
// decoder pool answers 503 instead of hanging and shares decoders fairly
// among clients, bad audio takes no decoder,
// floods of packets keep the log bounded, abandoned downloads are
// forgotten, idle connections do not starve the others, over-long bodies get
// 413 everywhere, tokens expire, and the log file is private and masked.
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "recognizer.h"
#include "refservice_client.h"
#include "service_fixture.h"
#include "token_service.h"

namespace {

using refclient::ChunkedOutcome;
using refclient::ChunkedRequest;
using refclient::HttpAnswer;
using refclient::ServiceUnderTest;
using vxs::refservice::ServiceOptions;

// The err_no values these tests expect: refused parameters, headers or bodies; a busy service; and
// an utterance that ended with no words, as silence does.
constexpr long kErrParams = -3001;
constexpr long kErrRecognition = -3002;
constexpr long kErrNoResult = -3003;

// One 160 ms package of silence with its stream header.
std::string silence_package() {
    // 2560 samples at 16000 Hz are exactly 160 ms, so this yields one package; at(0) takes it with
    // its format header.
    return refclient::encode_packages(1, 16000, std::vector<int16_t>(2560, 0)).at(0);
}

// One single-request multipart body with ptc "1"; in this file idx 1 keeps an utterance open, -1
// asks for its final result and -10002 cancels it.
std::string piece(int idx, const std::string& glb, const std::string& audio,
                  const std::string& token = std::string()) {
    return refclient::multipart_body(refclient::single_document_json(idx, glb, "1", token), audio);
}

// Pace stays zero and no extra headers are sent, so packets go out as fast as the connection takes
// them.
ChunkedRequest chunked(const ServiceUnderTest& service, const std::string& sn,
                       std::vector<std::string> packets) {
    ChunkedRequest request;
    request.base_url = service.service->base_url() + "/v2";
    request.ca_pem = service.ca_pem;
    request.sn = sn;
    request.packets = std::move(packets);
    return request;
}

// Packet type 0 carries the gzip-marked parameter document; the tests below follow it with type 2
// audio packets and a type 3 finish packet.
std::string params_packet(const std::string& sn) {
    return refclient::packet(0, refclient::marked_gzip(refclient::chunk_params_json(sn, 16000)));
}

// The client id is placed in the form as given, so the huge-id test below can send a megabyte of
// it.
HttpAnswer request_token(const ServiceUnderTest& service, const std::string& id,
                         long timeout_seconds = 90) {
    return refclient::post(service.service->base_url() + "/oauth/2.0/token", service.ca_pem,
                           "grant_type=client_credentials&client_id=" + id + "&client_secret=s", {},
                           timeout_seconds);
}

// Reads the whole file as bytes; the string is empty if nothing could be read.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DecoderPool, BadHeadersTakeNoDecoderAndAFullPoolAnswers503WithAnErrorRecord) {
    ServiceOptions options;
    options.max_decoders = 1;
    // A good utterance waits 300 ms for the single decoder before being told the service is busy.
    options.decoder_wait_ms = 300;
    ServiceUnderTest service = refclient::start_service(options);
    ASSERT_TRUE(service.service);
    const std::string url = service.service->base_url() + "/v2";
    const std::string& ca = service.ca_pem;

    // One utterance, left open, holds the only decoder.
    const HttpAnswer held = refclient::post(url, ca, piece(1, "holder", silence_package()));
    // The holder never sends idx -1, so its utterance, and the only decoder, stay taken until it
    // is cancelled below.
    ASSERT_EQ(held.status, 200) << held.body;
    EXPECT_EQ(service.service->decoders_in_use(), 1u);

    // Utterances whose first audio part is no stream header are refused at
    // once, whatever their number, without waiting for or taking a decoder.
    std::vector<std::future<HttpAnswer>> bad;
    // Eighteen concurrent requests, far more than the pool, each with four bytes that are no
    // stream header; the explicit length keeps the three NUL bytes.
    for (int i = 0; i < 18; ++i) {
        bad.push_back(std::async(std::launch::async, [&, i] {
            return refclient::post(
                url, ca, piece(1, "bad-header-" + std::to_string(i), std::string("\xee\0\0\0", 4)),
                {}, 20);
        }));
    }
    for (auto& answer : bad) {
        const HttpAnswer refused = answer.get();
        // Zero means an answer arrived within the 20 s timeout rather than the request hanging.
        EXPECT_EQ(refused.curl_code, 0);
        EXPECT_EQ(refclient::number_at(refused.body, "result.err_no"), kErrParams) << refused.body;
    }
    // Still one: none of the refused requests took a decoder.
    EXPECT_EQ(service.service->decoders_in_use(), 1u);

    // A good utterance waits a bounded time, then is told the service is busy.
    const HttpAnswer busy =
        refclient::post(url, ca, piece(-1, "waits-single", silence_package()), {}, 20);
    EXPECT_EQ(busy.curl_code, 0);
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(refclient::number_at(busy.body, "result.err_no"), kErrRecognition) << busy.body;
    const ChunkedOutcome chunked_busy = refclient::run_chunked(
        chunked(service, "waits-chunked",
                refclient::utterance_packets("waits-chunked", 16000, {silence_package()})));
    // In the chunked protocol the upload carries the status, while the download carries an error
    // record followed by the end record 0xF3.
    EXPECT_EQ(chunked_busy.upload_status, 503) << chunked_busy.upload_body;
    ASSERT_EQ(chunked_busy.records.size(), 2u);
    EXPECT_EQ(refclient::number_at(chunked_busy.records[0].payload, "err_no"), kErrRecognition);
    EXPECT_EQ(chunked_busy.records[1].type, 0xF3);
    // Requests that need no decoder are answered meanwhile.
    EXPECT_EQ(request_token(service, "meanwhile", 20).status, 200);

    // Once the holder is cancelled, its decoder serves the next utterance.
    EXPECT_EQ(refclient::post(url, ca, piece(-10002, "holder", "")).status, 200);
    const HttpAnswer after = refclient::post(url, ca, piece(-1, "after", silence_package()));
    EXPECT_EQ(after.status, 200);
    // Status 200 but no words: the decoder was free and the silence was decoded.
    EXPECT_EQ(refclient::number_at(after.body, "result.err_no"), kErrNoResult) << after.body;
}

TEST(DecoderPool, StopEndsRequestsWaitingForADecoder) {
    ServiceOptions options;
    options.max_decoders = 1;
    // Ten minutes of decoder wait, so only stop() can end the waiting request within the test's
    // timeouts.
    options.decoder_wait_ms = 600000;
    ServiceUnderTest service = refclient::start_service(options);
    ASSERT_TRUE(service.service);
    const std::string url = service.service->base_url() + "/v2";
    ASSERT_EQ(refclient::post(url, service.ca_pem, piece(1, "holder", silence_package())).status,
              200);
    auto waiting = std::async(std::launch::async, [&] {
        return refclient::post(url, service.ca_pem, piece(1, "waiting", silence_package()), {}, 60);
    });
    // The waiting request has arrived once its utterance is open.
    for (int i = 0; i < 2000 && service.service->open_utterances() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(service.service->open_utterances(), 2u);

    // stop() runs on its own thread so the test can bound its wait to 20 s and report a hang.
    auto stopped = std::async(std::launch::async, [&] { service.service->stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "stop() hangs while a request waits for a decoder";
    const HttpAnswer answer = waiting.get();
    // Any status but 200 passes, including 0 when no HTTP answer came back.
    EXPECT_NE(answer.status, 200) << answer.body;
}

// Waits (bounded) until `count` requests queue in `pool`.
bool queued(const vxs::refservice::DecoderPool& pool, size_t count) {
    // Requires both that the wait succeeded and that exactly `count` requests are queued, not
    // more.
    return pool.wait_for_waiting(count, std::chrono::seconds(20)) && pool.waiting() == count;
}

TEST(DecoderPool, OneClientLeavesDecodersForOthersAndTheFewestHeldGoFirst) {
    using std::chrono::milliseconds;
    using vxs::refservice::DecoderPool;
    const std::string a = "127.0.0.2", b = "127.0.0.3", c = "127.0.0.4";
    // As the checks below show, this pool has three decoders in all and gives one address at most
    // two.
    DecoderPool pool(vxs::refservice::kDefaultModelDir, 3, 2);
    // Starting from kNoModel shows that acquire itself wrote kBusy.
    DecoderPool::Outcome outcome = DecoderPool::Outcome::kNoModel;
    // A flood from one address takes two; the third is kept for others.
    ps_decoder_s* a1 = pool.acquire(milliseconds(0), &outcome, a);
    ps_decoder_s* a2 = pool.acquire(milliseconds(0), &outcome, a);
    ASSERT_TRUE(a1 && a2);
    // One decoder is still free, but a's share is used up; with zero wait the request is refused
    // at once and never queues.
    EXPECT_EQ(pool.acquire(milliseconds(0), &outcome, a), nullptr);
    EXPECT_EQ(outcome, DecoderPool::Outcome::kBusy);
    EXPECT_EQ(pool.waiting(), 0u);
    ps_decoder_s* b1 = pool.acquire(milliseconds(0), &outcome, b);
    ASSERT_NE(b1, nullptr);

    // The client is captured by value because the task outlives this call; the pool is shared by
    // reference.
    auto ask = [&](const std::string& client) {
        return std::async(std::launch::async, [&pool, client] {
            DecoderPool::Outcome got = DecoderPool::Outcome::kNoModel;
            return pool.acquire(milliseconds(60000), &got, client);
        });
    };
    // All are in use; requests queue in the order a, b, c.
    auto from_a = ask(a);
    // Each request is confirmed queued before the next is made, fixing the queue order a, b, c.
    ASSERT_TRUE(queued(pool, 1));
    auto from_b = ask(b);
    ASSERT_TRUE(queued(pool, 2));
    auto from_c = ask(c);
    ASSERT_TRUE(queued(pool, 3));
    // Each decoder given back goes to the client holding the fewest: c
    // (none), then b (none once it gave one back), then a.
    pool.release(a1, a);
    EXPECT_EQ(from_c.get(), a1);
    pool.release(b1, b);
    EXPECT_EQ(from_b.get(), b1);
    // Only a's request is still waiting.
    EXPECT_EQ(pool.waiting(), 1u);
    pool.release(a2, a);
    EXPECT_EQ(from_a.get(), a2);
    EXPECT_EQ(pool.in_use(), 3u);
    // Each decoder is given back under the client that now holds it: a1 by c, b1 by b, a2 by a.
    pool.release(a1, c);
    pool.release(b1, b);
    pool.release(a2, a);
    EXPECT_EQ(pool.in_use(), 0u);
}

TEST(LogBounds, FloodsOfPacketsAndHugeClientIdsKeepTheLogBounded) {
    vxs_test::TempDir dir;
    ServiceOptions options;
    options.log_path = dir.file("events.jsonl");
    // At most 16 KiB of log lines per utterance.
    options.log_utterance_bytes = 16 * 1024;
    ServiceUnderTest service = refclient::start_service(options);
    ASSERT_TRUE(service.service);

    std::vector<std::string> packets = {params_packet("flood")};
    // 100000 empty audio packets, far more log events than 16 KiB can hold.
    packets.insert(packets.end(), 100000, refclient::packet(2, ""));
    packets.push_back(refclient::packet(3, ""));
    const ChunkedOutcome outcome = refclient::run_chunked(chunked(service, "flood", packets));
    EXPECT_EQ(outcome.upload_status, 200) << outcome.upload_body;
    EXPECT_EQ(outcome.records.back().type, 0xF3);

    const std::vector<std::string> events = service.service->utterance_events("flood");
    size_t bytes = 0;
    for (const auto& line : events) bytes += line.size();
    // The cap plus 200 bytes of slack; the last line is expected to mark the truncation.
    EXPECT_LE(bytes, 16u * 1024 + 200);
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events.back().find("\"log_truncated\""), std::string::npos) << events.back();
    // The file holds the same lines, each with its newline.
    EXPECT_LE(read_file(options.log_path).size(), bytes + events.size());

    // A 1 MiB client id must be neither kept as a serial number over 200 bytes nor logged whole.
    const std::string huge_id(1 << 20, 'k');
    EXPECT_EQ(request_token(service, huge_id).status, 200);
    for (const std::string& sn : service.service->serial_numbers()) EXPECT_LE(sn.size(), 200u);
    EXPECT_LT(read_file(options.log_path).size(), 64u * 1024);
}

TEST(OrphanDownload, IsAnsweredThenForgottenSoItsSerialNumberServesAgain) {
    ServiceOptions options;
    // Short, but long enough for the later utterance's upload to follow its
    // download on a loaded machine.
    options.peer_wait_ms = 3000;
    ServiceUnderTest service = refclient::start_service(options);
    ASSERT_TRUE(service.service);
    // A download with no upload for its sn; after peer_wait_ms (3 s) it gets an error record and
    // the end record.
    const HttpAnswer alone = refclient::post(service.service->base_url() + "/v2/down?sn=orphan",
                                             service.ca_pem, "1", {}, 20);
    EXPECT_EQ(alone.status, 200);
    const auto records = refclient::parse_records(alone.body, nullptr);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(refclient::number_at(records[0].payload, "err_no"), kErrParams);
    EXPECT_EQ(records[1].type, 0xF3);

    // The same sn again: it serves only if the orphaned download was forgotten.
    const auto speech = refclient::encode_packages(
        1, 16000, refclient::load_audio(std::string(refclient::kTestData) + "/goforward.raw"));
    const ChunkedOutcome later = refclient::run_chunked(
        chunked(service, "orphan", refclient::utterance_packets("orphan", 16000, speech)));
    EXPECT_EQ(later.upload_status, 200) << later.upload_body;
    ASSERT_GE(later.records.size(), 2u);
    // The second-to-last record holds the final text; the last is the end record.
    EXPECT_EQ(
        refclient::first_word(later.records[later.records.size() - 2].payload, "result", "word"),
        "go forward ten meters");
}

TEST(IdleConnections, SixtyFourIdleSocketsDoNotStopTheService) {
    ServiceUnderTest service = refclient::start_service(ServiceOptions());
    ASSERT_TRUE(service.service);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(service.service->addresses().front().port));
    std::vector<int> idle;
    // Plain TCP connections that never send a byte, not even a TLS handshake, and stay open until
    // the end.
    for (int i = 0; i < 64; ++i) {
        const int sock = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(sock, 0);
        ASSERT_EQ(connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        idle.push_back(sock);
    }
    // The 5 s timeouts require both requests to be served promptly beside the 64 idle sockets.
    const HttpAnswer token = request_token(service, "beside-idle", 5);
    EXPECT_EQ(token.curl_code, 0);
    EXPECT_EQ(token.status, 200);
    const HttpAnswer single = refclient::post(service.service->base_url() + "/v2", service.ca_pem,
                                              piece(-1, "beside-idle", silence_package()), {}, 5);
    EXPECT_EQ(refclient::number_at(single.body, "result.err_no"), kErrNoResult) << single.body;
    for (int sock : idle) close(sock);
}

TEST(BodyLimits, OverLongBodiesGet413OnEveryEndpoint) {
    ServiceOptions options;
    // 64 KiB; the body below is 4 MiB plus one byte, far above it.
    options.max_upload_bytes = 64 * 1024;
    ServiceUnderTest service = refclient::start_service(options);
    ASSERT_TRUE(service.service);
    const std::string base = service.service->base_url();
    const std::string oversized((4u << 20) + 1, 'x');
    for (const std::string& path : {std::string("/oauth/2.0/token"), std::string("/v2"),
                                    std::string("/v2/down?sn=oversized-down")}) {
        const HttpAnswer answer = refclient::post(base + path, service.ca_pem, oversized);
        // curl_code is printed too, showing whether the connection failed before any status came
        // back.
        EXPECT_EQ(answer.status, 413) << path << ": " << answer.curl_code;
    }

    std::vector<std::string> packets = {params_packet("oversized-up")};
    // Twenty 4096-byte packets make 81920 payload bytes, past the 65536-byte limit before the
    // finish packet.
    packets.insert(packets.end(), 20, refclient::packet(2, std::string(4096, 'p')));
    packets.push_back(refclient::packet(3, ""));
    const ChunkedOutcome upload = refclient::run_chunked(chunked(service, "oversized-up", packets));
    EXPECT_EQ(upload.upload_status, 413) << upload.upload_body;
    ASSERT_EQ(upload.records.size(), 2u);
    EXPECT_EQ(refclient::number_at(upload.records[0].payload, "err_no"), kErrParams);
    EXPECT_EQ(upload.records[1].type, 0xF3);
}

TEST(TokenLifetime, TokensExpireAfterExpiresInAndAreForgotten) {
    auto now = std::chrono::steady_clock::now();
    // The clock lambda reads `now` by reference, so advancing `now` ages the tokens; the checks
    // expect expires_in 60 and at most three tokens kept.
    vxs::refservice::TokenService tokens("", "", 60, 3, [&] { return now; });
    const auto issue = [&] {
        const vxs::refservice::TokenAnswer answer =
            tokens.answer("grant_type=client_credentials&client_id=a&client_secret=b");
        EXPECT_EQ(refclient::number_at(answer.body, "expires_in"), 60) << answer.body;
        cJSON* root = cJSON_Parse(answer.body.c_str());
        const std::string token = cJSON_GetObjectItem(root, "access_token")->valuestring;
        cJSON_Delete(root);
        return token;
    };
    const std::string first = issue();
    EXPECT_TRUE(tokens.is_valid(first));
    // At 59 s the token is still valid; at exactly 60 s it has expired.
    now += std::chrono::seconds(59);
    EXPECT_TRUE(tokens.is_valid(first));
    now += std::chrono::seconds(1);
    EXPECT_FALSE(tokens.is_valid(first));
    // Expired tokens are dropped, and at most three are kept.
    for (int i = 0; i < 5; ++i) issue();
    EXPECT_EQ(tokens.tokens_kept(), 3u);
}

TEST(LogFile, IsPrivateAndHoldsTokensAndKeysMasked) {
    vxs_test::TempDir dir;
    ServiceOptions options;
    options.log_path = dir.file("events.jsonl");
    ServiceUnderTest service = refclient::start_service(options);
    ASSERT_TRUE(service.service);
    const HttpAnswer issued = request_token(service, "client-id-for-the-log");
    cJSON* root = cJSON_Parse(issued.body.c_str());
    ASSERT_TRUE(cJSON_IsString(cJSON_GetObjectItem(root, "access_token"))) << issued.body;
    const std::string token = cJSON_GetObjectItem(root, "access_token")->valuestring;
    cJSON_Delete(root);
    refclient::post(service.service->base_url() + "/v2", service.ca_pem,
                    piece(-1, "logged-single", silence_package(), token));
    refclient::run_chunked(
        chunked(service, "logged-chunked",
                refclient::utterance_packets("logged-chunked", 16000, {silence_package()})));

    struct stat info {};
    ASSERT_EQ(stat(options.log_path.c_str(), &info), 0);
    // Owner read and write only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string text = read_file(options.log_path);
    EXPECT_NE(text.find("logged-single"), std::string::npos);
    EXPECT_NE(text.find("logged-chunked"), std::string::npos);
    // The full token must not appear; only its first four characters followed by "***" do, as with
    // the client id below.
    EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_NE(text.find(token.substr(0, 4) + "***"), std::string::npos);
    EXPECT_EQ(text.find("client-id-for-the-log"), std::string::npos);
    EXPECT_NE(text.find("clie***"), std::string::npos);
    // The test client's key, "test-key", is too short to show any of it.
    EXPECT_EQ(text.find("test-key"), std::string::npos);
}

}  // namespace
