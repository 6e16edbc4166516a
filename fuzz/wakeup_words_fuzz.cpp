// SPDX-License-Identifier: Apache-2.0
// Decodes arbitrary bytes as a wake-up word file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/wakeup_words.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vxs_fuzz::InputFile file("wakeup-words");
    std::vector<std::string> words;
    vxs::decode_wakeup_words(file.write(data, size), words);
    return 0;
}
