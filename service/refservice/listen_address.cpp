// SPDX-License-Identifier: Apache-2.0
#include "listen_address.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vxs {
namespace refservice {

// Splits at the last colon, so an unbracketed IPv6 host still parses: "::1:8443" gives host "::1"
// and port 8443, and "[::1]:8443" gives the same once the brackets are stripped.
bool parse_listen_address(const std::string& text, ListenAddress* address, std::string* error) {
    const size_t colon = text.rfind(':');
    // Rejects text with no colon, an empty host part or an empty port, such as "8443", ":80" or
    // "host:".
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        *error = "listen address must be ADDR:PORT: " + text;
        return false;
    }
    std::string host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.back() != ']') {
            *error = "unclosed bracket in " + text;
            return false;
        }
        // "[]:80" leaves an empty host here, which the check below rejects.
        host = host.substr(1, host.size() - 2);
    }
    char* end = nullptr;
    // On overflow strtol returns LONG_MAX or LONG_MIN, and both fall outside 0 to 65535. Trailing
    // text such as "80x" fails the end check.
    const long port = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || port < 0 || port > 65535 || host.empty()) {
        *error = "bad listen address " + text;
        return false;
    }
    address->host = host;
    address->port = static_cast<int>(port);
    return true;
}

std::string host_and_port(const ListenAddress& address) {
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

std::string https_url(const ListenAddress& address) { return "https://" + host_and_port(address); }

std::string bind_failure_reason(const ListenAddress& address) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV takes the port string as a number, so no service name is looked up.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    const int lookup = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
    if (lookup != 0) return std::string("cannot resolve the address: ") + gai_strerror(lookup);
    int failure = 0;
    // Tries each resolved address in order and stops at the first that binds. failure keeps the
    // errno of the last attempt, so it is 0 only when one of them bound.
    for (addrinfo* candidate = found; candidate; candidate = candidate->ai_next) {
        const int sock = socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC,
                                candidate->ai_protocol);
        if (sock < 0) {
            failure = errno;
            continue;
        }
        int yes = 1;
        // Set so the probe binds under the same rules as the listening socket it stands in for.
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        const bool bound = bind(sock, candidate->ai_addr, candidate->ai_addrlen) == 0;
        failure = bound ? 0 : errno;
        // The probe is closed whether or not it bound: it only tests the bind and never listens.
        close(sock);
        if (bound) break;
    }
    freeaddrinfo(found);
    ListenAddress any_port = address;
    any_port.port = 0;
    switch (failure) {
        case 0:
            return std::string();
        case EADDRINUSE:
            return "address already in use (try --listen " + host_and_port(any_port) + ")";
        case EADDRNOTAVAIL:
            return "address not available on this machine";
        case EACCES:
            return "permission denied (ports below 1024 need privileges; try --listen " +
                   host_and_port(any_port) + ")";
        default:
            return strerror(failure);
    }
}

}  // namespace refservice
}  // namespace vxs
