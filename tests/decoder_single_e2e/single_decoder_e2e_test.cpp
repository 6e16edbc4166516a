// SPDX-License-Identifier: Apache-2.0
// The single-request decoder end to end: real speech, every compression type
// and both rates, against the reference service on loopback; and every fault
// the service can inject into single requests, each ending the utterance with
// one "dec.callback.finish" of the expected domain and code.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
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
#include "net/access_token.h"
#include "net/tls_settings.h"
#include "net/token_endpoint.h"
#include "refservice_client.h"
#include "runtime/context.h"
#include "runtime/event_manager.h"
#include "service_fixture.h"
#include "support/quiescence.h"
#include "support/test_ca.h"

namespace {

using namespace std::chrono_literals;
using vxs::ASRResult;
using vxs::EventManagerDec;
using vxs::Message;
using vxs::MessagePtr;
using vxs::paramBase;
using vxs::Memory::vxs_shared_ptr;
using vxs::Memory::vxs_weak_ptr;

// Upper bound for wait_for_end: how long run waits for a final result or the first error before
// its expectation fails.
constexpr auto kUtteranceLimit = 60s;
// Packages go out a little faster than real time, as a session would send
// them; an error therefore meets at most the packages still in flight.
constexpr auto kPackagePace = 40ms;

// Stands in for the ASR session: records the decoder's events and, as the
// session does, cancels the decoder at its first error.
class SessionStub : public vxs::EventManager {
  public:
    // The constructor is private, so instances come only through adoptModule, which returns the
    // shared pointer the decoder and run hold.
    static vxs_shared_ptr<SessionStub> create(const vxs_weak_ptr<vxs::Context>& context) {
        return adoptModule(new SessionStub(context));
    }

    // Kept weak: once the decoder is gone, the cancel in send is skipped instead of keeping the
    // decoder alive.
    void attach(const vxs_shared_ptr<EventManagerDec>& decoder) { m_decoder = decoder; }

    // Every event is recorded under the lock. The first DEC_CALLBACK_FINISH sets m_cancelled and
    // marks this call to send a cancel. A data event whose result is a single-finish result sets
    // m_final. Either flag ends wait_for_end.
    void send(MessagePtr& message) override {
        bool first_error = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(message);
            // Only the first finish triggers a cancel; later finishes are only recorded, which
            // lets the fault tests count them.
            if (message->name == vxs::DEC_CALLBACK_FINISH && !m_cancelled) {
                m_cancelled = true;
                first_error = true;
            }
            if (message->name == vxs::DEC_CALLBACK_DATA) {
                // held is null-checked because the parameter may hold no ASRResult.
                const auto* held = message->params->at("result.vxs_shared_ptr<ASRResult>")
                                       .get<vxs_shared_ptr<ASRResult>>();
                if (held && (*held)->get_res_type() == vxs::ASR_RES_TYPE_SINGLE_FINISH)
                    m_final = true;
            }
        }
        // Waiters are woken after the lock is released, so they can take it at once.
        m_changed.notify_all();
        // The cancel goes out after the lock is released: if decoder->send reports back through
        // this send on the same thread, re-locking the non-recursive std::mutex would deadlock.
        if (first_error) {
            if (vxs_shared_ptr<EventManagerDec> decoder = m_decoder.getPTR()) {
                MessagePtr cancel = Message::make(vxs::DEC_CMD_CANCEL);
                (*cancel->params)["user_cancel_bool"] = paramBase::box<bool>(false);
                decoder->send(cancel);
            }
        }
    }

    // Waits for a final result or an error.
    bool wait_for_end() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate guards against spurious wakeups. The result is false only when
        // kUtteranceLimit passes with neither flag set.
        return m_changed.wait_for(lock, kUtteranceLimit, [&] { return m_final || m_cancelled; });
    }
    std::vector<MessagePtr> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy, so callers iterate without holding the lock while the decoder keeps
        // sending.
        return m_events;
    }
    // Filters a snapshot, so each call sees the events recorded up to that moment.
    std::vector<MessagePtr> named(const std::string& name) {
        std::vector<MessagePtr> selected;
        for (const MessagePtr& event : events()) {
            if (event->name == name) selected.push_back(event);
        }
        return selected;
    }

  private:
    explicit SessionStub(const vxs_weak_ptr<vxs::Context>& context) : EventManager(context) {}

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<MessagePtr> m_events;
    bool m_cancelled = false;
    bool m_final = false;
    vxs_weak_ptr<EventManagerDec> m_decoder;
};

