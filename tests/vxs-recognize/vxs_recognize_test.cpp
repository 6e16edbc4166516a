// SPDX-License-Identifier: Apache-2.0
// vxs-recognize run as a program: the bundled sample, files of other formats,
// rates and channel counts, standard input, every output format, parallel
// jobs, what a terminal shows, saved audio, and every bad input (a stalled
// server too) with its exit status and its one line of error.
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "sound_file.h"
#include "support/test_ca.h"

namespace {

using vxs_test::ProgramRun;

// The path of the program under test comes from a build-time macro.
const std::string kProgram = VXS_RECOGNIZE_PROGRAM;
// The tests need this installed data: the raw sample and the cards and librivox WAV files.
const std::string kData = "/usr/share/pocketsphinx/test/data";
// Raw 16 kHz signed 16-bit mono PCM, as the sox command in SetUpTestSuite describes it.
const std::string kGoForward = kData + "/goforward.raw";
const char kGoForwardText[] = "go forward ten meters";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Copies the raw bytes into samples in host byte order; an odd trailing byte would be dropped.
std::vector<int16_t> goForwardSamples() {
    const std::string bytes = readFile(kGoForward);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Writes `samples` (16 kHz mono) as an MP3 file through libsndfile; false
// when this libsndfile has no MPEG support.
bool writeMp3(const std::string& path, const std::vector<int16_t>& samples) {
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    const sf_count_t written =
        sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    // A short write counts as failure, like a format libsndfile cannot open.
    return written == static_cast<sf_count_t>(samples.size());
}

// Splits on '\n' only; a trailing newline adds no empty line, and any '\r' stays in the line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The program's own complaint lines (the library may add log lines).
std::vector<std::string> complaints(const std::string& err) {
    std::vector<std::string> out;
    for (const std::string& line : lines(err)) {
        // rfind with position 0 is a starts-with test: only lines that begin with the program's
        // prefix count.
        if (line.rfind("vxs-recognize: ", 0) == 0) out.push_back(line);
    }
    return out;
}

class VxsRecognize : public ::testing::Test {
  protected:
    // Builds the converted copies of the sample once for the whole suite, so every test can share
    // them in s_dir.
    static void SetUpTestSuite() {
        s_dir = new vxs_test::TempDir();
        // The sample as a 44.1 kHz stereo WAV and a 22.05 kHz FLAC.
        for (const std::string& target : {std::string("-r 44100 -c 2 ") + s_dir->file("gf44.wav"),
                                          std::string("-r 22050 ") + s_dir->file("gf.flac")}) {
            // sox reads the raw sample with the input options given, then writes the target; the
            // target's own rate and channel options precede its file name.
            const std::string command = std::string(VXS_SOX_PROGRAM) +
                                        " -t raw -r 16000 -e signed -b 16 -c 1 " + kGoForward +
                                        " " + target;
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
    }
    // Deletes the shared directory after the last test in the suite.
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    // Each test gets its own m_work, which holds run.out and run.err and any files the test
    // creates.
    ProgramRun run(const std::vector<std::string>& args, const std::string& input = "") {
        return vxs_test::runProgram(kProgram, args, m_work.path(), input);
    }

    static vxs_test::TempDir* s_dir;
    vxs_test::TempDir m_work;
};

vxs_test::TempDir* VxsRecognize::s_dir = nullptr;

// Each case must print exactly the sample text and one newline on standard output, with no
// complaint line on standard error.
TEST_F(VxsRecognize, EveryInputKindGivesTheSampleText) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
    };
    const std::vector<Case> cases = {
        {"the bundled raw sample", {"--raw", kGoForward}, ""},
        {"44.1 kHz stereo WAV", {s_dir->file("gf44.wav")}, ""},
        {"22.05 kHz FLAC", {s_dir->file("gf.flac")}, ""},
        {"raw PCM on standard input", {"-"}, kGoForward},
        {"single requests, BroadVoice32",
         {"--protocol", "single", "--codec", "bv32", s_dir->file("gf44.wav")},
         ""},
        {"AMR-WB, at the pace of the audio",
         {"--codec", "amr", "--realtime", "--raw", kGoForward},
         ""},
    };
    for (const Case& c : cases) {
        const ProgramRun result = run(c.args, c.input);
        EXPECT_EQ(result.status, 0) << c.what << "\n" << result.err;
        // Library log lines on standard error are allowed, but standard output must hold the text
        // alone.
        EXPECT_EQ(result.out, std::string(kGoForwardText) + "\n") << c.what;
        EXPECT_TRUE(complaints(result.err).empty()) << c.what << "\n" << result.err;
    }
}

TEST_F(VxsRecognize, Mp3FilesAreReadThroughLibsndfile) {
    const std::string mp3 = m_work.file("gf.mp3");
    // libsndfile builds without MPEG support make sf_open fail, and the test is skipped rather
    // than failed.
    if (!writeMp3(mp3, goForwardSamples()))
        GTEST_SKIP() << "this libsndfile has no MP3 support: " << sf_strerror(nullptr);
    const ProgramRun result = run({mp3});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, std::string(kGoForwardText) + "\n");
}

