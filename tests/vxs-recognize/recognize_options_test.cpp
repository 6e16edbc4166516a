// SPDX-License-Identifier: Apache-2.0
// vxs-recognize's command line without running the program: each option's
// spellings reach its field, each wrong value names itself, and the rules
// between options hold.
#include "recognize_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using vxs_recognize::OutputFormat;
using vxs_recognize::RecognizeOptions;

// The outcome of one parseOptions call: whether it accepted the arguments, the fields it filled,
// and its error text.
struct Parsed {
    bool ok = false;
    RecognizeOptions options;
    std::string error;
};

// Takes `args` by value and puts the program name in front as argv[0]; the char pointers point
// into this local copy, so they stay valid for the whole parseOptions call.
Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "vxs-recognize");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    Parsed parsed;
    // Called as main would call it: the count includes the program name.
    parsed.ok = vxs_recognize::parseOptions(static_cast<int>(argv.size()), argv.data(),
                                            &parsed.options, &parsed.error);
    return parsed;
}

class RecognizeOptionsTest : public ::testing::Test {
  protected:
    // The key variables are cleared before each test so that a developer's own environment cannot
    // fill in keys and hide the key errors checked below; setenv in one test would otherwise leak
    // into the next.
    void SetUp() override {
        unsetenv("VXS_API_KEY");
        unsetenv("VXS_SECRET_KEY");
    }
};

// Checks, for each option, one or more spellings: separate value, "=value", and short form where
// there is one.
TEST_F(RecognizeOptionsTest, EachSpellingReachesItsField) {
    struct Case {
        std::vector<std::string> args;
        std::function<bool(const RecognizeOptions&)> holds;
    };
    // Every case ends with the input "a", because a run with no input is an error unless help or
    // version is asked for.
    const std::vector<Case> cases = {
        {{"--raw", "a"}, [](const RecognizeOptions& o) { return o.raw; }},
        {{"--rate", "8000", "a"}, [](const RecognizeOptions& o) { return o.rate == 8000; }},
        {{"--rate=8000", "a"}, [](const RecognizeOptions& o) { return o.rate == 8000; }},
        {{"--protocol", "single", "a"}, [](const RecognizeOptions& o) { return !o.chunked; }},
        {{"--codec", "amr", "a"}, [](const RecognizeOptions& o) { return o.codec == 3; }},
        {{"--single-sentence", "a"}, [](const RecognizeOptions& o) { return o.single_sentence; }},
        {{"--realtime", "a"}, [](const RecognizeOptions& o) { return o.realtime; }},
        {{"-j", "4", "a"}, [](const RecognizeOptions& o) { return o.jobs == 4; }},
        {{"--jobs=10", "a"}, [](const RecognizeOptions& o) { return o.jobs == 10; }},
        {{"--save-audio", "d", "a"},
         [](const RecognizeOptions& o) { return o.save_audio_dir == "d"; }},
        {{"--models", "m", "a"}, [](const RecognizeOptions& o) { return o.models_dir == "m"; }},
        {{"--log-level", "0", "a"}, [](const RecognizeOptions& o) { return o.log_level == 0; }},
        {{"--log-file", "l", "a"}, [](const RecognizeOptions& o) { return o.log_file == "l"; }},
        {{"-f", "srt", "a"},
         [](const RecognizeOptions& o) { return o.format == OutputFormat::Srt; }},
        {{"--format=json", "a"},
         [](const RecognizeOptions& o) { return o.format == OutputFormat::Json; }},
        {{"--server", "https://h/v2", "--ca", "c", "--api-key", "k", "--secret-key", "s",
          "--app-id", "7", "--product-id", "p", "a"},
         [](const RecognizeOptions& o) {
             // One case gives every server credential at once, which also satisfies the rules
             // between --server, --ca and the two keys.
             return o.server == "https://h/v2" && o.ca_file == "c" && o.api_key == "k" &&
                    o.secret_key == "s" && o.app_id == "7" && o.product_id == "p";
         }},
        // After "--" everything is a file, even what looks like an option.
        {{"--", "--raw", "-"},
         [](const RecognizeOptions& o) {
             // Both "--raw" and "-" become plain inputs here, and raw stays off.
             return !o.raw && o.inputs == std::vector<std::string>{"--raw", "-"};
         }},
        // Help and version need no input.
        {{"-h"}, [](const RecognizeOptions& o) { return o.help; }},
        {{"--version"}, [](const RecognizeOptions& o) { return o.version; }},
    };
    for (const Case& c : cases) {
        const Parsed parsed = parse(c.args);
        // ASSERT stops the test at the first rejected case, since its options would mean nothing.
        ASSERT_TRUE(parsed.ok) << c.args[0] << ": " << parsed.error;
        EXPECT_TRUE(c.holds(parsed.options)) << c.args[0];
    }
}

