// SPDX-License-Identifier: Apache-2.0
#include "raw_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vxs_test {
namespace {

// A socket bound to 127.0.0.1 on a free port; -1 on failure.
int boundLoopbackSocket(int* port) {
    // Binding with a zeroed port lets the kernel choose a free one, and getsockname reads back
    // which port it chose; on any failure the socket is closed so that no descriptor is left
    // behind.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

// The accepting thread starts only once the socket is listening and the wake pipe exists, so a
// failed constructor leaves m_thread not joinable and port() at 0.
RawListener::RawListener(Mode mode, int targetPort) : m_mode(mode), m_targetPort(targetPort) {
    m_socket = boundLoopbackSocket(&m_port);
    if (m_socket < 0 || listen(m_socket, 16) != 0 || pipe2(m_wake, O_CLOEXEC) != 0) {
        m_port = 0;
        return;
    }
    m_thread = std::thread(&RawListener::acceptLoop, this);
}

RawListener::~RawListener() {
    if (m_thread.joinable()) {
        const char stop = 's';
        // Retries until the one byte is in the pipe; any byte other than 'c' makes acceptLoop
        // leave its loop, so the join below only waits for that.
        while (write(m_wake[1], &stop, 1) < 0) {
        }
        m_thread.join();
    }
    for (int fd : {m_socket, m_wake[0], m_wake[1]})
        if (fd >= 0) close(fd);
}

void RawListener::cut() {
    const char order = 'c';
    // Queues the order and returns; the accepting thread resets the held connections and closes
    // the listening socket when it next wakes.
    while (write(m_wake[1], &order, 1) < 0) {
    }
}

void RawListener::closeAll(bool reset) {
    for (int fd : m_held) {
        if (fd < 0) continue;
        if (reset) {
            // Linger on with a zero time-out makes close() reset the connection instead of closing
            // it gracefully.
            const linger abortive{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
        }
        close(fd);
    }
    m_held.clear();
}

void RawListener::forward(size_t pair) {
    // Both directions of a pair: m_held[pair] and m_held[pair + 1].
    char bytes[16384];
    for (size_t side : {pair, pair + 1}) {
        const int from = m_held[side];
        const int to = m_held[side == pair ? pair + 1 : pair];
        if (from < 0) continue;
        // MSG_DONTWAIT keeps the side that has nothing to read from blocking the other; EAGAIN or
        // EWOULDBLOCK only means that side is idle.
        const ssize_t got = recv(from, bytes, sizeof(bytes), MSG_DONTWAIT);
        // End of stream or an error on either side closes both, and the -1 entries keep their
        // slots so the pairs after them stay aligned.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            close(m_held[pair]);
            close(m_held[pair + 1]);
            m_held[pair] = m_held[pair + 1] = -1;
            return;
        }
        // Sends until all that was read has gone; a failed send drops the rest, and MSG_NOSIGNAL
        // keeps a closed peer from raising SIGPIPE.
        for (ssize_t sent = 0; got > 0 && sent < got;) {
            const ssize_t put =
                send(to, bytes + sent, static_cast<size_t>(got - sent), MSG_NOSIGNAL);
            if (put <= 0) break;
            sent += put;
        }
    }
}

void RawListener::acceptLoop() {
    bool listening = true;
    for (;;) {
        // Rebuilt on each pass, since m_held and the listening state change between passes.
        std::vector<pollfd> watched = {{m_wake[0], POLLIN, 0}};
        if (listening) watched.push_back({m_socket, POLLIN, 0});
        const size_t firstHeld = watched.size();
        if (m_mode == Mode::kForward)
            for (int fd : m_held)
                watched.push_back({fd, static_cast<short>(fd >= 0 ? POLLIN : 0), 0});
        if (poll(watched.data(), watched.size(), -1) < 0) continue;
        if (watched[0].revents != 0) {
            char order = 0;
            // 'c' is a cut and the loop goes on serving; any other byte, or a failed read, stops
            // it.
            if (read(m_wake[0], &order, 1) == 1 && order == 'c') {
                closeAll(/*reset=*/true);
                // Closed, not just no longer accepted from: the kernel would
                // still complete connections into the backlog.
                close(m_socket);
                m_socket = -1;
                listening = false;
                continue;
            }
            break;
        }
        // Only kForward adds held entries, so in the other modes this loop does nothing; `i -
        // firstHeld` is the pair's index in m_held.
        for (size_t i = firstHeld; i + 1 < watched.size(); i += 2)
            if ((watched[i].revents | watched[i + 1].revents) != 0) forward(i - firstHeld);
        // watched[1] is the listening socket only while listening.
        if (!listening || watched[1].revents == 0) continue;
        const int connection = accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        if (m_mode == Mode::kCloseAtOnce) {
            close(connection);
            continue;
        }
        m_held.push_back(connection);
        if (m_mode != Mode::kForward) continue;
        const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(static_cast<uint16_t>(m_targetPort));
        if (upstream >= 0 &&
            connect(upstream, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
            close(upstream);
            // A -1 partner keeps the pair whole; what the client sends is read and then dropped,
            // since sending to -1 fails.
            m_held.push_back(-1);
            continue;
        }
        m_held.push_back(upstream);
    }
    // On stop, connections are closed gracefully, not reset.
    closeAll(/*reset=*/false);
}

}  // namespace vxs_test