TEST_F(VxsRecognize, ATerminalShowsPartialsOnOneLineFinalsWithTimesAndProgress) {
    // The sample, then silence, then the sample again: two sentences in a
    // file long enough (over 30 s) for progress to show.
    std::vector<int16_t> samples = goForwardSamples();
    const std::vector<int16_t> sample = samples;
    // Resizing pads with zeros: 26 s of silence at 16000 samples per second.
    samples.resize(samples.size() + 26 * 16000, 0);
    samples.insert(samples.end(), sample.begin(), sample.end());
    const std::string long_file = m_work.file("long.wav");
    std::string error;
    ASSERT_TRUE(vxs_tools::writeWavFile(long_file, samples, 16000, &error)) << error;

    const ProgramRun shown = vxs_test::runOnTerminal(kProgram, {long_file});
    EXPECT_EQ(shown.status, 0) << shown.out;
    const std::string& screen = shown.out;
    // A partial result rewrites its line in place before the final result.
    const size_t partial = screen.find("\r\033[Kgo");
    const size_t final_line = screen.find("go forward ten meters\r\n");
    ASSERT_NE(partial, std::string::npos) << screen;
    ASSERT_NE(final_line, std::string::npos) << screen;
    // The partial result must come before the final one it leads to.
    EXPECT_LT(partial, final_line);
    // Each final result with its start and end time, on a line of its own.
    const std::regex final_with_times(
        "\\[00:0[0-2]\\.[0-9]{3} - 00:0[1-3]\\.[0-9]{3}\\] go forward ten meters\r\n");
    const std::regex second_with_times(
        "\\[00:(2[89]|3[0-2])\\.[0-9]{3} - 00:3[0-2]\\.[0-9]{3}\\] go forward ten meters\r\n");
    EXPECT_TRUE(std::regex_search(screen, final_with_times)) << screen;
    EXPECT_TRUE(std::regex_search(screen, second_with_times)) << screen;
    // Progress on the same terminal (standard error), rewritten in place and
    // cleared at the end.
    const std::regex progress("\r" + long_file +
                              ": [0-9]{1,3}% \\([0-9]+\\.[0-9] of 31\\.6 s\\)\033\\[K");
    EXPECT_TRUE(std::regex_search(screen, progress)) << screen;
    // After the last progress line, "\r\033[K" erases it, so no progress is left on the screen.
    EXPECT_NE(screen.rfind(" s)\033[K\r\033[K"), std::string::npos) << screen;
}

TEST_F(VxsRecognize, SaveAudioWritesThePushedPcm) {
    const std::string dir = m_work.file("saved");
    const ProgramRun result = run({"--save-audio", dir, "--raw", kGoForward});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> files;
    if (DIR* listing = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            // Skips "." and ".." and any hidden file.
            if (entry->d_name[0] != '.') files.push_back(entry->d_name);
        }
        closedir(listing);
    }
    // One file per recognition: the 16 kHz mono samples pushed, as raw PCM.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0], std::regex("[0-9]{14}_[0-9]+_[0-9]+\\.pcm")))
        << files[0];
    EXPECT_EQ(readFile(dir + "/" + files[0]), readFile(kGoForward));
}

