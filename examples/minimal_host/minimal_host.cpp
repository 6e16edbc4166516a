// SPDX-License-Identifier: Apache-2.0
// A small host program: asks the library for a recogniser, configures it,
// pushes a file of raw 16 kHz 16-bit mono PCM in 20 ms pieces, and prints the
// results until the recognition ends.
//
//   minimal_host AUDIO.raw [SERVER_URL [CA_BUNDLE]]
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "vxs/vxs_asr_keys.h"
#include "vxs/vxs_sdk_constants.h"
#include "vxs/vxs_sdk_message.h"
#include "vxs/vxs_speech_sdk.h"

namespace {

// State shared between main and the callback, which runs on a library thread. The mutex guards
// done and exitStatus, and the condition variable wakes main when a terminating event arrives.
struct Host {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int exitStatus = 0;
};

// Called on a library thread for every event of the recogniser.
void onEvent(vxs::VXSSDKMessage& message, void* userParam) {
    // userParam is the &host given to set_event_listener in main.
    Host* host = static_cast<Host*>(userParam);
    // Stays -1 if the message carries no status, so none of the branches below match and the wait
    // is not ended.
    int status = -1;
    std::string result;
    message.get_parameter(vxs::CALLBACK_ASR_STATUS, status);
    message.get_parameter(vxs::CALLBACK_ASR_RESULT, result);
    if (status == vxs::EVoiceRecognitionClientWorkStatusFlushData) {
        std::printf("partial: %s\n", result.c_str());
    } else if (status == vxs::EVoiceRecognitionClientWorkStatusFinish) {
        std::printf("final: %s\n", result.c_str());
    } else if (status == vxs::EVoiceRecognitionClientWorkStatusError) {
        int domain = 0, code = 0;
        std::string description;
        message.get_parameter(vxs::CALLBACK_ERROR_DOMAIN, domain);
        message.get_parameter(vxs::CALLBACK_ERROR_CODE, code);
        message.get_parameter(vxs::CALLBACK_ERROR_DESC, description);
        std::printf("error %d/%d: %s\n", domain, code, description.c_str());
    }
    // Only these four statuses end the wait. A final result alone does not, so several sentences
    // can be printed before the end.
    const bool last = status == vxs::EVoiceRecognitionClientWorkStatusChunkEnd ||
                      status == vxs::EVoiceRecognitionClientWorkStatusCancel ||
                      status == vxs::EVoiceRecognitionClientWorkStatusError ||
                      status == vxs::EVoiceRecognitionClientWorkStatusLongSpeechEnd;
    if (last) {
        std::lock_guard<std::mutex> lock(host->mutex);
        host->done = true;
        // An ending by error makes the program exit with 1; the other three endings give 0.
        host->exitStatus = status == vxs::EVoiceRecognitionClientWorkStatusError ? 1 : 0;
        host->ended.notify_all();
    }
}

// Prints the message name and the library's reason on refusal. It returns false so that main stops
// posting further commands.
bool post(vxs::VXSpeechSDK* asr, vxs::VXSSDKMessage message) {
    std::string error;
    if (asr->post(message, error)) return true;
    std::fprintf(stderr, "minimal_host: %s refused: %s\n", message.name.c_str(), error.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: minimal_host AUDIO.raw [SERVER_URL [CA_BUNDLE]]\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<char> audio((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    // Reaching the end of the file is the normal way the read stops; any other failure bit means
    // the file could not be read.
    if (!file.good() && !file.eof()) {
        std::fprintf(stderr, "minimal_host: cannot read %s\n", argv[1]);
        return 3;
    }
    std::string error;
    if (argc > 3) {
        // Copied into a mutable string because set_global_param takes a non-const char pointer.
        std::string bundle = argv[3];
        vxs::VXSpeechSDK::set_global_param(vxs::PARAM_TYPE_CA_BUNDLE_PATH, &bundle[0], error);
    }
    vxs::VXSpeechSDK* asr = vxs::VXSpeechSDK::get_instance(vxs::SDK_TYPE_ASR, error);
    if (asr == nullptr) {
        std::fprintf(stderr, "minimal_host: no recogniser: %s\n", error.c_str());
        return 1;
    }
    Host host;
    // Registered before any command is posted, so no event of the recognition is missed.
    asr->set_event_listener(&onEvent, &host);

    vxs::VXSSDKMessage config(vxs::ASR_CMD_CONFIG);
    config.set_parameter(vxs::ASR_PARAM_KEY_SAMPLE_RATE, 16000);
    config.set_parameter(vxs::ASR_PARAM_KEY_CHUNK_ENABLE, 1);
    config.set_parameter(vxs::ASR_PARAM_KEY_COMPRESSION_TYPE, vxs::EVR_AUDIO_COMPRESSION_PCM);
    if (argc > 2) config.set_parameter(vxs::ASR_PARAM_KEY_SERVER_URL, std::string(argv[2]));
    // Short-circuits: START is posted only if CONFIG was accepted.
    bool posted = post(asr, config) && post(asr, vxs::VXSSDKMessage(vxs::ASR_CMD_START));
    // 640 bytes is 320 samples of 2 bytes, which is 20 ms at 16 kHz.
    const size_t piece = 640;  // 20 ms
    for (size_t at = 0; posted && at < audio.size(); at += piece) {
        vxs::VXSSDKMessage push(vxs::ASR_CMD_PUSH_AUDIO);
        // The last piece may be shorter: a 1000-byte file goes as 640 bytes, then 360.
        const size_t length = std::min(piece, audio.size() - at);
        push.set_parameter(vxs::DATA_CHUNK, audio.data() + at, static_cast<int>(length));
        posted = post(asr, push);
    }
    if (posted) {
        vxs::VXSSDKMessage end(vxs::ASR_CMD_PUSH_AUDIO);  // an empty push ends the input
        end.set_parameter(vxs::DATA_CHUNK, audio.data(), 0);
        posted = post(asr, end) && post(asr, vxs::VXSSDKMessage(vxs::ASR_CMD_STOP));
    }
    if (posted) {
        std::unique_lock<std::mutex> lock(host.mutex);
        // The predicate covers an ending event that arrived before main began waiting, and
        // spurious wake-ups.
        host.ended.wait(lock, [&] { return host.done; });
    }
    vxs::VXSpeechSDK::release_instance(asr);
    vxs::VXSpeechSDK::do_cleanup();
    // Exits with 1 if any post was refused; otherwise the status chosen by the callback.
    return posted ? host.exitStatus : 1;
}
