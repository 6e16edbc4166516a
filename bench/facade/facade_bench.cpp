// SPDX-License-Identifier: Apache-2.0
// Measures the time from a host's post() of a 20 ms audio message (640 bytes,
// 16 kHz) to the instance's main module seeing it in send(), against the same
// message posted straight to a module through a bare Context. The two are
// measured in alternation, one message in flight at a time, so that both see
// the same machine.
//
//   facade_bench [--pings N]     (default 2000 per path)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/message.h"
#include "interface/speech_sdk_module_loader.h"
#include "runtime/context.h"
#include "runtime/event_manager.h"
#include "vxs/vxs_sdk_constants.h"
#include "vxs/vxs_speech_sdk.h"

namespace {

using Clock = std::chrono::steady_clock;
using vxs::MessagePtr;

constexpr int kAudioBytes = 640;  // 20 ms of 16 kHz 16-bit mono

// Nanosecond stamp of the latest send(); 0 means no arrival is pending.
std::atomic<int64_t> g_arrivedAt{0};

int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// A module whose send() ignores the message and only records when it arrived. The release store
// pairs with the acquire exchange in waitForArrival.
class StampModule : public vxs::EventManager {
  public:
    static vxs::EventManagerPtr create(const vxs::Memory::vxs_weak_ptr<vxs::Context>& context,
                                       const vxs::EventManagerWeakPtr&) {
        // The constructor is private, so instances come only through create, which hands the new
        // module to adoptModule.
        return adoptModule(new StampModule(context));
    }
    void send(MessagePtr&) override { g_arrivedAt.store(nowNanos(), std::memory_order_release); }

  private:
    explicit StampModule(const vxs::Memory::vxs_weak_ptr<vxs::Context>& context)
        : EventManager(context) {}
};

// Spins, yielding, until a stamp appears. Exchanging with 0 both reads the stamp and resets it, so
// the next ping cannot pick up this one's stamp.
int64_t waitForArrival() {
    int64_t at = 0;
    while ((at = g_arrivedAt.exchange(0, std::memory_order_acquire)) == 0)
        std::this_thread::yield();
    return at;
}

struct Stats {
    double median;
    double p99;
};

// Takes the lower index q·(n−1): for 2000 samples the median is index 999 and p99 index 1979
// (1979.01 truncated). Nanoseconds become microseconds. The vector is never empty here, since
// pings is at least 10.
Stats summarise(std::vector<int64_t> nanos) {
    std::sort(nanos.begin(), nanos.end());
    const auto at = [&](double q) {
        return static_cast<double>(nanos[static_cast<size_t>(q * (nanos.size() - 1))]) / 1000.0;
    };
    return Stats{at(0.5), at(0.99)};
}

}  // namespace

int main(int argc, char** argv) {
    int pings = 2000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf(
                "usage: facade_bench [--pings N]\n"
                "Post-to-send latency of a 20 ms audio message through VXSpeechSDK::post,\n"
                "against a bare Context post, measured in alternation; prints median and\n"
                "p99 in microseconds and the ratios.\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--pings") == 0 && i + 1 < argc) {
            // Values below 10, and non-numbers, which atoi reads as 0, become 10. A trailing
            // --pings with no value falls to the unknown-option branch.
            pings = std::max(10, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "facade_bench: unknown option %s (try --help)\n", argv[i]);
            return 2;
        }
    }

    // Registered before the instance is made. The facade ping waits for a stamp that only a
    // StampModule writes, so without one in the instance waitForArrival would spin forever.
    vxs::SpeechSDKModuleLoader::registerLoadFunction(&StampModule::create, "ASRCore");
    std::string error;
    vxs::VXSpeechSDK* asr = vxs::VXSpeechSDK::get_instance(vxs::SDK_TYPE_ASR, error);
    if (asr == nullptr) {
        std::fprintf(stderr, "facade_bench: %s\n", error.c_str());
        return 1;
    }
    vxs::ContextPtr context = vxs::Context::newContext();
    // The baseline module lives on its own Context with no parent, outside the facade instance.
    vxs::EventManagerPtr bare = StampModule::create(context, vxs::EventManagerWeakPtr());

    const std::vector<char> audio(kAudioBytes, 1);
    std::vector<int64_t> facade, baseline;
    facade.reserve(pings);
    baseline.reserve(pings);
    const auto pingFacade = [&]() {
        vxs::VXSSDKMessage push(vxs::ASR_CMD_PUSH_AUDIO);
        push.set_parameter(vxs::DATA_CHUNK, audio.data(), kAudioBytes);
        // Both pings build their message before taking the start time, so only the post and its
        // delivery are timed.
        const int64_t start = nowNanos();
        asr->post(push, error);
        return waitForArrival() - start;
    };
    const auto pingContext = [&]() {
        MessagePtr message = vxs::Message::make(vxs::ASR_CMD_PUSH_AUDIO);
        message->data = vxs::Memory::vxs_shared_ptr<char>(new char[kAudioBytes]);
        message->length = kAudioBytes;
        const int64_t start = nowNanos();
        context->post(bare, bare, message, 0);
        return waitForArrival() - start;
    };
    // With 2000 pings this runs 2200 rounds and drops the first 200.
    for (int i = 0; i < pings + pings / 10; ++i) {  // the first tenth warms up
        // Which path goes first alternates, so that neither always follows
        // the other's hand-back.
        int64_t viaFacade = 0;
        int64_t viaContext = 0;
        if (i % 2 == 0) {
            viaFacade = pingFacade();
            viaContext = pingContext();
        } else {
            viaContext = pingContext();
            viaFacade = pingFacade();
        }
        if (i >= pings / 10) {
            facade.push_back(viaFacade);
            baseline.push_back(viaContext);
        }
    }
    vxs::VXSpeechSDK::release_instance(asr);

    const Stats f = summarise(facade);
    const Stats b = summarise(baseline);
    std::printf("post to send, 20 ms audio message, %d pings each (microseconds)\n", pings);
    std::printf("%-22s %10s %10s\n", "", "median", "p99");
    std::printf("%-22s %10.1f %10.1f\n", "VXSpeechSDK::post", f.median, f.p99);
    std::printf("%-22s %10.1f %10.1f\n", "Context::post (base)", b.median, b.p99);
    // A ratio above 1 means the facade path is slower than the bare post.
    std::printf("%-22s %9.2fx %9.2fx   (goal: median within 1.5x)\n", "ratio", f.median / b.median,
                f.p99 / b.p99);
    return 0;
}
