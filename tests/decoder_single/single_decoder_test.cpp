// SPDX-License-Identifier: Apache-2.0
// The single-request decoder driven directly on a test Env: a context, a
// recorder as the callback module, and an HTTP handler that answers by
// package index. Each case drives the decoder to quiescence (settle) and then
// asserts what happened; the request time-out runs on the Env's clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/common_keys.h"
#include "core/error_code.h"
#include "core/message.h"
#include "decoder/asr_result.h"
#include "decoder/event_manager_dec.h"
#include "decoder/request_keys.h"
#include "decoder_single/indexed_answers.h"
#include "net/access_token.h"
#include "net/http_request_maker.h"
#include "net/tls_settings.h"
#include "net/token_endpoint.h"
#include "runtime/context.h"
#include "support/message_recorder.h"
#include "support/test_env.h"
#include "support/trusted_loopback.h"

namespace {

using namespace std::chrono_literals;
using decoder_single::IndexedAnswers;
using decoder_single::IndexedReply;
using decoder_single::search_answer;
using vxs::ASRResult;
using vxs::EventManagerDec;
using vxs::Message;
using vxs::MessagePtr;
using vxs::paramBase;
using vxs::Memory::vxs_shared_ptr;
using vxs_test::MessageRecorder;
using vxs_test::TestEnv;

// 160 ms at 16 kHz is 2560 samples of two bytes each, so 5120 bytes; the begin event's
// "audio_package_size.int" is expected to equal this for the default parameters.
constexpr int kPackageBytes = 5120;  // 160 ms at 16 kHz
// Only for waits on something that must happen (a request arriving).
constexpr auto kEventWait = 20s;
// The default server URL. start_params falls back to it when no URL is given, and the tests
// compare each request's origin_url and the feedback log's domain against it.
const std::string kServer = "https://localhost:8443/v2";

// A finish event, reduced to the domain and code packed in its error value plus its text. Expected
// sequences write it as "finish domain/code", so a domain of 32 with code 503 reads "finish
// 32/503".
struct Finish {
    int16_t domain = 0;
    int16_t code = 0;
    std::string desc;
};

// Splits the event's single "error.int32_t" value into its two 16-bit halves through
// vxs::decode_error, and takes the description from "desc.string".
Finish finish_of(const MessagePtr& message) {
    Finish finish;
    vxs::decode_error(message->params->at("error.int32_t").valueInt32(), finish.domain,
                      finish.code);
    finish.desc = message->params->at("desc.string").valueString();
    return finish;
}

// get returns null when the parameter holds no ASRResult pointer, and the empty pointer then tells
// the caller that no result was attached.
vxs_shared_ptr<ASRResult> result_of(const MessagePtr& message) {
    const auto* held =
        message->params->at("result.vxs_shared_ptr<ASRResult>").get<vxs_shared_ptr<ASRResult>>();
    return held ? *held : vxs_shared_ptr<ASRResult>();
}

// One event as a short text, for comparing whole sequences.
std::string describe(const MessagePtr& message) {
    // A data event is named by its result's package index, so the last package of an utterance
    // shows as a negative number, as in "data -3".
    if (message->name == vxs::DEC_CALLBACK_DATA) {
        vxs_shared_ptr<ASRResult> result = result_of(message);
        return "data " + std::to_string(result->get_index());
    }
    // A finish event is named by its decoded domain and code, as in "finish 33/-1000".
    if (message->name == vxs::DEC_CALLBACK_FINISH) {
        const Finish finish = finish_of(message);
        return "finish " + std::to_string(finish.domain) + "/" + std::to_string(finish.code);
    }
    // Any other event, such as begin or log, is named by its message name alone.
    return message->name;
}

// Each test gets its own Env, scripted service, context, recorder and decoder, so scripts, held
// requests and recorded events never carry over between tests.
class SingleDecoderTest : public ::testing::Test {
  protected:
    // IndexedAnswers is installed on the Env before the context and decoder exist, so even the
    // first request the decoder makes reaches the scripted service.
    void SetUp() override {
        m_env = TestEnv::create();
        m_server = std::make_unique<IndexedAnswers>(m_env);
        m_context = vxs::Context::newContext(m_env);
        m_recorder = MessageRecorder::create(m_context);
        m_decoder = EventManagerDec::newEventManager(m_context, m_recorder);
        ASSERT_TRUE(m_decoder);
    }
    // Held answers are released first so that settle cannot wait on them. The decoder is dropped
    // next, and its aborted requests are drained before the service that answers them is
    // destroyed.
    void TearDown() override {
        m_server->release_all();
        m_decoder = vxs_shared_ptr<EventManagerDec>();
        settle();
        m_server.reset();
    }

