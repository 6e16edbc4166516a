// SPDX-License-Identifier: Apache-2.0
// The facade's registry, loader answers, global parameters and posting, with
// a scripted main module standing in for the recognition session.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "interface/host_listener.h"
#include "interface/scripted_main_module.h"
#include "interface/speech_sdk_module_loader.h"
#include "interface/vxs_speech_sdk_impl.h"
#include "net/openssl_thread_lock.h"
#include "net/tls_settings.h"
#include "net/token_endpoint.h"
#include "vxs/vxs_sdk_constants.h"
#include "vxs/vxs_speech_sdk.h"

namespace {

using vxs::SpeechSDKModuleLoader;
using vxs::VXSpeechSDK;
using vxs::VXSSDKMessage;
using vxs_test::HostListener;
using vxs_test::scriptedProbe;

// Checks the facade's instance registry and limit on recognisers, its answers for unloadable and
// unsupported types, global parameters, posting and listener handling, and what release leaves
// behind. Every test in the fixture registers the scripted module under "ASRCore" and resets the
// process-wide limit. The fixture's get() and release() keep a list of the instances handed out,
// so TearDown can release whatever a test left. The scripted module's shared probe lets the tests
// count how many modules were made and destroyed, hold messages at a gate and read the journal of
// what the module received.
int setLimit(int limit) {
    std::string text;
    return VXSpeechSDK::set_global_param(vxs::PARAM_TYPE_MAX_ASR_INSTANCE_NUM, &limit, text);
}

class FacadeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // With this loader in place, every "ASRCore" instance gets a scripted module.
        SpeechSDKModuleLoader::registerLoadFunction(&vxs_test::makeScriptedModule, "ASRCore");
        // The limit is global state of the process, so each test starts from 10 whatever an
        // earlier test set.
        setLimit(10);
    }
    void TearDown() override {
        // Releases what a test still holds, so no instance or module survives into the next test.
        for (VXSpeechSDK* instance : m_instances) VXSpeechSDK::release_instance(instance);
        SpeechSDKModuleLoader::registerLoadFunction(nullptr, "ASRCore");
        setLimit(10);
        // Opens the gate in case a test closed it, so later messages are not held forever in
        // waitAtGate.
        scriptedProbe().openGate();
    }

    // Records each handed-out instance for TearDown; error is optional and gets the facade's text
    // whether or not the call succeeded.
    VXSpeechSDK* get(const std::string& type, std::string* error = nullptr) {
        std::string text;
        VXSpeechSDK* instance = VXSpeechSDK::get_instance(type, text);
        if (instance) m_instances.push_back(instance);
        if (error) *error = text;
        return instance;
    }
    // Drops only the first matching entry from the list before releasing, so TearDown does not
    // release the same instance again.
    void release(VXSpeechSDK* instance) {
        for (auto it = m_instances.begin(); it != m_instances.end(); ++it) {
            if (*it == instance) {
                m_instances.erase(it);
                break;
            }
        }
        VXSpeechSDK::release_instance(instance);
    }

    std::vector<VXSpeechSDK*> m_instances;
};

TEST_F(FacadeTest, ATypeWithoutAModuleGetsTheLoadersAnswer) {
    std::string error;
    EXPECT_EQ(get("NoSuchCore", &error), nullptr);
    EXPECT_EQ(error,
              "Module loader not registered for module NoSuchCore make sure you have linked "
              "required libraries!");
}

TEST_F(FacadeTest, TenRecognisersLiveAtOnceAndTheEleventhIsRefusedWithBothNumbers) {
    // With the limit at 10, ten requests must all succeed.
    for (int i = 0; i < 10; ++i) ASSERT_NE(get("ASRCore"), nullptr) << i;
    std::string error;
    EXPECT_EQ(get("ASRCore", &error), nullptr);
    // The text gives the live count and the limit, here 10 and 10.
    EXPECT_EQ(error, "current_num[10] >= max_asr_instance_num[10]\n");
    // After one release there is room for one more.
    release(m_instances.front());
    EXPECT_NE(get("ASRCore"), nullptr);
    // The released slot has been filled, so the count is back at 10 and the next request is
    // refused again.
    EXPECT_EQ(get("ASRCore", &error), nullptr);
}

