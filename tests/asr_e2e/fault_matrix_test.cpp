// SPDX-License-Identifier: Apache-2.0
// Every fault a recogniser can meet, through the public facade: each fault the
// reference service can inject, in both protocols, for one sentence and for
// long speech; and the transport faults no service can be told to make
// (nothing listening, a server closing during the handshake, a certificate
// for another name, an untrusted authority, a service killed mid-utterance).
// Each must end in exactly one error with the code that tells its cause and
// nothing after it, and the same recogniser must then recognise the next
// utterance. The two faults that end in a time-out (a stalled download, after
// the 12 s idle limit; an answer the service holds back, after the 15 s
// request limit) run side by side, so that they cost one time-out together.
// Cancel and release while the network hangs must take effect at once; the
// worst times seen are printed at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_service.h"
#include "facade_host.h"
#include "raw_listener.h"
#include "service_fixture.h"
#include "support/loopback_https_server.h"
#include "support/trusted_loopback.h"
#include "vxs/vxs_sdk_constants.h"

namespace {

using vxs_test::FacadeHost;
using vxs_test::HostEvent;
using vxs_test::Recognition;

constexpr int kLocal = vxs::EVRClientErrorDomainLocalNetwork;
// A hang guard, not a goal: cancel and release are meant to take a few ms.
constexpr double kStopGuardMs = 2000;

struct Worst {
    double millis = 0;
    std::string what;
    void note(double value, const std::string& name) {
        if (value > millis) {
            millis = value;
            what = name;
        }
    }
};
Worst g_worstCancel;
Worst g_worstRelease;

std::string currentTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

// Releases the recogniser and keeps how long that took.
void releaseTimed(std::unique_ptr<FacadeHost>& host) {
    const auto started = std::chrono::steady_clock::now();
    host.reset();
    g_worstRelease.note(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count(),
        currentTestName());
}

// Exactly one error, with `domain` and `code` (or the other pair, when the
// case has one), and no event at all after it.
void expectOneErrorLast(const FacadeHost& host, int domain, int code, int otherDomain = 0,
                        int otherCode = 0) {
    SCOPED_TRACE(host.describe());
    const std::vector<HostEvent> events = host.events();
    std::vector<HostEvent> errors;
    for (const HostEvent& event : events)
        if (event.status == vxs::EVoiceRecognitionClientWorkStatusError) errors.push_back(event);
    ASSERT_EQ(errors.size(), 1u);
    const bool other =
        otherDomain != 0 && errors[0].domain == otherDomain && errors[0].code == otherCode;
    EXPECT_EQ(errors[0].domain, other ? otherDomain : domain);
    EXPECT_EQ(errors[0].code, other ? otherCode : code);
    EXPECT_EQ(events.back().status, vxs::EVoiceRecognitionClientWorkStatusError);
}

// The recogniser that just failed recognises the next sentence.
void expectRecovery(FacadeHost& host, bool chunked) {
    host.forgetEvents();
    Recognition next;
    next.serverUrl = vxs_test::serviceUrl();
    next.chunked = chunked;
    ASSERT_TRUE(host.run(next, vxs_test::goForward()));
    EXPECT_EQ(host.finalTexts(), std::vector<std::string>{vxs_test::kGoForwardText})
        << host.describe();
}

class FaultMatrix : public ::testing::Test {
  protected:
    // One service for every fault test, without the final pass over the
    // whole utterance: the partials' last text is the final one here, and
    // the pass would only double the decoding.
    static void SetUpTestSuite() {
        static refclient::ServiceUnderTest service = [] {
            vxs::refservice::ServiceOptions options;
            options.final_pass = false;
            return refclient::start_service(options);
        }();
        vxs_test::useService(&service);
        vxs_test::trustService();
    }
    static void TearDownTestSuite() {
        vxs_test::forgetService();
        vxs_test::useService(nullptr);
        std::printf("[ stop times ] worst cancel %.1f ms (%s), worst release %.1f ms (%s)\n",
                    g_worstCancel.millis, g_worstCancel.what.c_str(), g_worstRelease.millis,
                    g_worstRelease.what.c_str());
    }
};

// ---- Faults the service injects ----

struct ServiceFault {
    const char* name;
    const char* plan;
    bool chunked;
    bool longSpeech;
    int domain;
    int code;
    // A second ending that is just as right, when the service ends both
    // connections at once and either report may come first.
    int otherDomain;
    int otherCode;
};
void PrintTo(const ServiceFault& c, std::ostream* os) { *os << c.name; }

// Every fault in both protocols where it applies, each for a single sentence
// and for long speech.
std::vector<ServiceFault> serviceFaults() {
    struct Row {
        const char* name;
        const char* plan;
        int chunkDomain, chunkCode;    // 0: the fault has no effect on chunked
        int singleDomain, singleCode;  // 0: the fault has no effect on single requests
        int otherDomain, otherCode;
    };
    static const Row rows[] = {
        {"up_status", "up_status=500", 30, 6, 0, 0, 32, 500},
        {"down_status", "down_status=503", 32, 503, 0, 0, 0, 0},
        {"status", "status=500", 0, 0, 32, 500, 0, 0},
        {"partial_err_no", "partial_err_no=-3001", 33, -3001, 33, -3001, 0, 0},
        {"final_err_no", "final_err_no=-3006", 33, -3006, 33, -3006, 0, 0},
        {"no_end", "no_end", 30, 6, 0, 0, 0, 0},
        {"drop", "drop", kLocal, 12, 0, 0, 0, 0},
        {"bad_json", "bad_json", 33, -1000, 33, -1000, 0, 0},
        {"bad_length", "bad_length", 30, 6, 0, 0, 0, 0},
    };
    static std::vector<std::string> names;
    std::vector<ServiceFault> out;
    names.reserve(std::size(rows) * 4);
    for (const Row& row : rows) {
        for (bool chunked : {true, false}) {
            const int domain = chunked ? row.chunkDomain : row.singleDomain;
            if (domain == 0) continue;
            for (bool longSpeech : {false, true}) {
                names.push_back(std::string(chunked ? "chunk_" : "single_") + row.name +
                                (longSpeech ? "_long" : ""));
                out.push_back(ServiceFault{names.back().c_str(), row.plan, chunked, longSpeech,
                                           domain, chunked ? row.chunkCode : row.singleCode,
                                           chunked ? row.otherDomain : 0,
                                           chunked ? row.otherCode : 0});
            }
        }
    }
    return out;
}

class ServiceFaults : public FaultMatrix, public ::testing::WithParamInterface<ServiceFault> {};

TEST_P(ServiceFaults, EndInOneErrorAndTheRecogniserRecognisesTheNextUtterance) {
    const ServiceFault& c = GetParam();
    auto host = std::make_unique<FacadeHost>();
    Recognition r;
    r.serverUrl = vxs_test::serviceUrl(c.plan);
    r.chunked = c.chunked;
    r.longSpeech = c.longSpeech;
    const bool ran =
        host->run(r, c.longSpeech ? vxs_test::repeatedSpeech(1, 300) : vxs_test::goForward());
    ASSERT_TRUE(ran);
    expectOneErrorLast(*host, c.domain, c.code, c.otherDomain, c.otherCode);
    expectRecovery(*host, c.chunked);
    releaseTimed(host);
}

INSTANTIATE_TEST_SUITE_P(Injected, ServiceFaults, ::testing::ValuesIn(serviceFaults()),
                         [](const auto& info) { return std::string(info.param.name); });

// The faults that end when the library's own time limit runs out: the
// download stalls after its first record (12 s idle limit) or the service
// holds back the final answer (15 s request limit); the service waits longer
// than either limit. The four cases run at once, each on its own recogniser
// that recognises the next sentence as soon as its fault has ended (the
// chunked ones while the single requests still wait).
TEST_F(FaultMatrix, TimeOutsEndInOneErrorAndTheRecogniserRecognisesTheNextUtterance) {
    struct TimeOut {
        const char* plan;
        bool chunked;
        bool longSpeech;
    };
    const TimeOut cases[] = {{"stall_ms=20000", true, false},
                             {"stall_ms=20000", true, true},
                             {"final_delay_ms=20000", false, false},
                             {"final_delay_ms=20000", false, true}};
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    const auto secondsSince = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    std::vector<Clock::time_point> ended(std::size(cases));
    std::vector<std::unique_ptr<FacadeHost>> hosts(std::size(cases));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(cases); ++i) {
        threads.emplace_back([&, i] {
            const TimeOut& c = cases[i];
            SCOPED_TRACE(std::string(c.plan) + (c.chunked ? " chunked" : " single") +
                         (c.longSpeech ? " long speech" : ""));
            std::unique_ptr<FacadeHost>& host = hosts[i];
            host = std::make_unique<FacadeHost>();
            Recognition r;
            r.serverUrl = vxs_test::serviceUrl(c.plan);
            r.chunked = c.chunked;
            r.longSpeech = c.longSpeech;
            const bool ran = host->run(
                r, c.longSpeech ? vxs_test::repeatedSpeech(1, 300) : vxs_test::goForward());
            ended[i] = Clock::now();
            ASSERT_TRUE(ran);
            expectOneErrorLast(*host, kLocal, 1);
            expectRecovery(*host, c.chunked);
        });
    }
    for (std::thread& thread : threads) thread.join();
    const Clock::time_point done = Clock::now();
    for (std::unique_ptr<FacadeHost>& host : hosts) releaseTimed(host);
    std::printf(
        "[ time-outs  ] chunked after %.1f s, %.1f s; single after %.1f s, %.1f s; "
        "all recovered after %.1f s\n",
        secondsSince(started, ended[0]), secondsSince(started, ended[1]),
        secondsSince(started, ended[2]), secondsSince(started, ended[3]),
        secondsSince(started, done));
}

