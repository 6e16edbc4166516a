// SPDX-License-Identifier: Apache-2.0
#include "service_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace decbench {

namespace {

// The service announces its address on stdout as a line starting with this prefix. kStartupLimitMs
// bounds that wait, and kStopGrace bounds the wait after SIGTERM.
constexpr const char* kListeningPrefix = "listening on ";
constexpr int kStartupLimitMs = 60000;
constexpr auto kStopGrace = std::chrono::seconds(5);

}  // namespace

ServiceProcess::~ServiceProcess() { stop(); }

bool ServiceProcess::start(const std::string& program, const std::string& work_dir,
                           std::string* error) {
    m_work_dir = work_dir;
    int out[2];
    if (pipe(out) != 0) {
        *error = std::string("pipe: ") + strerror(errno);
        return false;
    }
    // The log path is computed before fork, so the child only has to pass the string to execl.
    const std::string log = log_path();
    m_pid = fork();
    if (m_pid < 0) {
        *error = std::string("fork: ") + strerror(errno);
        close(out[0]);
        close(out[1]);
        return false;
    }
    if (m_pid == 0) {
        // A benchmark that dies without stop() must not leave the service behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The child's stdout becomes the pipe's write end, which the parent reads for the address
        // line.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // Ten recognisers at once (the memory figure), all from this one
        // address: a decoder for each.
        execl(program.c_str(), program.c_str(), "--listen", "127.0.0.1:0", "--tls-dir",
              work_dir.c_str(), "--log", log.c_str(), "--max-decoders", "16",
              "--max-decoders-per-client", "16", static_cast<char*>(nullptr));
        // Runs only if execl fails. The parent then sees end of file on the pipe and reports no
        // address.
        _exit(127);
    }
    // The parent closes its copy of the write end, so read returns 0 once the child exits.
    close(out[1]);
    const bool ready = wait_for_listening_line(out[0], error);
    close(out[0]);
    // On failure the half-started child is terminated and reaped.
    if (!ready) stop();
    return ready;
}

// Buffers output and checks one line at a time. Lines without the prefix are discarded, and the
// rest of the first matching line becomes m_base_url. The 200 ms poll lets the deadline be checked
// even when the service prints nothing.
bool ServiceProcess::wait_for_listening_line(int fd, std::string* error) {
    std::string text;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartupLimitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const size_t line_end = text.find('\n');
        if (line_end != std::string::npos) {
            const std::string line = text.substr(0, line_end);
            if (line.compare(0, strlen(kListeningPrefix), kListeningPrefix) == 0) {
                m_base_url = line.substr(strlen(kListeningPrefix));
                return true;
            }
            text.erase(0, line_end + 1);
            continue;
        }
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 200) <= 0) continue;
        char chunk[512];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) break;  // the service ended before it was ready
        text.append(chunk, static_cast<size_t>(got));
    }
    *error = "the service did not announce its address";
    return false;
}

// Sends SIGTERM, then polls waitpid every 20 ms. Past the grace period it sends SIGKILL and waits
// blocking. Resetting m_pid makes a second stop, such as from the destructor, do nothing.
void ServiceProcess::stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    int status = 0;
    // waitpid with WNOHANG gives 0 while the child still runs, and any other result ends the loop.
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_pid = -1;
}

}  // namespace decbench
