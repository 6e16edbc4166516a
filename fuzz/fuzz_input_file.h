// SPDX-License-Identifier: Apache-2.0
// A file in memory for targets whose parser opens a path: each input is
// written to an anonymous memory file and handed over as its /proc path, so
// that a run touches no disk and leaves nothing behind.
//
// Threading: one instance per target, used by the fuzzing thread only.
// Lock order: none.
#ifndef VXS_FUZZ_FUZZ_INPUT_FILE_H
#define VXS_FUZZ_FUZZ_INPUT_FILE_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace vxs_fuzz {

class InputFile {
  public:
    explicit InputFile(const char* name) : m_fd(memfd_create(name, 0)) {
        if (m_fd < 0) std::abort();
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    ~InputFile() { close(m_fd); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Replaces the file's content; returns its path.
    const std::string& write(const uint8_t* data, size_t size) {
        if (ftruncate(m_fd, 0) != 0) std::abort();
        size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(m_fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
        return m_path;
    }
    const std::string& write(const std::string& text) {
        return write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }

  private:
    int m_fd;
    std::string m_path;
};

}  // namespace vxs_fuzz

#endif  // VXS_FUZZ_FUZZ_INPUT_FILE_H
