// SPDX-License-Identifier: Apache-2.0
// The host controller against a real recogniser whose service is a closed
// loopback port: the configuration checks and defaults, the texts of failed
// steps, the dispatch of callbacks, and a post racing the release that a
// final callback makes on the library's thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vxs/asrdemo.h"
#include "vxs/vxs_asr_keys.h"
#include "vxs/vxs_sdk_constants.h"
#include "vxs/vxs_speech_sdk.h"

namespace {

using asrdemo::AsrdemoController;

// A test ends while its recogniser may still be handling its last messages:
// the library's threads finish them before the process's static objects
// (the key texts among them) are destroyed.
class LibraryShutdown : public ::testing::Environment {
  public:
    void TearDown() override { vxs::VXSpeechSDK::do_cleanup(); }
};
[[maybe_unused]] const ::testing::Environment* const kLibraryShutdown =
    ::testing::AddGlobalTestEnvironment(new LibraryShutdown);

// Records every call and lets the test wait for the last status.
class RecordingListener : public asrdemo::StatusListener {
  public:
    void on_start_working() override { add("start_working"); }
    void on_start() override { add("start"); }
    void on_end() override { add("end"); }
    void on_flush_data(const std::string& result) override { add("flush " + result); }
    void on_finish(const std::string& result) override { add("finish " + result); }
    void on_nlu(const std::string& data) override { add("nlu " + data); }
    void on_long_speech_end() override { add("long_speech_end"); }
    void on_cancel() override { add("cancel"); }
    void on_error(int domain, int code, const std::string& desc, const std::string& sn) override {
        add("error " + std::to_string(domain) + " " + std::to_string(code) + " " + desc + " " + sn);
    }
    void on_last_status(int status) override {
        StatusListener::on_last_status(status);
        add("last " + std::to_string(status));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended.notify_all();
    }

    bool waitFinished() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_ended.wait_for(lock, std::chrono::seconds(60), [this] { return is_finished(); });
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

