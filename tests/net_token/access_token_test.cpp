// SPDX-License-Identifier: Apache-2.0
#include "net/access_token.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "net/shared_c_string.h"
#include "net/tls_settings.h"
#include "net/token_endpoint.h"
#include "support/loopback_https_server.h"
#include "support/test_ca.h"
#include "support/test_env.h"
#include "support/trusted_loopback.h"

namespace {

using namespace std::chrono_literals;
using vxs::Memory::vxs_shared_ptr;
using vxs::Networking::make_shared_c_string;
using vxs::Networking::vxs_AccessToken;
using vxs_test::LoopbackHttpsServer;
using vxs_test::ScriptedReply;
using vxs_test::TestCa;

const char kTokenPath[] = "/oauth/2.0/token";

std::string text(const vxs_shared_ptr<char>& value) {
    return value.getPTR() ? value.getPTR() : "<none>";
}

// Status 200 unless one is given.
ScriptedReply json_reply(const std::string& body, int status = 200) {
    ScriptedReply reply;
    reply.status = status;
    reply.content_type = "application/json";
    reply.body = body;
    return reply;
}

// expires_in is 2592000 s (30 days), long enough that no test in this fixture reaches a renewal.
ScriptedReply token_reply(const std::string& token) {
    return json_reply("{\"access_token\":\"" + token + "\",\"expires_in\":2592000}");
}

struct Fetched {
    std::string token;
    std::string reason;
};

Fetched get_token(vxs_AccessToken& token) {
    vxs_shared_ptr<char> reason = make_shared_c_string("");
    bool cancel = false;
    const vxs_shared_ptr<char> value = token.getAccessToken(&reason, &cancel);
    return {value.getPTR() ? value.getPTR() : "", text(reason)};
}

// One throw-away CA trusted through the CA bundle setting and a scripted
// token service on loopback that the token URL points at.
class AccessTokenTest : public ::testing::Test {
  protected:
    // One CA and one server for the whole suite. release() hands ownership to s_env, which
    // TearDownTestSuite deletes.
    static void SetUpTestSuite() {
        s_env = vxs_test::TrustedLoopback::start("vxs token test root").release();
        ASSERT_NE(s_env, nullptr);
        s_ca = &s_env->ca();
        s_server = &s_env->server();
    }
    static void TearDownTestSuite() {
        delete s_env;
        s_env = nullptr;
    }
    // Each test trusts the suite CA and points the token URL at the server. An unqueued request
    // gets a 500 answer. The server and its request log are shared, so counts are taken relative
    // to m_requests_before.
    void SetUp() override {
        vxs::Networking::set_ca_bundle_path(s_env->caBundlePath());
        vxs::Networking::set_access_token_url(service_url());
        s_server->set_default_reply(json_reply("{\"error\":\"unscripted\"}", 500));
        m_requests_before = s_server->requests().size();
    }
    void TearDown() override {
        // A stall left by a failed test is released so that it cannot hold a server thread into
        // the next test. The global settings go back to "".
        s_server->release_stalls();
        vxs::Networking::set_access_token_url("");
        vxs::Networking::set_ca_bundle_path("");
    }

    static std::string service_url() { return s_server->url("127.0.0.1", kTokenPath); }
    size_t requests_made() const { return s_server->requests().size() - m_requests_before; }
    static void set_keys(vxs_AccessToken& token, const std::string& api,
                         const std::string& secret) {
        token.setKeys(make_shared_c_string(api), make_shared_c_string(secret));
    }

    static vxs_test::TrustedLoopback* s_env;
    static TestCa* s_ca;
    static LoopbackHttpsServer* s_server;
    size_t m_requests_before = 0;
};

vxs_test::TrustedLoopback* AccessTokenTest::s_env = nullptr;
TestCa* AccessTokenTest::s_ca = nullptr;
LoopbackHttpsServer* AccessTokenTest::s_server = nullptr;

TEST_F(AccessTokenTest, FetchesWithEncodedKeysAndCachesTheToken) {
    s_server->queue_reply(token_reply("24.token.one"));
    auto token = vxs_AccessToken::alloc();
    // The expected body shows the encoding: space gives %20, '/' %2F, '&' %26, '=' %3D, '+' %2B
    // and '%' %25.
    set_keys(*token, "api key/1", "s3cr&t=+%");
    EXPECT_TRUE(token->isApiKeyInfoSet());

    EXPECT_EQ(get_token(*token).token, "24.token.one");
    // The second call is served from the cache: one request in all.
    EXPECT_EQ(get_token(*token).token, "24.token.one");
    ASSERT_EQ(requests_made(), 1u);
    const auto request = s_server->requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, kTokenPath);
    EXPECT_EQ(
        request.body,
        "grant_type=client_credentials&client_id=api%20key%2F1&client_secret=s3cr%26t%3D%2B%25");
}