    // Builds the start parameters shared by most tests: network type 4, encoding 1 (PCM, per the
    // size cases), 16 kHz and 160 ms packages. The sn comes back from the service as each
    // request's "glb", and so also as the prefix of the default answer texts.
    vxs::ParamMapPtr start_params(const std::string& sn,
                                  const std::string& server_url = std::string()) {
        vxs::ParamMapPtr params = vxs::newParamMap();
        (*params)[vxs::ASR_ONLINE_PARAM_KEY_NET_INT] = paramBase::box<int>(4);
        (*params)[vxs::ASR_ONLINE_PARAM_KEY_AUE_INT] = paramBase::box<int>(1);
        (*params)[vxs::ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT] = paramBase::box<int>(16000);
        (*params)[vxs::ASR_ONLINE_PARAM_KEY_PACKAGE_SIZE_MS_INT] = paramBase::box<int>(160);
        (*params)[vxs::ASR_ONLINE_PARAM_KEY_PLATFORM_STRING] = paramBase::box<std::string>("linux");
        (*params)[vxs::ASR_ONLINE_PARAM_KEY_VER_STRING] = paramBase::box<std::string>("test");
        (*params)[vxs::ASR_ONLINE_PARAM_KEY_PDT_STRING] = paramBase::box<std::string>("1536");
        (*params)[vxs::ASR_ONLINE_PARAM_KEY_PTC_STRING] = paramBase::box<std::string>("1");
        (*params)[vxs::ASR_ONLINE_PARAM_KEY_UID_STRING] = paramBase::box<std::string>("uid");
        (*params)[vxs::ASR_ONLINE_PARAM_KEY_SN_STRING] = paramBase::box<std::string>(sn);
        (*params)[vxs::ASR_ONLINE_PARAM_KEY_SERVER_URL] =
            paramBase::box<std::string>(server_url.empty() ? kServer : server_url);
        return params;
    }

    // Wraps the decoder's send so that tests can pass a temporary message.
    void send(const MessagePtr& message) {
        MessagePtr sent = message;
        m_decoder->send(sent);
    }
    void start(const vxs::ParamMapPtr& params) { send(Message::make(vxs::DEC_CMD_START, params)); }
    void start(const std::string& sn) { start(start_params(sn)); }
    // Sends one DEC_CMD_DATA package. "last.bool" marks the utterance's final package. With bytes
    // at zero or below no audio array is attached, which is how the first test sends an empty last
    // package.
    void package(bool last = false, int bytes = kPackageBytes) {
        MessagePtr data = Message::make(vxs::DEC_CMD_DATA);
        (*data->params)["last.bool"] = paramBase::box<bool>(last);
        if (bytes > 0) {
            data->data = vxs::Memory::vxs_make_array<char>(static_cast<size_t>(bytes));
            data->length = static_cast<uint32_t>(bytes);
        }
        send(data);
    }
    // Sends the packages numbered 1 to count; when last_one_is_last is set, only the package at
    // count carries the last flag.
    void packages(int count, bool last_one_is_last) {
        for (int i = 1; i <= count; ++i) package(last_one_is_last && i == count);
    }
    // "user_cancel_bool" decides whether the closing package of a cancel gets a user-cancel index;
    // the Cancel cases show -4 turning into -10004.
    void cancel(bool user) {
        MessagePtr message = Message::make(vxs::DEC_CMD_CANCEL);
        (*message->params)["user_cancel_bool"] = paramBase::box<bool>(user);
        send(message);
    }

    // The data and finish events so far, each as describe() gives it.
    std::vector<std::string> outcome() const {
        // Begin and log events are left out so that whole sequences can be compared with a plain
        // vector.
        std::vector<std::string> events;
        for (const MessagePtr& message : m_recorder->messages()) {
            if (message->name == vxs::DEC_CALLBACK_DATA ||
                message->name == vxs::DEC_CALLBACK_FINISH) {
                events.push_back(describe(message));
            }
        }
        return events;
    }
    // All finish events in the order the recorder saw them.
    std::vector<Finish> finishes() const {
        std::vector<Finish> all;
        for (const MessagePtr& message : m_recorder->messages_named(vxs::DEC_CALLBACK_FINISH)) {
            all.push_back(finish_of(message));
        }
        return all;
    }
    // Waits (at most kEventWait) for something that must happen.
    template <class Condition>
    static bool wait_until(Condition condition) {
        // This wait uses the real steady clock, not the Env's clock, because what it waits for
        // happens on other threads. It checks every 1 ms, and the check after the loop decides the
        // result even when the deadline has passed.
        const auto deadline = std::chrono::steady_clock::now() + kEventWait;
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return condition();
    }
    // An access token of this test's Env with both keys set; its first fetch
    // starts at once.
    vxs_shared_ptr<vxs::Networking::vxs_AccessToken> token_with_keys() {
        // The token URL is a process-wide setting under "/oauth/", so IndexedAnswers treats these
        // requests as token-service requests. Each test that calls this resets the URL to an empty
        // string at its end.
        vxs::Networking::set_access_token_url("https://localhost:8443/oauth/2.0/token");
        vxs_shared_ptr<vxs::Networking::vxs_AccessToken> token =
            vxs::Networking::vxs_AccessToken::alloc(m_env);
        // setKeys takes vxs_shared_ptr<char> arrays, so each key text is copied into a new array
        // one byte longer than the text.
        auto key = [](const char* text) {
            vxs_shared_ptr<char> copy =
                vxs::Memory::vxs_make_array<char>(std::char_traits<char>::length(text) + 1);
            std::char_traits<char>::copy(copy.getPTR(), text, std::char_traits<char>::length(text));
            return copy;
        };
        token->setKeys(key("api"), key("secret"));
        return token;
    }
    // Passes the token object under ASR_ONLINE_PARAM_KEY_TOK. The decoder's packages then wait for
    // the token and carry its value, which the service records as the request's "tok".
    void start_with_token(const std::string& sn,
                          const vxs_shared_ptr<vxs::Networking::vxs_AccessToken>& token) {
        vxs::ParamMapPtr params = start_params(sn);
        (*params)[vxs::ASR_ONLINE_PARAM_KEY_TOK] = paramBase::box(token);
        start(params);
    }
    // The token each request carried, in arrival order.
    std::vector<std::string> tokens_sent() const {
        // One entry per recorded request, including the requests that are sent again, so repeats
        // and renewals show up in the order they arrived.
        std::vector<std::string> tokens;
        for (const auto& request : m_server->requests()) tokens.push_back(request.tok);
        return tokens;
    }

