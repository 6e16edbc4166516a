// SPDX-License-Identifier: Apache-2.0
#include "program_run.h"

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

// Declared here so that posix_spawn hands the child this process's current environment, including
// any variables a test has just set with setenv.
extern char** environ;

namespace vxs_test {
namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, so a run
// that never wrote output reads back as "".
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& work_dir, const std::string& input_file) {
    ProgramRun run;
    const std::string out_path = work_dir + "/run.out";
    const std::string err_path = work_dir + "/run.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Each redirection is applied in the child before the program starts; the output files live in
    // work_dir and are truncated, so each run replaces the previous run's capture.
    posix_spawn_file_actions_addopen(
        &actions, STDIN_FILENO, input_file.empty() ? "/dev/null" : input_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does no PATH search, so `program` must be a path; argv[0] is that same path.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // When the spawn fails, status stays -1 and out and err stay empty.
    if (spawned != 0) return run;
    int wait_status = 0;
    // A child ended by a signal leaves status at -1.
    if (waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status))
        run.status = WEXITSTATUS(wait_status);
    // The files are read only after waitpid, so they hold everything the child wrote.
    run.out = slurp(out_path);
    run.err = slurp(err_path);
    return run;
}

ProgramRun runOnTerminal(const std::string& program, const std::vector<std::string>& args) {
    ProgramRun run;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = 200;
    int terminal = -1;
    // The child's standard input, output and error all become the pseudo-terminal, so both streams
    // arrive interleaved on `terminal`; the child sees a 24 by 200 terminal.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid < 0) return run;
    if (pid == 0) {
        execv(program.c_str(), argv.data());
        // Reached only if execv fails; _exit skips this process's exit handlers in the forked
        // copy, and the parent then sees status 127.
        _exit(127);
    }
    char buffer[4096];
    for (;;) {
        // Reads until end of file or an error other than EINTR, so the loop ends only when no
        // process still holds the terminal open.
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n > 0) {
            run.out.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the program has closed the terminal
        }
    }
    close(terminal);
    int wait_status = 0;
    if (waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status))
        run.status = WEXITSTATUS(wait_status);
    return run;
}

}  // namespace vxs_test
