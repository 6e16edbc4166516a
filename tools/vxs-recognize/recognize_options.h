// SPDX-License-Identifier: Apache-2.0
// The command line of vxs-recognize: what to recognise, where, and how to
// show it. Parsing never exits; it answers a parse result the program turns
// into an exit status.
//
// Threading: none. Lock order: none.
#ifndef VXS_TOOLS_VXS_RECOGNIZE_RECOGNIZE_OPTIONS_H
#define VXS_TOOLS_VXS_RECOGNIZE_RECOGNIZE_OPTIONS_H

#include <string>
#include <vector>

namespace vxs_recognize {

enum class OutputFormat { Text, Json, Srt, Vtt };

// The most files recognised at once (--jobs).
constexpr int kMaxJobs = 10;

struct RecognizeOptions {
    std::vector<std::string> inputs;  // "-" is standard input (raw PCM)
    bool raw = false;
    int rate = 16000;  // recognition rate; also the rate of raw input
    std::string server;
    std::string ca_file;
    std::string api_key;
    std::string secret_key;
    std::string app_id = "1";  // decimal digits
    std::string product_id = "1536";
    bool chunked = true;
    int codec = 1;  // compression type: 1 PCM, 2 BV32, 3 AMR
    bool single_sentence = false;
    bool realtime = false;
    int jobs = 1;
    std::string save_audio_dir;
    int log_level = 1;  // fatal only: the program reports errors itself
    std::string log_file;
    std::string models_dir;
    OutputFormat format = OutputFormat::Text;
    bool help = false;
    bool version = false;
};

// Parses argv (environment: VXS_API_KEY, VXS_SECRET_KEY). False with `error`
// naming the option or value at fault.
bool parseOptions(int argc, char** argv, RecognizeOptions* options, std::string* error);

// The text of --help.
std::string helpText();

}  // namespace vxs_recognize

#endif  // VXS_TOOLS_VXS_RECOGNIZE_RECOGNIZE_OPTIONS_H
