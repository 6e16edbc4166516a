// SPDX-License-Identifier: Apache-2.0
// The recognition session against scripted modules: what it sends each
// module, and the statuses the host hears, for whole recognitions and their
// edges.
#include "asr/event_manager_asr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asr/session_harness.h"
#include "core/common_keys.h"
#include "core/error_code.h"
#include "decoder/request_keys.h"
#include "vxs/vxs_asr_keys.h"
#include "vxs/vxs_sdk_constants.h"

namespace {

using vxs::paramBase;
using vxs::ParamMap;
using vxs_test::SessionHarness;
// Drives EventManagerAsr through SessionHarness, which provides scripted mic, vad, decoder and
// keyword modules and records every message the session sends them and every callback the host
// receives. Each test posts commands and module reports, drains the queue, then compares the
// status sequence the host heard with the message names or data sizes each module got. The helpers
// build the parameter maps modules would report: the decoder's package and frame sizes, speech
// positions with a last flag, and encoded finish errors. Audio sizes are chosen so package
// splitting and frame padding can be checked against worked numbers.
typedef std::vector<int> Statuses;
typedef std::vector<std::string> Names;

constexpr int kFinal = 5;       // ASR_RES_TYPE_MULTI_FINISH
constexpr int kPartial = 1;     // EVR_RESULT_TYPE_PARTIAL
constexpr int kEnd = 8;         // EVR_RESULT_TYPE_END
constexpr int kPackage = 5120;  // 160 ms at 16 kHz
// The decoder's encoder frame in bytes. A sentence tail shorter than a package goes out padded to
// a whole number of frames.
constexpr int kFrame = 640;

// What a decoder or keyword engine reports when it begins: the sizes the session splits audio by.
// Audio that arrives before this report is held, as the queued-audio test shows.
ParamMap begin(int package = kPackage, int frame = kFrame) {
    return {{"audio_package_size.int", paramBase(int32_t{package})},
            {"encoder_frame_size.int", paramBase(int32_t{frame})}};
}

// A vad data report. Without last.bool the sentence continues; with it, this delivery closes the
// sentence.
ParamMap speech(bool last, int64_t start = 0) {
    ParamMap params{{"start_pos.int", paramBase(start)}};
    if (last) params["last.bool"] = paramBase(true);
    return params;
}

// A module finish report whose error packs domain and code with encode_error. The tests read the
// same pair back from the host callback.
ParamMap finish(int domain, int code, const std::string& text = "failed") {
    return {{"error.int32_t", paramBase(int32_t{vxs::encode_error(domain, code)})},
            {"desc.string", paramBase(text)}};
}

// Turning chunking on routes the start to the module labelled dec.chunk instead of dec.single.
// longSpeech keeps the recognition going sentence after sentence.
ParamMap chunked(bool longSpeech = false) {
    return {{vxs::ASR_PARAM_KEY_CHUNK_ENABLE, paramBase(true)},
            {vxs::ASR_PARAM_KEY_ENABLE_LONG_SPEECH, paramBase(longSpeech)}};
}

int errorCode(const vxs::MessagePtr& event) {
    return (*event->params)[vxs::CALLBACK_ERROR_CODE].valueInt();
}

// Byte lengths of every data message sent to engine since the last clear, in sending order.
std::vector<uint32_t> packageSizes(SessionHarness& h, const std::string& engine) {
    std::vector<uint32_t> sizes;
    for (const vxs::MessagePtr& package : h.sentMessages(engine, vxs::DEC_CMD_DATA))
        sizes.push_back(package->length);
    return sizes;
}

// True only when data was sent and the newest data message has last.bool set. An engine that got
// no data counts as not closed.
bool lastOf(SessionHarness& h, const std::string& engine) {
    std::vector<vxs::MessagePtr> packages = h.sentMessages(engine, vxs::DEC_CMD_DATA);
    if (packages.empty()) return false;
    const paramBase* last = vxs::findParam(*packages.back()->params, "last.bool");
    return last && last->valueBool();
}

// One utterance up to the end of speech, as the modules report it.
void speakOneSentence(SessionHarness& h, const std::string& decoder) {
    // The decoder's begin comes before any speech, so packages can go out at once. The speech is
    // 6000 bytes, then 330 with the last flag.
    h.command(vxs::ASR_CMD_START);
    h.report("mic", vxs::MIC_CALLBACK_BEGIN);
    h.report(decoder, vxs::DEC_CALLBACK_BEGIN, begin());
    h.report("vad", vxs::VAD_CALLBACK_BEGIN);
    h.report("vad", vxs::VAD_CALLBACK_DATA, speech(false), 6000);
    h.report("vad", vxs::VAD_CALLBACK_DATA, speech(true, 6000), 330);
    h.report("vad", vxs::VAD_CALLBACK_END);
}

TEST(Session, ChunkedSingleSentenceReportsTheDocumentedStatuses) {
    SessionHarness h;
    h.config(chunked());
    speakOneSentence(h, "dec.chunk");
    h.decoderResult("dec.chunk", 0, kPartial);
    h.decoderResult("dec.chunk", kFinal, 0);
    h.decoderResult("dec.chunk", 0, kEnd);
    h.drain();
    // Status 14 follows the decoder's end result. The long-speech test shows it closing each
    // sentence too.
    EXPECT_EQ(h.statuses(), (Statuses{0, 1, 2, 4, 5, 14}));
    EXPECT_EQ(h.sent("mic"), (Names{"mic.start", "mic.stop", "mic.cancel"}));
    EXPECT_EQ(h.sent("vad"), (Names{"vad.start", "vad.cancel"}));
    EXPECT_EQ(h.sent("dec.chunk"), (Names{"engine.start", "engine.data", "engine.data",
                                          "engine.stop", "engine.cancel"}));
    // 6330 bytes: one whole package, then 1210 padded to two frames.
    EXPECT_EQ(packageSizes(h, "dec.chunk"), (std::vector<uint32_t>{5120, 1280}));
    EXPECT_TRUE(lastOf(h, "dec.chunk"));
    EXPECT_FALSE(h.session().isRunning());

    // Nothing reaches the host after the end.
    h.clear();
    // A late final result and end of speech, arriving after the session stopped, must be dropped.
    h.decoderResult("dec.chunk", kFinal, 0);
    h.report("vad", vxs::VAD_CALLBACK_END);
    h.drain();
    EXPECT_TRUE(h.statuses().empty());
}

TEST(Session, TheSingleRequestDecodersFinalResultEndsTheRecognition) {
    SessionHarness h;
    speakOneSentence(h, "dec.single");
    // Without chunking, one final result is enough: no end result follows, and the decoder is
    // cancelled.
    h.decoderResult("dec.single", kFinal, 0);
    h.drain();
    EXPECT_EQ(h.statuses(), (Statuses{0, 1, 2, 5}));
    EXPECT_EQ(h.sent("dec.single").back(), "engine.cancel");
    EXPECT_FALSE(h.session().isRunning());
}

TEST(Session, TheDecoderGetsWhatTheStartResolved) {
    SessionHarness h;
    h.config({{vxs::ASR_PARAM_KEY_CHUNK_ENABLE, paramBase(true)},
              {vxs::ASR_PARAM_KEY_CHUNK_KEY, paramBase("nodot")},
              {vxs::ASR_PARAM_KEY_SAMPLE_RATE, paramBase(int32_t{8000})}});
    h.command(vxs::ASR_CMD_START, {{vxs::ASR_PARAM_KEY_PLATFORM, paramBase("Linux")},
                                   {vxs::ASR_PARAM_KEY_SDK_VERSION, paramBase("9")}});
    h.drain();
    std::vector<vxs::MessagePtr> starts = h.sentMessages("dec.chunk", vxs::DEC_CMD_START);
    ASSERT_EQ(starts.size(), 1u);
    ParamMap& params = *starts[0]->params;
    // The configured 8000 overrides the Wi-Fi rate seen in the settings table.
    EXPECT_EQ(params[vxs::ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT].valueInt(), 8000);
    EXPECT_EQ(params[vxs::ASR_ONLINE_PARAM_KEY_PACKAGE_SIZE_MS_INT].valueInt(), 160);
    EXPECT_EQ(params[vxs::ASR_ONLINE_PARAM_KEY_SN_STRING].valueString(),
              h.session().serialNumber());
    // The version joins the start's SDK version with the core version.
    EXPECT_EQ(params[vxs::ASR_ONLINE_PARAM_KEY_VER_STRING].valueString(), "9:Core_3.0.0");
    EXPECT_EQ(params[vxs::ASR_ONLINE_PARAM_KEY_CHUNK_KEY].valueString(), "nodot");
    // A key without a dot goes out both as the chunk key and as the API key, and it sends the
    // start to the open platform server, as in the settings table.
    EXPECT_EQ(params[vxs::ASR_ONLINE_PARAM_KEY_API_KEY].valueString(), "nodot");
    EXPECT_EQ(params[vxs::ASR_ONLINE_PARAM_KEY_PTC_STRING].valueString(), "1");
    EXPECT_EQ(params[vxs::ASR_ONLINE_PARAM_KEY_SERVER_URL].valueString(), vxs::ASR_OPENAPI_SERVER);
    std::vector<vxs::MessagePtr> vadStarts = h.sentMessages("vad", vxs::VAD_CMD_START);
    ASSERT_EQ(vadStarts.size(), 1u);
    // 8000 samples a second for 80 ms is 640 samples, which is 1280 bytes at the same two bytes
    // per sample that make 5120 bytes 160 ms at 16 kHz.
    EXPECT_EQ((*vadStarts[0]->params)["3"].valueInt(), 1280);  // 80 ms at 8 kHz
    EXPECT_EQ((*vadStarts[0]->params)["9"].valueInt(), 8000);
}

TEST(Session, ASecondStartIsBusyAndTheFirstGoesOn) {
    SessionHarness h;
    h.command(vxs::ASR_CMD_START);
    h.drain();
    const std::string sn = h.session().serialNumber();
    h.command(vxs::ASR_CMD_START);
    h.drain();
    std::vector<vxs::MessagePtr> events = h.callbacks();
    // The only callback is the rejection of the second start: domain 40, code 1, tagged with the
    // running recognition's serial number.
    ASSERT_EQ(h.statuses(), (Statuses{8}));
    EXPECT_EQ((*events[0]->params)[vxs::CALLBACK_ERROR_DOMAIN].valueInt(), 40);
    EXPECT_EQ(errorCode(events[0]), 1);
    EXPECT_EQ((*events[0]->params)[vxs::CALLBACK_ERROR_SERIAL_NUM].valueString(), sn);
    // The first recognition keeps running, and its decoder was started just once.
    EXPECT_TRUE(h.session().isRunning());
    EXPECT_EQ(h.sentMessages("dec.single", vxs::DEC_CMD_START).size(), 1u);
}

TEST(Session, CancelReportsOnceTheAudioInputConfirmsOrAtOnceAfterAStop) {
    {
        SessionHarness h;  // before a stop: when the audio input confirms
        h.command(vxs::ASR_CMD_START);
        h.command(vxs::ASR_CMD_CANCEL);
        h.drain();
        // A cancel alone reports nothing until the mic confirms it.
        EXPECT_TRUE(h.statuses().empty());
        h.report("mic", vxs::MIC_CALLBACK_CANCEL);
        h.drain();
        EXPECT_EQ(h.statuses(), (Statuses{7}));
        const std::vector<vxs::MessagePtr> cancels =
            h.sentMessages("dec.single", vxs::DEC_CMD_CANCEL);
        ASSERT_EQ(cancels.size(), 1u);
        // The decoder's cancel is marked as asked for by the user.
        EXPECT_TRUE((*cancels[0]->params)["user_cancel_bool"].valueBool());
    }
    {
        SessionHarness h;  // after a stop: at once
        h.command(vxs::ASR_CMD_START);
        // After a stop, the cancel reports straight away, and the later mic confirmation must not
        // add a second 7.
        h.command(vxs::ASR_CMD_STOP);
        h.command(vxs::ASR_CMD_CANCEL);
        h.report("mic", vxs::MIC_CALLBACK_CANCEL);
        h.drain();
        EXPECT_EQ(h.statuses(), (Statuses{7}));
    }
    {
        SessionHarness h;  // an error before the confirmation replaces the Cancel
        h.command(vxs::ASR_CMD_START);
        h.command(vxs::ASR_CMD_CANCEL);
        // The decoder error arrives between the cancel and its confirmation, so the host hears the
        // error instead of the cancel.
        h.report("dec.single", vxs::DEC_CALLBACK_FINISH, finish(32, 500));
        h.report("mic", vxs::MIC_CALLBACK_CANCEL);
        h.drain();
        EXPECT_EQ(h.statuses(), (Statuses{8}));
    }
}

TEST(Session, AFinalResultSilencesTheLaterEndOfSpeech) {
    SessionHarness h;
    h.config(chunked());
    h.command(vxs::ASR_CMD_START);
    // The final result comes before vad's end of speech, and that end then adds no status.
    h.decoderResult("dec.chunk", kFinal, 0);
    h.report("vad", vxs::VAD_CALLBACK_END);
    h.drain();
    EXPECT_EQ(h.statuses(), (Statuses{5}));
}

TEST(Session, LevelsAndModuleErrorsAreReportedAsTheHostExpects) {
    SessionHarness h;
    h.command(vxs::ASR_CMD_START);
    h.report("mic", vxs::MIC_CALLBACK_LEVEL, {{"level.float", paramBase(0.4567f)}});
    // A vad finish with error 2 counts as normal, so the level callback is the only one heard.
    h.report("vad", vxs::VAD_CALLBACK_FINISH, {{"error.int32_t", paramBase(int32_t{2})}});
    h.drain();
    std::vector<vxs::MessagePtr> events = h.callbacks();
    ASSERT_EQ(h.statuses(), (Statuses{6}));  // a finish of 2 is a normal one
    // The level 0.4567 is expected to reach the host as 45.
    EXPECT_EQ((*events[0]->params)[vxs::CALLBACK_ASR_LEVEL].valueInt(), 45);

    h.clear();
    // A decoder error reaches the host with its domain 33 and code unchanged, and it ends the
    // recognition.
    h.report("dec.single", vxs::DEC_CALLBACK_FINISH, finish(33, -3005));
    h.drain();
    events = h.callbacks();
    ASSERT_EQ(h.statuses(), (Statuses{8}));
    EXPECT_EQ((*events[0]->params)[vxs::CALLBACK_ERROR_DOMAIN].valueInt(), 33);
    EXPECT_EQ(errorCode(events[0]), -3005);
    EXPECT_FALSE(h.session().isRunning());
}

TEST(Session, AudioQueuedBeforeThePackageSizeIsKnownIsSentOnceItIs) {
    // The whole utterance, its end and the stop all come before the decoder
    // tells its package size (one large push right after the start).
    SessionHarness h;
    h.config(chunked());
    h.command(vxs::ASR_CMD_START);
    h.report("vad", vxs::VAD_CALLBACK_BEGIN);
    h.report("vad", vxs::VAD_CALLBACK_DATA, speech(false), 12000);
    h.report("vad", vxs::VAD_CALLBACK_DATA, speech(true, 12000), 500);
    h.report("vad", vxs::VAD_CALLBACK_END);
    h.drain();
    // No package can go out while the package size is unknown.
    EXPECT_TRUE(h.sentMessages("dec.chunk", vxs::DEC_CMD_DATA).empty());
    h.report("dec.chunk", vxs::DEC_CALLBACK_BEGIN, begin());
    h.drain();
    // 12000 + 500 = 12500 bytes. Two packages of 5120 leave 2260, which is padded to four 640-byte
    // frames, 2560.
    EXPECT_EQ(packageSizes(h, "dec.chunk"), (std::vector<uint32_t>{5120, 5120, 2560}));
    EXPECT_TRUE(lastOf(h, "dec.chunk"));
}

TEST(Session, AnEmptyLastDeliveryClosesTheSentenceWithAnEmptyPackage) {
    SessionHarness h;
    h.command(vxs::ASR_CMD_START);
    h.report("dec.single", vxs::DEC_CALLBACK_BEGIN, begin());
    h.report("vad", vxs::VAD_CALLBACK_DATA, speech(false), kPackage);
    h.report("vad", vxs::VAD_CALLBACK_DATA, speech(true));
    h.drain();
    // The sentence is closed by a zero-length package carrying last, after the full package that
    // went out without it.
    EXPECT_EQ(packageSizes(h, "dec.single"), (std::vector<uint32_t>{5120, 0}));
    EXPECT_TRUE(lastOf(h, "dec.single"));
}

TEST(Session, LongSpeechGoesSentenceBySentenceAndEndsAfterTheStop) {
    SessionHarness h;
    h.config(chunked(true));
    h.command(vxs::ASR_CMD_START);
    h.report("dec.chunk", vxs::DEC_CALLBACK_BEGIN, begin());
    h.report("vad", vxs::VAD_CALLBACK_BEGIN);
    // Three sentences spoken before the first result.
    for (int i = 0; i < 3; ++i) {
        h.report("vad", vxs::VAD_CALLBACK_DATA, speech(false, i * 20000), 6000);
        h.report("vad", vxs::VAD_CALLBACK_DATA, speech(true, i * 20000 + 6000), 1000);
        if (i == 0) h.report("vad", vxs::VAD_CALLBACK_BEGIN);  // reported once
    }
    h.drain();
    // Only the first sentence is on its way: one start, and 7000 bytes sent as 5120 plus 1880
    // padded to three frames, 1920.
    EXPECT_EQ(h.sentMessages("dec.chunk", vxs::DEC_CMD_START).size(), 1u);
    EXPECT_EQ(packageSizes(h, "dec.chunk"), (std::vector<uint32_t>{5120, 1920}));
    const std::string first = h.session().serialNumber();

    // The first sentence ends: the second goes out at once, with a new sn.
    h.clear();
    h.decoderResult("dec.chunk", kFinal, 0);
    h.decoderResult("dec.chunk", 0, kEnd);
    h.drain();
    EXPECT_EQ(h.statuses(), (Statuses{5, 14}));
    // Each sentence gets its own serial number.
    EXPECT_NE(h.session().serialNumber(), first);
    // The decoder is cancelled and started again for the next sentence. That sentence's held audio
    // then goes out at once as the same two packages.
    EXPECT_EQ(h.sent("dec.chunk"),
              (Names{"engine.cancel", "engine.start", "engine.data", "engine.data"}));

    // A server error that ends only the sentence: the third goes out.
    h.clear();
    // Domain 33 code -3003 ends only the current sentence: status 14, and the third sentence's
    // start and data follow.
    h.report("dec.chunk", vxs::DEC_CALLBACK_FINISH, finish(33, -3003));
    h.drain();
    EXPECT_EQ(h.statuses(), (Statuses{14}));
    // Two packages again, because the third sentence is the same 7000 bytes.
    EXPECT_EQ(packageSizes(h, "dec.chunk").size(), 2u);

    // The host stops; the third sentence's result ends the recognition.
    h.clear();
    h.command(vxs::ASR_CMD_STOP);
    h.report("vad", vxs::VAD_CALLBACK_END);
    h.decoderResult("dec.chunk", kFinal, 0);
    h.decoderResult("dec.chunk", 0, kEnd);
    h.drain();
    // Only after the stop does the last sentence's end add 17 and end the recognition.
    EXPECT_EQ(h.statuses(), (Statuses{2, 5, 14, 17}));
    EXPECT_FALSE(h.session().isRunning());
}

TEST(Session, AnyOtherServerErrorEndsALongSpeech) {
    SessionHarness h;
    h.config(chunked(true));
    h.command(vxs::ASR_CMD_START);
    // Unlike -3003, code -3006 ends the whole long-speech recognition with an error status.
    h.report("dec.chunk", vxs::DEC_CALLBACK_FINISH, finish(33, -3006));
    h.drain();
    EXPECT_EQ(h.statuses(), (Statuses{8}));
    EXPECT_FALSE(h.session().isRunning());
}

TEST(Session, AFallbackEngineGetsTheWholeSentenceReplayed) {
    SessionHarness h;
    // Strategy 2 runs the decoder first, and kws gets nothing until the decoder fails.
    h.config({{vxs::ASR_PARAM_KEY_STRATEGY, paramBase(int32_t{2})}});
    h.command(vxs::ASR_CMD_START);
    h.report("dec.single", vxs::DEC_CALLBACK_BEGIN, begin());
    h.report("vad", vxs::VAD_CALLBACK_DATA, speech(false), 2 * kPackage);
    h.drain();
    EXPECT_TRUE(h.sent("kws").empty());
    // A domain 31 error from the decoder hands over to kws without any status.
    h.report("dec.single", vxs::DEC_CALLBACK_FINISH, finish(31, 1, "no network"));
    h.drain();
    EXPECT_TRUE(h.statuses().empty()) << "the fallback takes over silently";
    EXPECT_EQ(h.sent("kws"), (Names{"engine.start"}));
    h.report("kws", vxs::KWS_CALLBACK_BEGIN, begin());
    h.drain();
    // The 10240 bytes the failed decoder already had are replayed to kws as two packages once kws
    // reports its sizes.
    EXPECT_EQ(packageSizes(h, "kws"), (std::vector<uint32_t>{5120, 5120}));

    // The fallback cannot start either: the host hears the first engine's
    // error, not the fallback's.
    h.clear();
    h.report("kws", vxs::KWS_CALLBACK_FINISH, finish(34, 5, "[KWS] has not initialized."));
    h.drain();
    std::vector<vxs::MessagePtr> events = h.callbacks();
    ASSERT_EQ(h.statuses(), (Statuses{8}));
    // The reported error is the decoder's domain 31 and text, not the fallback's domain 34.
    EXPECT_EQ((*events[0]->params)[vxs::CALLBACK_ERROR_DOMAIN].valueInt(), 31);
    EXPECT_EQ((*events[0]->params)[vxs::CALLBACK_ERROR_DESC].valueString(), "no network");
}

TEST(Session, BothEnginesGetEveryPackageAndNothingIsKept) {
    SessionHarness h;
    // Strategy 4 runs the decoder and kws side by side.
    h.config({{vxs::ASR_PARAM_KEY_STRATEGY, paramBase(int32_t{4})}});
    h.command(vxs::ASR_CMD_START);
    h.report("dec.single", vxs::DEC_CALLBACK_BEGIN, begin());
    h.report("vad", vxs::VAD_CALLBACK_DATA, speech(false), kPackage);
    h.drain();
    // Each package goes to both engines as it comes, rather than being held for a replay.
    EXPECT_EQ(packageSizes(h, "dec.single"), (std::vector<uint32_t>{5120}));
    EXPECT_EQ(packageSizes(h, "kws"), (std::vector<uint32_t>{5120}));
}

TEST(Session, AKeywordEngineFailureEndsOnlyItsOwnEngine) {
    {
        SessionHarness h;  // online: a failed load does not end the recognition
        h.command(vxs::ASR_CMD_START);
        h.command(vxs::ASR_CMD_KWS_LOAD);
        // A failed keyword load reports an error status, but the recognition and its decoder go
        // on.
        h.report("kws", vxs::KWS_CALLBACK_FINISH, finish(34, 4, "[KWS] set params failed."));
        h.drain();
        EXPECT_EQ(h.statuses(), (Statuses{8}));
        EXPECT_TRUE(h.session().isRunning());
        EXPECT_TRUE(h.sentMessages("dec.single", vxs::DEC_CMD_CANCEL).empty());
    }
    {
        SessionHarness h;  // online first: the waiting fallback goes, the decoder stays
        h.config({{vxs::ASR_PARAM_KEY_STRATEGY, paramBase(int32_t{2})}});
        h.command(vxs::ASR_CMD_START);
        // The waiting fallback fails before the decoder even begins. No status follows, and the
        // decoder's start and data go ahead.
        h.report("kws", vxs::KWS_CALLBACK_FINISH, finish(34, 5));
        h.report("dec.single", vxs::DEC_CALLBACK_BEGIN, begin());
        h.report("vad", vxs::VAD_CALLBACK_DATA, speech(false), kPackage);
        h.drain();
        EXPECT_TRUE(h.statuses().empty());
        EXPECT_EQ(h.sentMessages("dec.single", vxs::DEC_CMD_START).size(), 1u);
        EXPECT_EQ(packageSizes(h, "dec.single"), (std::vector<uint32_t>{5120}));
        EXPECT_TRUE(h.session().isRunning());
    }
}

TEST(Session, TheEndOfARecognitionClosesItsSavedAudioAndItsPushTimes) {
    // mkdtemp fills the X placeholders in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/vxs-session-save-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    SessionHarness h;
    h.config({{vxs::ASR_PARAM_KEY_SAVE_AUDIO_ENABLE, paramBase(true)},
              {vxs::ASR_PARAM_KEY_SAVE_AUDIO_PATH, paramBase(dir)}});
    h.command(vxs::ASR_CMD_START);
    // Two pushes of 3200 bytes, 6400 in all, each recorded in the push timeline and passed to the
    // mic as user audio.
    h.pushAudio(3200);
    h.pushAudio(3200);
    h.drain();
    EXPECT_EQ(h.session().pushTimelineSize(), 2u);
    EXPECT_EQ(h.sent("mic"), (Names{"mic.start", "mic.user_audio", "mic.user_audio"}));
    h.command(vxs::ASR_CMD_CANCEL);
    // The session is idle after the cancel, so this push must not grow the saved file.
    h.pushAudio(3200);  // idle: not saved into the ended recognition's file
    h.drain();
    // At most one entry remains, so the two earlier pushes were dropped when the recognition
    // ended.
    EXPECT_LE(h.session().pushTimelineSize(), 1u);
    const std::string listing = dir + "/listing";
    // The pipeline's status is grep's, which is 0 only when some listing line shows ' 6400 ', the
    // size of both pushes together.
    ASSERT_EQ(std::system(("ls -l " + dir + " | grep -c ' 6400 ' > " + listing).c_str()), 0);
    std::system(("rm -rf " + dir).c_str());
}

}  // namespace