TEST_F(FaultMatrix, InLongSpeechASentenceWithoutResultIsSkipped) {
    // "No result", "recognition error" and "speech quality" end only their
    // sentence; the recognition goes on.
    const std::pair<const char*, bool> cases[] = {{"final_err_no=-3003", true},
                                                  {"final_err_no=-3005", false}};
    for (const auto& [plan, chunked] : cases) {
        {
            SCOPED_TRACE(std::string(plan) + (chunked ? " chunked" : " single"));
            FacadeHost host;
            Recognition r;
            r.serverUrl = vxs_test::serviceUrl(plan);
            r.chunked = chunked;
            r.longSpeech = true;
            ASSERT_TRUE(host.run(r, vxs_test::repeatedSpeech(1, 300)));
            const std::vector<int> statuses = host.statuses();
            EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 8), 0) << host.describe();
            EXPECT_EQ(statuses.back(), vxs::EVoiceRecognitionClientWorkStatusLongSpeechEnd);
        }
    }
}

// ---- Transport faults ----

// The transport faults, each in both protocols. A chunked download that
// fails to connect is tried once more at the backup address; the error then
// still tells why the configured server failed.
struct TransportFault {
    const char* name;
    int code;
};
void PrintTo(const TransportFault& c, std::ostream* os) { *os << c.name; }