  private:
    void add(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::vector<std::string> m_calls;
};

vxs::VXSSDKMessage completeConfig() {
    vxs::VXSSDKMessage params;
    params.set_parameter("asr_param_key_app_id", std::string("app"));
    params.set_parameter(vxs::ASR_PARAM_KEY_CHUNK_KEY, std::string("chunk-key"));
    params.set_parameter(vxs::ASR_PARAM_KEY_SECRET_KEY, std::string("secret"));
    params.set_parameter(vxs::ASR_PARAM_KEY_PRODUCT_ID, std::string("1536"));
    // Nothing listens on port 1: the recognition fails fast and locally.
    params.set_parameter(vxs::ASR_PARAM_KEY_SERVER_URL, std::string("https://127.0.0.1:1"));
    return params;
}

vxs::VXSSDKMessage callback(int status) {
    vxs::VXSSDKMessage message(vxs::asr_callback_name);
    message.set_parameter(vxs::CALLBACK_ASR_STATUS, status);
    return message;
}

TEST(AsrdemoControllerTest, MissingIdentityKeyFailsNamesTheKeyAndReleases) {
    for (const std::string& key :
         {std::string("asr_param_key_app_id"), vxs::ASR_PARAM_KEY_CHUNK_KEY,
          vxs::ASR_PARAM_KEY_SECRET_KEY, vxs::ASR_PARAM_KEY_PRODUCT_ID}) {
        RecordingListener listener;
        AsrdemoController controller("test", "/models/", listener);
        vxs::VXSSDKMessage params;
        for (const std::string& other :
             {std::string("asr_param_key_app_id"), vxs::ASR_PARAM_KEY_CHUNK_KEY,
              vxs::ASR_PARAM_KEY_SECRET_KEY, vxs::ASR_PARAM_KEY_PRODUCT_ID}) {
            if (other != key) params.set_parameter(other, std::string("v"));
        }
        std::string error;
        EXPECT_FALSE(controller.config(params, error));
        EXPECT_EQ(error, "set_config_params ERROR: " + key + " is not set ");
        EXPECT_FALSE(controller.post_audio_data("ab", 2, error));
        EXPECT_EQ(error, " sdk is finished and released");
        EXPECT_FALSE(controller.config(params, error));
        EXPECT_EQ(error, "sdk is finished: vx_speech_control_impl has already initialized");
    }
}

TEST(AsrdemoControllerTest, ConfigFillsDefaultsAndKeepsTheHostsChoices) {
    RecordingListener listener;
    AsrdemoController controller("test", "/models/", listener);
    vxs::VXSSDKMessage params = completeConfig();
    params.set_parameter(vxs::ASR_PARAM_KEY_MFE_CMVN_DAT_FILE, std::string("/mine/cmvn.dat"));
    params.set_parameter(vxs::ASR_PARAM_KEY_ENABLE_LONG_SPEECH, 0);
    std::string error;
    ASSERT_TRUE(controller.config(params, error)) << error;

    std::string text;
    int value = -1;
    EXPECT_EQ(params.name, "asr.config");
    ASSERT_TRUE(params.get_parameter(vxs::ASR_PARAM_KEY_MFE_DNN_DAT_FILE, text));
    EXPECT_EQ(text, "/models/vxs_easr_mfe_dnn.dat");  // no separator added
    ASSERT_TRUE(params.get_parameter(vxs::ASR_PARAM_KEY_MFE_CMVN_DAT_FILE, text));
    EXPECT_EQ(text, "/mine/cmvn.dat");
    ASSERT_TRUE(params.get_parameter(vxs::ASR_PARAM_KEY_ENABLE_LONG_SPEECH, value));
    EXPECT_EQ(value, 1);
    ASSERT_TRUE(params.get_parameter(vxs::ASR_PARAM_KEY_CHUNK_ENABLE, value));
    EXPECT_EQ(value, 1);
    ASSERT_TRUE(params.get_parameter(vxs::ASR_PARAM_KEY_COMPRESSION_TYPE, value));
    EXPECT_EQ(value, 1);
    // Errors only by default: no trace of keys in a host's log.
    ASSERT_TRUE(params.get_parameter(vxs::COMMON_PARAM_KEY_DEBUG_LOG_LEVEL, value));
    EXPECT_EQ(value, vxs::EVRDebugLogLevelError);

    EXPECT_FALSE(controller.config(params, error));
    EXPECT_EQ(error, "sdk is finished: vx_speech_control_impl has already initialized");
    EXPECT_FALSE(controller.stop(error));
    EXPECT_EQ(error, " sdk is finished and released");
}

TEST(AsrdemoControllerTest, CallbacksReachTheListenerByStatus) {
    RecordingListener listener;
    AsrdemoController controller("test", "/models/", listener);

    vxs::VXSSDKMessage wrongName("OTHER.callback");
    wrongName.set_parameter(vxs::CALLBACK_ASR_STATUS, 5);
    AsrdemoController::output_callback(wrongName, &controller);
    vxs::VXSSDKMessage noStatus(vxs::asr_callback_name);
    AsrdemoController::output_callback(noStatus, &controller);
    EXPECT_TRUE(listener.calls().empty());

    for (int status : {0, 1, 2, 3, 6, 9, 14}) {
        vxs::VXSSDKMessage message = callback(status);
        AsrdemoController::output_callback(message, &controller);
    }
    vxs::VXSSDKMessage flush = callback(4);
    flush.set_parameter(vxs::CALLBACK_ASR_RESULT, std::string("par"));
    AsrdemoController::output_callback(flush, &controller);
    vxs::VXSSDKMessage finish = callback(5);
    finish.set_parameter(vxs::CALLBACK_ASR_RESULT, std::string("fin"));
    AsrdemoController::output_callback(finish, &controller);
    vxs::VXSSDKMessage nlu = callback(13);
    nlu.set_parameter(vxs::DATA_CHUNK, "und\0x", 5);
    AsrdemoController::output_callback(nlu, &controller);
    vxs::VXSSDKMessage busy = callback(8);
    busy.set_parameter(vxs::CALLBACK_ERROR_DOMAIN, 40);
    busy.set_parameter(vxs::CALLBACK_ERROR_CODE, 1);
    busy.set_parameter(vxs::CALLBACK_ERROR_DESC, std::string("ASR: engine is busy."));
    busy.set_parameter(vxs::CALLBACK_ERROR_SERIAL_NUM, std::string("sn-1"));
    AsrdemoController::output_callback(busy, &controller);

    // The busy answer leaves the recogniser in place.
    std::string error;
    EXPECT_TRUE(controller.post_audio_data("ab", 2, error)) << error;
    EXPECT_FALSE(listener.is_finished());

    vxs::VXSSDKMessage failed = callback(8);
    failed.set_parameter(vxs::CALLBACK_ERROR_DOMAIN, 31);
    failed.set_parameter(vxs::CALLBACK_ERROR_CODE, 1);
    AsrdemoController::output_callback(failed, &controller);
    EXPECT_TRUE(listener.is_finished());
    EXPECT_FALSE(controller.post_audio_data("ab", 2, error));
    EXPECT_EQ(error, " sdk is finished and released");

    const std::vector<std::string> expected = {"start_working",
                                               "start",
                                               "end",
                                               "flush par",
                                               "finish fin",
                                               std::string("nlu und\0x", 9),
                                               "error 40 1 ASR: engine is busy. sn-1",
                                               "error 31 1  ",
                                               "last 8"};
    EXPECT_EQ(listener.calls(), expected);
}

TEST(AsrdemoControllerTest, FinalStatusesEndTheRecognitionAndRelease) {
    struct Case {
        int status;
        bool chunked;
        bool longSpeech;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {7, true, true, {"cancel", "last 7"}},
        {17, true, true, {"long_speech_end", "last 17"}},
        {14, true, false, {"last 14"}},
        {5, false, false, {"finish r", "last 5"}},
    };
    for (const Case& c : cases) {
        RecordingListener listener;
        AsrdemoController controller("test", "/models/", listener);
        controller.set_session_modes(c.chunked, c.longSpeech);
        vxs::VXSSDKMessage message = callback(c.status);
        message.set_parameter(vxs::CALLBACK_ASR_RESULT, std::string("r"));
        AsrdemoController::output_callback(message, &controller);
        EXPECT_EQ(listener.calls(), c.calls) << c.status;
        std::string error;
        EXPECT_FALSE(controller.cancel(error)) << c.status;
        EXPECT_EQ(error, " sdk is finished and released");
    }
}

// A final status releases the recogniser on the callback thread while the
// host thread keeps posting: every post either reaches a live instance or is
// refused as finished, never a freed one (ThreadSanitizer and
// AddressSanitizer watch this). A thread of the test stands in for the
// library's callback thread, so that the race is run 1000 times cheaply.
TEST(AsrdemoControllerTest, PostRacingReleaseOnTheCallbackThread) {
    const char audio[640] = {};
    for (int round = 0; round < 1000; ++round) {
        RecordingListener listener;
        AsrdemoController controller("test", "/models/", listener);
        std::thread callbackThread([&controller] {
            vxs::VXSSDKMessage cancelled = callback(vxs::EVoiceRecognitionClientWorkStatusCancel);
            AsrdemoController::output_callback(cancelled, &controller);
        });
        std::string error;
        while (controller.post_audio_data(audio, sizeof(audio), error)) {
        }
        EXPECT_EQ(error, " sdk is finished and released") << "round " << round;
        callbackThread.join();
        EXPECT_TRUE(listener.is_finished());
    }
}

// The same race with the library's own callback thread: a started
// recognition is cancelled (or fails by itself) and that final status
// releases it.
TEST(AsrdemoControllerTest, PostRacingReleaseByTheLibrarysCancelStatus) {
    const char audio[640] = {};
    for (int round = 0; round < 50; ++round) {
        RecordingListener listener;
        AsrdemoController controller("test", "/models/", listener);
        vxs::VXSSDKMessage params = completeConfig();
        std::string error;
        ASSERT_TRUE(controller.config(params, error)) << error;
        if (!controller.cancel(error)) {
            // The recognition can end by itself first (no model file, nothing
            // listening): its error status then made the release.
            EXPECT_EQ(error, " sdk is finished and released") << "round " << round;
        }
        while (controller.post_audio_data(audio, sizeof(audio), error)) {
        }
        EXPECT_EQ(error, " sdk is finished and released") << "round " << round;
        ASSERT_TRUE(listener.waitFinished()) << "round " << round;
    }
}

}  // namespace
