// SPDX-License-Identifier: Apache-2.0
// Word errors of the whole recogniser through the public facade: the
// transcribed recordings of pocketsphinx-testdata (11 utterances, 96 words),
// each pushed as a file in long-speech mode, so that the detector cuts it
// into sentences, for every compression type and both rates of the chunked
// protocol; set against the same recogniser with its detector off (the whole
// file goes to the service as one utterance) in the same run and on the same
// service.
//
// Usage: bench_session_wer [--help]
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "facade_host.h"
#include "refservice_client.h"
#include "service_fixture.h"
#include "support/test_ca.h"
#include "vxs/vxs_sdk_constants.h"
#include "vxs/vxs_speech_sdk.h"

namespace {

struct Codec {
    const char* name;
    int compression;
    int rate;
};

const Codec kCodecs[] = {{"PCM 16 kHz", 1, 16000},
                         {"BV32 16 kHz", 2, 16000},
                         {"AMR-WB 16 kHz", 3, 16000},
                         {"PCM 8 kHz", 1, 8000},
                         {"AMR-NB 8 kHz", 3, 8000}};

// The texts of all final results of one recording, joined.
std::string recognise(const std::string& url, const Codec& codec, bool detector,
                      const std::vector<int16_t>& pcm) {
    vxs_test::FacadeHost host;
    vxs_test::Recognition r;
    r.serverUrl = url;
    r.compression = codec.compression;
    r.rate = codec.rate;
    r.longSpeech = detector;
    r.localVad = detector;
    r.pieceBytes = static_cast<size_t>(codec.rate / 50 * 2);
    if (!host.run(r, pcm)) return "";
    std::string text;
    for (const std::string& part : host.finalTexts()) {
        if (part.empty()) continue;
        text += (text.empty() ? "" : " ") + part;
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        std::printf(
            "usage: bench_session_wer\n"
            "Word errors of the recogniser through the facade against the reference service,\n"
            "with its voice-activity detector (long speech) and without it, per codec and "
            "rate.\n");
        return std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    signal(SIGPIPE, SIG_IGN);
    refclient::ServiceUnderTest service =
        refclient::start_service(vxs::refservice::ServiceOptions());
    if (!service.service) return 1;
    vxs_test::TempDir dir;
    std::string caPath = dir.file("ca.pem");
    std::ofstream(caPath) << service.ca_pem;
    std::string text;
    vxs::VXSpeechSDK::set_global_param(vxs::PARAM_TYPE_CA_BUNDLE_PATH, &caPath[0], text);
    const std::string url = service.service->base_url() + "/v2";

    const std::vector<refclient::TranscribedUtterance> list = refclient::transcribed_utterances();
    int words = 0;
    for (const auto& utterance : list)
        words += static_cast<int>(refclient::words(utterance.transcript).size());
    std::printf("%zu utterances, %d words, chunked protocol\n\n", list.size(), words);
    std::printf("%-16s %22s %22s %10s\n", "codec", "with the detector", "whole file", "difference");
    for (const Codec& codec : kCodecs) {
        int errors[2] = {0, 0};
        for (const auto& utterance : list) {
            std::vector<int16_t> pcm = refclient::load_audio(utterance.file);
            if (codec.rate != 16000) pcm = refclient::resample(pcm, 16000, codec.rate);
            // In turns, so that both see the same machine.
            for (int detector = 1; detector >= 0; --detector) {
                const std::string hypothesis = recognise(url, codec, detector == 1, pcm);
                errors[1 - detector] += refclient::word_errors(utterance.transcript, hypothesis);
            }
        }
        const double withDetector = 100.0 * errors[0] / words;
        const double whole = 100.0 * errors[1] / words;
        std::printf("%-16s %4d errors, WER %5.1f%% %4d errors, WER %5.1f%% %+9.1f\n", codec.name,
                    errors[0], withDetector, errors[1], whole, withDetector - whole);
        std::fflush(stdout);
    }
    std::printf("\n(goal: within 1 point for PCM, within 3 for BV32 and AMR-WB)\n");
    vxs::VXSpeechSDK::set_global_param(vxs::PARAM_TYPE_CA_BUNDLE_PATH, nullptr, text);
    return 0;
}