class TransportFaults : public FaultMatrix,
                        public ::testing::WithParamInterface<std::tuple<TransportFault, bool>> {
  protected:
    // Runs one sentence against `url` and checks the error and the recovery.
    void expectFault(const std::string& url, int code, bool chunked,
                     const std::function<void()>& restore = nullptr) {
        auto host = std::make_unique<FacadeHost>();
        Recognition r;
        r.serverUrl = url;
        r.chunked = chunked;
        ASSERT_TRUE(host->run(r, vxs_test::goForward()));
        if (restore) restore();
        expectOneErrorLast(*host, kLocal, code);
        expectRecovery(*host, chunked);
        releaseTimed(host);
    }
};

TEST_P(TransportFaults, EndInOneErrorThatTellsTheCause) {
    const TransportFault& fault = std::get<0>(GetParam());
    const bool chunked = std::get<1>(GetParam());
    const std::string name = fault.name;
    if (name == "refused") {
        const int port = vxs_test::unused_loopback_port();
        ASSERT_GT(port, 0);
        expectFault("https://127.0.0.1:" + std::to_string(port) + "/v2", fault.code, chunked);
    } else if (name == "closed_in_handshake") {
        vxs_test::RawListener listener(vxs_test::RawListener::Mode::kCloseAtOnce);
        ASSERT_NE(listener.port(), 0);
        expectFault("https://127.0.0.1:" + std::to_string(listener.port()) + "/v2", fault.code,
                    chunked);
    } else if (name == "name_mismatch") {
        // Signed by the trusted CA, but for another name.
        vxs_test::LoopbackHttpsServer server(
            vxs_test::serviceCa().issue_server_certificate({"elsewhere.invalid"}, {}));
        ASSERT_TRUE(server.start());
        expectFault(server.url("127.0.0.1", "/v2"), fault.code, chunked);
    } else if (name == "untrusted_ca") {
        std::unique_ptr<vxs_test::TestCa> stranger = vxs_test::TestCa::create("stranger CA");
        ASSERT_TRUE(stranger);
        vxs_test::trustCaPem(stranger->cert_pem());
        expectFault(vxs_test::serviceUrl(), fault.code, chunked, [] { vxs_test::trustService(); });
    } else {
        FAIL() << "no such transport fault: " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Transport, TransportFaults,
                         ::testing::Combine(::testing::Values(TransportFault{"refused", 8},
                                                              TransportFault{"closed_in_handshake",
                                                                             9},
                                                              TransportFault{"name_mismatch", 10},
                                                              TransportFault{"untrusted_ca", 11}),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_chunk" : "_single");
                         });

class KilledService : public FaultMatrix, public ::testing::WithParamInterface<bool> {};

TEST_P(KilledService, MidUtteranceEndsInConnectionLost) {
    // The service behind a forwarder that resets every connection and stops
    // accepting as soon as the first partial result arrives.
    const bool chunked = GetParam();
    const std::string service = vxs_test::serviceUrl();
    vxs_test::RawListener forwarder(vxs_test::RawListener::Mode::kForward,
                                    std::stoi(service.substr(service.rfind(':') + 1)));
    ASSERT_NE(forwarder.port(), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(forwarder.port()) + "/v2";
    auto host = std::make_unique<FacadeHost>();
    Recognition r;
    r.serverUrl = url;
    r.chunked = chunked;
    r.hookOnStatus = vxs::EVoiceRecognitionClientWorkStatusFlushData;
    r.hook = [&forwarder] { forwarder.cut(); };
    ASSERT_TRUE(host->run(r, vxs_test::goForward()));
    if (chunked) {
        expectOneErrorLast(*host, kLocal, 12);
    } else {
        // Single requests come and go: the cut finds one mid-answer (12) or
        // mid-handshake (9), or the next one finds nothing listening (8).
        const std::vector<HostEvent> events = host->events();
        ASSERT_FALSE(events.empty());
        const HostEvent& last = events.back();
        EXPECT_EQ(last.status, vxs::EVoiceRecognitionClientWorkStatusError) << host->describe();
        EXPECT_EQ(last.domain, kLocal);
        EXPECT_TRUE(last.code == 12 || last.code == 9 || last.code == 8) << last.code;
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const HostEvent& event) {
                                    return event.status ==
                                           vxs::EVoiceRecognitionClientWorkStatusError;
                                }),
                  1);
    }
    expectRecovery(*host, chunked);
    releaseTimed(host);
}

