// SPDX-License-Identifier: Apache-2.0
// vxs-vad [--rate 8000|16000] [--first-only] [--frames] [--models DIR | --dnn FILE --cmvn FILE]
// AUDIO
//
// Runs the neural voice-activity detector over an audio file (anything
// libsndfile reads, at 8 or 16 kHz) or raw 16-bit mono PCM (then --rate is
// required) in 160 ms pushes with the VAD module's settings and prints one
// JSON line per utterance:
//   {"speech_start_ms":…,"speech_end_ms":…,"audio_start_ms":…,"audio_end_ms":…,"status":"…"}
// Every sentence of the file is reported (the detector's wait limits are
// lifted and it is reset after each utterance); --first-only stops after the
// first, as one recognition without long speech would.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio_file.h"
#include "model_search.h"
#include "utterance_finder.h"

namespace {

// A rate of 0 means no --rate was given; longSpeech false is --first-only; empty dnn and cmvn mean
// the models are looked up in `models`.
struct Arguments {
    int rate = 0;
    bool longSpeech = true;
    bool frames = false;
    bool help = false;
    std::string models, dnn, cmvn, audio;
};

const char kHelp[] =
    R"(Usage: vxs-vad [OPTION]... AUDIO
Find the speech in an audio file with the library's neural voice-activity
detector, as the recogniser does, and print one JSON line per utterance.

Input:
  AUDIO              any audio file libsndfile reads (WAV, FLAC, OGG, ...), mono
                     or mixed to mono, at 8000 or 16000 Hz; or raw 16-bit
                     little-endian mono PCM with --rate
      --rate N       8000 or 16000: the rate of raw input; for an audio file it
                     must agree with the file's header

Detector:
      --models DIR   folder of vxs_easr_mfe_dnn.dat and vxs_easr_mfe_cmvn.dat
                     (default: the program's ../share/vxspeechsdk/models)
      --dnn FILE --cmvn FILE  the two model files by name
      --first-only   stop after the first utterance (default: every sentence)
      --frames       also print {"frame":N,"code":"..."} for every frame

Output, one JSON object per line and utterance:
  speech_start_ms, speech_end_ms  the first speech frame's start and the last
                                  speech frame's end
  audio_start_ms, audio_end_ms    the audio handed on for the utterance
  status                          what closed it (speech end, end of input, ...)

Exit status: 0 the file was analysed (no line: no speech found, said on
standard error), 1 the detector failed, 2 a usage error, 3 an unreadable input
or model.

Examples:
  vxs-vad /usr/share/pocketsphinx/test/data/cards/005.wav
  vxs-vad --rate 16000 /usr/share/pocketsphinx/test/data/goforward.raw
)";

// Prints the message with a hint and returns exit status 2.
int usageError(const std::string& what) {
    std::fprintf(stderr, "vxs-vad: %s\nTry 'vxs-vad --help' for more.\n", what.c_str());
    return 2;
}

// Empty on success, else what is wrong with the command line.
std::string parseArguments(int argc, char** argv, Arguments* args) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Checked before any value is read, so the argv[++i] reads below stay in range.
        const bool hasValue = i + 1 < argc;
        const bool takesValue = a == "--rate" || a == "--dnn" || a == "--cmvn" || a == "--models";
        if (takesValue && !hasValue) return "option " + a + " needs a value";
        // --help does not stop the loop, so a later unknown option is still reported.
        if (a == "-h" || a == "--help") {
            args->help = true;
        } else if (a == "--rate") {
            const std::string value = argv[++i];
            // atoi runs before the check, but the check compares the text, so only "8000" and
            // "16000" pass.
            args->rate = std::atoi(value.c_str());
            if (value != "8000" && value != "16000")
                return "unsupported rate \"" + value + "\" (8000 or 16000)";
        } else if (a == "--long-speech") {
            // --long-speech restores the default, so of it and --first-only the later one wins.
            args->longSpeech = true;
        } else if (a == "--first-only") {
            args->longSpeech = false;
        } else if (a == "--frames") {
            args->frames = true;
        } else if (a == "--dnn") {
            args->dnn = argv[++i];
        } else if (a == "--cmvn") {
            args->cmvn = argv[++i];
        } else if (a == "--models") {
            args->models = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            return "unknown option \"" + a + "\"";
        } else if (args->audio.empty()) {
            args->audio = a;
        } else {
            return "one audio file at a time (\"" + a + "\" is a second)";
        }
    }
    // With --help no audio or model checks are made.
    if (args->help) return std::string();
    if (args->audio.empty()) return "no audio file given";
    // One of --dnn or --cmvn without the other is refused. With both given, --models goes unused,
    // because main looks the models up only when dnn is empty.
    if (args->dnn.empty() != args->cmvn.empty()) return "--dnn and --cmvn go together";
    return std::string();
}

