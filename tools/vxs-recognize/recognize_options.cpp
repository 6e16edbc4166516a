// SPDX-License-Identifier: Apache-2.0
#include "recognize_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace vxs_recognize {
namespace {

// What an option does with its value (empty for a flag); false with `error`
// set when the value is not one it takes.
using ApplyOption = bool (*)(const std::string& value, RecognizeOptions* options,
                             std::string* error);

// One row per option, in the order --help shows them: its names, the name of
// the value it takes (none: a flag), its help (lines after the first are
// continued under it) and what it does. A row with no `apply` only documents
// an argument that is not an option (FILE, -).
struct OptionRow {
    const char* section;
    const char* shortName;  // "-j", or nullptr
    const char* longName;
    const char* valueName;  // nullptr: a flag
    const char* help;
    ApplyOption apply;
};

// Accepts only a whole base-10 number in [low, high]: "4" with 1..10 gives 4, while "", "4x", "11"
// and a value too large for long are refused and leave *value untouched.
bool parseInt(const std::string& text, int low, int high, int* value) {
    if (text.empty()) return false;
    // strtol reports overflow only through errno, so errno is cleared first.
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // `*end` not at the terminator means characters after the number, as in "3k".
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    *value = static_cast<int>(parsed);
    return true;
}

// A value from a fixed list: `what` names the option in the error, `allowed`
// lists the choices for it ("pcm, bv32 or amr").
template <typename T>
struct Choice {
    const char* text;
    T value;
};
template <typename T>
bool choose(const std::string& value, std::initializer_list<Choice<T>> choices, const char* what,
            const char* allowed, T* out, std::string* error) {
    // The first exact, case-sensitive match wins, so "PCM" matches no codec.
    for (const Choice<T>& choice : choices) {
        if (value == choice.text) {
            *out = choice.value;
            return true;
        }
    }
    *error = std::string(what) + " \"" + value + "\" (" + allowed + ")";
    return false;
}

// The order of the rows is both the --help order and findOption's lookup order; if a long or short
// name were repeated across rows, only the first of those rows could be reached.
const OptionRow kOptionRows[] = {
    {"Input", nullptr, "FILE", nullptr,
     "WAV, FLAC, OGG/Vorbis, MP3 or anything else libsndfile\n"
     "reads, at any rate and channel count: mixed to mono and\n"
     "resampled to the recognition rate",
     nullptr},
    {"Input", nullptr, "-", nullptr,
     "raw 16-bit little-endian mono PCM on standard input at\n"
     "--rate, recognised as it arrives (a microphone:\n"
     "arecord -f S16_LE -r 16000 -c 1 | vxs-recognize -)",
     nullptr},
    {"Input", nullptr, "--raw", nullptr,
     "the files are raw 16-bit little-endian mono PCM at --rate",
     [](const std::string&, RecognizeOptions* o, std::string*) { return o->raw = true; }},
    {"Input", nullptr, "--rate", "N", "recognition rate, 8000 or 16000 (default 16000)",
     [](const std::string& v, RecognizeOptions* o, std::string* error) {
         // The value must be spelled exactly "8000" or "16000"; "8k" or "08000" is refused.
         return choose<int>(v, {{"8000", 8000}, {"16000", 16000}}, "unsupported rate",
                            "8000 or 16000", &o->rate, error);
     }},

    {"Service", nullptr, "--server", "URL",
     "an https:// recognition service instead of the built-in one",
     [](const std::string& v, RecognizeOptions* o, std::string* error) {
         o->server = v;
         if (v.compare(0, 8, "https://") == 0) return true;
         *error = "server \"" + v + "\" is not an https:// URL";
         return false;
     }},
    {"Service", nullptr, "--ca", "FILE",
     "PEM file of the CA certificates that sign the server's\n"
     "(TLS is always verified); needed with --server",
     [](const std::string& v, RecognizeOptions* o, std::string*) {
         // The file is not opened here; checkTogether only requires it to come with --server.
         o->ca_file = v;
         return true;
     }},
    {"Service", nullptr, "--api-key", "KEY", "API key (default: $VXS_API_KEY)",
     [](const std::string& v, RecognizeOptions* o, std::string*) {
         // This replaces any $VXS_API_KEY value, since parseOptions reads the environment before
         // the arguments.
         o->api_key = v;
         return true;
     }},
    {"Service", nullptr, "--secret-key", "KEY",
     "secret key (default: $VXS_SECRET_KEY); never printed",
     [](const std::string& v, RecognizeOptions* o, std::string*) {
         o->secret_key = v;
         return true;
     }},
    {"Service", nullptr, "--app-id", "ID", "application id, a decimal number (default 1)",
     [](const std::string& v, RecognizeOptions* o, std::string* error) {
         // At least one ASCII digit and nothing else: "42" passes, while "", "-1" and "4 2" fail.
         // There is no range limit, and the value stays a string.
         o->app_id = v;
         if (!v.empty() && v.find_first_not_of("0123456789") == std::string::npos) return true;
         *error = "app id \"" + v + "\" is not a decimal number";
         return false;
     }},
    {"Service", nullptr, "--product-id", "ID", "product id (default 1536)",
     [](const std::string& v, RecognizeOptions* o, std::string*) {
         // Taken as given, with no check.
         o->product_id = v;
         return true;
     }},

    {"Recognition", nullptr, "--protocol", "P",
     "chunk (two streaming transfers, default) or single (one\n"
     "request per audio package)",
     [](const std::string& v, RecognizeOptions* o, std::string* error) {
         // "chunk" sets chunked to true and "single" sets it to false.
         return choose<bool>(v, {{"chunk", true}, {"single", false}}, "unknown protocol",
                             "chunk or single", &o->chunked, error);
     }},
    {"Recognition", nullptr, "--codec", "C",
     "pcm (default), bv32 or amr (AMR-NB at 8 kHz, AMR-WB at 16 kHz)",
     [](const std::string& v, RecognizeOptions* o, std::string* error) {
         // Stored as the compression numbers listed at RecognizeOptions::codec.
         return choose<int>(v, {{"pcm", 1}, {"bv32", 2}, {"amr", 3}}, "unknown codec",
                            "pcm, bv32 or amr", &o->codec, error);
     }},
    {"Recognition", nullptr, "--single-sentence", nullptr,
     "stop after the first sentence (default: long speech,\n"
     "one final result per sentence until the input ends)",
     [](const std::string&, RecognizeOptions* o, std::string*) {
         // Flags return the value of the assignment, which is true, so a flag never fails.
         return o->single_sentence = true;
     }},
    {"Recognition", nullptr, "--realtime", nullptr,
     "push the audio at its own pace instead of at once",
     [](const std::string&, RecognizeOptions* o, std::string*) { return o->realtime = true; }},
    {"Recognition", "-j", "--jobs", "N",
     "recognise up to N files at once (1 to 10), one\n"
     "recogniser each; the output keeps the order of the files",
     [](const std::string& v, RecognizeOptions* o, std::string* error) {
         // Bounded by kMaxJobs: "10" passes, while "0" and "11" fail.
         if (parseInt(v, 1, kMaxJobs, &o->jobs)) return true;
         *error = "jobs \"" + v + "\" is not a number from 1 to " + std::to_string(kMaxJobs);
         return false;
     }},
    {"Recognition", nullptr, "--save-audio", "DIR", "keep the audio the recogniser sent in DIR",
     [](const std::string& v, RecognizeOptions* o, std::string*) {
         o->save_audio_dir = v;
         return true;
     }},
    {"Recognition", nullptr, "--models", "DIR",
     "folder of the voice-activity model (default: the\n"
     "program's ../share/vxspeechsdk/models)",
     [](const std::string& v, RecognizeOptions* o, std::string*) {
         o->models_dir = v;
         return true;
     }},
    {"Recognition", nullptr, "--log-level", "N",
     "library log level, 0 (off) to 6 (trace); default 1\n"
     "(fatal: the program reports recognition errors\n"
     "itself); keys, secrets and tokens are never logged",
     [](const std::string& v, RecognizeOptions* o, std::string* error) {
         // The range is 0 to 6 inclusive, so "7" fails.
         if (parseInt(v, 0, 6, &o->log_level)) return true;
         *error = "log level \"" + v + "\" is not a number from 0 to 6";
         return false;
     }},
    {"Recognition", nullptr, "--log-file", "FILE",
     "library log lines go to FILE instead of standard error",
     [](const std::string& v, RecognizeOptions* o, std::string*) {
         o->log_file = v;
         return true;
     }},

    {"Output", "-f", "--format", "F",
     "text (default): one line per sentence; on a terminal the\n"
     "partial result refreshes in place and each sentence\n"
     "shows its start and end time\n"
     "json: one JSON object per line and callback, with\n"
     "\"file\", \"status\" (number) and \"event\" (start_working,\n"
     "start, end, partial, final, cancel, error,\n"
     "sentence_end, long_speech_end), \"result\", \"start\" and\n"
     "\"end\" (seconds, final results) and \"error\" (domain,\n"
     "code, description, sn)\n"
     "srt, vtt: subtitles from the sentence times",
     [](const std::string& v, RecognizeOptions* o, std::string* error) {
         // Case-sensitive, like every choose() call: "JSON" is an unknown format.
         return choose<OutputFormat>(v,
                                     {{"text", OutputFormat::Text},
                                      {"json", OutputFormat::Json},
                                      {"srt", OutputFormat::Srt},
                                      {"vtt", OutputFormat::Vtt}},
                                     "unknown format", "text, json, srt or vtt", &o->format, error);
     }},
    {"Output", "-h", "--help", nullptr, "this text",
     [](const std::string&, RecognizeOptions* o, std::string*) { return o->help = true; }},
    {"Output", nullptr, "--version", nullptr, "the library version",
     [](const std::string&, RecognizeOptions* o, std::string*) { return o->version = true; }},
};

// Looks up an exact name, after parseOptions has cut off any "=value". Rows without apply are
// skipped, so "FILE" and "-" never match as options. A null result means the option is unknown.
const OptionRow* findOption(const std::string& name) {
    for (const OptionRow& row : kOptionRows) {
        if (row.apply == nullptr) continue;
        if (name == row.longName || (row.shortName != nullptr && name == row.shortName))
            return &row;
    }
    return nullptr;
}

// What must hold between options once all are read.
bool checkTogether(const RecognizeOptions& o, std::string* error) {
    // Runs only after every argument has been read; parseOptions skips it for --help and
    // --version, so those two work with no input.
    if (o.inputs.empty()) {
        *error = "no input: give one or more audio files, or - for raw PCM on standard input";
        return false;
    }
    // Only "-" is counted: the same file named twice is accepted, but a second "-" is refused.
    int stdinCount = 0;
    for (const std::string& input : o.inputs) stdinCount += input == "-" ? 1 : 0;
    if (stdinCount > 1) {
        *error = "standard input (-) can be read only once";
        return false;
    }
    // --server and --ca must come together; either one without the other is refused, whatever
    // their order on the command line.
    if (!o.server.empty() && o.ca_file.empty()) {
        *error = "--server needs --ca FILE (the CA certificates that sign the server's)";
        return false;
    }
    if (o.server.empty() && !o.ca_file.empty()) {
        *error = "--ca is for a --server; the built-in service makes its own CA";
        return false;
    }
    // The keys may come from the environment or from the options, because parseOptions reads the
    // environment first.
    if (!o.server.empty() && (o.api_key.empty() || o.secret_key.empty())) {
        *error = "--server needs --api-key and --secret-key (or VXS_API_KEY and VXS_SECRET_KEY)";
        return false;
    }
    return true;
}

// The help column: an option's text starts here, and its further lines too.
constexpr size_t kHelpColumn = 23;

// The left column is two spaces, then "-j, " for a row with a short name, or four spaces for a
// "--" option without one so the long names line up; argument rows such as FILE get no extra
// indent. For example, "  -j, --jobs N" is 14 wide and is padded out to column 23.
void appendRow(const OptionRow& row, std::string* text) {
    std::string left = "  ";
    if (row.shortName != nullptr) {
        left += std::string(row.shortName) + ", ";
    } else if (row.longName[0] == '-' && row.longName[1] == '-') {
        left += "    ";
    }
    left += row.longName;
    if (row.valueName != nullptr) left += std::string(" ") + row.valueName;
    // A left part of 23 or more gets a single space: "  " + "    " + "--single-sentence" is
    // exactly 23 wide, so its help text starts at column 24.
    left.append(left.size() < kHelpColumn ? kHelpColumn - left.size() : 1, ' ');
    *text += left;
    // Walks the help text one '\n'-separated line at a time, indenting each continuation line by
    // 23 spaces; a trailing newline would end the loop without adding a blank line.
    for (const char* line = row.help; *line != '\0';) {
        const char* end = std::strchr(line, '\n');
        const size_t length = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
        if (line != row.help) text->append(kHelpColumn, ' ');
        text->append(line, length);
        *text += '\n';
        // Steps past the line and, if there is one, its newline.
        line += length + (end != nullptr ? 1 : 0);
    }
}

}  // namespace

