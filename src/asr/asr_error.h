// SPDX-License-Identifier: Apache-2.0
// An error of the recognition session as a value: the domain (the public
// TVoiceRecognitionClientErrorDomain), the code within it and a description.
// It is encoded into one number (domain x 65536 + code) only where a module
// event or a host callback carries it.
//
// Threading: a plain value. Lock order: none.
#ifndef VXS_ASR_ASR_ERROR_H
#define VXS_ASR_ASR_ERROR_H

#include <cstdint>
#include <string>

namespace vxs {

struct AsrError {
    int16_t domain = 0;  // 0: no error
    int16_t code = 0;
    std::string description;

    bool failed() const { return domain != 0; }
};

}  // namespace vxs

#endif  // VXS_ASR_ASR_ERROR_H
