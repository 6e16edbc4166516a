// SPDX-License-Identifier: Apache-2.0
// The VAD module over the shipped model and real recordings, driven through a
// context as the ASR session drives it: the event sequence of a sentence, big
// pushes split for the detector, the speech still held at the end of the
// input, long speech, long press, music and shake, and the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/common_keys.h"
#include "vad/vad_module_harness.h"

namespace {

using vadtest::Sentence;
using vadtest::StartOptions;
using vadtest::VadHarness;
using vxs::VAD_CALLBACK_BEGIN;
using vxs::VAD_CALLBACK_DATA;
using vxs::VAD_CALLBACK_END;
using vxs::VAD_CALLBACK_FINISH;

constexpr int kSingle = vxs::VAD_CONFIG_STRTEGY_SINGLE_SENTENCE;
constexpr int kMulti = vxs::VAD_CONFIG_STRTEGY_MULTI_SENTENCE;

size_t ms(int64_t milliseconds, int rate) {
    return static_cast<size_t>(milliseconds * rate / 1000);
}

// begin, data..., the last data, end: once, in this order, and nothing else.
void expectOneSentence(const VadHarness& h) {
    const std::vector<std::string> names = h.names();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), VAD_CALLBACK_BEGIN);
    EXPECT_EQ(names.back(), VAD_CALLBACK_END);
    for (size_t i = 1; i + 1 < names.size(); ++i) EXPECT_EQ(names[i], VAD_CALLBACK_DATA) << i;
    const std::vector<Sentence> sentences = h.sentences();
    ASSERT_EQ(sentences.size(), 1u);
    EXPECT_TRUE(sentences[0].closed);
}

struct SentenceCase {
    int strategy;
    int rate;
};

void PrintTo(const SentenceCase& c, std::ostream* os) {
    *os << (c.strategy == kSingle ? "single" : "multi") << " sentence at " << c.rate << " Hz";
}

class OneSentence : public ::testing::TestWithParam<SentenceCase> {
  protected:
    // The recording with quiet after it, pushed in pieces of `pieceMs`.
    std::vector<char> run(size_t pieceSamples, std::vector<int16_t>* input) {
        const SentenceCase c = GetParam();
        *input = vadtest::recording(vadtest::kGoForward, c.rate);
        vadtest::append(input, vadtest::quiet(3000, c.rate));
        VadHarness h;
        StartOptions options;
        options.strategy = c.strategy;
        options.rate = c.rate;
        h.start(options);
        h.push(*input, pieceSamples, false);
        EXPECT_TRUE(h.journal.waitForName(VAD_CALLBACK_END));
        EXPECT_TRUE(h.settle());
        expectOneSentence(h);
        const std::vector<Sentence> sentences = h.sentences();
        return sentences.empty() ? std::vector<char>() : sentences[0].audio;
    }
};

// The sentence is a copy of the pushed audio around the speech; pushes of 3 s
// (above the detector's 2.5 s) are split and give exactly the same audio as
// the host's usual 80 ms pushes.
TEST_P(OneSentence, ComesBackWholeWhateverThePushSize) {
    const int rate = GetParam().rate;
    std::vector<int16_t> input;
    const std::vector<char> small = run(ms(80, rate), &input);
    const int64_t at = vadtest::sliceOffset(input, small);
    ASSERT_GE(at, 0) << "not a copy of the input";
    EXPECT_LE(at, static_cast<int64_t>(ms(vadtest::kGoForward.startMs, rate)));
    EXPECT_GE(at + static_cast<int64_t>(small.size() / 2),
              static_cast<int64_t>(ms(vadtest::kGoForward.endMs, rate)));

    const std::vector<char> big = run(ms(3000, rate), &input);
    EXPECT_EQ(big, small);
}

INSTANTIATE_TEST_SUITE_P(Vad, OneSentence,
                         ::testing::Values(SentenceCase{kSingle, 16000},
                                           SentenceCase{kMulti, 16000}, SentenceCase{kSingle, 8000},
                                           SentenceCase{kMulti, 8000}));