    // Runs the decoder until it can do nothing more by itself (held answers
    // aside).
    void settle() { ASSERT_TRUE(m_env->settle(m_context)) << "the decoder never went idle"; }

    // Kept for the whole test, because scripted resolutions, the clock, held requests and timers
    // are all read and driven through it.
    vxs_test::TestEnvPtr m_env;
    // A unique_ptr so that TearDown can destroy the service only after the decoder has been
    // dropped and settled.
    std::unique_ptr<IndexedAnswers> m_server;
    vxs::ContextPtr m_context;
    vxs_shared_ptr<MessageRecorder> m_recorder;
    // Shared, so that tests can drop the last reference and check through a weak pointer that the
    // decoder is destroyed at once.
    vxs_shared_ptr<EventManagerDec> m_decoder;
};

// Covers one whole utterance sent one package at a time: the begin event, the order of the
// answers, the request headers, the audio sizes and the single name-resolution log line.
TEST_F(SingleDecoderTest, UtteranceGoesOutAsOneRequestPerPackageUnderTheServersName) {
    vxs::ParamMapPtr params = start_params("plain");
    (*params)[vxs::ASR_ONLINE_PARAM_KEY_ENABLE_FEEDBACK] = paramBase::box<bool>(true);
    (*params)[vxs::ASR_ONLINE_PARAM_KEY_BROWER_UA_STRING] = paramBase::box<std::string>("agent/1");
    TestEnv::Resolution resolved;
    resolved.resolved = "https://127.0.0.1:8443/v2";
    m_env->scriptResolution(resolved);
    start(params);
    settle();
    const auto begins = m_recorder->messages_named(vxs::DEC_CALLBACK_BEGIN);
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins.front()->params->at("audio_package_size.int").valueInt(), kPackageBytes);
    EXPECT_GT(begins.front()->params->at("encoder_frame_size.int").valueInt(), 0);

    // Sent one by one so that every answer is the next in order.
    for (int i = 1; i <= 3; ++i) {
        package(i == 3, i == 3 ? 0 : kPackageBytes);
        // Settling after each package lets every answer be delivered before the next package goes
        // out, so the outcome grows by exactly one event on each turn.
        settle();
        ASSERT_EQ(outcome().size(), static_cast<size_t>(i));
    }
    // The third package carries the last flag, so its index is negated to -3.
    EXPECT_EQ(outcome(), (std::vector<std::string>{"data 1", "data 2", "data -3"}));
    const auto data = m_recorder->messages_named(vxs::DEC_CALLBACK_DATA);
    // With no script for it, the final answer's text is "GLB:final" with glb set to the sn, which
    // gives "plain:final" here.
    EXPECT_NE(result_of(data.back())->get_response().find("plain:final"), std::string::npos);
    EXPECT_EQ(result_of(data.back())->get_type(), vxs::EVR_RESULT_TYPE_NBEST);

    const auto requests = m_server->requests();
    // Three packages yield three requests: the empty last package is still sent.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(m_server->indexes(), (std::vector<int>{1, 2, -3}));
    for (const auto& request : requests) {
        // Connected to the resolved address, but TLS and Host name the server.
        EXPECT_EQ(request.url, "https://127.0.0.1:8443/v2");
        EXPECT_EQ(request.origin_url, kServer);
        // The multipart boundary the decoder declares in the Content-Type header is checked
        // exactly.
        EXPECT_EQ(request.content_type, "multipart/form-data; boundary=--VX**VR++LIB");
        EXPECT_EQ(request.user_agent, "agent/1");
        EXPECT_EQ(request.glb, "plain");
    }
    // PCM adds its 4-byte header to the first package; the last one is empty.
    EXPECT_EQ(requests[0].audio_bytes, static_cast<size_t>(kPackageBytes + 4));
    EXPECT_EQ(requests[1].audio_bytes, static_cast<size_t>(kPackageBytes));
    EXPECT_EQ(requests[2].audio_bytes, 0u);

    // One resolution per utterance, reported on the feedback channel.
    EXPECT_EQ(m_env->resolutionsStarted(), 1);
    const auto logs = m_recorder->messages_named(vxs::DEC_CALLBACK_LOG);
    ASSERT_EQ(logs.size(), 1u);
    const std::string line = logs[0]->params->at("log.string").valueString();
    // rfind with position 0 only matches at the start, so this asserts that the log line begins
    // with the dns prefix.
    EXPECT_EQ(line.rfind("type=dns&domain=" + kServer + "&error=0&ip=https://127.0.0.1:8443/v2", 0),
              0u)
        << line;
    EXPECT_NE(line.find("&sn=plain"), std::string::npos) << line;
    // A clean utterance emits no finish event at all; the final data event alone closes it.
    EXPECT_TRUE(finishes().empty());
}

// One row of package-size expectations: encoding is the AUE value, and the last two fields are the
// byte sizes the begin event must report.
struct SizeCase {
    const char* name;
    int encoding;
    int rate;
    int milliseconds;
    int package_bytes;
    int frame_bytes;
};
// Test names carry the case name; gtest would otherwise print raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

// Reuses the whole fixture so that each size case runs against its own decoder.
class PackageSizes : public SingleDecoderTest, public ::testing::WithParamInterface<SizeCase> {};

