// SPDX-License-Identifier: Apache-2.0
// The chunked decoder on a test Env, whose transfers the test drives by hand:
// what goes up (packet order, cancel and finish packets, long speech), how
// records are framed on the way down, every way an utterance ends in an
// error, cancel during an address resolution, and the retry through the
// cached and backup addresses. Each case drives the decoder to quiescence and
// then asserts what happened, so that "nothing more" is a fact, not a wait.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/common_keys.h"
#include "decoder/asr_result.h"
#include "decoder/asr_server_ip.h"
#include "decoder/event_manager_dec_chunk.h"
#include "decoder/request_keys.h"
#include "decoder_chunk/chunk_test_support.h"
#include "support/test_env.h"

namespace {

using chunktest::DecoderUnderTest;
using chunktest::end_record;
using chunktest::json_record;
using chunktest::Packet;
using chunktest::parse_packets;
using chunktest::start_params;
using vxs::ASRServerIP;
using vxs::paramBase;
using vxs::ParamMapPtr;
using vxs_test::FakeTransfer;
using vxs_test::FakeTransferPtr;
using vxs_test::TestEnv;

// 16000 samples per second × 0.16 s × 2 bytes per sample = 5120 bytes.
constexpr uint32_t kPackage = 5120;  // 160 ms of 16 kHz PCM
// The server URL most tests start with; the transfer URLs and the address cache are expected to
// carry it unchanged.
const std::string kServer = "https://127.0.0.1:8443/v2";
// An address the tests make fail (the fake transfers connect nowhere).
const std::string kDeadServer = "https://127.0.0.1:9/v2";

// Each test gets a fresh TestEnv and a decoder built on it. Nothing runs until settle(), so every
// transfer event happens exactly when the test calls it.
class ChunkDecoder : public ::testing::Test {
  protected:
    // The env must exist before the decoder that uses it, and the address store can only be
    // installed once the decoder exists.
    void SetUp() override {
        m_env = TestEnv::create();
        m_dut = std::make_unique<DecoderUnderTest>(m_env);
        useAddressStore("");
    }

    // Destroying the decoder here, while the env still lives, lets it end its transfers against a
    // live environment.
    void TearDown() override { m_dut.reset(); }

    // Gives the decoder a store of its own, empty, with this backup URL
    // (empty: the built-in one), so that no address cached by another test
    // is used.
    ASRServerIP& useAddressStore(const std::string& backupURL) {
        // Replaces any earlier store. The fixture keeps its own shared pointer so that tests can
        // seed or read the cache after handing the store over.
        m_addresses = vxs::Memory::vxs_shared_ptr<ASRServerIP>(new ASRServerIP(backupURL));
        dut().decoder->setAddressStore(m_addresses);
        return *m_addresses;
    }
    ASRServerIP& addresses() { return *m_addresses; }

    TestEnv& env() { return *m_env; }
    DecoderUnderTest& dut() { return *m_dut; }

    // Runs the decoder until it has nothing left to do.
    void settle() { ASSERT_TRUE(env().settle(dut().context)) << "the decoder never went idle"; }

    void start(const ParamMapPtr& params) { dut().send(vxs::DEC_CMD_START, params); }
    void start(const std::string& sn) { start(start_params(sn, kServer)); }

    // The latest connection's transfers (both started).
    FakeTransferPtr download() {
        // The last download is the latest connection's. A null pointer when none was opened lets
        // callers test for a connection instead of crashing.
        const auto downloads = env().downloads();
        return downloads.empty() ? FakeTransferPtr() : downloads.back();
    }
    FakeTransferPtr upload() {
        const auto uploads = env().uploads();
        return uploads.empty() ? FakeTransferPtr() : uploads.back();
    }

    // Starts and settles: the connection is then open.
    void connect(const ParamMapPtr& params) {
        // Counting from the current total lets a test connect a second utterance and still check
        // that exactly one new download appeared.
        const size_t before = env().downloads().size();
        start(params);
        settle();
        ASSERT_EQ(env().downloads().size(), before + 1) << "no connection was opened";
    }

