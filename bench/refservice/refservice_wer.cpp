// SPDX-License-Identifier: Apache-2.0
// Word errors of the reference service on the recordings of
// pocketsphinx-testdata with transcripts (goforward, the five librivox
// sentences and the five cards: 11 utterances, 96 words), sent as chunked
// utterances of 16 kHz PCM and of the same audio resampled to 8 kHz. Each
// rate is measured on three fresh services (new decoders), two passes over
// the list each, and once more with the final whole-utterance pass turned
// off (the streaming result) as the baseline. The final pass runs however
// loaded the machine is (its time budget lifted): this measures recognition. Recognition must not
// depend on what the service heard before: every figure of a rate should be the same.
//
// Usage: bench_refservice_wer [starts (3)] [passes (2)] [rate (both: 16000 and 8000)]
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ref_service.h"
#include "refservice_client.h"
#include "service_fixture.h"

namespace {

using Utterance = refclient::TranscribedUtterance;
using refclient::word_errors;
using refclient::words;

std::string final_text(const refclient::ChunkedOutcome& outcome) {
    for (const auto& record : outcome.records) {
        if (record.type == 0xF1) return refclient::first_word(record.payload, "result", "word");
    }
    return "";
}

// Word errors of one pass over the list; the texts go to `texts`.
int one_pass(const refclient::ServiceUnderTest& service, const std::vector<Utterance>& list,
             int rate, const std::string& tag, std::vector<std::string>* texts) {
    int errors = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        std::vector<int16_t> pcm = refclient::load_audio(list[i].file);
        if (rate != 16000) pcm = refclient::resample(pcm, 16000, rate);
        refclient::ChunkedRequest request;
        request.base_url = service.service->base_url() + "/v2";
        request.ca_pem = service.ca_pem;
        request.sn = tag + "-" + std::to_string(i);
        request.packets = refclient::utterance_packets(request.sn, rate,
                                                       refclient::encode_packages(1, rate, pcm));
        const std::string text = final_text(refclient::run_chunked(request));
        texts->push_back(text);
        errors += word_errors(list[i].transcript, text);
    }
    return errors;
}

}  // namespace

int main(int argc, char** argv) {
    const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    std::vector<int> rates = {16000, 8000};
    if (argc > 3) rates = {std::atoi(argv[3])};
    signal(SIGPIPE, SIG_IGN);
    const std::vector<Utterance> list = refclient::transcribed_utterances();
    int total_words = 0;
    for (const auto& utterance : list)
        total_words += static_cast<int>(words(utterance.transcript).size());
    printf("%zu utterances, %d words\n", list.size(), total_words);

    bool repeatable = true;
    for (int rate : rates) {
        std::vector<std::string> first_texts;
        for (int start = 0; start < starts; ++start) {
            refclient::ServiceUnderTest service =
                refclient::start_service(refclient::whole_utterance_options());
            if (!service.service) return 1;
            for (int pass = 0; pass < passes; ++pass) {
                std::vector<std::string> texts;
                const int errors = one_pass(service, list, rate,
                                            "wer-" + std::to_string(rate) + "-" +
                                                std::to_string(start) + "-" + std::to_string(pass),
                                            &texts);
                if (first_texts.empty()) first_texts = texts;
                const bool same = texts == first_texts;
                repeatable = repeatable && same;
                printf("%5d Hz, start %d, pass %d: %d word errors of %d (WER %.1f%%)%s\n", rate,
                       start + 1, pass + 1, errors, total_words, 100.0 * errors / total_words,
                       same ? "" : "  <- texts differ from the first pass");
            }
        }
        vxs::refservice::ServiceOptions streaming = refclient::whole_utterance_options();
        streaming.final_pass = false;
        refclient::ServiceUnderTest baseline = refclient::start_service(streaming);
        if (!baseline.service) return 1;
        for (int pass = 0; pass < passes; ++pass) {
            std::vector<std::string> texts;
            const int errors =
                one_pass(baseline, list, rate,
                         "streaming-" + std::to_string(rate) + "-" + std::to_string(pass), &texts);
            printf(
                "%5d Hz, streaming result only (baseline), pass %d: %d word errors of %d "
                "(WER %.1f%%)\n",
                rate, pass + 1, errors, total_words, 100.0 * errors / total_words);
        }
    }
    printf("final texts the same in every start and pass: %s\n", repeatable ? "yes" : "NO");
    return repeatable ? 0 : 1;
}
