// SPDX-License-Identifier: Apache-2.0
#include "net/address_pinning.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vxs::Networking::AddressPin;
using vxs::Networking::make_address_pin;

struct PinCase {
    const char* origin;
    const char* resolved;
    const char* connect_url;  // nullptr: no pinning applies
    const char* resolve_entry;
};

TEST(AddressPinningTest, RealHostAndPortAreKeptForTheResolvedAddress) {
    // A pin is refused when the resolved host is the same name or another name, or when the origin
    // has no scheme, has user info, has a port above 65535, has an unclosed bracket, brackets a
    // non-IPv6 value or is empty.
    const PinCase cases[] = {
        {"https://asr.example.com/v1/up?sn=1", "https://10.0.0.7/v1/up?sn=1",
         "https://asr.example.com/v1/up?sn=1", "asr.example.com:443:10.0.0.7"},
        {"https://asr.example.com:8443/v1", "https://10.0.0.7:8443/v1",
         "https://asr.example.com:8443/v1", "asr.example.com:8443:10.0.0.7"},
        // The resolver may drop the port; the origin's own port still counts.
        {"https://asr.example.com:8443/v1", "https://10.0.0.7/v1",
         "https://asr.example.com:8443/v1", "asr.example.com:8443:10.0.0.7"},
        {"https://localhost:9000/x", "https://[::1]:9000/x", "https://localhost:9000/x",
         "localhost:9000:[::1]"},
        {"http://asr.example.com/x", "http://192.168.1.2/x", "http://asr.example.com/x",
         "asr.example.com:80:192.168.1.2"},
        {"HTTPS://asr.example.com?q", "HTTPS://10.0.0.7?q", "https://asr.example.com?q",
         "asr.example.com:443:10.0.0.7"},
        // Nothing to pin.
        {"https://asr.example.com/x", "https://asr.example.com/x", nullptr, nullptr},
        {"https://asr.example.com/x", "https://other.example.com/x", nullptr, nullptr},
        {"asr.example.com/x", "https://10.0.0.7/x", nullptr, nullptr},
        {"https://user@asr.example.com/x", "https://10.0.0.7/x", nullptr, nullptr},
        {"https://asr.example.com:99999/x", "https://10.0.0.7/x", nullptr, nullptr},
        {"https://asr.example.com/x", "https://[::1/x", nullptr, nullptr},
        // Brackets around anything but an IPv6 literal make no URL.
        {"http://[a:b:zz]:80/x", "http://127.0.0.1/x", nullptr, nullptr},
        {"https://[asr.example.com]/x", "https://10.0.0.7/x", nullptr, nullptr},
        {"", "https://10.0.0.7/x", nullptr, nullptr},
    };
    for (const PinCase& c : cases) {
        // Each failure message names the row's origin and resolved URLs, so a failing row can be
        // picked out of the table.
        SCOPED_TRACE(std::string(c.origin) + " -> " + c.resolved);
        AddressPin pin;
        const bool pinned = make_address_pin(c.origin, c.resolved, pin);
        // An assertion failure returns from the whole test, so one wrong pinned/unpinned outcome
        // stops the loop before it compares pin fields.
        ASSERT_EQ(pinned, c.connect_url != nullptr);
        // Unpinned rows hold nullptr expectations, which must not be compared with a std::string.
        if (!pinned) continue;
        EXPECT_EQ(pin.connect_url, c.connect_url);
        EXPECT_EQ(pin.resolve_entry, c.resolve_entry);
    }
}

TEST(AddressPinningTest, TheOtherFamilysAddressFollowsTheResolvedOne) {
    struct FallbackCase {
        const char* resolved;
        const char* fallback;
        const char* resolve_entry;
    };
    const FallbackCase cases[] = {
        {"https://[::1]:8443/v2", "https://127.0.0.1:8443/v2", "speech.test:8443:[::1],127.0.0.1"},
        {"https://127.0.0.1:8443/v2/up?sn=1", "https://[::1]:8443/v2",
         "speech.test:8443:127.0.0.1,[::1]"},
        // Only a different numeric address is a fallback.
        {"https://127.0.0.1:8443/v2", "", "speech.test:8443:127.0.0.1"},
        {"https://127.0.0.1:8443/v2", "https://127.0.0.1:8443/v2", "speech.test:8443:127.0.0.1"},
        {"https://127.0.0.1:8443/v2", "https://other.test/v2", "speech.test:8443:127.0.0.1"},
        {"https://127.0.0.1:8443/v2", "not a url", "speech.test:8443:127.0.0.1"},
    };
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(std::string(c.resolved) + " / " + c.fallback);
        AddressPin pin;
        // Every resolved URL here is numeric on the origin's port, so a pin must result whatever
        // the fallback is.
        ASSERT_TRUE(make_address_pin("https://speech.test:8443/v2", c.resolved, pin, c.fallback));
        EXPECT_EQ(pin.resolve_entry, c.resolve_entry);
    }
}

}  // namespace