// The host ends the input while the detector still holds the tail of the
// speech (trailing quiet it had not released yet): the sentence's last data
// carries it, up to the last pushed sample.
TEST(VadEndOfInput, HandsBackTheSpeechTheDetectorStillHeld) {
    for (const int strategy : {kSingle, kMulti}) {
        SCOPED_TRACE(strategy);
        const int rate = 16000;
        std::vector<int16_t> input = vadtest::recording(vadtest::kGoForward, rate);
        vadtest::append(&input, vadtest::quiet(3000, rate));
        StartOptions options;
        options.strategy = strategy;
        int64_t sentenceEnd = 0;
        {
            VadHarness h;
            h.start(options);
            h.push(input, ms(80, rate), false);
            ASSERT_TRUE(h.journal.waitForName(VAD_CALLBACK_END));
            ASSERT_TRUE(h.settle());
            const std::vector<Sentence> s = h.sentences();
            ASSERT_EQ(s.size(), 1u);
            sentenceEnd = vadtest::sliceOffset(input, s[0].audio) +
                          static_cast<int64_t>(s[0].audio.size() / 2);
        }
        // 100 ms of quiet past where the detector ends the sentence: it has
        // taken it in, but not released it before the end of the input.
        const size_t cut =
            ms(80, rate) * ((static_cast<size_t>(sentenceEnd) + ms(100, rate)) / ms(80, rate));
        const std::vector<int16_t> part(input.begin(), input.begin() + cut);
        VadHarness h;
        h.start(options);
        h.push(part, ms(80, rate), true);
        ASSERT_TRUE(h.journal.waitForName(VAD_CALLBACK_END));
        ASSERT_TRUE(h.settle());
        expectOneSentence(h);
        const std::vector<Sentence> s = h.sentences();
        ASSERT_EQ(s.size(), 1u);
        const int64_t at = vadtest::sliceOffset(part, s[0].audio);
        ASSERT_GE(at, 0);
        // Up to the end, but for the samples short of one 5 ms block that the
        // detector's down-sampler had not taken yet.
        EXPECT_GE(at + static_cast<int64_t>(s[0].audio.size() / 2), static_cast<int64_t>(cut) - 80);
        EXPECT_EQ(h.counters->procLen, static_cast<int64_t>(cut * 2));
        EXPECT_EQ(h.counters->curSentenceEndPos, h.counters->procLen);
    }
}

// A zero-length input before any speech closes at once, with an empty last
// data and the end, and no error.
TEST(VadEndOfInput, BeforeSpeechClosesWithEmptyLastData) {
    VadHarness h;
    h.start(StartOptions());
    h.push(vadtest::quiet(400, 16000), ms(80, 16000), true);
    ASSERT_TRUE(h.journal.waitForName(VAD_CALLBACK_END));
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.names(), (std::vector<std::string>{VAD_CALLBACK_DATA, VAD_CALLBACK_END}));
    const std::vector<Sentence> s = h.sentences();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(s[0].closed);
    EXPECT_TRUE(s[0].audio.empty());
}

// Long speech: two recordings with quiet between them give (at least) two
// sentences, each a copy of the input, in order and together covering all the
// speech, whether the audio comes in 80 ms pushes, in 3 s pushes or in one
// push; the audio after a sentence's end within one push starts the next one.
TEST(VadLongSpeech, FindsEverySentenceWhateverThePushSize) {
    const int rate = 16000;
    std::vector<int16_t> input = vadtest::recording(vadtest::kGoForward, rate);
    vadtest::append(&input, vadtest::quiet(1500, rate, 11));
    const int64_t second = static_cast<int64_t>(input.size());
    vadtest::append(&input, vadtest::recording(vadtest::kNumbers, rate));
    vadtest::append(&input, vadtest::quiet(1500, rate, 13));
    const std::vector<std::pair<int64_t, int64_t>> speech = {
        {static_cast<int64_t>(ms(vadtest::kGoForward.startMs, rate)),
         static_cast<int64_t>(ms(vadtest::kGoForward.endMs, rate))},
        {second + static_cast<int64_t>(ms(vadtest::kNumbers.startMs, rate)),
         second + static_cast<int64_t>(ms(vadtest::kNumbers.endMs, rate))}};

    for (const size_t piece : {ms(80, rate), ms(3000, rate), size_t{0}}) {
        SCOPED_TRACE(piece);
        VadHarness h;
        StartOptions options;
        options.strategy = kMulti;
        options.longSpeech = true;
        h.start(options);
        h.push(input, piece, false);
        ASSERT_TRUE(h.journal.waitForName(VAD_CALLBACK_END, 2));
        ASSERT_TRUE(h.settle());
        EXPECT_EQ(h.count(VAD_CALLBACK_FINISH), 0u);
        const std::vector<Sentence> sentences = h.sentences();
        ASSERT_GE(sentences.size(), 2u);
        EXPECT_EQ(h.count(VAD_CALLBACK_BEGIN), sentences.size());
        EXPECT_EQ(h.count(VAD_CALLBACK_END), sentences.size());
        std::vector<bool> covered(input.size(), false);
        int64_t previousEnd = 0;
        for (const Sentence& s : sentences) {
            EXPECT_TRUE(s.closed);
            const int64_t at = vadtest::sliceOffset(input, s.audio);
            ASSERT_GE(at, 0) << "not a copy of the input";
            EXPECT_GE(at, previousEnd) << "sentences overlap or come out of order";
            previousEnd = at + static_cast<int64_t>(s.audio.size() / 2);
            std::fill(covered.begin() + at, covered.begin() + previousEnd, true);
        }
        for (const auto& range : speech) {
            const auto missing =
                std::count(covered.begin() + range.first, covered.begin() + range.second, false);
            EXPECT_EQ(missing, 0) << "speech from sample " << range.first << " not delivered";
        }
    }
}