// Returns an empty pointer when the event carries no ASRResult.
vxs_shared_ptr<ASRResult> result_of(const MessagePtr& message) {
    const auto* held =
        message->params->at("result.vxs_shared_ptr<ASRResult>").get<vxs_shared_ptr<ASRResult>>();
    return held ? *held : vxs_shared_ptr<ASRResult>();
}

// The first string of the result's "results_recognition".
std::string recognised_text(const ASRResult& result) {
    // Malformed JSON needs no special case: cJSON_Parse returns null, the lookups on null return
    // null, cJSON_IsString(null) is false and cJSON_Delete(null) does nothing, so the text is "".
    cJSON* root = cJSON_Parse(result.get_response().c_str());
    const cJSON* first = cJSON_GetArrayItem(cJSON_GetObjectItem(root, "results_recognition"), 0);
    const std::string text = cJSON_IsString(first) ? first->valuestring : "";
    cJSON_Delete(root);
    return text;
}

// The 16 kHz recording is loaded once, as a function-local static. Other rates are resampled from
// it on every call.
std::vector<int16_t> speech_at(int rate) {
    static const std::vector<int16_t> speech16k =
        refclient::load_audio(std::string(refclient::kTestData) + "/goforward.raw");
    return rate == 16000 ? speech16k : refclient::resample(speech16k, 16000, rate);
}

vxs_shared_ptr<char> copy_of(const std::string& text) {
    vxs_shared_ptr<char> copy = vxs::Memory::vxs_make_array<char>(text.size() + 1);
    text.copy(copy.getPTR(), text.size());
    return copy;
}

// Defaults describe plain PCM at 16 kHz. A request_timeout_ms of 0 keeps the decoder's own
// timeout, and a null token sends no token parameter.
struct Utterance {
    int compression = 1;
    int rate = 16000;
    std::string ptc = "1";
    std::string server_url;
    std::string sn;
    vxs_shared_ptr<vxs::Networking::vxs_AccessToken> token;
    int request_timeout_ms = 0;
};

// One decoder, one utterance of goforward sent as the session would send it
// (whole encoder frames, the last package marked), run until the final result
// or the first error (which the stub answers with a cancel), then until the
// instance has nothing left to do.
class E2E : public ::testing::Test {
  protected:
    // The shared service's CA is written once per suite; each SetUp points networking at it again,
    // since TearDown and the token test change the path.
    static void SetUpTestSuite() {
        s_dir = new vxs_test::TempDir();
        std::ofstream(s_dir->file("ca.pem")) << refclient::shared_service().ca_pem;
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(refclient::shared_service().service);
        vxs::Networking::set_ca_bundle_path(s_dir->file("ca.pem"));
    }
    void TearDown() override { vxs::Networking::set_ca_bundle_path(""); }

    static std::string base() { return refclient::shared_service().service->base_url(); }

