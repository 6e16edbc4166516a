// SPDX-License-Identifier: Apache-2.0
#include "support/trusted_loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vxs_test {

// Each step needs the one before it: the bundle file holds the CA's certificate, and the server's
// certificate is issued by that CA. If any step fails, null is returned and the half-built object
// is destroyed with the unique_ptr, taking its TempDir with it.
std::unique_ptr<TrustedLoopback> TrustedLoopback::start(const std::string& caName) {
    std::unique_ptr<TrustedLoopback> env(new TrustedLoopback());
    env->m_ca = TestCa::create(caName);
    if (!env->m_ca) return nullptr;
    env->m_caBundlePath = env->m_dir.file("ca.pem");
    if (!env->m_ca->write_cert_pem(env->m_caBundlePath)) return nullptr;
    env->m_server.reset(new LoopbackHttpsServer(env->m_ca->issue_loopback_certificate()));
    if (!env->m_server->start()) return nullptr;
    return env;
}

// A fresh stranger CA is created on each call, so its root is in no bundle. If that CA cannot be
// made the list comes back empty, so a caller looping over it checks nothing; otherwise it holds
// exactly two identities.
std::vector<UntrustedIdentity> TrustedLoopback::untrustedIdentities() const {
    std::vector<UntrustedIdentity> identities;
    std::unique_ptr<TestCa> stranger = TestCa::create("stranger root");
    if (!stranger) return identities;
    identities.push_back(
        {"signed by a CA that is not trusted", stranger->issue_loopback_certificate()});
    identities.push_back(
        {"trusted CA, other host name", m_ca->issue_server_certificate({"other.example"}, {})});
    return identities;
}

// The zeroed address leaves port 0, so the bind asks only whether ::1 exists on this host and
// takes no fixed port. The socket is closed right away either way.
bool has_ipv6_loopback() {
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

// Port 0 lets the kernel pick a free port and getsockname reads it back; ntohs turns it into host
// order. The socket is closed without listen(), so the port is left free. Gives -1 if socket, bind
// or getsockname fails.
int unused_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

}  // namespace vxs_test