TEST_F(VxsRecognize, AServerThatNeverAnswersEndsTheRunWithOneLine) {
    // Connections are accepted by the kernel and never answered.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // Port 0 lets the kernel choose a free port; getsockname then reads back the port it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(listener, 16), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string server = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const std::string ca = m_work.file("ca.pem");
    // A freshly made CA that signs nothing; the run never gets far enough to check a certificate.
    std::ofstream(ca) << vxs_test::TestCa::create("unused CA")->cert_pem();

    const auto started = std::chrono::steady_clock::now();
    const ProgramRun result = run({"--server", server, "--ca", ca, "--api-key", "k", "--secret-key",
                                   "s", "--raw", kGoForward});
    const auto took = std::chrono::steady_clock::now() - started;
    // The listener stays open for the whole run, so the connection stalls instead of being
    // refused.
    close(listener);
    EXPECT_EQ(result.status, 1) << result.err;
    const std::vector<std::string> said = complaints(result.err);
    ASSERT_EQ(said.size(), 1u) << result.err;
    // Only the start of the message is fixed; the code after "domain 31" may vary.
    EXPECT_EQ(
        said[0].rfind("vxs-recognize: " + kGoForward + ": recognition error (domain 31, code ", 0),
        0u)
        << said[0];
    EXPECT_TRUE(result.out.empty()) << result.out;
    // The library's download idle time-out (12 s) ends it, well before the
    // program's own guard.
    EXPECT_LT(took, std::chrono::seconds(60));
}

// Each line of standard output must be one JSON object with an event, a status and the file; only
// the final event carries the result and its times.
TEST_F(VxsRecognize, JsonHasOneLinePerCallbackWithTheFinalAndItsTimes) {
    const ProgramRun result = run({"--format", "json", "--raw", kGoForward});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> events;
    int finals = 0;
    for (const std::string& line : lines(result.out)) {
        cJSON* json = cJSON_Parse(line.c_str());
        ASSERT_NE(json, nullptr) << line;
        const cJSON* event = cJSON_GetObjectItemCaseSensitive(json, "event");
        ASSERT_TRUE(cJSON_IsString(event)) << line;
        EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(json, "status"))) << line;
        EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(json, "file")->valuestring,
                     kGoForward.c_str());
        events.push_back(event->valuestring);
        if (events.back() == "final") {
            ++finals;
            EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(json, "result")->valuestring,
                         kGoForwardText);
            const double start = cJSON_GetObjectItemCaseSensitive(json, "start")->valuedouble;
            const double end = cJSON_GetObjectItemCaseSensitive(json, "end")->valuedouble;
            EXPECT_GE(start, 0.0);
            EXPECT_GT(end, start);
            EXPECT_LE(end, 3.0);  // the sample is 2.9 s long
        }
        cJSON_Delete(json);
    }
    // One sentence gives one final event; the events run from start_working to long_speech_end.
    EXPECT_EQ(finals, 1);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "start_working");
    EXPECT_EQ(events.back(), "long_speech_end");
}

// Each format is matched whole: SRT numbers its cue and uses a comma before the milliseconds,
// while WebVTT starts with its header and uses a dot.
TEST_F(VxsRecognize, SubtitlesCarryTheSentenceTimes) {
    const ProgramRun srt = run({"--format", "srt", "--raw", kGoForward});
    ASSERT_EQ(srt.status, 0) << srt.err;
    EXPECT_TRUE(
        std::regex_match(srt.out, std::regex("1\n00:00:0[0-2],[0-9]{3} --> 00:00:0[1-3],[0-9]{3}\n"
                                             "go forward ten meters\n\n")))
        << srt.out;
    const ProgramRun vtt = run({"--format", "vtt", "--raw", kGoForward});
    ASSERT_EQ(vtt.status, 0) << vtt.err;
    EXPECT_TRUE(std::regex_match(
        vtt.out, std::regex("WEBVTT\n\n00:00:0[0-2]\\.[0-9]{3} --> 00:00:0[1-3]\\.[0-9]{3}\n"
                            "go forward ten meters\n\n")))
        << vtt.out;
}

// Eight files run first one at a time and then with four jobs; the two outputs must be byte for
// byte the same.
TEST_F(VxsRecognize, FourJobsGiveTheSameTextAsOneAtATime) {
    std::vector<std::string> files;
    for (const char* name :
         {"cards/001.wav", "cards/002.wav", "cards/003.wav", "cards/004.wav", "cards/005.wav",
          "librivox/sense_and_sensibility_01_austen_64kb-0880.wav",
          "librivox/sense_and_sensibility_01_austen_64kb-0930.wav",
          "librivox/sense_and_sensibility_01_austen_64kb-0890.wav"})
        files.push_back(kData + "/" + name);
    const ProgramRun one = run(files);
    std::vector<std::string> args = {"--jobs", "4"};
    args.insert(args.end(), files.begin(), files.end());
    const ProgramRun four = run(args);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(four.status, 0) << four.err;
    EXPECT_EQ(lines(one.out).size(), files.size()) << one.out;
    EXPECT_EQ(four.out, one.out);
    // Each line names its file, in the order given.
    const std::vector<std::string> got = lines(four.out);
    // Bounded by both sizes, so a short output is reported by the earlier count check instead of
    // reading past the end.
    for (size_t i = 0; i < got.size() && i < files.size(); ++i)
        EXPECT_EQ(got[i].rfind(files[i] + ": ", 0), 0u) << got[i];
}

