// SPDX-License-Identifier: Apache-2.0
// Releasing instances while they work: from inside the host's listener, from
// another thread while callbacks flow, and with transfers still running
// before do_cleanup.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "interface/scripted_main_module.h"
#include "interface/speech_sdk_module_loader.h"
#include "net/http_task_impl.h"
#include "net/tls_settings.h"
#include "support/loopback_https_server.h"
#include "support/trusted_loopback.h"
#include "vxs/vxs_sdk_constants.h"
#include "vxs/vxs_speech_sdk.h"

namespace {

using vxs::SpeechSDKModuleLoader;
using vxs::VXSpeechSDK;
using vxs::VXSSDKMessage;
using vxs_test::scriptedProbe;

// Checks that instances can be released while work is still going on. One test releases from
// inside the host's own listener, another releases from the test thread while a self-reposting
// module keeps sending callbacks, and a third releases instances whose HTTPS downloads are held
// open by a loopback server before calling do_cleanup. Each test registers the scripted module
// under "ASRCore" and tells instances apart only by the probe's count of destroyed modules. The
// fixture's post() takes the message by value because the facade's post() takes a non-const
// reference.
class FacadeReleaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SpeechSDKModuleLoader::registerLoadFunction(&vxs_test::makeScriptedModule, "ASRCore");
    }
    void TearDown() override { SpeechSDKModuleLoader::registerLoadFunction(nullptr, "ASRCore"); }

    static VXSpeechSDK* newRecogniser() {
        std::string error;
        VXSpeechSDK* instance = VXSpeechSDK::get_instance("ASRCore", error);
        EXPECT_NE(instance, nullptr) << error;
        return instance;
    }
    static void post(VXSpeechSDK* instance, VXSSDKMessage message) {
        std::string error;
        EXPECT_TRUE(instance->post(message, error)) << error;
    }
};

// The host releases its instance when it hears the final status.
struct SelfReleasingHost {
    VXSpeechSDK* instance = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    int released = 0;

    // Only a Finish status triggers the release; any other callback is ignored.
    static void onEvent(VXSSDKMessage& message, void* self) {
        auto* host = static_cast<SelfReleasingHost*>(self);
        int status = -1;
        message.get_parameter(vxs::CALLBACK_ASR_STATUS, status);
        if (status != vxs::EVoiceRecognitionClientWorkStatusFinish) return;
        // The release runs on the thread that is delivering this callback, while that delivery is
        // still in progress.
        VXSpeechSDK::release_instance(host->instance);
        // The lock is taken only after release_instance returns, so the count shows that release
        // came back from inside the listener.
        std::lock_guard<std::mutex> lock(host->mutex);
        ++host->released;
        host->changed.notify_all();
    }
};

TEST_F(FacadeReleaseTest, AHostReleasesItsInstanceFromInsideTheListenerAThousandTimes) {
    const int destroyedBefore = scriptedProbe().destroyed;
    SelfReleasingHost host;
    constexpr int kRounds = 1000;
    for (int round = 0; round < kRounds; ++round) {
        host.instance = newRecogniser();
        ASSERT_NE(host.instance, nullptr);
        host.instance->set_event_listener(&SelfReleasingHost::onEvent, &host);
        VXSSDKMessage reply("test.reply");
        // The scripted module answers "test.reply" with one callback whose status is this Finish
        // value.
        reply.set_parameter("status.int",
                            static_cast<int>(vxs::EVoiceRecognitionClientWorkStatusFinish));
        post(host.instance, reply);
        std::unique_lock<std::mutex> lock(host.mutex);
        // Waiting for exactly round + 1 releases means each round is finished before the next
        // instance is made.
        ASSERT_TRUE(host.changed.wait_for(lock, vxs_test::kWaitLimit,
                                          [&] { return host.released == round + 1; }));
    }
    // Every instance goes as its last delivery unwinds, module included.
    EXPECT_TRUE(scriptedProbe().waitUntilDestroyed(destroyedBefore + kRounds));
}