TEST_F(FacadeTest, LimitsOfZeroAndBelowKeepTheirHistoricMeaning) {
    struct Case {
        int limit;
        int made;           // instances asked for
        int expectedLive;   // instances handed out
        const char* error;  // the refusal of the last request, if any
    };
    // Limit 0 still hands out the first instance and refuses the second with current_num[1]. Limit
    // -1 means no limit, so all 12 are made and the error is not checked. Limit 2 makes 2 of 3 and
    // refuses the third at current_num[2].
    const Case cases[] = {
        {0, 2, 1, "current_num[1] >= max_asr_instance_num[0]\n"},  // the first is always made
        {-1, 12, 12, ""},                                          // never refused
        {2, 3, 2, "current_num[2] >= max_asr_instance_num[2]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        ASSERT_EQ(setLimit(c.limit), 0);
        std::string error;
        int live = 0;
        for (int i = 0; i < c.made; ++i) live += get("ASRCore", &error) != nullptr ? 1 : 0;
        EXPECT_EQ(live, c.expectedLive);
        // The error is checked only when some request was refused.
        if (live < c.made) {
            EXPECT_EQ(error, c.error);
        }
        while (!m_instances.empty()) release(m_instances.back());
    }
}

TEST_F(FacadeTest, TtsAndWakeupGiveNoInstanceAndLeaveTheTextAlone) {
    // Neither type gives an instance, and the error text is left as the caller passed it, not
    // cleared.
    for (const std::string& type : {vxs::SDK_TYPE_TTS, vxs::SDK_TYPE_WAKEUP}) {
        std::string error = "untouched";
        EXPECT_EQ(VXSpeechSDK::get_instance(type, error), nullptr);
        EXPECT_EQ(error, "untouched");
    }
}

TEST_F(FacadeTest, ASharedInstanceLivesUntilItsLastHolderReleasesIt) {
    // TearDown unregisters only "ASRCore", so this test registers "GenericCore" itself and
    // unregisters it at the end.
    SpeechSDKModuleLoader::registerLoadFunction(&vxs_test::makeScriptedModule, "GenericCore");
    const int made = scriptedProbe().made;
    const int destroyed = scriptedProbe().destroyed;
    VXSpeechSDK* first = get("GenericCore");
    VXSpeechSDK* second = get("GenericCore");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // Both gets share one module, so only one more module was made.
    EXPECT_EQ(scriptedProbe().made, made + 1);

    release(first);
    // One holder remains, so releasing the first must not destroy the module.
    EXPECT_EQ(scriptedProbe().destroyed, destroyed);
    VXSSDKMessage ping("test.ping");
    std::string error;
    EXPECT_TRUE(second->post(ping, error)) << error;
    EXPECT_TRUE(scriptedProbe().journal.waitForName("test.ping"));

    release(second);
    // Destruction may finish on another thread, so the test waits for it instead of checking at
    // once.
    EXPECT_TRUE(scriptedProbe().waitUntilDestroyed(destroyed + 1));
    EXPECT_EQ(vxs::VXSpeechSDKImpl::instanceCount("GenericCore"), 0);
    SpeechSDKModuleLoader::registerLoadFunction(nullptr, "GenericCore");
}

TEST_F(FacadeTest, PostReturnsBeforeTheModuleHasSeenTheMessage) {
    VXSpeechSDK* asr = get("ASRCore");
    ASSERT_NE(asr, nullptr);
    // While the gate is closed, the module's send() blocks before it records the message.
    scriptedProbe().closeGate();
    VXSSDKMessage unseen("test.unseen");
    std::string error;
    ASSERT_TRUE(asr->post(unseen, error));
    // post() succeeds and reports "OK" even though the module is still held at the gate.
    EXPECT_EQ(error, "OK");
    const std::vector<std::string> names = scriptedProbe().journal.names("none");
    EXPECT_EQ(std::count(names.begin(), names.end(), "test.unseen"), 0);
    scriptedProbe().openGate();
    // Once the gate opens, the held message reaches the module.
    EXPECT_TRUE(scriptedProbe().journal.waitForName("test.unseen"));
}

TEST_F(FacadeTest, MessagesAreStillHandledWithoutAListenerButTheirCallbacksAreDropped) {
    VXSpeechSDK* asr = get("ASRCore");
    ASSERT_NE(asr, nullptr);
    HostListener host;
    asr->set_event_listener(&HostListener::onEvent, &host);
    // Clearing the listener means callbacks are made but not delivered to the host.
    asr->set_event_listener(nullptr, nullptr);
    VXSSDKMessage reply("test.reply");
    reply.set_parameter("status.int", 5);
    VXSSDKMessage after("test.after");
    std::string error;
    ASSERT_TRUE(asr->post(reply, error));
    ASSERT_TRUE(asr->post(after, error));
    // Once the next message was handled the reply's callback has been made.
    ASSERT_TRUE(scriptedProbe().journal.waitForName("test.after"));
    // Both messages were posted with no listener set, so the host recorded nothing.
    EXPECT_TRUE(host.statuses().empty());

    // Setting the listener again restores delivery, and the next reply's status of 5 reaches the
    // host.
    asr->set_event_listener(&HostListener::onEvent, &host);
    ASSERT_TRUE(asr->post(reply, error));
    ASSERT_TRUE(host.waitForCount(1));
    EXPECT_EQ(host.statuses(), std::vector<int>{5});
}

TEST_F(FacadeTest, TheTlsLockHooksStayInstalledAfterTheLastRelease) {
    ASSERT_NE(get("ASRCore"), nullptr);
    // Getting the first recogniser installs the TLS lock set, and the test notes its size and
    // first lock.
    ASSERT_TRUE(vxs::Networking::OpensslThreadLock::is_initialized());
    auto* firstLock = vxs::Networking::OpensslThreadLock::lock_at(0);
    const size_t locks = vxs::Networking::OpensslThreadLock::lock_count();
    release(m_instances.front());
    EXPECT_EQ(vxs::VXSpeechSDKImpl::instanceCount("ASRCore"), 0);
    // Transfers of released instances may still be running TLS: the lock set
    // and the hooks stay.
    EXPECT_EQ(vxs::Networking::OpensslThreadLock::lock_count(), locks);
    // The same lock object is still in place after the release, so the set was not rebuilt.
    EXPECT_EQ(vxs::Networking::OpensslThreadLock::lock_at(0), firstLock);
    ASSERT_NE(get("ASRCore"), nullptr);
    EXPECT_EQ(vxs::Networking::OpensslThreadLock::lock_count(), locks);
    // Getting a new instance also reuses the existing lock set instead of making a new one.
    EXPECT_EQ(vxs::Networking::OpensslThreadLock::lock_at(0), firstLock);
}

TEST_F(FacadeTest, GlobalParametersAreSetOrRefusedByName) {
    std::string path = "/tmp/bundle.pem";
    std::string url = "https://127.0.0.1:1/oauth/2.0/token";
    struct Case {
        std::string name;
        void* value;
        int result;
        const char* text;
    };
    // Each value is passed as a char pointer into a string. A null value is refused for the limit
    // and for the token URL, and an unknown name is refused for any value.
    const Case cases[] = {
        {vxs::PARAM_TYPE_CA_BUNDLE_PATH, &path[0], 0, "set param finished"},
        {vxs::PARAM_TYPE_TOKEN_URL, &url[0], 0, "set param finished"},
        {vxs::PARAM_TYPE_MAX_ASR_INSTANCE_NUM, nullptr, 1, "param_type error"},
        {vxs::PARAM_TYPE_TOKEN_URL, nullptr, 1, "param_type error"},
        {"STR_PARAM_TYPE_NO_SUCH_THING", &path[0], 1, "param_type error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        EXPECT_EQ(VXSpeechSDK::set_global_param(c.name, c.value, text), c.result);
        EXPECT_EQ(text, c.text);
    }
    // The refused calls left the earlier successful settings in place.
    EXPECT_EQ(vxs::Networking::get_ca_bundle_path(), path);
    EXPECT_EQ(vxs::Networking::get_access_token_url(), url);

    std::string text;
    // A null CA bundle path is accepted and clears the setting.
    EXPECT_EQ(VXSpeechSDK::set_global_param(vxs::PARAM_TYPE_CA_BUNDLE_PATH, nullptr, text), 0);
    EXPECT_EQ(vxs::Networking::get_ca_bundle_path(), "");  // back to the system store
    std::string none;
    // An empty token URL puts back the default; this call's result is not checked.
    VXSpeechSDK::set_global_param(vxs::PARAM_TYPE_TOKEN_URL, &none[0], text);
    EXPECT_EQ(vxs::Networking::get_access_token_url(), vxs::Networking::default_access_token_url());
}

TEST_F(FacadeTest, ReleasingWhatTheRegistryNeverHandedOutChangesNothing) {
    ASSERT_NE(get("ASRCore"), nullptr);
    // The stranger was made directly, not by get_instance, so the registry has no record of it.
    vxs::VXSpeechSDKImpl stranger("ASRCore");
    VXSpeechSDK::release_instance(&stranger);
    VXSpeechSDK::release_instance(nullptr);
    // Releasing the stranger or null did not disturb the one registered instance.
    EXPECT_EQ(vxs::VXSpeechSDKImpl::instanceCount("ASRCore"), 1);
}

TEST_F(FacadeTest, VersionAndLogFile) {
    EXPECT_EQ(VXSpeechSDK::get_sdk_version(), "3.0.0.9a7b48a3a");
    // Opening a log file in a directory that does not exist returns false.
    EXPECT_FALSE(VXSpeechSDK::open_log_file("/no/such/dir/log.txt", 1));
    VXSpeechSDK::close_log_file();
}

}  // namespace
