// SPDX-License-Identifier: Apache-2.0
// Instances whose requests all wait on a service that never answers hold no
// thread of the shared pool: the requests wait on threads of their own, so
// an eleventh instance still handles its messages and its cancel.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "threads/blocking_work.h"
#include "threads/global_thread_pool.h"
#include "vxs/vxs_asr_keys.h"
#include "vxs/vxs_sdk_constants.h"
#include "vxs/vxs_speech_sdk.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWaitingInstances = 10;
constexpr int kPoolThreads = 12;  // fewer than the requests that wait at once
// Generous: the figure itself is printed, and its goal is a benchmark's.
constexpr auto kHangGuard = std::chrono::seconds(10);

// Accepts TCP connections on loopback and never answers them.
class SilentService {
  public:
    SilentService() {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_listener < 0 ||
            bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_listener, 256) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no loopback listener";
            return;
        }
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { acceptAll(); });
    }
    ~SilentService() {
        shutdown(m_listener, SHUT_RDWR);
        if (m_acceptor.joinable()) m_acceptor.join();
        close(m_listener);
        for (int fd : m_accepted) close(fd);
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/v2"; }
    bool waitForConnections(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kHangGuard,
                                  [&] { return static_cast<int>(m_accepted.size()) >= count; });
    }

  private:
    void acceptAll() {
        for (;;) {
            const int fd = accept(m_listener, nullptr, nullptr);
            if (fd < 0) return;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_accepted.push_back(fd);
            m_changed.notify_all();
        }
    }

    int m_listener = -1;
    int m_port = 0;
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_accepted;
};

// One recogniser driven without waiting for its results.
class Recogniser {
  public:
    Recogniser() {
        std::string error;
        m_asr = vxs::VXSpeechSDK::get_instance(vxs::SDK_TYPE_ASR, error);
        EXPECT_NE(m_asr, nullptr) << error;
        if (m_asr) m_asr->set_event_listener(&Recogniser::onEvent, this);
    }
    ~Recogniser() {
        if (m_asr) vxs::VXSpeechSDK::release_instance(m_asr);
    }
    bool valid() const { return m_asr != nullptr; }

    // Configures single requests to `url`, starts and pushes `ms` of audio
    // at once (the local detector off, so every package is sent).
    bool startAndPush(const std::string& url, int ms) {
        vxs::VXSSDKMessage config(vxs::ASR_CMD_CONFIG);
        config.set_parameter(vxs::ASR_PARAM_KEY_SERVER_URL, url);
        config.set_parameter(vxs::ASR_PARAM_KEY_CHUNK_ENABLE, 0);
        config.set_parameter(vxs::ASR_PARAM_KEY_COMPRESSION_TYPE, 1);
        config.set_parameter(vxs::ASR_PARAM_KEY_SAMPLE_RATE, 16000);
        config.set_parameter(vxs::ASR_PARAM_KEY_ENABLE_LOCAL_VAD, 0);
        vxs::VXSSDKMessage start(vxs::ASR_CMD_START);
        start.set_parameter(vxs::ASR_PARAM_KEY_PLATFORM, std::string("Linux"));
        start.set_parameter(vxs::ASR_PARAM_KEY_APP, std::string("e2e"));
        start.set_parameter(vxs::ASR_PARAM_KEY_SDK_VERSION, std::string("1"));
        if (!post(config) || !post(start)) return false;
        const std::vector<char> piece(640, 3);  // 20 ms
        for (int at = 0; at < ms; at += 20) {
            vxs::VXSSDKMessage push(vxs::ASR_CMD_PUSH_AUDIO);
            push.set_parameter(vxs::DATA_CHUNK, piece.data(), static_cast<int>(piece.size()));
            if (!post(push)) return false;
        }
        return true;
    }
    // Posts the cancel and waits for its status; the time it took, or -1.
    double cancelMillis() {
        const Clock::time_point posted = Clock::now();
        if (!post(vxs::VXSSDKMessage(vxs::ASR_CMD_CANCEL))) return -1;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, kHangGuard, [&] { return m_cancelled; })) return -1;
        return std::chrono::duration<double, std::milli>(m_cancelledAt - posted).count();
    }

  private:
    bool post(vxs::VXSSDKMessage message) {
        std::string error;
        const bool posted = m_asr->post(message, error);
        EXPECT_TRUE(posted) << message.name << ": " << error;
        return posted;
    }
    static void onEvent(vxs::VXSSDKMessage& message, void* self) {
        auto* recogniser = static_cast<Recogniser*>(self);
        int status = -1;
        message.get_parameter(vxs::CALLBACK_ASR_STATUS, status);
        if (status != vxs::EVoiceRecognitionClientWorkStatusCancel) return;
        std::lock_guard<std::mutex> lock(recogniser->m_mutex);
        if (!recogniser->m_cancelled) recogniser->m_cancelledAt = Clock::now();
        recogniser->m_cancelled = true;
        recogniser->m_changed.notify_all();
    }

    vxs::VXSpeechSDK* m_asr = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_cancelled = false;
    Clock::time_point m_cancelledAt;
};

TEST(SharedPool, CancelTakesEffectWhileTenInstancesWaitOnASilentService) {
    std::string text;
    int instances = kWaitingInstances + 1;
    ASSERT_EQ(
        vxs::VXSpeechSDK::set_global_param(vxs::PARAM_TYPE_MAX_ASR_INSTANCE_NUM, &instances, text),
        0)
        << text;
    SilentService service;
    std::vector<std::unique_ptr<Recogniser>> waiting;
    for (int i = 0; i < kWaitingInstances; ++i) waiting.emplace_back(new Recogniser());
    Recogniser last;
    ASSERT_TRUE(last.valid());
    // A pool smaller than the requests that will wait, so that it would be
    // exhausted if they held its threads.
    ASSERT_TRUE(vxs::Threads::GlobalThreadPool::setGlobalPoolThreadCount(kPoolThreads));
    vxs::Threads::GlobalThreadPool::instance()->reset();

    for (auto& recogniser : waiting) ASSERT_TRUE(recogniser->startAndPush(service.url(), 2000));
    // As many requests wait as the pool has threads, and more follow: held
    // on pool threads, they would leave none to send the rest.
    ASSERT_TRUE(service.waitForConnections(kPoolThreads + 1))
        << "the waiting requests hold the shared pool";

    ASSERT_TRUE(last.startAndPush(service.url(), 400));
    const double millis = last.cancelMillis();
    std::printf("cancel of the eleventh instance took effect after %.1f ms\n", millis);
    EXPECT_GE(millis, 0) << "no cancel status while the others wait";

    for (auto& recogniser : waiting) EXPECT_GE(recogniser->cancelMillis(), 0);
    waiting.clear();
    // The cancelled requests end on their own threads: the test ends once
    // they have, not while they still tear their transfers down. Some (the
    // silent service holds them in the TLS handshake) may only end at their
    // 15 s request time-out.
    EXPECT_TRUE(vxs::Threads::BlockingWork::waitUntilNoneBusy(20000));
}

}  // namespace