// The environment is read before the arguments, so --api-key and --secret-key override it.
bool parseOptions(int argc, char** argv, RecognizeOptions* o, std::string* error) {
    if (const char* key = std::getenv("VXS_API_KEY")) o->api_key = key;
    if (const char* key = std::getenv("VXS_SECRET_KEY")) o->secret_key = key;
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // After "--", and also for "-" alone, an empty argument or anything not starting with '-',
        // the argument is an input; "--" is what lets a file named "-x" through.
        if (onlyFiles || arg == "-" || arg.empty() || arg[0] != '-') {
            o->inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyFiles = true;
            continue;
        }
        std::string value;
        bool hasInline = false;
        // Only long options take "name=value": "--rate=8000" splits into "--rate" and "8000",
        // while "-j=4" is looked up whole and is unknown. The split is at the first '=', so the
        // value itself may contain '='.
        const size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasInline = true;
        }
        const OptionRow* row = findOption(arg);
        if (row == nullptr) {
            *error = "unknown option \"" + arg + "\"";
            return false;
        }
        // A flag given a value is refused, for example "--raw=1".
        if (row->valueName == nullptr && hasInline) {
            *error = "option " + arg + " takes no value";
            return false;
        }
        if (row->valueName != nullptr && !hasInline) {
            if (i + 1 >= argc) {
                *error = "option " + arg + " needs a value";
                return false;
            }
            // The next argument is taken as the value even when it starts with '-': "--server
            // --ca" makes "--ca" the URL.
            value = argv[++i];
        }
        // apply sets *error itself, and the first option that fails ends parsing.
        if (!row->apply(value, o, error)) return false;
    }
    // With --help or --version, no check between options is made, even when there is no input.
    return o->help || o->version || checkTogether(*o, error);
}

