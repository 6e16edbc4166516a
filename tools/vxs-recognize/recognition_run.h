// SPDX-License-Identifier: Apache-2.0
// One recognition of one input through the host controller: configuration
// from the command line, the audio pushed in 100 ms pieces (at once, at the
// pace of the audio with --realtime, or as it arrives on standard input), the
// end of the input and a stop, and every callback handed to a ResultWriter.
//
// Threading: run() on the calling thread; the callbacks arrive on the
// library's thread and are handed on under the run's lock. Several runs may
// go on at once, one recogniser each. Lock order: the run's lock, then the
// writer's output (none of its own).
#ifndef VXS_TOOLS_VXS_RECOGNIZE_RECOGNITION_RUN_H
#define VXS_TOOLS_VXS_RECOGNIZE_RECOGNITION_RUN_H

#include <cstdint>
#include <string>
#include <vector>

#include "recognize_options.h"
#include "result_writer.h"

namespace vxs_recognize {

// Everything a run needs besides its audio.
struct RunSettings {
    const RecognizeOptions* options = nullptr;
    std::string server_url;
    std::string api_key;
    std::string secret_key;
    std::string models_dir;  // with a trailing "/"
    bool progress = false;   // report progress of long inputs on standard error
};

struct RunOutcome {
    bool recognised = false;  // the recognition ended without an error
    bool error = false;       // a recognition error (below), or a failed call
    int domain = 0;
    int code = 0;
    std::string description;
};

// `pcm` at options->rate; null `pcm` reads standard input.
RunOutcome runRecognition(const RunSettings& settings, const std::string& label,
                          const std::vector<int16_t>* pcm, ResultWriter* writer);

}  // namespace vxs_recognize

#endif  // VXS_TOOLS_VXS_RECOGNIZE_RECOGNITION_RUN_H