// Long speech: when the pause that ends a sentence is over within a push, the
// rest of that push (here the next sentence's beginning, right after the
// pause) is not lost with the detector's reset.
TEST(VadLongSpeech, TheNextSentenceMayStartInThePushThatEndsThePause) {
    const int rate = 16000;
    StartOptions options;
    options.strategy = kMulti;
    options.longSpeech = true;
    std::vector<int16_t> first = vadtest::recording(vadtest::kGoForward, rate);
    vadtest::append(&first, vadtest::quiet(1500, rate));
    int64_t sentenceEnd = 0;  // where the detector ends the first sentence
    {
        VadHarness h;
        h.start(options);
        h.push(first, ms(80, rate), false);
        ASSERT_TRUE(h.journal.waitForName(VAD_CALLBACK_END));
        ASSERT_TRUE(h.settle());
        const std::vector<Sentence> s = h.sentences();
        ASSERT_GE(s.size(), 1u);
        sentenceEnd =
            vadtest::sliceOffset(first, s[0].audio) + static_cast<int64_t>(s[0].audio.size() / 2);
    }
    // The sentence ends 30 frames after its last speech frame and closes 50
    // frames after it (16 kHz: frame f ends at sample 2 * (80 f + 200)).
    const int64_t lastSpeechFrame = (sentenceEnd / 2 - 200) / 80 - 30;
    const int64_t closeSample = 2 * (80 * (lastSpeechFrame + 50) + 200);
    // 100 ms of the quiet after the first sentence and 150 ms more, then the
    // second recording from 450 ms on: its speech begins 60 ms later, 110 ms
    // after the close.
    std::vector<int16_t> input(first.begin(), first.begin() + sentenceEnd + ms(100, rate));
    vadtest::append(&input, vadtest::quiet(150, rate, 5));
    const int64_t join = static_cast<int64_t>(input.size());
    const std::vector<int16_t> numbers = vadtest::recording(vadtest::kNumbers, rate);
    input.insert(input.end(), numbers.begin() + ms(450, rate), numbers.end());
    vadtest::append(&input, vadtest::quiet(1500, rate));
    const int64_t speechStart =
        join + static_cast<int64_t>(ms(vadtest::kNumbers.startMs - 450, rate));
    const int64_t speechEnd = join + static_cast<int64_t>(ms(vadtest::kNumbers.endMs - 450, rate));
    ASSERT_LT(closeSample, speechStart);

    VadHarness h;
    h.start(options);
    // Up to 10 ms before the close in small pushes, the rest in one: the
    // piece that closes the sentence also holds the next one's onset.
    const size_t split = static_cast<size_t>(closeSample - ms(10, rate));
    h.push(std::vector<int16_t>(input.begin(), input.begin() + split), ms(80, rate), false);
    h.push(std::vector<int16_t>(input.begin() + split, input.end()), 0, false);
    ASSERT_TRUE(h.journal.waitForName(VAD_CALLBACK_END, 2));
    ASSERT_TRUE(h.settle());
    const std::vector<Sentence> sentences = h.sentences();
    ASSERT_GE(sentences.size(), 2u);
    std::vector<bool> covered(input.size(), false);
    for (const Sentence& s : sentences) {
        const int64_t at = vadtest::sliceOffset(input, s.audio);
        ASSERT_GE(at, 0);
        std::fill(covered.begin() + at,
                  covered.begin() + at + static_cast<int64_t>(s.audio.size() / 2), true);
    }
    EXPECT_EQ(std::count(covered.begin() + speechStart, covered.begin() + speechEnd, false), 0);
}

