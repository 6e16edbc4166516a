// SPDX-License-Identifier: Apache-2.0
// vad-eval [--silero FRAMES_DIR] HELDOUT_DIR [DNN_FILE CMVN_FILE]
//
// Scores the neural voice-activity detector (default: the models shipped in
// models/), WebRTC's voice detection at its default and most aggressive
// settings and, with --silero, Silero VAD's decisions that silero_frames.mjs
// wrote into FRAMES_DIR (one "<raw file>.frames" per stream), on the
// held-out streams listed in HELDOUT_DIR/manifest.txt (written by
// tools/vad-train/make_data.py), per condition (as the manifest names them):
// frame precision, recall and F1 of speech, and per labelled sentence whether
// it was found or split, false utterances, and the median start and end
// errors of the detected utterances. Then frame precision, recall and F1 per
// noise type and condition and per noise type and sample rate (where the
// manifest names the noise), per sample rate and over all streams.
//
// Frames: frame f is the 25 ms window starting at 10 f ms, as in the
// detector. WebRTC decides on 10 ms blocks; its block f + 1 (the middle of
// window f) is compared with label f. WebRTC's utterances are its speech
// frames merged across gaps up to the detector's pause limit (49 frames), and
// so are Silero's (already on the label grid).
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "neural_run.h"
#include "scoring.h"
#include "webrtc_run.h"

namespace {

const int kWindowMs = 25;
const int kPauseFrames = 49;

struct Stream {
    std::string raw;
    int rate = 0;
    std::string condition;
    std::string noise;  // empty when the manifest does not say
    std::vector<uint8_t> labels;
    std::vector<vad_eval::Span> sentences;
};

bool readPcm(const std::string& path, std::vector<int16_t>* pcm) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    pcm->resize(bytes.size() / 2);
    for (size_t i = 0; i < pcm->size(); ++i) {
        (*pcm)[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                         (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    }
    return true;
}

// Reads a line of '0'/'1' per frame (a label file, or an outside detector's decisions).
bool readLabels(const std::string& path, std::vector<uint8_t>* labels) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return false;
    labels->clear();
    for (char c : line) labels->push_back(c == '1' ? 1 : 0);
    return true;
}

std::vector<vad_eval::Span> parseSentences(const std::string& text) {
    std::vector<vad_eval::Span> spans;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        long a = 0, b = 0;
        if (sscanf(item.c_str(), "%ld-%ld", &a, &b) == 2 && b > a)
            spans.push_back({a * 10, (b - 1) * 10 + kWindowMs});
    }
    return spans;
}

bool readManifest(const std::string& dir, std::vector<Stream>* streams) {
    std::ifstream in(dir + "/manifest.txt");
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        Stream s;
        std::string labels, sentences;
        if (!(ss >> s.raw >> s.rate >> s.condition >> labels >> sentences)) continue;
        ss >> s.noise;  // optional column
        s.raw = dir + "/" + s.raw;
        if (!readLabels(dir + "/" + labels, &s.labels)) return false;
        s.sentences = parseSentences(sentences);
        streams->push_back(s);
    }
    return !streams->empty();
}

std::vector<vad_eval::Span> neuralSpans(const vad_eval::NeuralRun& run) {
    std::vector<vad_eval::Span> spans;
    for (const vad_eval::NeuralUtterance& u : run.utterances) {
        spans.push_back({u.speechStartFrame * 10, u.speechEndFrame * 10 + kWindowMs});
    }
    return spans;
}

// WebRTC block f + 1 onto label frame f.
std::vector<uint8_t> alignWebRtc(const std::vector<uint8_t>& blocks) {
    if (blocks.size() < 2) return {};
    return std::vector<uint8_t>(blocks.begin() + 1, blocks.end());
}

void printRow(const std::string& condition, const std::string& name, const vad_eval::Score& s) {
    printf("%-6s %-17s %6.3f %6.3f %6.3f   %3d %5d %5d %5d   %+7.0f %+7.0f   %6.0f %6.0f\n",
           condition.c_str(), name.c_str(), s.precision(), s.recall(), s.f1(), s.sentences(),
           s.found(), s.split(), s.falseUtterances(), s.medianStartErrorMs(), s.medianEndErrorMs(),
           s.medianAbsStartErrorMs(), s.medianAbsEndErrorMs());
}