// Each error text is compared whole, so any change in wording, quoting or the list of allowed
// values shows up here.
TEST_F(RecognizeOptionsTest, EachWrongValueOrCombinationNamesItself) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The last three cases test rules between options: --server without --ca, --ca without
    // --server, and --server with only one key, which SetUp guarantees the environment cannot
    // complete.
    const std::vector<Case> cases = {
        {{"--rate", "22050", "a"}, "unsupported rate \"22050\" (8000 or 16000)"},
        {{"--codec", "opus", "a"}, "unknown codec \"opus\" (pcm, bv32 or amr)"},
        {{"--protocol", "grpc", "a"}, "unknown protocol \"grpc\" (chunk or single)"},
        {{"--format", "doc", "a"}, "unknown format \"doc\" (text, json, srt or vtt)"},
        {{"--jobs", "0", "a"}, "jobs \"0\" is not a number from 1 to 10"},
        {{"--jobs", "3x", "a"}, "jobs \"3x\" is not a number from 1 to 10"},
        {{"--log-level", "7", "a"}, "log level \"7\" is not a number from 0 to 6"},
        {{"--app-id", "a1", "a"}, "app id \"a1\" is not a decimal number"},
        {{"--server", "http://h", "a"}, "server \"http://h\" is not an https:// URL"},
        {{"--colour", "a"}, "unknown option \"--colour\""},
        {{"--raw=yes", "a"}, "option --raw takes no value"},
        {{"a", "--rate"}, "option --rate needs a value"},
        {{}, "no input: give one or more audio files, or - for raw PCM on standard input"},
        {{"-", "-"}, "standard input (-) can be read only once"},
        {{"--server", "https://h", "a"},
         "--server needs --ca FILE (the CA certificates that sign the server's)"},
        {{"--ca", "c", "a"}, "--ca is for a --server; the built-in service makes its own CA"},
        {{"--server", "https://h", "--ca", "c", "--api-key", "k", "a"},
         "--server needs --api-key and --secret-key (or VXS_API_KEY and VXS_SECRET_KEY)"},
    };
    // EXPECT rather than ASSERT, so every case is reported in one run.
    for (const Case& c : cases) {
        const Parsed parsed = parse(c.args);
        EXPECT_FALSE(parsed.ok) << c.error;
        EXPECT_EQ(parsed.error, c.error);
    }
}

// The environment fills each key that is not given on the command line, one key at a time: in the
// second parse --api-key wins, while the secret key still comes from VXS_SECRET_KEY.
TEST_F(RecognizeOptionsTest, KeysComeFromTheEnvironmentUnlessGiven) {
    setenv("VXS_API_KEY", "env-key", 1);
    setenv("VXS_SECRET_KEY", "env-secret", 1);
    Parsed parsed = parse({"--server", "https://h", "--ca", "c", "a"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.options.api_key, "env-key");
    EXPECT_EQ(parsed.options.secret_key, "env-secret");
    parsed = parse({"--server", "https://h", "--ca", "c", "--api-key", "k", "a"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.options.api_key, "k");
    EXPECT_EQ(parsed.options.secret_key, "env-secret");
}

// The expected pieces include exact spacing and newlines, so widening the option column or
// rewrapping a description breaks this test.
TEST_F(RecognizeOptionsTest, HelpShowsEveryOptionWithItsValueAndText) {
    const std::string help = vxs_recognize::helpText();
    for (const char* line :
         {"\nInput:\n  FILE                 WAV, FLAC",
          "\n      --rate N         recognition rate, 8000 or 16000 (default 16000)\n",
          "\n      --secret-key KEY secret key (default: $VXS_SECRET_KEY); never printed\n",
          "\n  -j, --jobs N         recognise up to N files at once (1 to 10), one\n"
          "                       recogniser each; the output keeps the order of the files\n",
          "\nOutput:\n  -f, --format F       text (default)",
          "\n  -h, --help           this text\n", "\nExit status:\n"})
        EXPECT_NE(help.find(line), std::string::npos) << line;
}

}  // namespace