// Long press and detection off: every pushed byte comes back as pushed, in
// pushes of 4 s and of 40 s (more than one fetch, and more than the raw copy
// of long press holds); the end of the input closes the sentence.
TEST(VadPassThrough, HandsBackEveryPushedByte) {
    const int rate = 16000;
    std::vector<int16_t> input;
    while (input.size() < ms(44000, rate))
        vadtest::append(&input, vadtest::recording(vadtest::kNumbers, rate));
    input.resize(ms(44000, rate));
    const std::vector<int16_t> first(input.begin(), input.begin() + ms(4000, rate));
    const std::vector<int16_t> rest(input.begin() + ms(4000, rate), input.end());
    for (const bool longPress : {true, false}) {
        SCOPED_TRACE(longPress ? "long press" : "detection off");
        VadHarness h;
        StartOptions options;
        options.detection = longPress;
        h.start(options);
        if (longPress) {
            vxs::MessagePtr config = vxs::Message::make(vxs::VAD_CMD_CONFIG);
            (*config->params)[vxs::VAD_PARAM_KEY_ENABLE_LONG_PRESS_MODE] = vxs::paramBase(true);
            h.post(config);
        }
        h.push(first, 0, false);
        h.push(rest, 0, true);
        ASSERT_TRUE(h.journal.waitForName(VAD_CALLBACK_END));
        ASSERT_TRUE(h.settle());
        expectOneSentence(h);
        const std::vector<Sentence> s = h.sentences();
        ASSERT_EQ(s.size(), 1u);
        ASSERT_EQ(s[0].audio.size(), input.size() * 2);
        EXPECT_EQ(0, std::memcmp(s[0].audio.data(), input.data(), s[0].audio.size()));
    }
}

// Music and shake recognition take the audio as pushed (start position 0, no
// begin) and end on the end of the input, with the detector on or off; later
// data is ignored.
TEST(VadMusicAndShake, EndOnTheLastInput) {
    const int rate = 16000;
    const std::vector<int16_t> input = vadtest::recording(vadtest::kGoForward, rate);
    for (const int strategy : {vxs::VAD_CONFIG_STRTEGY_MUSIC, vxs::VAD_CONFIG_STRTEGY_SHAKE}) {
        for (const bool detection : {true, false}) {
            SCOPED_TRACE(std::to_string(strategy) + (detection ? " detection on" : " off"));
            VadHarness h;
            StartOptions options;
            options.strategy = strategy;
            options.detection = detection;
            h.start(options);
            h.push(input, ms(1000, rate), true);
            ASSERT_TRUE(h.journal.waitForName(VAD_CALLBACK_END));
            h.push(input, ms(1000, rate), true);
            ASSERT_TRUE(h.settle());
            const std::vector<std::string> names = h.names();
            ASSERT_FALSE(names.empty());
            EXPECT_EQ(names.back(), VAD_CALLBACK_END);
            EXPECT_EQ(h.count(VAD_CALLBACK_BEGIN), 0u);
            EXPECT_EQ(h.count(VAD_CALLBACK_END), 1u);
            for (const vxs_test::Received& r : h.events()) {
                if (r.name != VAD_CALLBACK_DATA) continue;
                EXPECT_EQ(vxs::findParam(*r.message->params, "start_pos.int")->valueInt64(), 0);
            }
            const std::vector<Sentence> s = h.sentences();
            ASSERT_EQ(s.size(), 1u);
            EXPECT_TRUE(s[0].closed);
            ASSERT_EQ(s[0].audio.size(), input.size() * 2);
            EXPECT_EQ(0, std::memcmp(s[0].audio.data(), input.data(), s[0].audio.size()));
        }
    }
}

