// SPDX-License-Identifier: Apache-2.0
#include "audio/audio_recorder.h"

#include "audio/dummy_audio_recorder.h"
#include "core/log.h"

namespace vxs {
namespace recorder {

AudioRecorder::~AudioRecorder() = default;

void AudioRecorder::prepare_recorder() {}

void AudioRecorder::process_user_audio_message(MessagePtr& /*message*/,
                                               const EventManagerMicWeakPtr& /*mic*/) {
    // The message is left untouched, so pushed audio that reaches such a recorder is dropped.
    VXS_LOG_WARN("%s", "This recorder does not implement support for user pushed audio!");
}

// Each call creates a new pushed-audio recorder. selfRef is set from the returned pointer only
// once that pointer owns the object.
AudioRecorderPtr AudioRecorder::get_instance() {
    VXS_LOG_DEBUG("%s", "CREATING NEW RECORDER INSTANCE!");
    auto* dummy = new Dummy_AudioRecorder();
    AudioRecorderPtr recorder(dummy);
    dummy->selfRef = recorder;
    return recorder;
}

}  // namespace recorder
}  // namespace vxs
