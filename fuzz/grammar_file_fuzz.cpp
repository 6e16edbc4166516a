// SPDX-License-Identifier: Apache-2.0
// Loads arbitrary grammar, wake-up word and slot texts as "asr.kws.load"
// does, then finishes a recognition result against the loaded grammar. The
// input is split into the grammar file, the wake-up word file, the slots and
// the result text; one byte picks the understanding protocol.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "asr/asr_result_finisher.h"
#include "core/log.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxs::set_log_level(vxs::kLogOff);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vxs_fuzz::InputFile grammarFile("grammar");
    static vxs_fuzz::InputFile wakeupFile("wakeup-words");
    FuzzedDataProvider input(data, size);
    const int protocol = 303 + input.ConsumeIntegralInRange<int>(0, 3);
    vxs::GrammarSources sources;
    sources.grammarFile = grammarFile.write(input.ConsumeRandomLengthString(4096));
    const std::string wakeup = input.ConsumeRandomLengthString(1024);
    if (!wakeup.empty()) sources.wakeupWordsFile = wakeupFile.write(wakeup);
    sources.slots = input.ConsumeRandomLengthString(2048);
    const std::string result = input.ConsumeRemainingBytesAsString();

    vxs::AsrResultFinisher finisher;
    finisher.resolve_grammar_file(sources);
    const std::string wakeupWord =
        finisher.wakeupWords().empty() ? std::string() : finisher.wakeupWords().front();
    finisher.normalize_final_result(result, protocol, wakeupWord);
    vxs::AsrResultFinisher::add_time_info(result, 3200, 64000, 16000);
    return 0;
}
