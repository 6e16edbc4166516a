// SPDX-License-Identifier: Apache-2.0
// A fresh directory under the system's temp directory for one test, removed
// with its content when the test ends.
#ifndef VXS_TESTS_CORE_TEMP_DIR_H
#define VXS_TESTS_CORE_TEMP_DIR_H

#include <ftw.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace vxs_test {

// Owns one directory made by mkdtemp and removes it, with everything inside, in the destructor;
// ok() is false when creation failed.
class TempDir {
  public:
    // TMPDIR is used only when set and non-empty; mkdtemp rewrites the XXXXXX in place, and path_
    // stays empty on failure.
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vxs_core_XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        // FTW_DEPTH visits entries before their directory, so each directory is already empty when
        // it is removed; FTW_PHYS removes links rather than following them.
        if (!path_.empty()) nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    // Copies are deleted so that only one destructor removes the tree.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    // Returning 0 keeps the walk going even when a removal fails.
    static int removeEntry(const char* entry, const struct stat*, int, struct FTW*) {
        ::remove(entry);
        return 0;
    }
    std::string path_;
};

// Reads the file's bytes unchanged, or gives an empty string when it cannot be opened.
inline std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces any earlier content; binary mode keeps zero bytes and line ends as given.
inline void writeFile(const std::string& name, const std::string& content) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace vxs_test

#endif  // VXS_TESTS_CORE_TEMP_DIR_H
