// SPDX-License-Identifier: Apache-2.0
#include "net/address_pinning.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace vxs {
namespace Networking {

namespace {

// Also true for an empty string, because all_of holds on an empty range; split_host_port relies on
// this so that a URL without a port passes the digit check.
bool all_digits(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// inet_pton returns 1 only for a complete literal of the asked family; the parsed bytes are thrown
// away, so this and is_ipv6_literal only classify text.
bool is_ipv4_literal(const std::string& host) {
    in_addr v4;
    return inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

bool is_ipv6_literal(const std::string& host) {
    in6_addr v6;
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// Splits "host[:port]" or "[v6]:port" into its parts.
bool split_host_port(const std::string& authority, std::string& host, std::string& port) {
    // Stays npos when the authority names no port, which later yields an empty port.
    size_t port_colon = std::string::npos;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        // For "[::1]:8080", close is 4 and the host becomes "::1", without the brackets.
        host = authority.substr(1, close - 1);
        // Brackets hold an IPv6 literal only; any other text in them could not
        // be written back into a URL.
        if (!is_ipv6_literal(host)) return false;
        // Text after ']' must begin with ':', so "[::1]x" is refused; "[::1]" with nothing after
        // it has no port.
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return false;
            port_colon = close + 1;
        }
    } else {
        // Splits at the first colon, so "h:1:2" gives the port "1:2", which fails the digit check;
        // an unbracketed IPv6 literal such as "::1" leaves an empty host and is refused.
        port_colon = authority.find(':');
        host = authority.substr(0, port_colon);
    }
    // "host:" yields an empty port and is treated like a URL that names none.
    port = port_colon == std::string::npos ? std::string() : authority.substr(port_colon + 1);
    // At most five digits keeps stoi from overflowing; "65536" passes the digit and length checks
    // but fails the range check, while "0" is accepted.
    return !host.empty() && all_digits(port) && port.size() <= 5 &&
           (port.empty() || std::stoi(port) <= 65535);
}

// IPv4 literals and names come back unchanged; only IPv6 needs brackets inside a URL or a resolve
// entry.
std::string bracketed_if_ipv6(const std::string& host) {
    return is_ipv6_literal(host) ? "[" + host + "]" : host;
}

}  // namespace

bool parse_url_authority(const std::string& url, UrlAuthority& out) {
    const size_t scheme_end = url.find("://");
    // A scheme_end of 0 refuses "://h", which has no scheme.
    if (scheme_end == std::string::npos || scheme_end == 0) return false;
    const size_t authority_begin = scheme_end + 3;
    size_t authority_end = url.find_first_of("/?#", authority_begin);
    if (authority_end == std::string::npos) authority_end = url.size();
    const std::string authority = url.substr(authority_begin, authority_end - authority_begin);
    if (authority.find('@') != std::string::npos) return false;
    // Parsed into a local, so `out` is left untouched on every false return.
    UrlAuthority parsed;
    if (!split_host_port(authority, parsed.host, parsed.port)) return false;
    parsed.scheme = url.substr(0, scheme_end);
    std::transform(parsed.scheme.begin(), parsed.scheme.end(), parsed.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    parsed.rest = url.substr(authority_end);
    out = parsed;
    return true;
}

// Every scheme other than "https" defaults to "80".
std::string effective_port(const UrlAuthority& url) {
    if (!url.port.empty()) return url.port;
    return url.scheme == "https" ? "443" : "80";
}

bool make_address_pin(const std::string& origin_url, const std::string& resolved_url,
                      AddressPin& pin, const std::string& fallback_url) {
    UrlAuthority origin;
    UrlAuthority resolved;
    if (!parse_url_authority(origin_url, origin) || !parse_url_authority(resolved_url, resolved))
        return false;
    // Equal hosts, for example an origin that already names the literal, leave nothing to pin.
    if (origin.host == resolved.host) return false;
    if (!is_ipv4_literal(resolved.host) && !is_ipv6_literal(resolved.host)) return false;

    // Resolving a name never changes the port: the origin's own port wins, the
    // resolved URL's is the fallback.
    UrlAuthority target = resolved;
    target.host = origin.host;
    if (!origin.port.empty()) target.port = origin.port;
    const std::string port = effective_port(target);

    pin.connect_url = resolved.scheme + "://" + bracketed_if_ipv6(target.host) +
                      (target.port.empty() ? "" : ":" + target.port) + resolved.rest;
    pin.resolve_entry = origin.host + ":" + port + ":" + bracketed_if_ipv6(resolved.host);
    // A fallback that is empty, unparsable, equal to the resolved host or not numeric is left out
    // silently; the pin still succeeds.
    UrlAuthority fallback;
    if (!fallback_url.empty() && parse_url_authority(fallback_url, fallback) &&
        fallback.host != resolved.host &&
        (is_ipv4_literal(fallback.host) || is_ipv6_literal(fallback.host))) {
        pin.resolve_entry += "," + bracketed_if_ipv6(fallback.host);
    }
    return true;
}

}  // namespace Networking
}  // namespace vxs
