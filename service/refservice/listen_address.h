// SPDX-License-Identifier: Apache-2.0
// Where the service listens: "ADDR:PORT" or "[ADDR]:PORT" parsed into a host
// and port, the HTTPS base URL of an address, and why an address could not
// be bound, in words a user can act on.
//
// Threading: pure functions, reentrant.
#ifndef VXS_SERVICE_REFSERVICE_LISTEN_ADDRESS_H
#define VXS_SERVICE_REFSERVICE_LISTEN_ADDRESS_H

#include <string>

namespace vxs {
namespace refservice {

struct ListenAddress {
    std::string host;  // "127.0.0.1", "::1", ...
    int port = 0;      // 0 picks a free port
};

// Parses "ADDR:PORT" or "[ADDR]:PORT".
bool parse_listen_address(const std::string& text, ListenAddress* address, std::string* error);
// "https://ADDR:PORT" with IPv6 addresses in brackets.
std::string https_url(const ListenAddress& address);
// "ADDR:PORT" with IPv6 addresses in brackets.
std::string host_and_port(const ListenAddress& address);
// Binds a probe socket to `address` (as the server does, without listening)
// and says why that fails: "address already in use (try --listen
// 127.0.0.1:0)", "address not available on this machine", or the system's
// text; "" when the probe binds.
std::string bind_failure_reason(const ListenAddress& address);

}  // namespace refservice
}  // namespace vxs

#endif  // VXS_SERVICE_REFSERVICE_LISTEN_ADDRESS_H
