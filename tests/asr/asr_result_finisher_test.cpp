// SPDX-License-Identifier: Apache-2.0
// Result finishing: time stamps, the local understanding result from the
// grammar's rules, grammar loading; the push timeline; saved audio.
#include "asr/asr_result_finisher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "asr/audio_saver.h"
#include "asr/push_timeline.h"

namespace {

using vxs::AsrResultFinisher;

std::string tempDir() {
    // mkdtemp replaces the X's in place with a unique name.
    char pattern[] = "/tmp/vxs-asr-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    // An empty string means the directory could not be made.
    return made ? made : "";
}

void writeFile(const std::string& path, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything reads it.
    std::ofstream(path, std::ios::binary) << content;
}

const char kResult[] = "{\"results_recognition\":[\"play b\"],\"origin_result\":{}}";

TEST(ResultFinisher, SentencesAreStampedWithTheirTimeInTheStream) {
    // Positions are bytes, at 2 bytes per sample: 32000 bytes at 16 kHz is 1 s, giving
    // "00:01.000", and 96000 is 3 s. Below an hour the time is minutes:seconds.milliseconds.
    const std::string stamped = AsrResultFinisher::add_time_info(kResult, 32000, 96000, 16000);
    EXPECT_NE(stamped.find("\"sn_start_time\":\"00:01.000\""), std::string::npos) << stamped;
    EXPECT_NE(stamped.find("\"sn_end_time\":\"00:03.000\""), std::string::npos) << stamped;
    // Past 2^31 bytes (about 18.6 hours at 16 kHz) positions still count.
    const int64_t day = 24LL * 3600 * 32000;
    EXPECT_NE(AsrResultFinisher::add_time_info(kResult, day, day, 16000).find("24:00:00.000"),
              std::string::npos);
    // Text that is not JSON, and JSON without a recognition result, both give an empty string.
    EXPECT_EQ(AsrResultFinisher::add_time_info("not json", 0, 1, 16000), "");
    EXPECT_EQ(AsrResultFinisher::add_time_info("{\"other\":1}", 0, 1, 16000), "");
}

class GrammarTest : public ::testing::Test {
  protected:
    // Each test gets its own directory, removed in TearDown.
    void SetUp() override { m_dir = tempDir(); }
    void TearDown() override { std::system(("rm -rf " + m_dir).c_str()); }

    // A grammar with one rule type per entry of `types`, each with the item
    // "play <song>" capturing "name".
    void load(const std::string& types) {
        // The grammar text is fixed at "<song> = x;", so the slot replacement and the regex
        // patterns both come from the slots below.
        writeFile(m_dir + "/grammar.json",
                  "{\"grammar\":\"<song> = x;\",\"rules\":{" + types + "}}");
        vxs::GrammarSources sources;
        sources.grammarFile = m_dir + "/grammar.json";
        sources.slots = "{\"song\":[\"a\",\"b.c\"]}";
        m_finisher.resolve_grammar_file(sources);
    }

