// SPDX-License-Identifier: Apache-2.0
// A TCP listener on 127.0.0.1 for the transport faults a real service
// cannot be told to make: it closes every connection as soon as it has
// accepted it (a server going away while the client connects), keeps every
// connection open and silent (a server that hangs), or forwards every
// connection to a real service until it is cut (the service killed: every
// connection reset, nothing accepted any more). A port that nothing listens
// on comes from support/trusted_loopback.h.
//
// Threading: accepts on its own thread; construct, port() and destroy on one
// thread. Lock order: none.
#ifndef VXS_TESTS_ASR_E2E_RAW_LISTENER_H
#define VXS_TESTS_ASR_E2E_RAW_LISTENER_H

#include <thread>
#include <vector>

namespace vxs_test {

class RawListener {
  public:
    enum class Mode { kCloseAtOnce, kSilent, kForward };

    // `targetPort`: where kForward forwards to, on 127.0.0.1.
    explicit RawListener(Mode mode, int targetPort = 0);
    ~RawListener();
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    // The bound port; 0 when binding failed.
    int port() const { return m_port; }
    // Resets every connection and stops accepting; may be called from any
    // thread (it returns before the cut is done).
    void cut();

  private:
    void acceptLoop();
    void forward(size_t pair);
    void closeAll(bool reset);

    Mode m_mode;
    int m_targetPort;
    int m_socket = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    // Touched by the accepting thread only: the connections kept (kSilent),
    // or pairs of a connection and its forward (kForward).
    std::vector<int> m_held;
    std::thread m_thread;
};

}  // namespace vxs_test

#endif  // VXS_TESTS_ASR_E2E_RAW_LISTENER_H