INSTANTIATE_TEST_SUITE_P(Transport, KilledService, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "chunk" : "single"; });

// ---- Cancel and release while the network hangs ----

struct HangCase {
    const char* name;
    bool chunked;
    // What hangs: the service after its first answer (a fault plan), or a
    // server that accepts connections and never speaks.
    const char* plan;  // null: the silent server
    int stopOnStatus;
};
void PrintTo(const HangCase& c, std::ostream* os) { *os << c.name; }

class Hangs : public FaultMatrix,
              public ::testing::WithParamInterface<std::tuple<HangCase, bool>> {};

TEST_P(Hangs, CancelAndReleaseTakeEffectAtOnce) {
    const HangCase& c = std::get<0>(GetParam());
    const bool release = std::get<1>(GetParam());
    vxs_test::RawListener silent(vxs_test::RawListener::Mode::kSilent);
    ASSERT_NE(silent.port(), 0);
    const std::string url = c.plan != nullptr
                                ? vxs_test::serviceUrl(c.plan)
                                : "https://127.0.0.1:" + std::to_string(silent.port()) + "/v2";
    auto host = std::make_unique<FacadeHost>();
    Recognition r;
    r.serverUrl = url;
    r.chunked = c.chunked;
    r.stopOnStatus = c.stopOnStatus;
    r.releaseOnStatus = release;
    ASSERT_TRUE(host->run(r, vxs_test::goForward()));
    const double millis = host->lastStopMillis();
    const std::string name = currentTestName();
    std::printf("[ stop time  ] %s: %.1f ms\n", name.c_str(), millis);
    EXPECT_LT(millis, kStopGuardMs);
    if (release) {
        g_worstRelease.note(millis, name);
        return;
    }
    g_worstCancel.note(millis, name);
    const std::vector<HostEvent> events = host->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().status, vxs::EVoiceRecognitionClientWorkStatusCancel)
        << host->describe();
    expectRecovery(*host, c.chunked);
    releaseTimed(host);
}

