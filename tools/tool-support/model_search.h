// SPDX-License-Identifier: Apache-2.0
// Where a program finds the shipped voice-activity model (the network file
// "vxs_easr_mfe_dnn.dat" and the normalisation file "vxs_easr_mfe_cmvn.dat"):
// a folder the user names, else <prefix>/share/vxspeechsdk/models with
// <prefix> taken from the program's own location (<prefix>/bin/program),
// whatever the prefix, else the models folder of the source tree the program
// was built from.
//
// Threading: no shared state. Lock order: none.
#ifndef VXS_TOOLS_TOOL_SUPPORT_MODEL_SEARCH_H
#define VXS_TOOLS_TOOL_SUPPORT_MODEL_SEARCH_H

#include <string>
#include <vector>

namespace vxs_tools {

extern const char* const kNetworkFileName;  // "vxs_easr_mfe_dnn.dat"
extern const char* const kCmvnFileName;     // "vxs_easr_mfe_cmvn.dat"

struct ModelFiles {
    std::string dir;  // with a trailing "/"
    std::string network;
    std::string cmvn;
};

// The folders searched, in order; `chosen` (may be empty) comes first and
// alone when given.
std::vector<std::string> modelSearchPath(const std::string& chosen);

// True with the files of the first folder holding both; false with
// `error` naming every folder searched.
bool findModel(const std::string& chosen, ModelFiles* files, std::string* error);

// The directory of the running program ("" when unknown).
std::string programDirectory();

}  // namespace vxs_tools

#endif  // VXS_TOOLS_TOOL_SUPPORT_MODEL_SEARCH_H