struct ErrorCase {
    const char* name;
    StartOptions options;
    // Audio pushed after the start (quiet of this length, ms); -1 pushes a
    // data message without a parameter map.
    int quietMs;
    int32_t error;
    const char* description;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

StartOptions withDnn(const std::string& path) {
    StartOptions o;
    o.dnn = path;
    return o;
}
StartOptions withLib(int lib) {
    StartOptions o;
    o.libType = lib;
    return o;
}
StartOptions withRate(int rate) {
    StartOptions o;
    o.rate = rate;
    return o;
}

class VadErrors : public ::testing::TestWithParam<ErrorCase> {};

// Every failure is reported once as "vad.callback.finish" and stops the
// module: data pushed afterwards yields nothing.
TEST_P(VadErrors, AreReportedOnceAndStopTheModule) {
    const ErrorCase c = GetParam();
    VadHarness h;
    h.start(c.options);
    if (c.quietMs < 0) {
        vxs::MessagePtr bare = vxs::Message::make(vxs::VAD_CMD_DATA);
        bare->params = vxs::ParamMapPtr();
        h.post(bare);
    } else {
        h.push(vadtest::quiet(c.quietMs, 16000), ms(80, 16000), false);
    }
    ASSERT_TRUE(h.journal.waitForName(VAD_CALLBACK_FINISH));
    h.push(vadtest::recording(vadtest::kGoForward, 16000), ms(80, 16000), true);
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.names(), std::vector<std::string>{VAD_CALLBACK_FINISH});
    const vxs::MessagePtr finish = h.events().front().message;
    EXPECT_EQ(vxs::findParam(*finish->params, "error.int32_t")->valueInt(), c.error);
    EXPECT_EQ(vxs::findParam(*finish->params, "desc.string")->valueString(), c.description);
}

INSTANTIATE_TEST_SUITE_P(
    Vad, VadErrors,
    ::testing::Values(ErrorCase{"missing_model_file", withDnn("/nonexistent/net.dat"), 80, 1310721,
                                "VAD start: start error."},
                      ErrorCase{"model_detector_without_engine", withLib(vxs::VAD_LIB_MODELVAD), 80,
                                1310721, "VAD start: start error."},
                      ErrorCase{"unsupported_sample_rate", withRate(11025), 80, 1310721,
                                "VAD start: start error."},
                      ErrorCase{"data_without_parameters", StartOptions(), -1, 1310721,
                                "VAD data missing parameters!"},
                      ErrorCase{"no_speech_within_the_wait", StartOptions(), 11000, 1310722,
                                "VAD detect: no speech."}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// "vad.cancel" stops the module once: later data and a second cancel yield
// nothing; data before any start is ignored; a new start runs again, also
// after a sentence closed without a cancel.
TEST(VadStop, CancelStopsOnceAndStartRunsAgain) {
    const std::vector<int16_t> speech = vadtest::recording(vadtest::kGoForward, 16000);
    VadHarness h;
    h.push(speech, ms(80, 16000), true);
    h.start(StartOptions());
    h.command(vxs::VAD_CMD_CANCEL);
    h.push(speech, ms(80, 16000), true);
    h.command(vxs::VAD_CMD_CANCEL);
    h.command(vxs::VAD_CMD_STOP);
    ASSERT_TRUE(h.settle());
    EXPECT_TRUE(h.names().empty());

    h.start(StartOptions());
    h.push(speech, ms(80, 16000), true);
    ASSERT_TRUE(h.journal.waitForName(VAD_CALLBACK_END));
    ASSERT_TRUE(h.settle());
    expectOneSentence(h);

    // A start after a closed sentence, without a cancel between them: the
    // detector is loaded afresh (nothing of the first load may leak).
    h.start(StartOptions());
    h.push(speech, ms(80, 16000), true);
    ASSERT_TRUE(h.journal.waitForName(VAD_CALLBACK_END, 2));
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.count(VAD_CALLBACK_BEGIN), 2u);
    EXPECT_EQ(h.count(VAD_CALLBACK_FINISH), 0u);
    EXPECT_EQ(h.sentences().size(), 2u);
}

}  // namespace