// Prints each callback of the finder as one JSON line on standard output, and counts utterances
// for main's "no speech found" notice.
class JsonLines : public vxs_vad_tool::UtteranceSink {
  public:
    int utterances = 0;
    void onUtterance(const vxs_vad_tool::Utterance& u) override {
        ++utterances;
        std::printf(
            "{\"speech_start_ms\":%lld,\"speech_end_ms\":%lld,\"audio_start_ms\":%lld,\"audio_end_"
            "ms\":%lld,"
            "\"status\":\"%s\"}\n",
            static_cast<long long>(u.speechStartMs), static_cast<long long>(u.speechEndMs),
            static_cast<long long>(u.audioStartMs), static_cast<long long>(u.audioEndMs),
            u.status.c_str());
    }
    void onFrame(int64_t frame, const char* code) override {
        std::printf("{\"frame\":%lld,\"code\":\"%s\"}\n", static_cast<long long>(frame), code);
    }
};

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    const std::string wrong = parseArguments(argc, argv, &args);
    if (!wrong.empty()) return usageError(wrong);
    if (args.help) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    std::string error;
    // Models are found before the audio is read, so a missing model is reported even when the
    // input path is also bad; both give exit 3.
    if (args.dnn.empty()) {
        vxs_tools::ModelFiles model;
        if (!vxs_tools::findModel(args.models, &model, &error)) {
            std::fprintf(stderr, "vxs-vad: %s\n", error.c_str());
            return 3;
        }
        args.dnn = model.network;
        args.cmvn = model.cmvn;
    }
    vxs_vad_tool::Audio audio;
    if (!vxs_vad_tool::readAudioFile(args.audio, args.rate, &audio, &error)) {
        std::fprintf(stderr, "vxs-vad: %s\n", error.c_str());
        return 3;
    }
    JsonLines out;
    vxs_vad_tool::UtteranceFinder finder(&out);
    vxs_vad_tool::FinderOptions options;
    options.sampleRate = audio.sampleRate;
    options.longSpeech = args.longSpeech;
    options.frames = args.frames;
    options.dnnFile = args.dnn;
    options.cmvnFile = args.cmvn;
    // A detector that cannot be set up also exits with status 3.
    if (!finder.init(options, &error)) {
        std::fprintf(stderr, "vxs-vad: %s\n", error.c_str());
        return 3;
    }
    // Pushes pieces of the finder's own size, with a shorter last piece: a step of 1000 over 2500
    // samples pushes 1000, 1000 and 500.
    const size_t step = static_cast<size_t>(finder.pushSamples());
    bool running = true;
    for (size_t pos = 0; running && pos < audio.samples.size(); pos += step) {
        const size_t n = audio.samples.size() - pos < step ? audio.samples.size() - pos : step;
        // A false return ends the loop; if error was left empty the run ends quietly with exit 0,
        // and if it was set the program exits with 1.
        running = finder.push(audio.samples.data() + pos, static_cast<int>(n), &error);
    }
    // finish() runs only when every push returned true.
    if (running) finder.finish();
    // Here error can only have been set by a failed push.
    if (!error.empty()) {
        std::fprintf(stderr, "vxs-vad: %s: %s\n", args.audio.c_str(), error.c_str());
        return 1;
    }
    // Finding no utterance still counts as success (exit 0), with only a notice on standard error.
    if (out.utterances == 0)
        std::fprintf(stderr, "vxs-vad: %s: no speech found\n", args.audio.c_str());
    return 0;
}
