// SPDX-License-Identifier: Apache-2.0
#include "model_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace vxs_tools {

// Both files must sit in the same folder; findModel accepts a folder only when it holds the two.
const char* const kNetworkFileName = "vxs_easr_mfe_dnn.dat";
const char* const kCmvnFileName = "vxs_easr_mfe_cmvn.dat";

namespace {

// stat follows symbolic links, so a link to a regular file counts; a missing path, a folder or a
// device gives false.
bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Callers append file names straight to the result, so a slash is added unless present; "" stays
// "" and "m" becomes "m/".
std::string withSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

// How many folders up from the program's folder the prefix is ("bin": 1).
std::string prefixFromBindir(const std::string& bindir) {
    // One "../" per non-empty component, so repeated or trailing slashes add nothing: "bin" gives
    // "../", "lib/x/bin/" gives "../../../", "" gives "".
    std::string up;
    size_t begin = 0;
    while (begin < bindir.size()) {
        size_t end = bindir.find('/', begin);
        if (end == std::string::npos) end = bindir.size();
        if (end > begin) up += "../";
        begin = end + 1;
    }
    return up;
}

}  // namespace

std::string programDirectory() {
    char path[PATH_MAX];
    // readlink writes no terminating zero, so only the n bytes it returned are used.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return std::string();
    std::string exe(path, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    // A program at "/tool" yields "", the same as an unknown location.
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

std::vector<std::string> modelSearchPath(const std::string& chosen) {
    // A named folder is the only candidate and is not checked here, so a wrong one fails later in
    // findModel.
    if (!chosen.empty()) return {withSlash(chosen)};
    std::vector<std::string> dirs;
    const std::string here = programDirectory();
    if (!here.empty()) {
        // Installed layout first, then the source tree; with "bin" and "share" a program in
        // /usr/bin searches /usr/bin/../share/vxspeechsdk/models/.
        dirs.push_back(withSlash(here + "/" + prefixFromBindir(VXS_MODELS_FROM_BINDIR) +
                                 VXS_MODELS_DATADIR + "/vxspeechsdk/models"));
    }
    dirs.push_back(withSlash(VXS_SOURCE_MODELS));
    return dirs;
}

// The first folder holding both files wins; on failure `files` is left untouched.
bool findModel(const std::string& chosen, ModelFiles* files, std::string* error) {
    const std::vector<std::string> dirs = modelSearchPath(chosen);
    for (const std::string& dir : dirs) {
        if (isFile(dir + kNetworkFileName) && isFile(dir + kCmvnFileName)) {
            files->dir = dir;
            files->network = dir + kNetworkFileName;
            files->cmvn = dir + kCmvnFileName;
            return true;
        }
    }
    std::string searched;
    for (const std::string& dir : dirs) searched += (searched.empty() ? "" : ", ") + dir;
    *error = std::string("no voice-activity model (") + kNetworkFileName + " and " + kCmvnFileName +
             ") in " + searched + "; give the folder with --models DIR";
    return false;
}

}  // namespace vxs_tools
