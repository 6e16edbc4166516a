// SPDX-License-Identifier: Apache-2.0
#include "vad/dnn/dnn_vad_types.h"

#include <cstring>

#include "vad/dnn/dnn_vad_print.h"

namespace vx_dnnvad {

// Rows follow FrameCode order, so a frame code indexes its own name directly; each name fits its
// 16-byte row with the terminator.
const char g_AudioState[6][16] = {"SPEECH2SPEECH", "SPEECH2SIL", "SIL2SIL",
                                  "SIL2SPEECH",    "NOTBEGIN",   "INVALID"};

const char* sourceBaseName(const char* path) {
    // A path without '/' comes back whole.
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace vx_dnnvad