    // Each run gets a new context, so waitUntilInstanceIdle covers only this utterance's decoder
    // and session.
    std::vector<MessagePtr> run(const Utterance& u) {
        vxs::ContextPtr context = vxs::Context::newContext();
        vxs_shared_ptr<SessionStub> session = SessionStub::create(context);
        vxs_shared_ptr<EventManagerDec> decoder =
            EventManagerDec::newEventManager(context, session);
        session->attach(decoder);
        // Set before the start command, so the first request already uses the shorter timeout.
        if (u.request_timeout_ms > 0) decoder->set_request_timeout_ms(u.request_timeout_ms);

        vxs::ParamMapPtr params = vxs::newParamMap();
        (*params)[vxs::ASR_ONLINE_PARAM_KEY_NET_INT] = paramBase::box<int>(4);
        (*params)[vxs::ASR_ONLINE_PARAM_KEY_AUE_INT] = paramBase::box<int>(u.compression);
        (*params)[vxs::ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT] = paramBase::box<int>(u.rate);
        (*params)[vxs::ASR_ONLINE_PARAM_KEY_PACKAGE_SIZE_MS_INT] = paramBase::box<int>(160);
        (*params)[vxs::ASR_ONLINE_PARAM_KEY_PLATFORM_STRING] = paramBase::box<std::string>("linux");
        (*params)[vxs::ASR_ONLINE_PARAM_KEY_VER_STRING] = paramBase::box<std::string>("e2e");
        (*params)[vxs::ASR_ONLINE_PARAM_KEY_PDT_STRING] = paramBase::box<std::string>("1536");
        (*params)[vxs::ASR_ONLINE_PARAM_KEY_PTC_STRING] = paramBase::box<std::string>(u.ptc);
        (*params)[vxs::ASR_ONLINE_PARAM_KEY_SN_STRING] = paramBase::box<std::string>(u.sn);
        (*params)[vxs::ASR_ONLINE_PARAM_KEY_SERVER_URL] = paramBase::box<std::string>(u.server_url);
        // The token key is added only when a token is given; the token test's first run depends on
        // it being absent.
        if (u.token) (*params)[vxs::ASR_ONLINE_PARAM_KEY_TOK] = paramBase::box(u.token);
        // The decoder reports the package and frame sizes only after this start command.
        MessagePtr start = Message::make(vxs::DEC_CMD_START, params);
        decoder->send(start);

        // The package and frame sizes come with "dec.callback.begin".
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Polls every 5 ms, for up to 10 s.
        while (session->named(vxs::DEC_CALLBACK_BEGIN).empty() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        const auto begins = session->named(vxs::DEC_CALLBACK_BEGIN);
        // Without the begin event the sizes are unknown, so no audio is sent and the events so far
        // are returned.
        if (begins.empty()) {
            ADD_FAILURE() << "no dec.callback.begin";
            return session->events();
        }
        const int package_bytes = begins[0]->params->at("audio_package_size.int").valueInt();
        const int frame_bytes = begins[0]->params->at("encoder_frame_size.int").valueInt();
        // Sizes are in bytes, as the decoder reported them.
        send_speech(decoder, session, speech_at(u.rate), package_bytes, frame_bytes);
        EXPECT_TRUE(session->wait_for_end());
        // Whatever the decoder still had to say has arrived once it has
        // nothing left to do: every request answered or aborted, every
        // answer handled, every event delivered.
        EXPECT_TRUE(vxs_test::waitUntilInstanceIdle(context)) << "the decoder never went idle";
        return session->events();
    }

    // Splits the PCM into package_bytes pieces, zero-copy-free. Each piece is rounded up to whole
    // frames: with 640-byte frames, a last piece of 1000 bytes becomes (1000 + 639) / 640 * 640 =
    // 1280 bytes. Only the first take bytes are copied from the audio.
    static void send_speech(const vxs_shared_ptr<EventManagerDec>& decoder,
                            const vxs_shared_ptr<SessionStub>& session,
                            const std::vector<int16_t>& pcm, int package_bytes, int frame_bytes) {
        const char* bytes = reinterpret_cast<const char*>(pcm.data());
        const size_t total = pcm.size() * sizeof(int16_t);
        for (size_t offset = 0; offset < total; offset += static_cast<size_t>(package_bytes)) {
            // Checked before each package, so after an error at most the packages already sent
            // reach the decoder.
            if (!session->named(vxs::DEC_CALLBACK_FINISH).empty())
                return;  // the session stops feeding
            const size_t take = std::min(total - offset, static_cast<size_t>(package_bytes));
            // The session pads the last package to whole encoder frames.
            const size_t padded = (take + frame_bytes - 1) / frame_bytes * frame_bytes;
            MessagePtr data = Message::make(vxs::DEC_CMD_DATA);
            (*data->params)["last.bool"] = paramBase::box<bool>(offset + take >= total);
            data->data = vxs::Memory::vxs_make_array<char>(padded);
            std::copy(bytes + offset, bytes + offset + take, data->data.getPTR());
            data->length = static_cast<uint32_t>(padded);
            decoder->send(data);
            // Sleeps after every package, including the last.
            std::this_thread::sleep_for(kPackagePace);
        }
    }

    static vxs_test::TempDir* s_dir;
};

vxs_test::TempDir* E2E::s_dir = nullptr;

struct SpeechCase {
    const char* name;
    int compression;
    int rate;
    const char* ptc;
};
// Test names carry the case name; gtest would otherwise print raw bytes.
void PrintTo(const SpeechCase& c, std::ostream* os) { *os << c.name; }

class Recognition : public E2E, public ::testing::WithParamInterface<SpeechCase> {};

// A clean utterance must produce no finish event and at least two data results: one or more
// partials, then the final result.
TEST_P(Recognition, PartialResultsThenTheFinalText) {
    Utterance u;
    u.compression = GetParam().compression;
    u.rate = GetParam().rate;
    u.ptc = GetParam().ptc;
    u.server_url = base() + "/v2";
    u.sn = std::string("e2e-") + GetParam().name;
    const auto events = run(u);
    const auto is = [](const char* name) {
        return [name](const MessagePtr& m) { return m->name == name; };
    };
    // is() builds a predicate matching an event name; the name is compared as a std::string.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), is(vxs::DEC_CALLBACK_FINISH.c_str())), 0);

    std::vector<vxs_shared_ptr<ASRResult>> results;
    for (const MessagePtr& event : events) {
        if (event->name == vxs::DEC_CALLBACK_DATA) results.push_back(result_of(event));
    }
    ASSERT_GE(results.size(), 2u);
    // Partial results in package order, then exactly one final, last.
    for (size_t i = 0; i + 1 < results.size(); ++i) {
        EXPECT_EQ(results[i]->get_res_type(), vxs::ASR_RES_TYPE_PARTIAL) << i;
        // The final result carries a negative index, so the last comparison uses its magnitude.
        // Partials 1, 2, 3 followed by a final of -4 compare 3 < 4.
        EXPECT_LT(results[i]->get_index(), results[i + 1]->get_index() < 0
                                               ? -results[i + 1]->get_index()
                                               : results[i + 1]->get_index());
    }
    const vxs_shared_ptr<ASRResult>& final_result = results.back();
    EXPECT_EQ(final_result->get_res_type(), vxs::ASR_RES_TYPE_SINGLE_FINISH);
    EXPECT_LT(final_result->get_index(), 0);
    // ptc "101" expects the CN result type; every other ptc expects n-best.
    EXPECT_EQ(final_result->get_type(), std::string(GetParam().ptc) == "101"
                                            ? vxs::EVR_RESULT_TYPE_CN
                                            : vxs::EVR_RESULT_TYPE_NBEST);
    const std::string text = recognised_text(*final_result);
    if (GetParam().rate == 16000) {
        EXPECT_NE(text.find("forward"), std::string::npos) << final_result->get_response();
    } else {
        // Narrowband audio is resampled in the service: words come back, but
        // which ones depends on the resampler.
        EXPECT_FALSE(text.empty()) << final_result->get_response();
    }
}

// The third argument names each instance after its case, for example
// Encodings/Recognition.PartialResultsThenTheFinalText/pcm_16k.
INSTANTIATE_TEST_SUITE_P(Encodings, Recognition,
                         ::testing::Values(SpeechCase{"pcm_16k", 1, 16000, "1"},
                                           SpeechCase{"bv32_16k", 2, 16000, "1"},
                                           SpeechCase{"amr_wb_16k", 3, 16000, "1"},
                                           SpeechCase{"pcm_8k", 1, 8000, "1"},
                                           SpeechCase{"amr_nb_8k_input_mode", 3, 8000, "101"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FaultCase {
    const char* name;
    const char* plan;  // the service's fault plan, given in the path
    int request_timeout_ms;
    int16_t domain;
    int16_t code;
    const char* desc;  // "" when the text is not fixed
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public E2E, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, EndAsOneFinishWithNothingAfterIt) {
    const FaultCase& c = GetParam();
    Utterance u;
    u.compression = 2;
    // The plan goes into the URL path. The status_500 case posts to base + "/fault:status=500/v2".
    u.server_url = base() + "/fault:" + c.plan + "/v2";
    u.sn = std::string("e2e-fault-") + c.name;
    // Only final_delay sets a timeout: 1500 ms, under the 4000 ms the service waits, so the client
    // gives up first.
    u.request_timeout_ms = c.request_timeout_ms;
    const auto events = run(u);

    std::vector<std::string> after;
    int finishes = 0;
    // Counts finish events, and collects the name of every event that arrives after the first one.
    for (const MessagePtr& event : events) {
        if (event->name == vxs::DEC_CALLBACK_FINISH) {
            ++finishes;
            int16_t domain = 0;
            int16_t code = 0;
            // The packed int32 error is split into domain and code before comparing.
            vxs::decode_error(event->params->at("error.int32_t").valueInt32(), domain, code);
            EXPECT_EQ(domain, c.domain);
            EXPECT_EQ(code, c.code);
            // An empty desc skips the text check.
            if (c.desc[0] != '\0') {
                EXPECT_EQ(event->params->at("desc.string").valueString(), c.desc);
            }
        } else if (finishes > 0) {
            after.push_back(event->name);
        }
    }
    EXPECT_EQ(finishes, 1);
    EXPECT_TRUE(after.empty()) << ::testing::PrintToString(after);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, Faults,
    ::testing::Values(FaultCase{"status_500", "status=500", 0, 32, 500, "HTTP error: 500"},
                      FaultCase{"partial_err_no", "partial_err_no=-3002", 0, 33, -3002,
                                "Server recognition failed."},
                      FaultCase{"final_err_no", "final_err_no=-3005", 0, 33, -3005,
                                "Server speech quality problem."},
                      FaultCase{"final_delay", "final_delay_ms=4000", 1500, 31, 1,
                                "Local error while making HTTP request: timeout"},
                      FaultCase{"bad_json", "bad_json", 0, 33, -1000,
                                "[ASRResponse::create_result] parse json failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// A service that accepts single requests only with a token it issued.
refclient::ServiceUnderTest& token_service() {
    // Started on the first call only; the function-local static initialisation is thread-safe, and
    // later calls reuse the same service.
    static refclient::ServiceUnderTest guarded = [] {
        vxs::refservice::ServiceOptions options;
        options.client_id = "e2e-id";
        options.client_secret = "e2e-secret";
        options.require_token = true;
        return refclient::start_service(options);
    }();
    return guarded;
}

TEST_F(E2E, TokenRequiredButMissingIsAnHttpErrorAndAnIssuedOneIsAccepted) {
    ASSERT_TRUE(token_service().service);
    // This service has its own CA, so the bundle path is switched; TearDown clears it.
    std::ofstream(s_dir->file("token-ca.pem")) << token_service().ca_pem;
    vxs::Networking::set_ca_bundle_path(s_dir->file("token-ca.pem"));
    // Requests for an access token go to this service's token endpoint.
    vxs::Networking::set_access_token_url(token_service().service->base_url() + "/oauth/2.0/token");

    Utterance missing;
    missing.server_url = token_service().service->base_url() + "/v2";
    missing.sn = "e2e-token-missing";
    // Without a token, the expected outcome is exactly one finish with domain 32 and code 401, and
    // no data events.
    std::vector<MessagePtr> events = run(missing);
    std::vector<std::string> names;
    for (const MessagePtr& event : events) {
        if (event->name == vxs::DEC_CALLBACK_FINISH) {
            int16_t domain = 0;
            int16_t code = 0;
            vxs::decode_error(event->params->at("error.int32_t").valueInt32(), domain, code);
            names.push_back("finish " + std::to_string(domain) + "/" + std::to_string(code));
        } else if (event->name == vxs::DEC_CALLBACK_DATA) {
            names.push_back("data");
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"finish 32/401"}));

    // Copied from the first utterance, so the same service URL is used; only the serial number and
    // the token differ.
    Utterance issued = missing;
    issued.sn = "e2e-token-issued";
    issued.token = vxs::Networking::vxs_AccessToken::alloc();
    // Uses the same id and secret the service was started with, so the token it issues is
    // accepted.
    issued.token->setKeys(copy_of("e2e-id"), copy_of("e2e-secret"));
    events = run(issued);
    ASSERT_FALSE(events.empty());
    const MessagePtr& last = events.back();
    // The run must end with a data event, the final result, rather than a finish.
    ASSERT_EQ(last->name, vxs::DEC_CALLBACK_DATA);
    EXPECT_NE(recognised_text(*result_of(last)).find("forward"), std::string::npos);
    vxs::Networking::set_access_token_url("");
}

}  // namespace
