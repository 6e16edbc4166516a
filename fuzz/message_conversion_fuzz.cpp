// SPDX-License-Identifier: Apache-2.0
// Builds a public message from arbitrary entries (keys with every type
// suffix, or none, holding values of every map) and converts it to the
// internal message as a posted message is, both with the recogniser's own
// converters and without any, then back into a public message.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/log.h"
#include "interface/vxs_sdk_message_impl.h"
#include "interface/vxspeechasrimpl.h"
#include "vxs/vxs_sdk_message.h"

namespace {

// The last two entries give keys with no type suffix and with a bare dot, so keys that name no
// usable type reach the converters as well.
const char* const kSuffixes[] = {".string",
                                 ".int",
                                 ".int16_t",
                                 ".int32_t",
                                 ".bool",
                                 ".float",
                                 ".unsigned_long_long",
                                 ".byte_array",
                                 ".vector<string>",
                                 ".vector<int>",
                                 ".map<string,string>",
                                 "",
                                 "."};

// Consumes one bool, then either a known key or up to 24 free bytes, then a suffix; a known key
// can thus carry a suffix that disagrees with the type the recogniser expects for it, for example
// "asr_param_key_sample_rate.vector<int>".
std::string makeKey(FuzzedDataProvider& input) {
    // Sometimes a key the recogniser converts itself, else free text.
    static const char* const kKnown[] = {"asr_param_key_api_key", "asr_param_key_secret_key",
                                         "vxs.param.data_chunk", "asr_param_key_sample_rate"};
    std::string key = input.ConsumeBool() ? std::string(input.PickValueInArray(kKnown))
                                          : input.ConsumeRandomLengthString(24);
    return key + input.PickValueInArray(kSuffixes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxs::set_log_level(vxs::kLogOff);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    vxs::VXSSDKMessage message(input.ConsumeRandomLengthString(16));
    // At most 16 entries, and the loop ends as soon as the input is used up, so a short input
    // yields few or no entries.
    for (int entries = 0; entries < 16 && input.remaining_bytes() > 0; ++entries) {
        const std::string key = makeKey(input);
        // The value kind is drawn apart from the key's suffix, so an ".int" key may hold a string,
        // a float or a list.
        switch (input.ConsumeIntegralInRange<int>(0, 4)) {
            case 0:
                message.set_parameter(key, input.ConsumeRandomLengthString(64));
                break;
            case 1:
                message.set_parameter(key, input.ConsumeIntegral<int>());
                break;
            case 2:
                message.set_parameter(key, input.ConsumeFloatingPoint<float>());
                break;
            case 3: {
                const std::string bytes = input.ConsumeRandomLengthString(64);
                // Stored through the pointer-and-length overload, so embedded zero bytes stay part
                // of the value.
                message.set_parameter(key, bytes.data(), static_cast<int>(bytes.size()));
                break;
            }
            default: {
                std::vector<std::string> texts;
                // A count of 0 stores an empty list.
                const int count = input.ConsumeIntegralInRange<int>(0, 4);
                for (int i = 0; i < count; ++i)
                    texts.push_back(input.ConsumeRandomLengthString(16));
                message.set_parameter(key, texts);
                break;
            }
        }
    }
    // The conversion may yield no message; only a message that was built is turned back into a
    // public one.
    vxs::MessagePtr session = vxs::vxspeechasrimpl::toSessionMessage(message);
    if (session) vxs::VXSSDKMessageImpl::fromInternal(session.getPTR(), nullptr);
    vxs::MessagePtr plain =
        vxs::VXSSDKMessageImpl::toInternal(message, nullptr, nullptr, nullptr, nullptr);
    if (plain) vxs::VXSSDKMessageImpl::fromInternal(plain.getPTR(), nullptr);
    return 0;
}
