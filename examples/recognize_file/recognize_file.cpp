// SPDX-License-Identifier: Apache-2.0
// Recognises raw 16 kHz 16-bit mono PCM through the facade and prints the text:
//   recognize_file AUDIO.raw SERVER_URL CA_FILE MODEL_DIR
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
#include "vxs/vxs_speech_sdk.h"

// mutex, ended and last are shared with onEvent, which runs on a library thread.
std::mutex mutex;
std::condition_variable ended;
int last = -1;  // the status that ended the recognition

void onEvent(vxs::VXSSDKMessage& message, void*) {  // on a library thread
    int status = -1;
    std::string text;
    message.get_parameter(vxs::CALLBACK_ASR_STATUS, status);
    if (status == vxs::EVoiceRecognitionClientWorkStatusFinish &&
        message.get_parameter(vxs::CALLBACK_ASR_RESULT, text))  // JSON, "results_recognition"
        std::printf("final: %s\n", text.c_str());
    if (status == vxs::EVoiceRecognitionClientWorkStatusError &&
        message.get_parameter(vxs::CALLBACK_ERROR_DESC, text))
        std::printf("error: %s\n", text.c_str());
    // Records the status that ended the recognition and wakes main; main treats only 14 as
    // success.
    if (status == 7 || status == 8 || status == 14) {  // cancel, error, end of the sentence
        std::lock_guard<std::mutex> lock(mutex);
        last = status;
        ended.notify_all();
    }
}

int main(int argc, char** argv) {
    if (argc != 5) return std::fprintf(stderr, "usage: recognize_file AUDIO SERVER CA MODELS\n"), 2;
    std::ifstream file(argv[1], std::ios::binary);
    std::vector<char> audio((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    // The CA path is copied into a mutable string because set_global_param takes a non-const char
    // pointer. The bundle is set before the instance is requested.
    std::string error, ca = argv[3], models = argv[4];
    vxs::VXSpeechSDK::set_global_param(vxs::PARAM_TYPE_CA_BUNDLE_PATH, &ca[0], error);
    vxs::VXSpeechSDK* asr = vxs::VXSpeechSDK::get_instance(vxs::SDK_TYPE_ASR, error);
    if (asr == nullptr) return std::fprintf(stderr, "no recogniser: %s\n", error.c_str()), 1;
    asr->set_event_listener(&onEvent, nullptr);
    vxs::VXSSDKMessage config(vxs::ASR_CMD_CONFIG), start(vxs::ASR_CMD_START);
    config.set_parameter(vxs::ASR_PARAM_KEY_SERVER_URL, std::string(argv[2]));
    config.set_parameter(vxs::ASR_PARAM_KEY_CHUNK_ENABLE, 1);  // chunked protocol
    config.set_parameter(vxs::ASR_PARAM_KEY_CHUNK_KEY, std::string("example"));
    config.set_parameter(vxs::ASR_PARAM_KEY_SAMPLE_RATE, 16000);
    config.set_parameter(vxs::ASR_PARAM_KEY_COMPRESSION_TYPE, 1);  // PCM
    config.set_parameter(vxs::ASR_PARAM_KEY_MFE_DNN_DAT_FILE, models + "/vxs_easr_mfe_dnn.dat");
    config.set_parameter(vxs::ASR_PARAM_KEY_MFE_CMVN_DAT_FILE, models + "/vxs_easr_mfe_cmvn.dat");
    start.set_parameter(vxs::ASR_PARAM_KEY_PLATFORM, std::string("linux"));
    start.set_parameter(vxs::ASR_PARAM_KEY_APP, std::string("recognize_file"));
    start.set_parameter(vxs::ASR_PARAM_KEY_SDK_VERSION, std::string("1.0"));
    // Results of post are not checked; error is overwritten by each call.
    asr->post(config, error);
    asr->post(start, error);
    // Runs one step past the audio. For 7000 bytes, pieces of 3200, 3200 and 600 are followed by
    // an empty push at 9600. An empty file sends only the empty push.
    for (size_t at = 0; at < audio.size() + 3200; at += 3200) {  // 100 ms pieces, then an
        vxs::VXSSDKMessage push(vxs::ASR_CMD_PUSH_AUDIO);        // empty one: the end
        const size_t size = at < audio.size() ? std::min<size_t>(3200, audio.size() - at) : 0;
        // An empty push still points at the start of the buffer rather than past its end.
        push.set_parameter(vxs::DATA_CHUNK, audio.data() + (size ? at : 0), int(size));
        asr->post(push, error);
    }
    vxs::VXSSDKMessage stop(vxs::ASR_CMD_STOP);
    asr->post(stop, error);
    std::unique_lock<std::mutex> lock(mutex);
    // Blocks until onEvent stores a status; the lock is released before the instance is released.
    ended.wait(lock, [] { return last >= 0; });
    lock.unlock();
    vxs::VXSpeechSDK::release_instance(asr);
    // Exits with 0 only when the recognition ended with status 14; a cancel or an error gives 1.
    return last == 14 ? 0 : 1;
}
