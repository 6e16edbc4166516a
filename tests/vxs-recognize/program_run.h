// SPDX-License-Identifier: Apache-2.0
// Runs a program as a user would from a shell, or on a terminal, and keeps
// what it printed.
//
// Threading: none. Lock order: none.
#ifndef VXS_TESTS_VXS_RECOGNIZE_PROGRAM_RUN_H
#define VXS_TESTS_VXS_RECOGNIZE_PROGRAM_RUN_H

#include <string>
#include <vector>

namespace vxs_test {

struct ProgramRun {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs `program` with `args` (no shell), standard input from `input_file`
// (empty: /dev/null), in `work_dir`.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& work_dir, const std::string& input_file = "");

// Runs `program` with `args` on a new pseudo-terminal, as from an
// interactive shell: `out` is everything the terminal showed (standard
// output and error both, "\n" as "\r\n"); `err` stays empty.
ProgramRun runOnTerminal(const std::string& program, const std::vector<std::string>& args);

}  // namespace vxs_test

#endif  // VXS_TESTS_VXS_RECOGNIZE_PROGRAM_RUN_H
