// SPDX-License-Identifier: Apache-2.0
// The module loader's dynamic path, for real: the host links only
// libvxspeechsdk.so, and the instance's module comes from
// libKavroSpeechTESTCore.so, loaded from the base path the test sets.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "interface/speech_sdk_module_loader.h"
#include "vxs/vxs_sdk_constants.h"
#include "vxs/vxs_speech_sdk.h"

namespace {

using vxs::VXSpeechSDK;
using vxs::VXSSDKMessage;

// Records each callback as "name:echo" under a mutex and lets the test block until enough have
// arrived. The test first checks that a "TESTCore" instance cannot be made before a library base
// path is set. It then sets the path, gets the same shared instance twice, and posts a ping to it.
// Finally it releases one holder, checks that the other still answers, and releases that one too.
struct EchoHost {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> echoes;

    static void onEvent(VXSSDKMessage& message, void* self) {
        auto* host = static_cast<EchoHost*>(self);
        std::string echo;
        // The value of "echo.string" goes after the message name, so the ping is recorded as
        // "TEST.callback:test.ping".
        message.get_parameter("echo.string", echo);
        std::lock_guard<std::mutex> lock(host->mutex);
        host->echoes.push_back(message.name + ":" + echo);
        // Wakes any waitFor() so it can check the new count.
        host->changed.notify_all();
    }
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        // Returns false if fewer than count echoes arrive within 20 seconds, so a module that
        // never answers fails the test rather than hanging it.
        return changed.wait_for(lock, std::chrono::seconds(20),
                                [&] { return echoes.size() >= count; });
    }
};

TEST(DynamicModule, AnUnknownTypeIsLoadedFromItsModuleLibraryAndShared) {
    std::string error;
    // No base path is set yet, so the loader has nowhere to look for the library and gives its
    // "not registered" text.
    EXPECT_EQ(VXSpeechSDK::get_instance("TESTCore", error), nullptr) << "found without a path";
    EXPECT_EQ(error,
              "Module loader not registered for module TESTCore make sure you have linked "
              "required libraries!");

    // The trailing slash is needed because the library file name is appended straight onto this
    // base path.
    vxs::SpeechSDKModuleLoader::setDynLibBasePath(VXS_TEST_MODULE_DIR "/");
    VXSpeechSDK* first = VXSpeechSDK::get_instance("TESTCore", error);
    ASSERT_NE(first, nullptr) << error;
    VXSpeechSDK* second = VXSpeechSDK::get_instance("TESTCore", error);
    // A second request for the same type hands back the same object, not a new instance.
    EXPECT_EQ(first, second);

    EchoHost host;
    first->set_event_listener(&EchoHost::onEvent, &host);
    VXSSDKMessage ping("test.ping");
    // post() only queues the ping; the echo arrives later on another thread, so the test waits for
    // it.
    ASSERT_TRUE(first->post(ping, error)) << error;
    ASSERT_TRUE(host.waitFor(1));
    EXPECT_EQ(host.echoes, std::vector<std::string>{"TEST.callback:test.ping"});

    // This drops one of the two holds; the instance must keep running for the second holder.
    VXSpeechSDK::release_instance(first);
    // Still held once: it still answers.
    ASSERT_TRUE(second->post(ping, error));
    ASSERT_TRUE(host.waitFor(2));
    VXSpeechSDK::release_instance(second);
    // The base path is process-wide, so it is cleared to keep later tests from loading from this
    // directory.
    vxs::SpeechSDKModuleLoader::setDynLibBasePath("");
}

}  // namespace
