// SPDX-License-Identifier: Apache-2.0
// Parses arbitrary texts as URLs and pins an origin URL to a resolved one,
// as a request to a resolved address does. The input is split at its first
// newline into the origin URL and the resolved URL.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/address_pinning.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vxs::Networking;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t newline = text.find('\n');
    const std::string origin = text.substr(0, newline);
    const std::string resolved = newline == std::string::npos ? origin : text.substr(newline + 1);

    UrlAuthority authority;
    if (parse_url_authority(origin, authority)) effective_port(authority);
    AddressPin pin;
    if (make_address_pin(origin, resolved, pin)) {
        // A pinned URL is a URL again.
        UrlAuthority pinned;
        if (!parse_url_authority(pin.connect_url, pinned)) __builtin_trap();
    }
    return 0;
}