    // Sends `packages` audio packages, the last one marked, and settles.
    void sendPackages(int packages) {
        // Each package is kPackage bytes, and only the last carries the final mark; for example,
        // sendPackages(2) sends 5120 bytes unmarked and then 5120 bytes marked.
        for (int i = 0; i < packages; ++i) dut().send_audio(kPackage, i + 1 == packages);
        settle();
    }

    // The packets of an upload whose body was ended.
    static std::vector<Packet> endedPackets(const FakeTransferPtr& upload) {
        // A missing upload is reported as a failure, and returning no packets makes the caller's
        // own size checks fail rather than dereference null.
        if (!upload) {
            ADD_FAILURE() << "no upload";
            return {};
        }
        EXPECT_TRUE(upload->bodyEnded()) << "the upload body was not ended";
        return parse_packets(upload->body());
    }

    // Settles first so that any late callback is already counted. The text is compared only when
    // the case gives one, while domain and code always are.
    void expectSingleFinishLast(int16_t domain, int16_t code, const std::string& text) {
        settle();
        const auto finishes = dut().finishes();
        ASSERT_EQ(finishes.size(), 1u);
        EXPECT_EQ(finishes[0].domain, domain);
        EXPECT_EQ(finishes[0].code, code);
        if (!text.empty()) {
            EXPECT_EQ(finishes[0].text, text);
        }
        EXPECT_EQ(dut().names().back(), vxs::DEC_CALLBACK_FINISH);
        // An utterance that ended closes its download.
        if (FakeTransferPtr down = download()) {
            EXPECT_TRUE(down->cancelled());
        }
    }