// Starts a single utterance and sends no packages, because the begin event alone carries both
// sizes.
TEST_P(PackageSizes, BeginTellsWholeEncoderFrames) {
    const SizeCase& c = GetParam();
    vxs::ParamMapPtr params = start_params(c.name);
    (*params)[vxs::ASR_ONLINE_PARAM_KEY_AUE_INT] = paramBase::box<int>(c.encoding);
    (*params)[vxs::ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT] = paramBase::box<int>(c.rate);
    (*params)[vxs::ASR_ONLINE_PARAM_KEY_PACKAGE_SIZE_MS_INT] = paramBase::box<int>(c.milliseconds);
    start(params);
    settle();
    const auto begins = m_recorder->messages_named(vxs::DEC_CALLBACK_BEGIN);
    ASSERT_EQ(begins.size(), 1u);
    const MessagePtr begin = begins.front();
    EXPECT_EQ(begin->params->at("audio_package_size.int").valueInt(), c.package_bytes);
    EXPECT_EQ(begin->params->at("encoder_frame_size.int").valueInt(), c.frame_bytes);
}

// Worked cases: 8 kHz PCM at 160 ms is 1280 samples of 2 bytes, so 2560 bytes. A rate of 11025 is
// sized as 8 kHz. AMR-WB at 30 ms would be 960 PCM bytes and is rounded up to whole 640-byte
// frames, giving 1280. A length of 0 or -5 ms gives exactly one frame, 320 or 2 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageSizes,
    ::testing::Values(SizeCase{"pcm_16k", 1, 16000, 160, 5120, 2},
                      SizeCase{"pcm_8k", 1, 8000, 160, 2560, 2},
                      SizeCase{"other_rates_are_8k", 1, 11025, 160, 2560, 2},
                      SizeCase{"bv32", 2, 16000, 160, 5120, 160},
                      SizeCase{"unknown_encoding_is_bv32", 7, 16000, 160, 5120, 160},
                      SizeCase{"amr_wb", 3, 16000, 160, 5120, 640},
                      SizeCase{"amr_wb_rounded_up", 3, 16000, 30, 1280, 640},
                      SizeCase{"amr_nb_zero_is_one_frame", 3, 8000, 0, 320, 320},
                      SizeCase{"negative_is_one_frame", 1, 16000, -5, 2, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// One ordering case: the packages sent, the answers scripted per index, and the order in which the
// held answers are released.
struct OrderCase {
    const char* name;
    int packages;  // the last one carries "last.bool"
    std::vector<std::pair<int, IndexedReply>> scripts;
    // Answers released one at a time: the index, and how many data and
    // finish events there are once that answer has been handled.
    std::vector<std::pair<int, size_t>> releases;
    std::vector<std::string> expected;  // data and finish events, in order
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class AnswerOrder : public SingleDecoderTest, public ::testing::WithParamInterface<OrderCase> {};

// Scripts are set before hold_all, so every request, scripted or not, waits for its own release;
// an answer's release order alone decides when it arrives.
TEST_P(AnswerOrder, FollowsPackageIndexes) {
    const OrderCase& c = GetParam();
    for (const auto& script : c.scripts) m_server->script(script.first, script.second);
    m_server->hold_all(true);
    start(c.name);
    packages(c.packages, true);
    for (const auto& release : c.releases) {
        // Every request that can go out is out (and held): a fourth package
        // reaches the service only once a worker is free.
        settle();
        const std::vector<int> seen = m_server->indexes();
        // The index about to be released must already have arrived, or the release would hold
        // nothing.
        ASSERT_NE(std::find(seen.begin(), seen.end(), release.first), seen.end()) << release.first;
        m_server->release(release.first);
        settle();
        // After each release, the event count shows whether that answer was delivered, was
        // buffered behind an earlier index, or was dropped as obsolete.
        ASSERT_EQ(outcome().size(), release.second) << release.first;
    }
    EXPECT_EQ(outcome(), c.expected);
}

// A reply with the given status and body, no local error, and no hold of its own.
IndexedReply reply(int status, const std::string& body) {
    IndexedReply r;
    r.status = status;
    r.body = body;
    return r;
}

// Domains seen in these cases: 32 carries the HTTP status (503, 404), and 33 carries answer
// errors, either the service's err_no (-3005) or -1000 for an index mismatch or unparsable JSON.
// In early_error_waits_its_turn the 503 for package 2 yields nothing until package 1 is answered,
// and then both events arrive.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerOrder,
    ::testing::Values(
        // The final answer first makes the two earlier ones obsolete.
        OrderCase{"answered_3_1_2", 3, {}, {{-3, 1}, {1, 1}, {2, 1}}, {"data -3"}},
        // A good later answer supersedes an earlier error still outstanding.
        OrderCase{
            "later_good_hides_500", 2, {{1, reply(500, "busy")}}, {{-2, 1}, {1, 1}}, {"data -2"}},
        // An error that arrives early waits for its turn.
        OrderCase{"early_error_waits_its_turn",
                  3,
                  {{2, reply(503, "busy")}},
                  {{2, 0}, {1, 2}, {-3, 3}},
                  {"data 1", "finish 32/503", "data -3"}},
        OrderCase{"server_err_no",
                  2,
                  {{-2, reply(200, search_answer(-2, 3, "", -3005))}},
                  {{1, 1}, {-2, 2}},
                  {"data 1", "finish 33/-3005"}},
        // An answer naming another package is an error, not an ordering hint.
        OrderCase{"idx_mismatch",
                  2,
                  {{1, reply(200, search_answer(7, 1, "seven"))}},
                  {{1, 1}, {-2, 2}},
                  {"finish 33/-1000", "data -2"}},
        OrderCase{
            "bad_json", 1, {{-1, reply(200, "{\"result\":")}}, {{-1, 1}}, {"finish 33/-1000"}},
        OrderCase{"not_found", 1, {{-1, reply(404, "")}}, {{-1, 1}}, {"finish 32/404"}},
        OrderCase{"fourth_package_waits_for_a_worker",
                  4,
                  {},
                  {{1, 1}, {2, 2}, {3, 3}, {-4, 4}},
                  {"data 1", "data 2", "data 3", "data -4"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Package 1's answer names index 9, and the final answer carries err_no -3005; both finish texts
// are checked.
TEST_F(SingleDecoderTest, ErrorTextsAreTheSystemsOwn) {
    m_server->script(-2, reply(200, search_answer(-2, 3, "", -3005)));
    m_server->script(1, reply(200, search_answer(9, 1, "x")));
    start("texts");
    package();
    settle();
    // The mismatched answer already produces a finish event before the last package is sent.
    ASSERT_EQ(outcome().size(), 1u);
    package(true);
    settle();
    const auto all = finishes();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NE(all[0].desc.find("idx 9 does not match package idx 1"), std::string::npos)
        << all[0].desc;
    EXPECT_EQ(all[1].desc, "Server speech quality problem.");
}

// A local transport error is reported in the local HTTP domain with the error's numeric value as
// code and text, and never as an HTTP status.
TEST_F(SingleDecoderTest, TransportFailureIsALocalErrorNotAnHttpOne) {
    IndexedReply refused;
    refused.local_error = vxs::Networking::HTTP_REQUEST_HTTPS_REQ_ERROR;
    m_server->script(-1, refused);
    start("refused");
    package(true);
    settle();
    ASSERT_EQ(finishes().size(), 1u);
    EXPECT_EQ(finishes()[0].domain, vxs::DEC_ERROR_CODE_LOCAL_HTTP_CLASS);
    EXPECT_EQ(finishes()[0].code, 5);
    EXPECT_EQ(finishes()[0].desc, "Local error while making HTTP request: 5");
}

// With a 1500 ms time-out, package 1's held answer times out exactly when the Env's clock reaches
// 1500 ms and not at 1499 ms. It yields finish 31/1, after which the last package is still
// answered.
TEST_F(SingleDecoderTest, TimedOutPackageIsReportedAndALaterAnswerStillDelivered) {
    m_decoder->set_request_timeout_ms(1500);
    IndexedReply held = reply(200, search_answer(1, 1, "late"));
    held.hold = true;
    m_server->script(1, held);
    start("timeout");
    package();
    settle();
    ASSERT_EQ(m_env->heldRequests(), 1);
    // The request's own timer counts on the instance's clock, and never
    // ends it early.
    m_env->advance(1499ms);
    settle();
    EXPECT_TRUE(outcome().empty());
    m_env->advance(1ms);
    settle();
    ASSERT_EQ(finishes().size(), 1u);
    EXPECT_EQ(finishes()[0].domain, vxs::DEC_ERROR_CODE_LOCAL_HTTP_CLASS);
    EXPECT_EQ(finishes()[0].code, 1);
    EXPECT_EQ(finishes()[0].desc, "Local error while making HTTP request: timeout");
    package(true);
    settle();
    EXPECT_EQ(outcome(), (std::vector<std::string>{"finish 31/1", "data -2"}));
    // No timer is left pending once the held request has timed out and the utterance has ended.
    EXPECT_EQ(m_env->pendingTimers(), 0u);

    // A good answer to the later package that comes first hides the time-out.
    m_recorder->clear();
    // The held script for index 1 still applies, so package 1 of this utterance is held again
    // while -2 is answered.
    start("timeout-2");
    packages(2, true);
    settle();
    EXPECT_EQ(outcome(), (std::vector<std::string>{"data -2"}));
    // Once the final answer is out, the time-out of package 1 adds no event.
    m_env->advance(1500ms);
    settle();
    EXPECT_EQ(outcome(), (std::vector<std::string>{"data -2"}));
}

// One way for an utterance to fail before any package is sent, with the single finish expected and
// whether a begin event comes first.
struct StartFailure {
    const char* name;
    int net;
    const char* server_url;
    int16_t domain;
    int16_t code;
    const char* desc;
    bool begins;
    // How the resolution of the server's name ends.
    vxs::Networking::vxs_addr_resolve_error resolution;
    int package_ms = 160;
};
void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.name; }

class StartFailures : public SingleDecoderTest,
                      public ::testing::WithParamInterface<StartFailure> {};

// Two packages are sent after the failing start; none of them may reach the service or produce
// data.
TEST_P(StartFailures, EndAsOneFinish) {
    const StartFailure& c = GetParam();
    vxs::ParamMapPtr params = start_params(c.name, c.server_url);
    (*params)[vxs::ASR_ONLINE_PARAM_KEY_NET_INT] = paramBase::box<int>(c.net);
    (*params)[vxs::ASR_ONLINE_PARAM_KEY_PACKAGE_SIZE_MS_INT] = paramBase::box<int>(c.package_ms);
    TestEnv::Resolution resolution;
    resolution.error = c.resolution;
    m_env->scriptResolution(resolution);
    start(params);
    packages(2, true);
    settle();
    ASSERT_EQ(finishes().size(), 1u);
    EXPECT_EQ(finishes()[0].domain, c.domain);
    EXPECT_EQ(finishes()[0].code, c.code);
    EXPECT_EQ(finishes()[0].desc, c.desc);
    EXPECT_EQ(m_recorder->messages_named(vxs::DEC_CALLBACK_BEGIN).size(), c.begins ? 1u : 0u);
    EXPECT_TRUE(m_recorder->messages_named(vxs::DEC_CALLBACK_DATA).empty());
    EXPECT_TRUE(m_server->requests().empty());
}

// No network (type 0) fails with 30/2 and no begin event. A name that cannot be resolved fails
// with 30/4 after begin. 60001 ms packages fail with 30/5 and no begin event, so 60000 ms is the
// longest length that passes this check.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailures,
    ::testing::Values(StartFailure{"no_network", 0, "", 30, 2, "Network unavailable", false,
                                   vxs::Networking::VXS_ADDR_RESOLVE_OK},
                      StartFailure{"no_host", 4, "https:///v2", 30, 4,
                                   "Address resolution failed for https:///v2", true,
                                   vxs::Networking::VXS_ADDR_RESOLVE_BAD_HOSTNAME},
                      // As the chunked decoder: an error, not a length cut short.
                      StartFailure{"package_over_a_minute", 4, "", 30, 5,
                                   "Invalid audio package length: 60001 ms", false,
                                   vxs::Networking::VXS_ADDR_RESOLVE_OK, 60001}),
    [](const auto& info) { return std::string(info.param.name); });

// One cancel case: how many packages are sent first, and which negative index the closing package
// must have.
struct CancelCase {
    const char* name;
    int built;        // packages sent before the cancel
    bool last_built;  // the last of them carries "last.bool"
    bool user;
    int expected_negative;  // 0: no negative package
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class Cancel : public SingleDecoderTest, public ::testing::WithParamInterface<CancelCase> {};

// Every request is held, so the ones in flight are still unanswered when the cancel arrives.
TEST_P(Cancel, ClosesTheUtteranceWithTheNegativePackageWhenNeeded) {
    const CancelCase& c = GetParam();
    m_server->hold_all(true);
    start(c.name);
    packages(c.built, c.last_built);
    // At most three requests are in flight at once; later packages wait in the decoder.
    const size_t in_flight = static_cast<size_t>(std::min(c.built, 3));
    settle();
    ASSERT_EQ(m_server->requests().size(), in_flight);
    ASSERT_EQ(m_env->heldRequests(), static_cast<int>(in_flight));
    cancel(c.user);
    // The cancel aborts the requests in flight itself (nothing is released);
    // the negative package is held like any request.
    settle();
    // After the cancel only the closing negative package is still held; the aborted requests no
    // longer count.
    EXPECT_EQ(m_env->heldRequests(), c.expected_negative != 0 ? 1 : 0);
    m_server->release_all();
    settle();
    std::vector<int> expected;
    for (int i = 1; i <= static_cast<int>(in_flight); ++i)
        expected.push_back(c.last_built && i == c.built ? -i : i);
    if (c.expected_negative != 0) expected.push_back(c.expected_negative);
    // The requests in flight arrive in any order.
    std::vector<int> seen = m_server->indexes();
    // Both lists are sorted because aborted requests may have reached the service in any order.
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    // A cancel produces neither data nor a finish, even once the held closing package is answered.
    EXPECT_TRUE(outcome().empty());
    for (const auto& request : m_server->requests()) EXPECT_EQ(request.glb, c.name);
}

// With 5 packages and 3 in flight, the cancel closes with -4, the first index not sent; a user
// cancel makes it -10004. With 2 packages it closes with -3, and when the last package is already
// out no closing package is sent.
INSTANTIATE_TEST_SUITE_P(Cases, Cancel,
                         ::testing::Values(CancelCase{"two_still_queued", 5, false, false, -4},
                                           CancelCase{"two_still_queued_user", 5, false, true,
                                                      -10004},
                                           CancelCase{"all_handed_out", 2, false, false, -3},
                                           CancelCase{"last_already_sent", 2, true, false, 0},
                                           CancelCase{"last_already_sent_user", 2, true, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A cancel right after start still leaves the begin event, but no resolution is started and no
// request is sent.
TEST_F(SingleDecoderTest, CancelBeforeTheServerWasResolvedSendsNothing) {
    start("unresolved");
    cancel(true);
    settle();
    EXPECT_EQ(m_recorder->messages_named(vxs::DEC_CALLBACK_BEGIN).size(), 1u);
    EXPECT_TRUE(m_server->requests().empty());
    EXPECT_EQ(m_env->resolutionsStarted(), 0);
    // The decoder serves the next utterance as usual.
    start("after");
    package(true);
    settle();
    // The new utterance's single package is both first and last, so it goes out as index -1.
    EXPECT_EQ(outcome(), (std::vector<std::string>{"data -1"}));
}

// Package 1 of the old utterance is held while a new utterance reuses index 1 with a new script;
// releasing the old answer later must change nothing.
TEST_F(SingleDecoderTest, AnswersOfThePreviousUtteranceAreIgnored) {
    m_server->script(1, [] {
        IndexedReply held = reply(200, search_answer(1, 1, "old"));
        held.hold = true;
        return held;
    }());
    start("old");
    package();
    settle();
    ASSERT_EQ(m_env->heldRequests(), 1);
    m_server->script(1, reply(200, search_answer(1, 1, "new")));
    start("new");
    package();
    settle();
    package(true);
    settle();
    // Only the new utterance's two answers are delivered.
    EXPECT_EQ(outcome(), (std::vector<std::string>{"data 1", "data -2"}));
    m_server->release_all();
    settle();
    EXPECT_EQ(outcome(), (std::vector<std::string>{"data 1", "data -2"}));
    for (const auto& message : m_recorder->messages_named(vxs::DEC_CALLBACK_DATA)) {
        EXPECT_EQ(result_of(message)->get_response().find("old"), std::string::npos);
    }
}

// issue_tokens is never called, so the token-service request stays held and the token cannot be
// fetched.
TEST_F(SingleDecoderTest, CancelEndsAWaitForTheAccessTokenAtOnce) {
    // The token service never answers.
    vxs_shared_ptr<vxs::Networking::vxs_AccessToken> token = token_with_keys();
    // The token's first fetch starts as soon as the keys are set, so it is already held before the
    // decoder starts.
    ASSERT_TRUE(m_env->waitForHeldRequests(1, kEventWait));
    EXPECT_EQ(m_server->token_requests(), 1);

    start_with_token("token", token);
    packages(2, false);
    // The first package now waits for the token.
    ASSERT_TRUE(wait_until([&] { return token->waiterCount() == 1; }));
    cancel(true);
    // The wait ends at once, while the token request is still unanswered.
    ASSERT_TRUE(wait_until([&] { return token->waiterCount() == 0; }));
    // The token request itself is still held after the cancel.
    EXPECT_EQ(m_env->heldRequests(), 1);
    // This utterance has no token parameter, so its package goes out without waiting.
    start("next");
    package(true);
    m_server->release_all();
    settle();
    EXPECT_EQ(m_recorder->messages_named(vxs::DEC_CALLBACK_BEGIN).size(), 2u);
    // The wait ended by the cancel is not reported as a token failure.
    EXPECT_EQ(outcome(), (std::vector<std::string>{"data -1"}));
    // The cancelled utterance never sent a request, so only the next utterance's -1 is recorded.
    EXPECT_EQ(m_server->indexes(), (std::vector<int>{-1}));
    vxs::Networking::set_access_token_url("");
}

// With 100 s tokens renewed 10 s early, package 2 at 89 s still uses tok-1, and package 3 at 91 s
// (9 s left) triggers a fetch of tok-2.
TEST_F(SingleDecoderTest, ATokenRunningOutIsRenewedBetweenThePackagesOfOneUtterance) {
    // 100 s tokens are renewed 10 s before they run out.
    m_server->issue_tokens(100);
    vxs_shared_ptr<vxs::Networking::vxs_AccessToken> token = token_with_keys();
    start_with_token("expiring", token);
    package();
    settle();
    m_env->advance(89s);
    package();
    settle();
    m_env->advance(2s);
    // The third package reuses the second's document: its token is renewed too.
    package(true);
    settle();
    EXPECT_EQ(tokens_sent(), (std::vector<std::string>{"tok-1", "tok-1", "tok-2"}));
    EXPECT_EQ(m_server->token_requests(), 2);
    EXPECT_TRUE(finishes().empty());
    vxs::Networking::set_access_token_url("");
}

// tok-1 is refused with 401, so every package first sent with it must be sent again with tok-2.
TEST_F(SingleDecoderTest, ARefusedTokenIsRenewedOnceAndEachRefusedPackageSentAgain) {
    m_server->issue_tokens(3600);
    m_server->refuse_token("tok-1");
    vxs_shared_ptr<vxs::Networking::vxs_AccessToken> token = token_with_keys();
    start_with_token("refused", token);
    packages(4, true);
    settle();
    // Retried answers may come after later ones, which make them obsolete.
    ASSERT_FALSE(outcome().empty());
    // Answers sent again may arrive after later ones and be dropped, but the final -4 is always
    // delivered last.
    EXPECT_EQ(outcome().back(), "data -4");
    EXPECT_TRUE(finishes().empty());
    // However many packages went out with the refused token, one new token
    // serves them all, and each package is sent once with it.
    EXPECT_EQ(m_server->token_requests(), 2);
    std::vector<int> accepted;
    for (const auto& request : m_server->requests()) {
        if (request.tok == "tok-2") accepted.push_back(request.idx);
        EXPECT_TRUE(request.tok == "tok-1" || request.tok == "tok-2") << request.tok;
    }
    std::sort(accepted.begin(), accepted.end());
    // Each of the four packages is accepted exactly once with tok-2.
    EXPECT_EQ(accepted, (std::vector<int>{-4, 1, 2, 3}));
    // At most four requests with tok-1 and four with tok-2.
    EXPECT_LE(m_server->requests().size(), 8u);
    vxs::Networking::set_access_token_url("");
}

// One case where a refused token cannot be replaced: the token limit, the tokens the requests
// carry, and the single finish expected.
struct TokenRefusal {
    const char* name;
    int tokensIssued;
    std::vector<std::string> sent;
    std::string finish;
    std::string desc;
};
void PrintTo(const TokenRefusal& c, std::ostream* os) { *os << c.name; }

class TokenRefusals : public SingleDecoderTest,
                      public ::testing::WithParamInterface<TokenRefusal> {};

// The service refuses every token; after one renewal the failure is reported.
TEST_P(TokenRefusals, ThatCannotBeMendedAreReportedOnce) {
    const TokenRefusal& c = GetParam();
    m_server->issue_tokens(3600, c.tokensIssued);
    m_server->refuse_token("tok-1");
    m_server->refuse_token("tok-2");
    start_with_token(c.name, token_with_keys());
    package(true);
    settle();
    EXPECT_EQ(tokens_sent(), c.sent);
    EXPECT_EQ(outcome(), (std::vector<std::string>{c.finish}));
    ASSERT_EQ(finishes().size(), 1u);
    EXPECT_EQ(finishes()[0].desc, c.desc);
    EXPECT_EQ(m_server->token_requests(), 2);
    vxs::Networking::set_access_token_url("");
}

// When both tokens are refused, the package is sent twice and the second 401 is reported as
// 32/401. With only one token allowed, the renewal gets the service's error text instead, and it
// is reported as 30/3.
INSTANTIATE_TEST_SUITE_P(Cases, TokenRefusals,
                         ::testing::Values(TokenRefusal{"renewed_token_refused_too",
                                                        2,
                                                        {"tok-1", "tok-2"},
                                                        "finish 32/401",
                                                        "HTTP error: 401"},
                                           TokenRefusal{"no_new_token",
                                                        1,
                                                        {"tok-1"},
                                                        "finish 30/3",
                                                        "Failed get access token: no more tokens"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The name resolves to ::1 first, but the service listens on 127.0.0.1 only:
// the requests go out through the real transport and reach it on IPv4.
TEST_F(SingleDecoderTest, WhenTheServerRefusesOnIpv6ThePackagesReachItOnIpv4) {
    // The test needs a resolvable ::1, so it is skipped on hosts without one.
    if (!vxs_test::has_ipv6_loopback()) GTEST_SKIP() << "this host has no IPv6 loopback";
    std::unique_ptr<vxs_test::TrustedLoopback> loopback =
        vxs_test::TrustedLoopback::start("vxs fallback test root");
    ASSERT_TRUE(loopback);
    // A real HTTPS server with a certificate from the test root, started so that it listens on
    // IPv4 only.
    vxs_test::LoopbackHttpsServer v4only(loopback->ca().issue_loopback_certificate());
    ASSERT_TRUE(v4only.start(false));
    vxs_test::ScriptedReply final_answer;
    final_answer.content_type = "application/json";
    final_answer.body = search_answer(-1, 3, "over IPv4");
    v4only.set_default_reply(final_answer);
    // The real transport must trust the test root, so the CA bundle path is set here and cleared
    // after settling.
    vxs::Networking::set_ca_bundle_path(loopback->caBundlePath());
    // Replaces the scripted service with a handler that resends each request through the real
    // transport, keeping its origin and fallback URLs, so the fallback logic is exercised for
    // real.
    m_env->setHttpHandler([](const TestEnv::Request& sent) {
        auto request = vxs::Networking::vxs_HttpRequest::requestWithUrl(sent.url);
        request->_origin_URL = sent.originUrl;
        request->_fallback_URL = sent.fallbackUrl;
        request->_METHOD = vxs::Networking::HTTP_REQUEST_METHOD_POST;
        request->_TIMEOUT_MS = 20000;
        request->_HEADER_LIST = sent.headers;
        request->_BODY_DATA = vxs::Memory::vxs_make_array<char>(sent.body.size());
        std::copy(sent.body.begin(), sent.body.end(), request->_BODY_DATA.getPTR());
        request->_BODY_LENGTH = static_cast<int64_t>(sent.body.size());
        return vxs::Networking::vxs_http_request_maker::execute(request);
    });
    TestEnv::Resolution resolution;
    resolution.resolved = v4only.url("[::1]", "/v2");
    resolution.fallback = v4only.url("127.0.0.1", "/v2");
    m_env->scriptResolution(resolution);
    start(start_params("fallback", v4only.url("localhost", "/v2")));
    package(true);
    settle();
    vxs::Networking::set_ca_bundle_path("");
    EXPECT_EQ(outcome(), (std::vector<std::string>{"data -1"}));
    ASSERT_EQ(v4only.requests().size(), 1u);
    // The Host header names localhost and the port, the origin rather than the address connected
    // to.
    EXPECT_EQ(v4only.requests()[0].header("Host"), "localhost:" + std::to_string(v4only.port()));
}

// Dropping the last reference destroys the decoder at once, even with three held requests, and no
// event follows.
TEST_F(SingleDecoderTest, ReleasingTheDecoderAbortsItsRequestsAndDestroysItPromptly) {
    m_server->hold_all(true);
    start("released");
    packages(3, false);
    settle();
    ASSERT_EQ(m_env->heldRequests(), 3);
    vxs::Memory::vxs_weak_ptr<EventManagerDec> weak(m_decoder);
    m_decoder = vxs_shared_ptr<EventManagerDec>();
    // Gone at once: no request keeps it, and its destructor aborted them all.
    EXPECT_FALSE(weak.getPTR());
    settle();
    EXPECT_EQ(m_env->heldRequests(), 0);
    EXPECT_TRUE(outcome().empty());
}

// After the cancel, only the closing package -4 is held, and dropping the decoder aborts that one
// too.
TEST_F(SingleDecoderTest, ReleasingTheDecoderAbortsTheNegativePackageOfACancel) {
    m_server->hold_all(true);
    start("closing");
    packages(5, false);
    settle();
    cancel(false);
    settle();
    ASSERT_EQ(m_env->heldRequests(), 1);  // the negative package
    // The closing package is the last request recorded, after the three that were aborted.
    ASSERT_EQ(m_server->indexes().back(), -4);
    vxs::Memory::vxs_weak_ptr<EventManagerDec> weak(m_decoder);
    m_decoder = vxs_shared_ptr<EventManagerDec>();
    EXPECT_FALSE(weak.getPTR());
    settle();
    EXPECT_EQ(m_env->heldRequests(), 0);
}

}  // namespace