    std::string m_dir;
    AsrResultFinisher m_finisher;
};

// One rule item: an origin pattern with a slot, and one group name for what the slot captures.
const char kItem[] = "[{\"origin\":\"play <song>\",\"groups\":[\"name\"]}]";

TEST_F(GrammarTest, ARuleMatchBecomesAnUnderstandingResult) {
    load(std::string("\"music.play\":") + kItem);
    const cJSON* rules = cJSON_GetObjectItem(m_finisher.grammarDocument(), "rules");
    const cJSON* item = cJSON_GetArrayItem(cJSON_GetObjectItem(rules, "music.play"), 0);
    // Slot values are literals in the pattern.
    EXPECT_STREQ(cJSON_GetObjectItem(item, "pattern")->valuestring, "^play (a|b\\.c)$");
    // The grammar's slot line is rewritten with the values joined by " |\r\n ".
    EXPECT_NE(m_finisher.grammarText().find("<song> = a |\r\n b.c |\r\n "), std::string::npos);

    const std::string text = "{\"results_recognition\":[\"play b.c\"],\"origin_result\":{}}";
    // Protocol 305 with an empty wake-up word.
    const std::string normalized = m_finisher.normalize_final_result(text, 305, "");
    // The rule type splits at its dot into domain and intent, and the group name maps to the
    // captured text.
    EXPECT_NE(normalized.find("\"results_nlu\":{\"raw_text\":\"play b.c\",\"results\":[{"
                              "\"domain\":\"music\",\"intent\":\"play\",\"parser\":\"bsg\","
                              "\"object\":{\"name\":\"b.c\"}}]}"),
              std::string::npos)
        << normalized;
    // "b.c" is not "bxc": the dot is literal.
    const std::string other = "{\"results_recognition\":[\"play bxc\"]}";
    EXPECT_NE(m_finisher.normalize_final_result(other, 305, "").find("\"results\":[]"),
              std::string::npos);
    // Other protocols get nothing.
    EXPECT_EQ(m_finisher.normalize_final_result(text, 1, ""), "");
}

// Without a dot the rule type cannot be split into domain and intent, so no result entry is made.
TEST_F(GrammarTest, ARuleTypeWithoutADotNeverProducesAnEntry) {
    load(std::string("\"musicplay\":") + kItem);
    const std::string text = "{\"results_recognition\":[\"play a\"]}";
    EXPECT_NE(m_finisher.normalize_final_result(text, 305, "").find("\"results\":[]"),
              std::string::npos);
}

// A run of repetition operators once took glibc's regcomp minutes: such a
// pattern is refused, while repetitions that only look stacked still match.
TEST(ResultFinisher, StackedRepetitionsAreRefusedAndOthersStillMatch) {
    struct Case {
        const char* text;
        const char* pattern;
        bool matches;
    };
    // The run of more than 120 stacked operators must be refused, so it yields no result.
    const std::string run = "^p+++" + std::string(120, '*') + "+rg>$";
    const Case cases[] = {
        {"ppp rg>", run.c_str(), false},  {"aa", "^a+*$", false},
        {"aa", "^a{2}?$", false},         {"aa", "^(a+)*$", true},  // a group between the two
        {"a*+", "^a[*+]+$", true},  // operators in a bracket are members
        {"a]+", "^a[]+]+$", true},  // so is a leading ]
        {"a:+", "^a[[:punct:]]+$", true}, {"a+*", "^a\\+\\*$", true},  // escaped, they are literals
        {"ab", "^a?b*$", true},  // one after another, each on its own atom
        {"aaa", "^a{1,3}$", true},
    };
    for (const Case& c : cases) {
        cJSON* results = cJSON_CreateArray();
        cJSON* groups = cJSON_CreateArray();
        // One entry is appended to results only when the pattern is accepted and matches the text.
        AsrResultFinisher::regex_match(c.text, c.pattern, "music.play", groups, results);
        EXPECT_EQ(cJSON_GetArraySize(results), c.matches ? 1 : 0) << c.pattern;
        // The caller owns both arrays and frees them.
        cJSON_Delete(groups);
        cJSON_Delete(results);
    }
}

TEST_F(GrammarTest, TheWakeUpWordComesOffOnlyWhenItOpensTheText) {
    load(std::string("\"music.play\":") + kItem);
    const std::string opened = "{\"results_recognition\":[\"hello play a\"]}";
    // Only a leading wake-up word comes off: "hello play a" gives "play a", while the same word
    // later in the text stays.
    EXPECT_NE(
        m_finisher.normalize_final_result(opened, 305, "hello ").find("\"raw_text\":\"play a\""),
        std::string::npos);
    const std::string inside = "{\"results_recognition\":[\"play a hello \"]}";
    EXPECT_NE(m_finisher.normalize_final_result(inside, 305, "hello ")
                  .find("\"raw_text\":\"play a hello \""),
              std::string::npos);
}

TEST_F(GrammarTest, AGrammarThatIsNotJsonIsReadAsInvertedText) {
    std::string inverted = "<a> = b;";
    // Every byte is complemented, so the file is not JSON and has to be inverted back on reading.
    for (char& byte : inverted) byte = static_cast<char>(~byte);
    writeFile(m_dir + "/scrambled", inverted);
    vxs::GrammarSources sources;
    sources.grammarFile = m_dir + "/scrambled";
    m_finisher.resolve_grammar_file(sources);
    EXPECT_EQ(m_finisher.grammarText(), "<a> = b;");
    // The text is loaded, but no grammar document comes of it.
    EXPECT_FALSE(m_finisher.hasGrammar());
    // A missing file keeps the grammar before it.
    sources.grammarFile = m_dir + "/missing";
    m_finisher.resolve_grammar_file(sources);
    EXPECT_EQ(m_finisher.grammarText(), "<a> = b;");
}

TEST_F(GrammarTest, SlotsThatAreNotAnObjectAreIgnored) {
    writeFile(m_dir + "/grammar.json", "{\"grammar\":\"<song> = x;\"}");
    // Arrays, a string, a number and an array holding an object all leave the grammar as loaded.
    for (const char* slots : {"[[\"a\"]]", "[\"a\"]", "\"a\"", "7", "[{\"song\":[\"a\"]}]"}) {
        SCOPED_TRACE(slots);
        vxs::GrammarSources sources;
        sources.grammarFile = m_dir + "/grammar.json";
        sources.slots = slots;
        m_finisher.resolve_grammar_file(sources);
        EXPECT_EQ(m_finisher.grammarText(), "<song> = x;");
        EXPECT_TRUE(m_finisher.hasGrammar());
    }
}

TEST(ResultFinisher, ReplaceSlotNeedsTheKeyAndASemicolonAfterIt) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Replaced from the key through the first ';' after it, that ';' included. With no ';' after
    // the key, or no key at all, the text is unchanged.
    const Case cases[] = {
        {"x <k> = old; y", "x NEW y"},
        {"x <k> = old y", "x <k> = old y"},
        {"; x <k> = old", "; x <k> = old"},
        {"no key;", "no key;"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        AsrResultFinisher::replace_slot(text, "<k> = ", "NEW");
        EXPECT_EQ(text, c.expected);
    }
}

TEST(PushTimeline, PositionsFindTheirPushAndOldEntriesGo) {
    vxs::PushTimeline timeline;
    // Three pushes cover bytes 1–3200, 3201–6400 and 6401–9600; a position belongs to the first
    // push whose end reaches it.
    timeline.add_recv_audio_info(3200, 100);
    timeline.add_recv_audio_info(3200, 200);
    timeline.add_recv_audio_info(3200, 300);
    EXPECT_EQ(timeline.get_recv_pack_time(0), 100u);
    EXPECT_EQ(timeline.get_recv_pack_time(3200), 100u);  // the first that holds it
    EXPECT_EQ(timeline.get_recv_pack_time(3201), 200u);
    EXPECT_EQ(timeline.get_recv_pack_time(9600), 300u);
    // Past the last push, 0 is returned.
    EXPECT_EQ(timeline.get_recv_pack_time(9601), 0u);
    // Only the first push ends before 6000, so two entries are left.
    timeline.remove_audio_info_before_pos(6000);
    EXPECT_EQ(timeline.size(), 2u);
    EXPECT_EQ(timeline.get_recv_pack_time(100), 0u);
    timeline.remove_audio_info_before_pos(99999);
    EXPECT_EQ(timeline.size(), 0u);
    // Removing entries does not lower the byte total.
    EXPECT_EQ(timeline.receivedBytes(), 9600);

    // Past kMaxEntries the timeline stops growing, so its size stays capped.
    for (size_t i = 0; i < vxs::PushTimeline::kMaxEntries + 10; ++i)
        timeline.add_recv_audio_info(320, i);
    EXPECT_EQ(timeline.size(), vxs::PushTimeline::kMaxEntries);
}

TEST(AudioSaver, EachRecognitionGetsItsOwnPrivateFile) {
    const std::string dir = tempDir();
    vxs::AudioSaver saver;
    // The nested directory does not exist beforehand; creating the file succeeds anyway.
    ASSERT_TRUE(saver.create_audio_file(dir + "/nested/saved"));
    const std::string first = saver.path();
    saver.write("abcd", 4);
    saver.close();  // the end of the recognition
    // A write after close must not reach the file: the size below stays 4.
    saver.write("late", 4);
    struct stat info;
    ASSERT_EQ(stat(first.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 4);
    // Only the owner may read or write the saved audio.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A 250-character name fails, and the saver is left with no file open.
    EXPECT_FALSE(saver.create_audio_file(dir + "/" + std::string(250, 'd')));
    EXPECT_FALSE(saver.isOpen());
    std::system(("rm -rf " + dir).c_str());
}

}  // namespace