void printFrameRow(const std::string& group, const std::string& name, const vad_eval::Score& s) {
    printf("%-16s %-17s %6.3f %6.3f %6.3f\n", group.c_str(), name.c_str(), s.precision(),
           s.recall(), s.f1());
}

const int kMaxDetectors = 4;

// Frame scores of every detector per group, in the order the groups first
// appeared.
struct FrameTable {
    std::vector<std::string> groups;
    std::map<std::string, vad_eval::Score> scores[kMaxDetectors];

    void add(const std::string& group, int detector, const std::vector<uint8_t>& frames,
             const std::vector<uint8_t>& labels) {
        bool seen = false;
        for (const auto& byGroup : scores) seen = seen || byGroup.count(group) != 0;
        if (!seen) groups.push_back(group);
        scores[detector][group].addFrames(frames, labels);
    }
    void print(const char* title, const char* const* names, int detectors) const {
        if (groups.empty()) return;
        printf("\n%s\n%-16s %-17s %6s %6s %6s\n", title, "group", "detector", "prec", "recall",
               "F1");
        for (const std::string& g : groups) {
            for (int k = 0; k < detectors; ++k) printFrameRow(g, names[k], scores[k].at(g));
        }
    }
};

}  // namespace

const char kHelp[] =
    "Usage: vad-eval [--silero FRAMES_DIR] HELDOUT_DIR [DNN_FILE CMVN_FILE]\n"
    "Score the neural voice-activity detector (default: the models in the source\n"
    "tree's models/) and WebRTC's voice detection on the held-out streams listed\n"
    "in HELDOUT_DIR/manifest.txt (written by tools/vad-train/make_data.py).\n"
    "--silero adds Silero VAD's decisions, read from FRAMES_DIR/<raw file>.frames\n"
    "as tools/vad-eval/silero_frames.mjs writes them.\n\n"
    "Output, per condition (as the manifest names them) and detector: frame precision,\n"
    "recall and F1 of speech; sentences found and split; false utterances; median\n"
    "start and end errors in ms. Then frame precision, recall and F1 per noise\n"
    "type and condition and per noise type and sample rate (when the manifest\n"
    "names the noise), per sample rate and over all streams.\n\n"
    "Exit status: 0 scored, 1 an input could not be read or a detector failed,\n"
    "2 usage error.\n\n"
    "Example:\n  tools/vad-train/train /tmp/vad && vad-eval /tmp/vad/heldout\n";