TEST_F(AccessTokenTest, SameKeysTwiceFetchOnceAndOtherKeysFetchAgain) {
    s_server->queue_reply(token_reply("24.token.first"));
    s_server->queue_reply(token_reply("24.token.second"));
    auto token = vxs_AccessToken::alloc();
    set_keys(*token, "api-1", "secret-1");
    // The keys are compared by text, so new buffers with equal contents start no new fetch.
    set_keys(*token, "api-1", "secret-1");  // fresh buffers, same text
    EXPECT_EQ(get_token(*token).token, "24.token.first");
    EXPECT_EQ(requests_made(), 1u);

    set_keys(*token, "api-2", "secret-2");
    EXPECT_EQ(get_token(*token).token, "24.token.second");
    EXPECT_EQ(requests_made(), 2u);
    EXPECT_NE(s_server->requests().back().body.find("client_id=api-2&"), std::string::npos);
}

TEST_F(AccessTokenTest, FailedFetchReportsWhyAndTheNextRequestRetries) {
    // The refused case points at a loopback port with no listener, so the request cannot connect.
    const std::string refused_url =
        "https://127.0.0.1:" + std::to_string(vxs_test::unused_loopback_port()) + kTokenPath;
    struct Case {
        const char* what;
        ScriptedReply reply;
        std::string url;
        std::string reason;
    };
    // With error_description its text becomes the reason. An empty or one-byte body is reported as
    // EMPTY DATA with the HTTP status. Non-JSON fails to parse. An empty access_token counts as
    // missing.
    const Case cases[] = {
        {"error answer",
         json_reply("{\"error\":\"invalid_client\",\"error_description\":\"unknown client id\"}",
                    401),
         "", "unknown client id"},
        {"empty body", json_reply("", 502), "",
         "FAILED TO GET ACCESS TOKEN, EMPTY DATA (HTTP STATUS 502)"},
        {"one byte", json_reply("{"), "",
         "FAILED TO GET ACCESS TOKEN, EMPTY DATA (HTTP STATUS 200)"},
        {"unparsable", json_reply("<html>busy</html>"), "",
         "FAILED TO GET ACCESS TOKEN, FAILED TO PARSE RESPONSE!"},
        {"neither member", json_reply("{}"), "",
         "Unknown error while getting access token. JSON is missing both access_token and "
         "error_description fields"},
        {"empty token", json_reply("{\"access_token\":\"\"}"), "",
         "Unknown error while getting access token. JSON is missing both access_token and "
         "error_description fields"},
        {"refused", ScriptedReply(), refused_url,
         "FAILED TO GET ACCESS TOKEN, REQUEST FAILED (execute error 8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fetch that setKeys starts may be over before the getter comes
        // (pooled connections make it quick), and the getter then retries at
        // once: every answer until the retry below is the failing one.
        if (c.url.empty()) {
            s_server->set_default_reply(c.reply);
        } else {
            vxs::Networking::set_access_token_url(c.url);
        }
        auto token = vxs_AccessToken::alloc();
        set_keys(*token, "api", "secret");
        const Fetched failed = get_token(*token);
        EXPECT_EQ(failed.token, "");
        EXPECT_EQ(failed.reason, c.reason);

        // After a failure the same object fetches again at the next call: exactly one more
        // request.
        const size_t before_retry = requests_made();
        vxs::Networking::set_access_token_url(service_url());
        s_server->queue_reply(token_reply("24.token.retry"));
        EXPECT_EQ(get_token(*token).token, "24.token.retry");
        EXPECT_EQ(requests_made() - before_retry, 1u);
        // The default reply is reset so the next case starts from the usual 500.
        s_server->set_default_reply(json_reply("{\"error\":\"unscripted\"}", 500));
    }
}

TEST_F(AccessTokenTest, WithoutKeysNothingIsFetched) {
    auto token = vxs_AccessToken::alloc();
    EXPECT_FALSE(token->isApiKeyInfoSet());
    EXPECT_EQ(get_token(*token).reason, "NO API/SECRET KEY");

    // An empty secret counts as unset, and so does a null one. Neither starts a request.
    set_keys(*token, "api", "");
    EXPECT_FALSE(token->isApiKeyInfoSet());
    EXPECT_EQ(get_token(*token).reason, "NO API/SECRET KEY");
    token->setKeys(make_shared_c_string("api"), vxs_shared_ptr<char>());
    EXPECT_EQ(get_token(*token).reason, "NO API/SECRET KEY");
    EXPECT_EQ(requests_made(), 0u);
}

TEST_F(AccessTokenTest, AHandleSetBeforehandStartsNoFetch) {
    // The default, as the getter may retry a fetch that was already over.
    s_server->set_default_reply(json_reply("{\"error_description\":\"try later\"}"));
    auto token = vxs_AccessToken::alloc();
    set_keys(*token, "api", "secret");
    EXPECT_EQ(get_token(*token).reason, "try later");

    const size_t before = requests_made();
    // With the handle already true, the getter returns null at once, leaves the reason as it was
    // and sends nothing.
    bool cancel = true;
    vxs_shared_ptr<char> reason = make_shared_c_string("untouched");
    EXPECT_EQ(token->getAccessToken(&reason, &cancel).getPTR(), nullptr);
    EXPECT_EQ(text(reason), "untouched");
    EXPECT_EQ(requests_made(), before);
}

TEST_F(AccessTokenTest, CancelEndsEveryWaitAndTheFetchStillCachesItsToken) {
    ScriptedReply stalled = token_reply("24.token.late");
    // The server holds this answer until release_stalls().
    stalled.stall = true;
    s_server->queue_reply(stalled);
    auto token = vxs_AccessToken::alloc();
    set_keys(*token, "api", "secret");
    // Waits for the request that setKeys started, so the getters below find the fetch under way.
    ASSERT_TRUE(s_server->wait_for_requests(m_requests_before + 1, 20s));

    bool cancel = false;
    vxs_shared_ptr<char> reason = make_shared_c_string("");
    auto told =
        std::async(std::launch::async, [&] { return token->getAccessToken(&reason, &cancel); });
    // A waiter that cannot be told why must be released as well.
    auto untold =
        std::async(std::launch::async, [&] { return token->getAccessToken(nullptr, &cancel); });
    // Both wait for the fetch before the cancel comes.
    const auto waiting_since = std::chrono::steady_clock::now();
    // Polls for up to 20 s until both getters are waiting, so the cancel reaches two waiters.
    while (token->waiterCount() < 2 && std::chrono::steady_clock::now() - waiting_since < 20s)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(token->waiterCount(), 2);
    // Both getters share one handle. After the cancel it reads true, both return null, and the one
    // given a reason gets "Cancelled".
    token->cancelTokenWaitWithHandle(&cancel);
    ASSERT_EQ(told.wait_for(20s), std::future_status::ready);
    ASSERT_EQ(untold.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(told.get().getPTR(), nullptr);
    EXPECT_EQ(untold.get().getPTR(), nullptr);
    EXPECT_TRUE(cancel);
    EXPECT_EQ(text(reason), "Cancelled");

    // The stalled fetch still completes and caches its token: the getter gets it with no second
    // request.
    s_server->release_stalls();
    EXPECT_EQ(get_token(*token).token, "24.token.late");
    EXPECT_EQ(requests_made(), 1u);
}

TEST_F(AccessTokenTest, NewKeysDuringAFetchDoNotWaitAndReplaceItsAnswer) {
    ScriptedReply stalled = token_reply("24.token.stale");
    stalled.stall = true;
    s_server->queue_reply(stalled);
    s_server->queue_reply(token_reply("24.token.fresh"));
    auto token = vxs_AccessToken::alloc();
    set_keys(*token, "api-old", "secret-old");
    ASSERT_TRUE(s_server->wait_for_requests(m_requests_before + 1, 20s));

    // setKeys must return within 20 s while the old fetch is still stalled.
    auto setting =
        std::async(std::launch::async, [&] { set_keys(*token, "api-new", "secret-new"); });
    EXPECT_EQ(setting.wait_for(20s), std::future_status::ready);
    s_server->release_stalls();
    // The stale answer is discarded and the fetch for the new keys supplies the token.
    EXPECT_EQ(get_token(*token).token, "24.token.fresh");
    ASSERT_EQ(requests_made(), 2u);
    EXPECT_NE(s_server->requests().back().body.find("client_id=api-new&"), std::string::npos);
}

// Getters on several threads while the keys change and waits are cancelled:
// every call ends with a token or a reason, and the last keys win.
TEST_F(AccessTokenTest, ConcurrentGettersKeyChangesAndCancelsAllEnd) {
    // Every fetch in this test succeeds.
    s_server->set_default_reply(token_reply("24.token.any"));
    auto token = vxs_AccessToken::alloc();
    std::vector<std::future<void>> getters;
    for (int thread = 0; thread < 4; ++thread) {
        getters.push_back(std::async(std::launch::async, [token, thread] {
            for (int call = 0; call < 10; ++call) {
                bool cancel = false;
                vxs_shared_ptr<char> reason = make_shared_c_string("");
                // Every third call cancels its own handle first, so that getter must return at
                // once.
                if ((thread + call) % 3 == 0) token->cancelTokenWaitWithHandle(&cancel);
                const vxs_shared_ptr<char> value = token->getAccessToken(&reason, &cancel);
                // Each call must end with a token, a set cancel flag or a non-empty reason.
                EXPECT_TRUE(value.getPTR() || cancel || text(reason) != "")
                    << thread << "/" << call;
            }
        }));
    }
    for (int round = 0; round < 6; ++round)
        set_keys(*token, "api-" + std::to_string(round), "secret");
    for (auto& getter : getters) ASSERT_EQ(getter.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(get_token(*token).token, "24.token.any");
    // The last fetch used the last keys, api-5.
    EXPECT_NE(s_server->requests().back().body.find("client_id=api-5&"), std::string::npos);
}

TEST_F(AccessTokenTest, CancelWithoutAHandleIsRefused) {
    auto token = vxs_AccessToken::alloc();
    // With a null handle the cancel changes nothing, and the token still has no keys.
    token->cancelTokenWaitWithHandle(nullptr);  // logged, nothing else
    EXPECT_EQ(get_token(*token).reason, "NO API/SECRET KEY");
}

TEST_F(AccessTokenTest, TraceLogCarriesNeitherTheSecretNorTheToken) {
    const std::string api = "apraug2Ms2If2Bd4Qw";
    const std::string secret = "sk6Qu0Ah2Dx9Ty7Ve9";
    const std::string issued = "24.a1b2c3d4e5f6.2592000.1712345678.282335-11";
    // Trace level makes the token code log its requests and answers to this file.
    const std::string log_path = s_env->dir().file("token.log");
    ASSERT_TRUE(vxs::LogFile::open_log_file(log_path.c_str(), 0));
    const int level = vxs::get_current_log_level();
    vxs::set_log_level(vxs::kLogTrace);

    // A failed fetch (the debug line of the getter) and a successful one.
    s_server->queue_reply(json_reply("{\"error_description\":\"client " + secret + " refused\"}"));
    s_server->queue_reply(token_reply(issued));
    auto token = vxs_AccessToken::alloc();
    // The error answer quotes the secret, so the log must hide it even inside the error text.
    set_keys(*token, api, secret);
    get_token(*token);
    const Fetched fetched = get_token(*token);

    // The level and file are restored before any ASSERT, so a failure cannot leave later tests
    // tracing.
    vxs::set_log_level(level);
    vxs::LogFile::close_log_file();
    ASSERT_EQ(fetched.token, issued);
    std::ifstream file(log_path);
    std::stringstream contents;
    contents << file.rdbuf();
    const std::string log = contents.str();
    EXPECT_NE(log.find("Access token request: "), std::string::npos) << log;
    EXPECT_NE(log.find("Access token response: "), std::string::npos) << log;
    EXPECT_NE(log.find("get accessToken, skey: "), std::string::npos) << log;
    // The middle segment of the issued token is also searched for, to catch a partly printed
    // token.
    for (const std::string& hidden : {secret, issued, api, std::string("a1b2c3d4e5f6")}) {
        EXPECT_EQ(log.find(hidden), std::string::npos) << hidden << " in\n" << log;
    }
}

}  // namespace

// ---- Expiry and refusal, on a test Env: its clock and scripted answers ----

namespace expiry {

using vxs_test::TestEnv;

// A token service on the test Env that issues "tok-1", "tok-2", ... with the
// given "expires_in" member text (none when empty).
class IssuingService {
  public:
    // The count is held by a shared_ptr copied into the handler, so it stays valid as long as the
    // handler. expiresIn is inserted as raw JSON, so "\"100\"" becomes a string member.
    IssuingService(const vxs_test::TestEnvPtr& env, const std::string& expiresIn) {
        std::shared_ptr<int> issued = m_issued;
        env->setHttpHandler([issued, expiresIn](const TestEnv::Request&) {
            const std::string lifetime = expiresIn.empty() ? "" : ",\"expires_in\":" + expiresIn;
            return TestEnv::answer(200, "{\"access_token\":\"tok-" + std::to_string(++*issued) +
                                            "\"" + lifetime + "}");
        });
    }
    int issued() const { return *m_issued; }

  private:
    std::shared_ptr<int> m_issued = std::make_shared<int>(0);
};

// Allocated with the env, so the token uses the env's clock and scripted HTTP answers.
vxs_shared_ptr<vxs_AccessToken> token_with_keys(const vxs_test::TestEnvPtr& env) {
    vxs_shared_ptr<vxs_AccessToken> token = vxs_AccessToken::alloc(env);
    token->setKeys(make_shared_c_string("api"), make_shared_c_string("secret"));
    return token;
}

TEST(AccessTokenExpiry, ATokenIsRenewedAMarginBeforeItRunsOut) {
    struct Case {
        const char* what;
        std::string expiresIn;
        // Since the fetch: still given out at `kept`, renewed at `renewed`.
        std::chrono::milliseconds kept;
        std::chrono::milliseconds renewed;
    };
    // The margin is min(lifetime / 10, 60 s). 100 s gives a renewal at 90 s. 2.5 s gives 0.25 s,
    // so 2250 ms. 3600 s gives 360 s, capped to 60 s, so 3540 s. kept is 1 ms earlier. Without a
    // usable lifetime the token outlives 315360000000 ms (3650 days).
    const Case cases[] = {
        // A tenth of the lifetime as the margin...
        {"100 s", "100", 89999ms, 90000ms},
        {"fraction", "2.5", 2249ms, 2250ms},
        // ... but never more than 60 s.
        {"one hour", "3600", 3539999ms, 3540000ms},
        // Without a usable lifetime the token is kept.
        {"none", "", 315360000000ms, 0ms},
        {"zero", "0", 315360000000ms, 0ms},
        {"negative", "-5", 315360000000ms, 0ms},
        {"text", "\"100\"", 315360000000ms, 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vxs_test::TestEnvPtr env = TestEnv::create();
        IssuingService service(env, c.expiresIn);
        auto token = token_with_keys(env);
        EXPECT_EQ(get_token(*token).token, "tok-1");
        env->advance(c.kept);
        EXPECT_EQ(get_token(*token).token, "tok-1");
        EXPECT_EQ(service.issued(), 1);
        // A renewal time of 0 ms marks the cases that are never renewed.
        if (c.renewed == 0ms) continue;
        // Advances the remaining 1 ms to the renewal point.
        env->advance(c.renewed - c.kept);
        EXPECT_EQ(get_token(*token).token, "tok-2");
        EXPECT_EQ(get_token(*token).token, "tok-2");
        EXPECT_EQ(service.issued(), 2);
    }
}

TEST(AccessTokenExpiry, ARefusedTokenIsDroppedOnlyWhileItIsTheCurrentOne) {
    vxs_test::TestEnvPtr env = TestEnv::create();
    IssuingService service(env, "3600");
    auto token = token_with_keys(env);
    EXPECT_EQ(get_token(*token).token, "tok-1");
    // The refused token is the current one, so it is dropped and the next get fetches tok-2.
    token->dropRejectedToken("tok-1");
    EXPECT_EQ(get_token(*token).token, "tok-2");
    // A second request refused with the old token does not cost the new one.
    token->dropRejectedToken("tok-1");
    // An empty token matches nothing, so it drops nothing.
    token->dropRejectedToken("");
    EXPECT_EQ(get_token(*token).token, "tok-2");
    EXPECT_EQ(service.issued(), 2);
    // The renewed token has a lifetime of its own.
    env->advance(3539s);
    EXPECT_EQ(get_token(*token).token, "tok-2");
    env->advance(1s);
    EXPECT_EQ(get_token(*token).token, "tok-3");
}

}  // namespace expiry