// The status tells the kind of failure: 3 for a file that cannot be read, 2 for a bad command
// line, and 1 for a recognition that failed.
TEST_F(VxsRecognize, BadInputsEndWithOneClearLineAndTheirStatus) {
    const std::string text_file = m_work.file("notes.txt");
    std::ofstream(text_file) << "not audio\n";
    const std::string empty_raw = m_work.file("empty.raw");
    // Creates a zero-byte file: it opens, but it holds no samples.
    std::ofstream(empty_raw).flush();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"/no/such/file.wav"}, 3, "vxs-recognize: /no/such/file.wav: No such file or directory"},
        {{text_file}, 3, "vxs-recognize: " + text_file + ": not an audio file libsndfile reads"},
        {{"--raw", empty_raw}, 3, "vxs-recognize: " + empty_raw + ": no audio in the file"},
        {{"--rate", "22050", kGoForward}, 2, "vxs-recognize: unsupported rate \"22050\""},
        {{"--codec", "opus", kGoForward}, 2, "vxs-recognize: unknown codec \"opus\""},
        {{"--format", "doc", kGoForward}, 2, "vxs-recognize: unknown format \"doc\""},
        {{"--protocol", "grpc", kGoForward}, 2, "vxs-recognize: unknown protocol \"grpc\""},
        {{"--jobs", "11", kGoForward}, 2, "vxs-recognize: jobs \"11\" is not a number"},
        {{"--colour", kGoForward}, 2, "vxs-recognize: unknown option \"--colour\""},
        {{}, 2, "vxs-recognize: no input"},
        {{"-", "-"}, 2, "vxs-recognize: standard input (-) can be read only once"},
        {{"--server", "https://127.0.0.1:1", kGoForward}, 2, "vxs-recognize: --server needs --ca"},
        {{"--server", "https://127.0.0.1:1", "--ca", "/no/ca.pem", "--api-key", "k", "--secret-key",
          "s", "--raw", kGoForward},
         3,
         "vxs-recognize: cannot read the CA file /no/ca.pem"},
        // Nothing listens on port 1 of the loopback address.
        {{"--server", "https://127.0.0.1:1", "--ca", text_file, "--api-key", "k", "--secret-key",
          "s", "--raw", kGoForward},
         1,
         "vxs-recognize: " + kGoForward + ": recognition error (domain 31, code "},
    };
    for (const Case& c : cases) {
        const ProgramRun result = run(c.args);
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        EXPECT_EQ(result.status, c.status) << shown << "\n" << result.err;
        const std::vector<std::string> said = complaints(result.err);
        ASSERT_EQ(said.size(), 1u) << shown << "\n" << result.err;
        // Messages are compared as prefixes, so the command-line cases need only the start of the
        // parser's longer text.
        EXPECT_EQ(said[0].rfind(c.message, 0), 0u) << shown << "\n" << said[0];
        EXPECT_TRUE(result.out.empty()) << shown << "\n" << result.out;
    }
}

// Logs at the highest level the parser accepts, 6, and fails at connect, since the CA file is
// readable and nothing listens on port 1; neither stream may contain the secret.
TEST_F(VxsRecognize, SecretsAreNeverEchoed) {
    const std::string secret = "s3cr3t-never-shown";
    const ProgramRun result = run({"--server", "https://127.0.0.1:1", "--ca", kGoForward,
                                   "--api-key", "k", "--secret-key", secret, "--log-level", "6",
                                   "--protocol", "single", "--raw", kGoForward});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find(secret), std::string::npos) << result.out;
}

// Help goes to standard output with status 0, and nothing is written to standard error.
TEST_F(VxsRecognize, HelpIsOnStandardOutput) {
    const ProgramRun result = run({"--help"});
    EXPECT_EQ(result.status, 0);
    for (const char* part : {"Usage: vxs-recognize", "--format", "Exit status:", "Examples:"})
        EXPECT_NE(result.out.find(part), std::string::npos) << part;
    EXPECT_TRUE(result.err.empty()) << result.err;
}

}  // namespace