    vxs_test::TestEnvPtr m_env;
    std::unique_ptr<DecoderUnderTest> m_dut;
    vxs::Memory::vxs_shared_ptr<ASRServerIP> m_addresses;
};

// ---- The upload and the framing of the download ----

TEST_F(ChunkDecoder, RecordsSplitOverReadsAndPackedTogetherArePostedOnceInOrder) {
    // The first record arrives in three reads cut at byte 3 and byte 12. Nothing may be posted
    // until its last piece comes in.
    connect(start_params("split", kServer));
    const std::string first = json_record(0xF0, 0, "alpha");
    download()->deliver(first.substr(0, 3));
    download()->deliver(first.substr(3, 9));
    settle();
    EXPECT_TRUE(dut().result_types().empty()) << "a partial record was posted";
    download()->deliver(first.substr(12));
    // Two more records and the end record come in a single read; each must still be posted
    // separately and in order.
    download()->deliver(json_record(0xF0, 0, "beta") + json_record(0xF1, 0, "gamma") +
                        end_record());
    sendPackages(2);

    // Two partials, then the final, then END: the end record is reported as a result, not as a
    // finish.
    EXPECT_EQ(dut().result_types(),
              (std::vector<int>{vxs::EVR_RESULT_TYPE_PARTIAL, vxs::EVR_RESULT_TYPE_PARTIAL,
                                vxs::EVR_RESULT_TYPE_FINISH, vxs::EVR_RESULT_TYPE_END}));
    const auto texts = dut().result_texts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_NE(texts[0].find("alpha"), std::string::npos) << texts[0];
    EXPECT_NE(texts[2].find("gamma"), std::string::npos) << texts[2];
    EXPECT_TRUE(dut().finishes().empty());
    EXPECT_EQ(dut().names().front(), vxs::DEC_CALLBACK_BEGIN);

    // Both connections go to the resolved address under the server's name.
    EXPECT_EQ(download()->url(), kServer + "/down?sn=split");
    EXPECT_EQ(upload()->url(), kServer + "/up?sn=split");
    // The upload is addressed to the resolved URL but keeps the server's URL as its origin.
    EXPECT_EQ(upload()->originUrl(), kServer);

    // Parameters first, then the audio, then the finish packet.
    const auto packets = endedPackets(upload());
    EXPECT_EQ(chunktest::packet_types(packets), "0113");
    ASSERT_EQ(packets.size(), 4u);
    // 5120 + 4 = 5124 bytes, and only this first audio packet carries the header.
    EXPECT_EQ(packets[1].payload.size(), kPackage + 4);  // PCM with the format header
    EXPECT_EQ(packets[1].payload[0], 5);                 // PCM at 16 kHz
    // Later audio packets carry the samples alone.
    EXPECT_EQ(packets[2].payload.size(), kPackage);
    // The finish packet has no payload.
    EXPECT_TRUE(packets[3].payload.empty());
}

TEST_F(ChunkDecoder, RealTimeDataFollowsTheParametersAndGoesOutAtStop) {
    ParamMapPtr params = start_params("realtime", kServer);
    (*params)[vxs::ASR_ONLINE_PARAM_KEY_REALTIME_DATA] = paramBase::box<std::string>("rt-start");
    connect(params);
    dut().send_audio(kPackage, false);
    ParamMapPtr stop = vxs::newParamMap();
    (*stop)[vxs::ASR_ONLINE_PARAM_KEY_REALTIME_DATA] = paramBase::box<std::string>("rt-stop");
    dut().send(vxs::DEC_CMD_STOP, stop);
    dut().send_audio(kPackage, true);
    settle();

    const auto packets = endedPackets(upload());
    // The order is: parameters, start-time real-time data, audio, stop-time real-time data, audio,
    // finish. The stop's data goes out at the point the stop was sent, between the two packages.
    ASSERT_EQ(chunktest::packet_types(packets), "051513");
    EXPECT_EQ(packets[1].payload, "rt-start");
    EXPECT_EQ(packets[3].payload, "rt-stop");
}

// One way an utterance can end after its audio went up, with the finish it must produce;
// results_before counts the results posted before that finish.
struct EndingCase {
    const char* name;
    // What the service (or the transport) does once the audio went up.
    void (*ending)(FakeTransfer& download, FakeTransfer& upload);
    int16_t domain;
    int16_t code;
    const char* text;  // "" : not compared
    int results_before;
};
// Test names carry the case name; gtest would otherwise print raw bytes.
void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class DownloadEnding : public ChunkDecoder, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(DownloadEnding, EndsWithExactlyOneFinishAndNothingAfterIt) {
    const EndingCase& ending = GetParam();
    connect(start_params(std::string("ending-") + ending.name, kServer));
    sendPackages(1);
    ending.ending(*download(), *upload());

    expectSingleFinishLast(ending.domain, ending.code, ending.text);
    EXPECT_EQ(static_cast<int>(dut().result_types().size()), ending.results_before);
    // Whatever the transfers report afterwards reaches nobody.
    download()->deliver(json_record(0xF1, 0, "after"));
    upload()->end();
    settle();
    EXPECT_EQ(dut().finishes().size(), 1u);
    EXPECT_EQ(dut().names().back(), vxs::DEC_CALLBACK_FINISH);
}

// Each row pairs what the transfers do with the expected finish domain, code and text. Rows with
// "" leave the text unchecked.
const EndingCase kEndings[] = {
    {"no_end_record",
     [](FakeTransfer& down, FakeTransfer&) {
         down.deliver(json_record(0xF0, 0, "a"));
         down.end();
     },
     30, 6, "LTV protocol unfinished", 1},
    {"download_status", [](FakeTransfer& down, FakeTransfer&) { down.answerStatus(503); }, 32, 503,
     "HTTP error: 503", 0},
    {"server_error_number",
     [](FakeTransfer& down, FakeTransfer&) {
         // The error record comes second: the partial before it is posted, but the record and end
         // record after it add nothing.
         down.deliver(json_record(0xF0, 0, "a") + json_record(0xF1, -3001, "b") +
                      json_record(0xF0, 0, "late") + end_record());
     },
     33, -3001, "Server parameters invalid.", 1},
    {"length_wraps",
     [](FakeTransfer& down, FakeTransfer&) {
         // One valid record is followed by a header named by the case. Only that first record is
         // posted before the -1000 finish.
         down.deliver(json_record(0xF0, 0, "a") + std::string("\xfc\xff\xff\xff\xf0", 5));
     },
     33, -1000, "", 1},
    {"length_negative_as_int",
     [](FakeTransfer& down, FakeTransfer&) {
         // The bad header comes first, so nothing at all is posted before the finish.
         down.deliver(std::string("\xff\xff\xff\x7f\xf0", 5) + "x");
     },
     33, -1000, "", 0},
    {"length_above_limit",
     [](FakeTransfer& down, FakeTransfer&) {
         down.deliver(std::string("\x01\x00\x10\x00\xf2", 5));
     },
     33, -1000, "", 0},
    {"length_zero",
     [](FakeTransfer& down, FakeTransfer&) { down.deliver(std::string("\x00\x00\x00\x00", 4)); },
     33, -1000, "", 0},
    {"idle_timeout",
     [](FakeTransfer& down, FakeTransfer&) {
         // One partial gets through before the idle time-out ends the utterance.
         down.deliver(json_record(0xF0, 0, "a"));
         down.idleTimeout();
     },
     31, 1, "Local error while making HTTP request: timeout", 1},
    {"closed_mid_body",
     [](FakeTransfer& down, FakeTransfer&) {
         // The transport breaks after one record, which is posted before the finish.
         down.deliver(json_record(0xF0, 0, "partial"));
         down.failTransport();
     },
     31, 4,
     "Local error while making HTTP request: 4[vxs_Chunk_Connection]downStream encouter error.", 1},
    {"upload_refused_while_download_waits",
     [](FakeTransfer&, FakeTransfer& up) { up.answerStatus(403); }, 32, 403, "HTTP error: 403", 0},
};

INSTANTIATE_TEST_SUITE_P(Endings, DownloadEnding, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks that an end record seen by an earlier, cancelled utterance does not count as the next
// utterance's end.
TEST_F(ChunkDecoder, AnUtteranceEndedEarlyDoesNotHideTheNextOnesMissingEnd) {
    // The first utterance sees its end record, then is cancelled while its
    // download is still open.
    connect(start_params("first", kServer));
    download()->deliver(json_record(0xF1, 0, "one") + end_record());
    settle();
    // The final result and END, with no finish.
    ASSERT_EQ(dut().result_types().size(), 2u);
    dut().send(vxs::DEC_CMD_CANCEL);
    settle();

    // The second one's download closes without an end record.
    connect(start_params("second", kServer));
    download()->deliver(json_record(0xF0, 0, "two"));
    sendPackages(1);
    download()->end();
    // Only the second utterance's missing end record is reported.
    expectSingleFinishLast(30, 6, "LTV protocol unfinished");
}

// ---- Start, data and cancel ----

struct CommandErrorCase {
    const char* name;
    void (*prepare)(ParamMapPtr& params);
    uint32_t audio_bytes;  // sent after the start
    int16_t domain;
    int16_t code;
    const char* text;
    // Whether BEGIN is the first callback. When it is false, the error must come before any
    // resolution or connection.
    bool begins;
};
void PrintTo(const CommandErrorCase& c, std::ostream* os) { *os << c.name; }

class CommandError : public ChunkDecoder, public ::testing::WithParamInterface<CommandErrorCase> {};

TEST_P(CommandError, IsReportedOnceAndNothingFollows) {
    const CommandErrorCase& error = GetParam();
    ParamMapPtr params = start_params(std::string("command-") + error.name, kServer);
    error.prepare(params);
    start(params);
    settle();
    // Audio can only be sent once a connection exists, so its absence fails the test instead of
    // sending into nothing.
    if (error.audio_bytes > 0) {
        ASSERT_TRUE(download());
        dut().send_audio(error.audio_bytes, true);
    }
    expectSingleFinishLast(error.domain, error.code, error.text);
    EXPECT_EQ(dut().names().front() == vxs::DEC_CALLBACK_BEGIN, error.begins);
    if (!error.begins) {
        EXPECT_TRUE(env().downloads().empty());
        EXPECT_EQ(env().resolutionsStarted(), 0);
    }
}

// package_not_whole_frames sends 5119 bytes, one short of a package. parameter_packet_not_built
// fails only after BEGIN, because the missing platform string is needed just for the parameter
// packet.
const CommandErrorCase kCommandErrors[] = {
    {"network_unavailable",
     [](ParamMapPtr& p) { (*p)[vxs::ASR_ONLINE_PARAM_KEY_NET_INT] = paramBase::box<int>(0); }, 0,
     30, 2, "Network unavailable", false},
    {"no_server_url", [](ParamMapPtr& p) { p->erase(vxs::ASR_ONLINE_PARAM_KEY_SERVER_URL); }, 0, 30,
     5, "", false},
    {"package_not_whole_frames", [](ParamMapPtr&) {}, kPackage - 1, 30, 1,
     "[Dec:processData] encode audio failed.", true},
    {"parameter_packet_not_built",
     [](ParamMapPtr& p) { p->erase(vxs::ASR_ONLINE_PARAM_KEY_PLATFORM_STRING); }, 0, 30, 1, "",
     true},
};

INSTANTIATE_TEST_SUITE_P(Commands, CommandError, ::testing::ValuesIn(kCommandErrors),
                         [](const auto& info) { return std::string(info.param.name); });

struct FallbackCase {
    const char* name;
    int rate;
    int encoding;
    int package_bytes;
    char header_byte;
};
void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class SettingFallback : public ChunkDecoder, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(SettingFallback, ChoosesTheEncoderAndPackageSize) {
    const FallbackCase& fallback = GetParam();
    const std::string sn = std::string("fallback-") + fallback.name;
    ParamMapPtr params = start_params(sn, kServer);
    (*params)[vxs::ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT] = paramBase::box<int>(fallback.rate);
    (*params)[vxs::ASR_ONLINE_PARAM_KEY_AUE_INT] = paramBase::box<int>(fallback.encoding);
    connect(params);
    const auto begins = dut().recorder->messages_named(vxs::DEC_CALLBACK_BEGIN);
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ((*begins[0]->params)["audio_package_size.int"].valueInt(), fallback.package_bytes);
    // Sends exactly one package of the announced size, marked last, so the upload is parameters,
    // one audio packet, then finish.
    dut().send_audio(static_cast<uint32_t>(fallback.package_bytes), true);
    settle();

    const auto packets = endedPackets(upload());
    ASSERT_EQ(chunktest::packet_types(packets), "013");
    EXPECT_EQ(packets[1].payload[0], fallback.header_byte);
}

// Rate 11025 is expected to fall back to 8000, so 8000 × 0.16 s × 2 bytes = 2560. Encoding 7 keeps
// the 16 kHz package of 5120 bytes but selects another encoder.
const FallbackCase kFallbacks[] = {
    {"rate_11025_is_8000", 11025, 1, 2560, 1},  // PCM at 8 kHz
    {"encoding_7_is_bv32", 16000, 7, 5120, 4},  // BroadVoice32 at 16 kHz
};

INSTANTIATE_TEST_SUITE_P(Settings, SettingFallback, ::testing::ValuesIn(kFallbacks),
                         [](const auto& info) { return std::string(info.param.name); });

// With long speech enabled, BEGIN comes without a connection or resolution, and both start at the
// first audio package.
TEST_F(ChunkDecoder, LongSpeechConnectsAtTheFirstAudioAndSendsTheParametersFirst) {
    ParamMapPtr params = start_params("long", kServer);
    (*params)[vxs::ASR_ONLINE_PARAM_KEY_ENABLE_LONG_SPEECH] = paramBase::box<bool>(true);
    start(params);
    settle();
    ASSERT_EQ(dut().recorder->messages_named(vxs::DEC_CALLBACK_BEGIN).size(), 1u);
    EXPECT_TRUE(env().downloads().empty()) << "connected before any audio";
    EXPECT_EQ(env().resolutionsStarted(), 0);

    dut().send_audio(kPackage, false);
    settle();
    ASSERT_EQ(env().downloads().size(), 1u);
    download()->deliver(json_record(0xF1, 0, "long"));
    // A zero-byte package that only carries the final mark adds no audio packet, hence "013".
    dut().send_audio(0, true);
    settle();
    EXPECT_EQ(chunktest::packet_types(endedPackets(upload())), "013");
    EXPECT_TRUE(dut().finishes().empty());
}

struct CancelCase {
    const char* name;
    bool has_user_cancel;
    bool user_cancel;
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class CancelKind : public ChunkDecoder, public ::testing::WithParamInterface<CancelCase> {};

// Cancels mid-utterance with real-time data attached and checks how the upload ends for each kind
// of cancel.
TEST_P(CancelKind, TellsTheServiceOnlyForAUserCancelAndPostsNothing) {
    const CancelCase& kind = GetParam();
    connect(start_params(std::string("cancel-") + kind.name, kServer));
    download()->deliver(json_record(0xF0, 0, "a"));
    dut().send_audio(kPackage, false);
    settle();
    ASSERT_EQ(dut().result_types().size(), 1u);

    ParamMapPtr cancel = vxs::newParamMap();
    (*cancel)[vxs::ASR_ONLINE_PARAM_KEY_REALTIME_DATA] =
        paramBase::box<std::string>("rt-at-cancel");
    // The user_false row sets the key to false and is expected to behave like a plain cancel.
    if (kind.has_user_cancel)
        (*cancel)["user_cancel_bool"] = paramBase::box<bool>(kind.user_cancel);
    const size_t before = dut().names().size();
    dut().send(vxs::DEC_CMD_CANCEL, cancel);
    dut().send_audio(kPackage, true);  // too late: the utterance is over
    settle();

    ASSERT_EQ(env().uploads().size(), 1u);
    const FakeTransferPtr up = upload();
    EXPECT_TRUE(download()->cancelled());
    // For a user cancel the upload is: parameters, audio, the cancel-time real-time data, then the
    // cancel packet.
    if (kind.user_cancel) {
        // The upload is ended by the cancel packet, not broken off.
        EXPECT_FALSE(up->cancelled());
        const auto packets = endedPackets(up);
        EXPECT_EQ(chunktest::packet_types(packets), "0154");
        // Guards the index when the type string already failed to match.
        if (packets.size() == 4) {
            EXPECT_EQ(packets[2].payload, "rt-at-cancel");
        }
    } else {
        // Broken off, with only what was sent before the cancel.
        EXPECT_TRUE(up->cancelled());
        EXPECT_FALSE(up->bodyEnded());
        EXPECT_EQ(chunktest::packet_types(parse_packets(up->body())), "01");
    }
    // Not even a finish follows a cancel.
    EXPECT_EQ(dut().names().size(), before);
}

const CancelCase kCancels[] = {
    {"user", true, true},
    {"user_false", true, false},
    {"plain", false, false},
};

INSTANTIATE_TEST_SUITE_P(Cancels, CancelKind, ::testing::ValuesIn(kCancels),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChunkDecoder, ReleasingTheDecoderEndsBothTransfers) {
    connect(start_params("released", kServer));
    download()->deliver(json_record(0xF0, 0, "a"));
    dut().send_audio(kPackage, false);
    settle();
    ASSERT_EQ(dut().result_types().size(), 1u);

    // Neither connection is ended by the service: only the decoder's teardown can.
    const FakeTransferPtr up = upload();
    const FakeTransferPtr down = download();
    EXPECT_FALSE(up->cancelled());
    EXPECT_FALSE(down->cancelled());
    m_dut.reset();
    EXPECT_TRUE(up->cancelled());
    EXPECT_TRUE(down->cancelled());
    EXPECT_FALSE(up->bodyEnded());
}

// ---- Address resolution ----

TEST_F(ChunkDecoder, CancelEndsARunningResolutionAtOnceAndTheNextStartProceeds) {
    // A resolution that does not return by itself, so the cancel arrives while one is running.
    TestEnv::Resolution blocking;
    blocking.blocks = true;
    env().scriptResolution(blocking);
    start("resolving");
    // The resolution runs on the decoder's side, so the test waits up to 20 s for it to start
    // before cancelling.
    ASSERT_TRUE(env().waitForResolutionsStarted(1, std::chrono::seconds(20)));
    // send() itself ends the resolution: the cancel does not wait behind it.
    dut().send(vxs::DEC_CMD_CANCEL);
    settle();
    // Ended exactly once, with no download opened and no finish posted.
    EXPECT_EQ(env().resolutionsEnded(), 1);
    EXPECT_TRUE(env().downloads().empty());
    EXPECT_TRUE(dut().finishes().empty());

    // A later start must connect normally after the ended resolution.
    connect(start_params("after-resolving", kServer));
    download()->deliver(json_record(0xF1, 0, "next") + end_record());
    sendPackages(1);
    EXPECT_EQ(dut().result_types().size(), 2u);
    EXPECT_TRUE(dut().finishes().empty());
}

TEST_F(ChunkDecoder, ACancelRightAfterTheStartNeverLeavesAResolutionRunning) {
    // A first utterance holds the queue in a resolution, so that the second
    // start and the cancel are both sent before the second set-up runs.
    TestEnv::Resolution blocking;
    blocking.blocks = true;
    env().scriptResolution(blocking);
    // Two blocking resolutions are scripted, so the second start's set-up would also hang if it
    // ever began one.
    env().scriptResolution(blocking);
    start("holding-the-queue");
    ASSERT_TRUE(env().waitForResolutionsStarted(1, std::chrono::seconds(20)));
    start("cancelled-early");
    dut().send(vxs::DEC_CMD_CANCEL);
    settle();

    // The running resolution was ended, and the cancelled start never began one.
    EXPECT_EQ(env().resolutionsStarted(), 1);
    EXPECT_EQ(env().resolutionsEnded(), 1);
    EXPECT_TRUE(env().downloads().empty());
    EXPECT_TRUE(dut().finishes().empty());
}

TEST_F(ChunkDecoder, BothTransfersMayFallBackToTheOtherAddressFamily) {
    TestEnv::Resolution resolution;
    // The resolution yields an IPv6 address with an IPv4 fallback; both transfers must carry that
    // fallback.
    resolution.resolved = "https://[::1]:8443/v2";
    resolution.fallback = "https://127.0.0.1:8443/v2";
    env().scriptResolution(resolution);
    connect(start_params("families", "https://speech.vxs.test:8443/v2"));
    EXPECT_EQ(upload()->url(), "https://[::1]:8443/v2/up?sn=families");
    EXPECT_EQ(upload()->fallbackUrl(), resolution.fallback);
    EXPECT_EQ(download()->fallbackUrl(), resolution.fallback);
}

TEST_F(ChunkDecoder, AFailedResolutionLogsTheLookUpBeforeTheFinish) {
    TestEnv::Resolution failing;
    failing.error = vxs::Networking::VXS_ADDR_RESOLVE_ADDR_NOT_FOUND;
    env().scriptResolution(failing);
    ParamMapPtr params = start_params("unresolved", kServer);
    (*params)[vxs::ASR_ONLINE_PARAM_KEY_ENABLE_FEEDBACK] = paramBase::box<bool>(true);
    start(params);
    // With feedback enabled, a DNS log is posted between BEGIN and the finish.
    expectSingleFinishLast(30, 4, "Address resolution failed for " + kServer);
    EXPECT_EQ(dut().names(),
              (std::vector<std::string>{vxs::DEC_CALLBACK_BEGIN, vxs::DEC_CALLBACK_LOG,
                                        vxs::DEC_CALLBACK_FINISH}));
    const vxs::MessagePtr log = dut().recorder->messages_named(vxs::DEC_CALLBACK_LOG)[0];
    const std::string text = (*log->params)["log.string"].valueString();
    // rfind with position 0 tests that the log text starts with this prefix.
    EXPECT_EQ(text.rfind("type=dns&domain=" + kServer + "&error=4&time=", 0), 0u) << text;
    EXPECT_NE(text.find("&sn=unresolved"), std::string::npos) << text;
    EXPECT_TRUE(env().downloads().empty());
}

// ---- Retry and the address cache ----

struct RetryCase {
    const char* name;
    bool cache_dead_address;  // else the server URL itself is dead
    bool backup_is_server;    // else the backup is dead too
    bool recovers;
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class Retry : public ChunkDecoder, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(Retry, ASecondAttemptDeliversEveryAudioPacketOnceInOrder) {
    const RetryCase& retry = GetParam();
    const std::string sn = std::string("retry-") + retry.name;
    // In the cache case the server URL itself is reachable and only the cached address is dead;
    // otherwise the server URL is dead.
    const std::string serverUrl = retry.cache_dead_address ? kServer : kDeadServer;
    ASRServerIP& addresses = useAddressStore(retry.backup_is_server ? kServer : kDeadServer);
    if (retry.cache_dead_address) {
        // Seeds a dead address for the server URL under the WIFI network type, so the first
        // attempt should use it.
        addresses.set_cache_server_ip(kDeadServer, vxs::EVR_NETWORK_TYPE_WIFI, serverUrl);
    }

    connect(start_params(sn, serverUrl));
    std::vector<std::vector<int16_t>> packages;
    for (int i = 0; i < 3; ++i) {
        // Each package is filled with its own value (1000, 2000, 3000), so a packet's payload
        // shows which package it is.
        packages.emplace_back(kPackage / 2, static_cast<int16_t>(1000 * (i + 1)));
        dut().send_audio(packages.back(), i == 2);
    }
    settle();
    // The first attempt goes to the dead address (cached, or resolved) and
    // fails before anything came down.
    EXPECT_EQ(download()->url().rfind(kDeadServer, 0), 0u) << download()->url();
    download()->failTransport();
    settle();
    ASSERT_EQ(env().downloads().size(), 2u) << "no second attempt";
    // The second one: the resolved server, or the backup.
    const std::string second =
        retry.cache_dead_address ? serverUrl : (retry.backup_is_server ? kServer : kDeadServer);
    EXPECT_EQ(download()->url(), second + "/down?sn=" + sn);

    if (!retry.recovers) {
        // The second attempt also fails. The utterance ends with one finish, and no third download
        // may be opened.
        download()->failTransport();
        expectSingleFinishLast(31, 5,
                               "Local error while making HTTP request: "
                               "5[vxs_Chunk_Connection]downStream encouter error.");
        EXPECT_EQ(env().downloads().size(), 2u) << "a third attempt";
        return;
    }
    download()->deliver(json_record(0xF0, 0, "a") + json_record(0xF1, 0, "b") + end_record());
    settle();
    EXPECT_EQ(dut().result_types().size(), 3u);
    const auto packets = endedPackets(upload());
    // Despite two attempts, the upload holds one parameter packet and each audio packet exactly
    // once, in the order sent.
    ASSERT_EQ(chunktest::packet_types(packets), "01113");
    for (int i = 0; i < 3; ++i) {
        std::string expected(reinterpret_cast<const char*>(packages[i].data()), kPackage);
        // Only the first audio packet gets the 4-byte format header, whose first byte matches the
        // one checked in the split-records test.
        if (i == 0) expected = std::string("\x05\0\0\0", 4) + expected;
        EXPECT_EQ(packets[1 + i].payload, expected) << "audio packet " << i;
    }
    EXPECT_TRUE(dut().finishes().empty());
}

const RetryCase kRetries[] = {
    {"cached_address_dead", true, false, true},
    {"resolved_address_dead_backup_answers", false, true, true},
    {"backup_dead_too", false, false, false},
};

INSTANTIATE_TEST_SUITE_P(Attempts, Retry, ::testing::ValuesIn(kRetries),
                         [](const auto& info) { return std::string(info.param.name); });

// The address is cached only once the upload has ended. It is cached under WIFI for kServer, and
// neither the 4G type nor another server URL on the same host sees it.
TEST_F(ChunkDecoder, ACompletedUploadCachesTheResolvedAddressForThatServerOnly) {
    connect(start_params("caching", kServer));
    download()->deliver(json_record(0xF0, 0, "a"));
    sendPackages(1);
    ASRServerIP* store = &addresses();
    EXPECT_EQ(store->get_cache_server_ip(vxs::EVR_NETWORK_TYPE_WIFI, kServer), "")
        << "cached before the upload completed";
    upload()->end();
    settle();
    EXPECT_EQ(store->get_cache_server_ip(vxs::EVR_NETWORK_TYPE_WIFI, kServer), kServer);
    EXPECT_EQ(store->get_cache_server_ip(vxs::EVR_NETWORK_TYPE_4G, kServer), "");
    EXPECT_EQ(
        store->get_cache_server_ip(vxs::EVR_NETWORK_TYPE_WIFI, "https://127.0.0.1:8443/other"), "");
}

}  // namespace