int main(int argc, char** argv) {
    std::string sileroDir;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            fputs(kHelp, stdout);
            return 0;
        }
        if (arg == "--silero") {
            if (i + 1 == argc) {
                fprintf(stderr,
                        "vad-eval: --silero needs a folder\nTry 'vad-eval --help' for more.\n");
                return 2;
            }
            sileroDir = argv[++i];
            continue;
        }
        if (arg[0] == '-') {
            fprintf(stderr, "vad-eval: unknown option \"%s\"\nTry 'vad-eval --help' for more.\n",
                    argv[i]);
            return 2;
        }
        args.push_back(arg);
    }
    if (args.size() != 1 && args.size() != 3) {
        fprintf(
            stderr,
            "vad-eval: give HELDOUT_DIR [DNN_FILE CMVN_FILE]\nTry 'vad-eval --help' for more.\n");
        return 2;
    }
    const std::string dir = args[0];
    const std::string dnn =
        args.size() == 3 ? args[1] : std::string(VXS_SOURCE_MODELS) + "/vxs_easr_mfe_dnn.dat";
    const std::string cmvn =
        args.size() == 3 ? args[2] : std::string(VXS_SOURCE_MODELS) + "/vxs_easr_mfe_cmvn.dat";
    std::vector<Stream> streams;
    if (!readManifest(dir, &streams)) {
        fprintf(stderr, "vad-eval: cannot read %s/manifest.txt or its label files\n", dir.c_str());
        return 1;
    }
    const char* names[kMaxDetectors] = {"ours", "webrtc-default", "webrtc-aggressive", "silero"};
    const int detectors = sileroDir.empty() ? 3 : 4;
    std::vector<std::string> conditions;
    std::map<std::string, vad_eval::Score> scores[kMaxDetectors];
    FrameTable byNoise, byNoiseRate, byRate, overall;
    for (const Stream& s : streams) {
        std::vector<int16_t> pcm;
        if (!readPcm(s.raw, &pcm)) {
            fprintf(stderr, "vad-eval: cannot read %s\n", s.raw.c_str());
            return 1;
        }
        if (scores[0].find(s.condition) == scores[0].end()) conditions.push_back(s.condition);
        vad_eval::NeuralRun run;
        std::string error;
        if (!vad_eval::runNeuralDetector(pcm, s.rate, dnn, cmvn, &run, &error)) {
            fprintf(stderr, "vad-eval: %s\n", error.c_str());
            return 1;
        }
        const std::string rateGroup = std::to_string(s.rate) + " Hz";
        // Every table's frame scores of detector k on this stream.
        auto addFrames = [&](int k, const std::vector<uint8_t>& frames) {
            scores[k][s.condition].addFrames(frames, s.labels);
            if (!s.noise.empty()) {
                byNoise.add(s.noise + " " + s.condition, k, frames, s.labels);
                byNoiseRate.add(s.noise + " " + rateGroup, k, frames, s.labels);
            }
            byRate.add(rateGroup, k, frames, s.labels);
            overall.add("all streams", k, frames, s.labels);
        };
        addFrames(0, run.speechFrames);
        scores[0][s.condition].addUtterances(s.sentences, neuralSpans(run));
        const vad_eval::WebRtcSetting settings[] = {vad_eval::WebRtcSetting::Default,
                                                    vad_eval::WebRtcSetting::MostAggressive};
        for (int k = 0; k < 2; ++k) {
            std::vector<uint8_t> blocks;
            if (!vad_eval::runWebRtcVad(pcm, s.rate, settings[k], &blocks)) {
                fprintf(stderr, "vad-eval: WebRTC voice detection failed on %s\n", s.raw.c_str());
                return 1;
            }
            const std::vector<uint8_t> frames = alignWebRtc(blocks);
            addFrames(k + 1, frames);
            scores[k + 1][s.condition].addUtterances(
                s.sentences, vad_eval::spansOfFrames(frames, kPauseFrames, kWindowMs));
        }
        if (detectors == 4) {
            const std::string file =
                sileroDir + "/" + s.raw.substr(s.raw.find_last_of('/') + 1) + ".frames";
            std::vector<uint8_t> frames;
            if (!readLabels(file, &frames)) {
                fprintf(stderr, "vad-eval: cannot read %s (run silero_frames.mjs first)\n",
                        file.c_str());
                return 1;
            }
            addFrames(3, frames);
            scores[3][s.condition].addUtterances(
                s.sentences, vad_eval::spansOfFrames(frames, kPauseFrames, kWindowMs));
        }
    }
    printf("%zu held-out streams (8 and 16 kHz)\n", streams.size());
    printf("%-6s %-17s %6s %6s %6s   %3s %5s %5s %5s   %7s %7s   %6s %6s\n", "cond", "detector",
           "prec", "recall", "F1", "snt", "found", "split", "false", "start", "end", "|start|",
           "|end|");
    for (const std::string& c : conditions) {
        for (int k = 0; k < detectors; ++k) printRow(c, names[k], scores[k][c]);
    }
    printf(
        "start/end: median error of detected minus labelled speech, ms (|..|: median absolute "
        "error)\n");
    byNoise.print("Frames per noise type and condition:", names, detectors);
    byNoiseRate.print("Frames per noise type and sample rate:", names, detectors);
    byRate.print("Frames per sample rate:", names, detectors);
    overall.print("Frames of all streams:", names, detectors);
    return 0;
}