TEST_F(FaultMatrix, CancelAndReleaseTakeEffectAtOnceWhileTheTokenEndpointIsSilent) {
    vxs_test::RawListener silent(vxs_test::RawListener::Mode::kSilent);
    ASSERT_NE(silent.port(), 0);
    std::string tokenUrl =
        "https://127.0.0.1:" + std::to_string(silent.port()) + "/oauth/2.0/token";
    std::string text;
    vxs::VXSpeechSDK::set_global_param(vxs::PARAM_TYPE_TOKEN_URL, &tokenUrl[0], text);
    for (bool release : {false, true}) {
        SCOPED_TRACE(release ? "release" : "cancel");
        auto host = std::make_unique<FacadeHost>();
        Recognition r;
        r.serverUrl = vxs_test::serviceUrl();
        r.chunked = false;
        r.apiKey = "e2eclient";
        r.secretKey = "e2esecret";
        // By the end of the speech the first requests wait for their token.
        r.stopOnStatus = vxs::EVoiceRecognitionClientWorkStatusEnd;
        r.releaseOnStatus = release;
        ASSERT_TRUE(host->run(r, vxs_test::goForward()));
        const double millis = host->lastStopMillis();
        const std::string name = currentTestName() + (release ? " release" : " cancel");
        std::printf("[ stop time  ] %s: %.1f ms\n", name.c_str(), millis);
        EXPECT_LT(millis, kStopGuardMs);
        (release ? g_worstRelease : g_worstCancel).note(millis, name);
        if (!release) {
            EXPECT_EQ(host->events().back().status, vxs::EVoiceRecognitionClientWorkStatusCancel)
                << host->describe();
        }
    }
    std::string none;
    vxs::VXSpeechSDK::set_global_param(vxs::PARAM_TYPE_TOKEN_URL, &none[0], text);
}

INSTANTIATE_TEST_SUITE_P(
    Network, Hangs,
    ::testing::Combine(::testing::Values(HangCase{"chunk_service_stalled", true, "stall_ms=30000",
                                                  vxs::EVoiceRecognitionClientWorkStatusFlushData},
                                         HangCase{"single_service_stalled", false,
                                                  "final_delay_ms=30000",
                                                  vxs::EVoiceRecognitionClientWorkStatusEnd},
                                         HangCase{"chunk_silent_server", true, nullptr,
                                                  vxs::EVoiceRecognitionClientWorkStatusStart},
                                         HangCase{"single_silent_server", false, nullptr,
                                                  vxs::EVoiceRecognitionClientWorkStatusEnd}),
                       ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_release" : "_cancel");
    });

}  // namespace
