// SPDX-License-Identifier: Apache-2.0
#include "net/shared_c_string.h"

#include <cstring>

namespace vxs {
namespace Networking {

Memory::vxs_shared_ptr<char> make_shared_c_string(const char* text, size_t length) {
    // One extra byte so the NUL always fits, even for length 0.
    Memory::vxs_shared_ptr<char> copy = Memory::vxs_make_array<char>(length + 1);
    // Null text or zero length writes only the NUL, giving "".
    if (text && length > 0) std::memcpy(copy.getPTR(), text, length);
    copy.getPTR()[length] = '\0';
    return copy;
}

Memory::vxs_shared_ptr<char> make_shared_c_string(const std::string& text) {
    return make_shared_c_string(text.data(), text.size());
}

std::string shared_c_string_text(const Memory::vxs_shared_ptr<char>& value) {
    // Reads up to the first NUL, so a value with an embedded NUL yields only its text before it; a
    // null pointer yields "".
    return value.getPTR() ? std::string(value.getPTR()) : std::string();
}

bool has_text(const Memory::vxs_shared_ptr<char>& value) {
    // Both a null pointer and "" count as no text.
    return value.getPTR() && value.getPTR()[0] != '\0';
}

}  // namespace Networking
}  // namespace vxs