// Counts callbacks, and those that come after the host's release returned.
struct CountingHost {
    std::atomic<int> calls{0};
    std::atomic<bool> released{false};
    std::atomic<int> late{0};

    // Callbacks seen after released is set count as late; every callback is counted in calls.
    static void onEvent(VXSSDKMessage&, void* self) {
        auto* host = static_cast<CountingHost*>(self);
        if (host->released) ++host->late;
        ++host->calls;
    }
};

TEST_F(FacadeReleaseTest, NoCallbackComesAfterReleaseReturnsOnAnotherThread) {
    const int destroyedBefore = scriptedProbe().destroyed;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        // A fresh host each round, so the late count is per round.
        CountingHost host;
        VXSpeechSDK* instance = newRecogniser();
        ASSERT_NE(instance, nullptr);
        instance->set_event_listener(&CountingHost::onEvent, &host);
        // The module reposts "test.loop" to itself after each callback, so callbacks keep coming
        // until release stops them.
        post(instance, VXSSDKMessage("test.loop"));  // a callback per turn, for good
        while (host.calls < 1 + round % 4) std::this_thread::yield();
        VXSpeechSDK::release_instance(instance);
        // Set only after release_instance has returned, so any callback after this point is
        // counted as late.
        host.released = true;
        // The instance's last delivery may still be unwinding: wait for it,
        // so that a late callback would have been counted.
        ASSERT_TRUE(scriptedProbe().waitUntilDestroyed(destroyedBefore + round + 1));
        // The module is gone and with it any source of callbacks, so the late count is final here.
        EXPECT_EQ(host.late, 0) << "round " << round;
    }
}

TEST_F(FacadeReleaseTest, DoCleanupAfterReleasingInstancesWithRunningTransfersIsPrompt) {
    std::unique_ptr<vxs_test::TrustedLoopback> trusted =
        vxs_test::TrustedLoopback::start("facade release test CA");
    ASSERT_TRUE(trusted);
    vxs_test::LoopbackHttpsServer& server = trusted->server();
    vxs_test::ScriptedReply stall;
    // A stalled reply makes the server hold each request open, so the downloads stay running until
    // the stalls are released.
    stall.stall = true;
    server.set_default_reply(stall);
    std::string path = trusted->caBundlePath();
    std::string text;
    // The CA bundle lets the downloads trust the loopback server's certificate.
    ASSERT_EQ(VXSpeechSDK::set_global_param(vxs::PARAM_TYPE_CA_BUNDLE_PATH, &path[0], text), 0);

    std::vector<VXSpeechSDK*> instances;
    for (int i = 0; i < 3; ++i) {
        instances.push_back(newRecogniser());
        VXSSDKMessage download("test.download");
        download.set_parameter("url.string",
                               server.url("localhost", "/down?sn=" + std::to_string(i)));
        post(instances.back(), download);
    }
    // All three transfers must be in progress before the releases begin, or the test would measure
    // nothing.
    ASSERT_TRUE(server.wait_for_requests(3, std::chrono::seconds(20)));

    const auto start = std::chrono::steady_clock::now();
    for (VXSpeechSDK* instance : instances) VXSpeechSDK::release_instance(instance);
    VXSpeechSDK::do_cleanup();
    const auto took = std::chrono::steady_clock::now() - start;
    // Releasing and cleaning up must not wait for the stalled transfers; one second is the limit.
    EXPECT_LT(took, std::chrono::seconds(1))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // Releasing ended every transfer: none is left running.
    EXPECT_TRUE(vxs::Networking::vxs_HttpTask_impl::wait_for_transfers_to_end(5000));
    server.release_stalls();
    // Clears the CA path so later tests use the default trust store again.
    VXSpeechSDK::set_global_param(vxs::PARAM_TYPE_CA_BUNDLE_PATH, nullptr, text);
}

}  // namespace