// A fixed header, then each row under its section heading, then a fixed footer.
std::string helpText() {
    std::string text = R"(Usage: vxs-recognize [OPTION]... FILE...
Recognise the speech in audio files with the VXSpeechSDK recogniser.

Without --server, a reference recognition service (pocketsphinx, US English)
is started inside the program on a free loopback port with a throw-away
certificate authority: no account and no configuration are needed.
)";
    // Starting empty makes the first row always print its heading.
    const char* section = "";
    for (const OptionRow& row : kOptionRows) {
        if (std::strcmp(row.section, section) != 0) {
            section = row.section;
            text += std::string("\n") + section + ":\n";
        }
        appendRow(row, &text);
    }
    text += R"(
Progress of long files goes to standard error when it is a terminal.

Exit status:
  0  every input was recognised (a silent input gives no text)
  1  a recognition error (its domain, code and text are printed)
  2  a usage error
  3  an input or the CA file could not be read

Examples:
  vxs-recognize /usr/share/pocketsphinx/test/data/goforward.raw --raw
  vxs-recognize --format srt lecture.mp3 > lecture.srt
  vxs-recognize --jobs 4 *.flac
  vxs-recognize --server https://asr.example.com/v2 --ca ca.pem talk.wav
)";
    return text;
}

}  // namespace vxs_recognize
