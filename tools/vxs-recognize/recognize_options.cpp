// SPDX-License-Identifier: Apache-2.0
#include "recognize_options.h"

#include <cerrno>
#include <cstdlib>

namespace vxs_recognize {
namespace {

bool parseInt(const std::string& text, int low, int high, int* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    *value = static_cast<int>(parsed);
    return true;
}

}  // namespace

bool parseOptions(int argc, char** argv, RecognizeOptions* o, std::string* error) {
    if (const char* key = std::getenv("VXS_API_KEY")) o->api_key = key;
    if (const char* key = std::getenv("VXS_SECRET_KEY")) o->secret_key = key;
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (only_files || arg == "-" || arg.empty() || arg[0] != '-') {
            o->inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_files = true;
            continue;
        }
        std::string value;
        bool has_inline = false;
        const size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_inline = true;
        }
        auto needValue = [&](std::string* out) {
            if (has_inline) {
                *out = value;
                return true;
            }
            if (i + 1 >= argc) {
                *error = "option " + arg + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        auto flag = [&](bool* out) {
            if (has_inline) {
                *error = "option " + arg + " takes no value";
                return false;
            }
            *out = true;
            return true;
        };
        if (arg == "-h" || arg == "--help") {
            if (!flag(&o->help)) return false;
        } else if (arg == "--version") {
            if (!flag(&o->version)) return false;
        } else if (arg == "--raw") {
            if (!flag(&o->raw)) return false;
        } else if (arg == "--realtime") {
            if (!flag(&o->realtime)) return false;
        } else if (arg == "--single-sentence") {
            if (!flag(&o->single_sentence)) return false;
        } else if (arg == "--rate") {
            if (!needValue(&value)) return false;
            if (value != "8000" && value != "16000") {
                *error = "unsupported rate \"" + value + "\" (8000 or 16000)";
                return false;
            }
            o->rate = std::atoi(value.c_str());
        } else if (arg == "--server") {
            if (!needValue(&o->server)) return false;
            if (o->server.compare(0, 8, "https://") != 0) {
                *error = "server \"" + o->server + "\" is not an https:// URL";
                return false;
            }
        } else if (arg == "--ca") {
            if (!needValue(&o->ca_file)) return false;
        } else if (arg == "--api-key") {
            if (!needValue(&o->api_key)) return false;
        } else if (arg == "--secret-key") {
            if (!needValue(&o->secret_key)) return false;
        } else if (arg == "--app-id") {
            if (!needValue(&o->app_id)) return false;
            if (o->app_id.empty() ||
                o->app_id.find_first_not_of("0123456789") != std::string::npos) {
                *error = "app id \"" + o->app_id + "\" is not a decimal number";
                return false;
            }
        } else if (arg == "--product-id") {
            if (!needValue(&o->product_id)) return false;
        } else if (arg == "--protocol") {
            if (!needValue(&value)) return false;
            if (value == "chunk") {
                o->chunked = true;
            } else if (value == "single") {
                o->chunked = false;
            } else {
                *error = "unknown protocol \"" + value + "\" (chunk or single)";
                return false;
            }
        } else if (arg == "--codec") {
            if (!needValue(&value)) return false;
            if (value == "pcm") {
                o->codec = 1;
            } else if (value == "bv32") {
                o->codec = 2;
            } else if (value == "amr") {
                o->codec = 3;
            } else {
                *error = "unknown codec \"" + value + "\" (pcm, bv32 or amr)";
                return false;
            }
        } else if (arg == "--jobs" || arg == "-j") {
            if (!needValue(&value)) return false;
            if (!parseInt(value, 1, kMaxJobs, &o->jobs)) {
                *error =
                    "jobs \"" + value + "\" is not a number from 1 to " + std::to_string(kMaxJobs);
                return false;
            }
        } else if (arg == "--save-audio") {
            if (!needValue(&o->save_audio_dir)) return false;
        } else if (arg == "--log-level") {
            if (!needValue(&value)) return false;
            if (!parseInt(value, 0, 6, &o->log_level)) {
                *error = "log level \"" + value + "\" is not a number from 0 to 6";
                return false;
            }
        } else if (arg == "--log-file") {
            if (!needValue(&o->log_file)) return false;
        } else if (arg == "--models") {
            if (!needValue(&o->models_dir)) return false;
        } else if (arg == "--format" || arg == "-f") {
            if (!needValue(&value)) return false;
            if (value == "text") {
                o->format = OutputFormat::Text;
            } else if (value == "json") {
                o->format = OutputFormat::Json;
            } else if (value == "srt") {
                o->format = OutputFormat::Srt;
            } else if (value == "vtt") {
                o->format = OutputFormat::Vtt;
            } else {
                *error = "unknown format \"" + value + "\" (text, json, srt or vtt)";
                return false;
            }
        } else {
            *error = "unknown option \"" + arg + "\"";
            return false;
        }
    }
    if (o->help || o->version) return true;
    if (o->inputs.empty()) {
        *error = "no input: give one or more audio files, or - for raw PCM on standard input";
        return false;
    }
    int stdin_count = 0;
    for (const std::string& input : o->inputs) stdin_count += input == "-" ? 1 : 0;
    if (stdin_count > 1) {
        *error = "standard input (-) can be read only once";
        return false;
    }
    if (!o->server.empty() && o->ca_file.empty()) {
        *error = "--server needs --ca FILE (the CA certificates that sign the server's)";
        return false;
    }
    if (o->server.empty() && !o->ca_file.empty()) {
        *error = "--ca is for a --server; the built-in service makes its own CA";
        return false;
    }
    if (!o->server.empty() && (o->api_key.empty() || o->secret_key.empty())) {
        *error = "--server needs --api-key and --secret-key (or VXS_API_KEY and VXS_SECRET_KEY)";
        return false;
    }
    return true;
}

std::string helpText() {
    return R"(Usage: vxs-recognize [OPTION]... FILE...
Recognise the speech in audio files with the VXSpeechSDK recogniser.

Without --server, a reference recognition service (pocketsphinx, US English)
is started inside the program on a free loopback port with a throw-away
certificate authority: no account and no configuration are needed.

Input:
  FILE                 WAV, FLAC, OGG/Vorbis, MP3 or anything else libsndfile
                       reads, at any rate and channel count: mixed to mono and
                       resampled to the recognition rate
  -                    raw 16-bit little-endian mono PCM on standard input at
                       --rate, recognised as it arrives (a microphone:
                       arecord -f S16_LE -r 16000 -c 1 | vxs-recognize -)
      --raw            the files are raw 16-bit little-endian mono PCM at --rate
      --rate N         recognition rate, 8000 or 16000 (default 16000)

Service:
      --server URL     an https:// recognition service instead of the built-in one
      --ca FILE        PEM file of the CA certificates that sign the server's
                       (TLS is always verified); needed with --server
      --api-key KEY    API key (default: $VXS_API_KEY)
      --secret-key KEY secret key (default: $VXS_SECRET_KEY); never printed
      --app-id ID      application id, a decimal number (default 1)
      --product-id ID  product id (default 1536)

Recognition:
      --protocol P     chunk (two streaming transfers, default) or single (one
                       request per audio package)
      --codec C        pcm (default), bv32 or amr (AMR-NB at 8 kHz, AMR-WB at 16 kHz)
      --single-sentence  stop after the first sentence (default: long speech,
                       one final result per sentence until the input ends)
      --realtime       push the audio at its own pace instead of at once
  -j, --jobs N         recognise up to N files at once (1 to 10), one
                       recogniser each; the output keeps the order of the files
      --save-audio DIR keep the audio the recogniser sent in DIR
      --models DIR     folder of the voice-activity model (default: the
                       program's ../share/vxspeechsdk/models)
      --log-level N    library log level, 0 (off) to 6 (trace); default 1
                       (fatal: the program reports recognition errors
                       itself); keys, secrets and tokens are never logged
      --log-file FILE  library log lines go to FILE instead of standard error

Output:
  -f, --format F       text (default): one line per sentence; on a terminal the
                       partial result refreshes in place and each sentence
                       shows its start and end time
                       json: one JSON object per line and callback, with
                       "file", "status" (number) and "event" (start_working,
                       start, end, partial, final, cancel, error,
                       sentence_end, long_speech_end), "result", "start" and
                       "end" (seconds, final results) and "error" (domain,
                       code, description, sn)
                       srt, vtt: subtitles from the sentence times
  -h, --help           this text
      --version        the library version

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
}

}  // namespace vxs_recognize
