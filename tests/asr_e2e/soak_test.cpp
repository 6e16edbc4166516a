// SPDX-License-Identifier: Apache-2.0
// Soak: many recognisers at once, each recognising utterance after
// utterance against the reference service, both protocols in turn and every
// seventh utterance with an injected fault. Nothing may fail but the injected
// faults; after a warm-up round the process's resident memory must not grow
// by 5 % or more, and once every recogniser is released its open descriptors
// and threads must be back to what they were after the warm-up.
//
// The size comes from the environment: VXS_SOAK_INSTANCES (4 here;
// scripts/soak runs 10), VXS_SOAK_UTTERANCES per instance (3 here, at least
// 3; scripts/soak runs 200) and
// VXS_SOAK_SECONDS, a bound on the whole run after which every instance
// stops at its next utterance (0: none). The figures are printed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_service.h"
#include "facade_host.h"
#include "service_fixture.h"
#include "vxs/vxs_sdk_constants.h"

namespace {

using vxs_test::FacadeHost;
using vxs_test::HostEvent;
using vxs_test::Recognition;
using Clock = std::chrono::steady_clock;

int envNumber(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// Entries of a /proc directory; `selfListed` when listing opens a descriptor
// that shows up in it.
size_t entriesIn(const char* directory, bool selfListed) {
    DIR* dir = opendir(directory);
    if (dir == nullptr) return 0;
    size_t count = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return selfListed && count > 0 ? count - 1 : count;
}
size_t openDescriptors() { return entriesIn("/proc/self/fd", true); }
size_t threads() { return entriesIn("/proc/self/task", false); }
size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Waits (bounded) until `count` is at most `target`; the last value seen.
// The counts are the whole process's, the in-process service's included: its
// connection threads and keep-alive sockets end on its own timers and no
// queue reports them (a soak against a service in a process of its own
// would measure the library alone).
template <typename Count>
size_t settledAt(Count count, size_t target) {
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(30);
    size_t now = count();
    while (now > target && Clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now = count();
    }
    return now;
}

refclient::ServiceUnderTest* g_service = nullptr;

struct Tally {
    std::mutex mutex;
    int recognised = 0;
    int injected = 0;
    double slowest = 0;  // seconds of the slowest utterance
    double seconds = 0;  // of all utterances together
    std::vector<std::string> unexpected;
    void fail(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        if (unexpected.size() < 20) unexpected.push_back(what);
    }
};

// One instance's utterances, from `first` on.
void soakOne(int instance, int first, int count, Clock::time_point deadline, Tally* tally,
             const std::vector<int16_t>& pcm) {
    FacadeHost host;
    for (int i = first; i < first + count; ++i) {
        if (deadline != Clock::time_point() && Clock::now() > deadline) return;
        const bool chunked = (instance + i) % 2 == 0;
        const bool inject = i % 7 == 6;
        Recognition r;
        r.chunked = chunked;
        // A dropped download, or a final that ends with "speech too long".
        r.serverUrl = vxs_test::serviceUrl(inject ? (chunked ? "drop" : "final_err_no=-3006") : "");
        const std::string what = "instance " + std::to_string(instance) + " utterance " +
                                 std::to_string(i) + (chunked ? " chunked" : " single");
        host.forgetEvents();
        const Clock::time_point begun = Clock::now();
        const bool ended = host.run(r, pcm);
        const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
        {
            std::lock_guard<std::mutex> lock(tally->mutex);
            tally->slowest = std::max(tally->slowest, seconds);
            tally->seconds += seconds;
        }
        if (!ended) {
            tally->fail(what + ": never ended");
            return;
        }
        std::vector<HostEvent> errors;
        for (const HostEvent& event : host.events())
            if (event.status == vxs::EVoiceRecognitionClientWorkStatusError)
                errors.push_back(event);
        const int wantedCode = chunked ? 12 : -3006;
        if (inject) {
            if (errors.size() != 1 || errors[0].code != wantedCode)
                tally->fail(what + ": not the injected error" + host.describe());
            std::lock_guard<std::mutex> lock(tally->mutex);
            ++tally->injected;
        } else if (!errors.empty() ||
                   host.finalTexts() != std::vector<std::string>{vxs_test::kGoForwardText}) {
            std::string log;
            for (const HostEvent& event : errors)
                for (const std::string& line : g_service->service->utterance_events(event.sn))
                    log += "\n    " + line;
            tally->fail(what + ":" + host.describe() + log);
        } else {
            std::lock_guard<std::mutex> lock(tally->mutex);
            ++tally->recognised;
        }
    }
}

// Every instance at once, each for `count` utterances from `first` on.
void soakAll(int instances, int first, int count, Clock::time_point deadline, Tally* tally,
             const std::vector<int16_t>& pcm) {
    std::vector<std::thread> running;
    for (int instance = 0; instance < instances; ++instance)
        running.emplace_back(soakOne, instance, first, count, deadline, tally, std::cref(pcm));
    for (std::thread& thread : running) thread.join();
}

TEST(Soak, ManyRecognisersStayCorrectAndGiveBackWhatTheyTook) {
    const int instances = std::max(1, envNumber("VXS_SOAK_INSTANCES", 4));
    const int utterances = std::max(3, envNumber("VXS_SOAK_UTTERANCES", 3));
    const int seconds = envNumber("VXS_SOAK_SECONDS", 0);
    // A service of its own, with a decoder for every utterance at once and
    // without the final pass (the client's side is what is soaked).
    vxs::refservice::ServiceOptions options;
    options.max_decoders = static_cast<size_t>(instances) * 2;
    options.final_pass = false;
    static refclient::ServiceUnderTest service = refclient::start_service(options);
    ASSERT_TRUE(service.service);
    vxs_test::useService(&service);
    g_service = &service;
    vxs_test::trustService();
    const std::vector<int16_t> pcm = vxs_test::goForward();
    const Clock::time_point started = Clock::now();

    // Warm-up: two utterances per instance, one in each protocol, so that
    // the connections kept for reuse are there; then the baseline.
    Tally warmUp;
    soakAll(instances, 0, 2, Clock::time_point(), &warmUp, pcm);
    // The service makes a decoder for each utterance it serves at once, which
    // may take longer than a request may wait on a busy machine: the warm-up
    // is allowed to fail.
    for (const std::string& failure : warmUp.unexpected)
        std::printf("[ soak ] warm-up: %s\n", failure.substr(0, failure.find('\n')).c_str());
    const size_t fdsBefore = openDescriptors();
    const size_t threadsBefore = threads();
    const size_t rssBefore = residentBytes();
    std::printf(
        "[ soak ] after the warm-up (%.1f s): %.1f MiB resident, %zu descriptors, %zu "
        "threads\n",
        std::chrono::duration<double>(Clock::now() - started).count(), rssBefore / 1048576.0,
        fdsBefore, threadsBefore);
    std::fflush(stdout);

    Tally tally;
    const Clock::time_point deadline =
        seconds > 0 ? started + std::chrono::seconds(seconds) : Clock::time_point();
    soakAll(instances, 2, utterances - 2, deadline, &tally, pcm);
    const size_t rssAfter = residentBytes();
    const size_t fdsAfter = settledAt(openDescriptors, fdsBefore);
    const size_t threadsAfter = settledAt(threads, threadsBefore);
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    const double growth = 100.0 * (static_cast<double>(rssAfter) - static_cast<double>(rssBefore)) /
                          static_cast<double>(rssBefore);

    std::printf(
        "[ soak ] %d instances, %d utterances recognised + %d injected faults (+ %d warm-up) in "
        "%.1f s\n"
        "[ soak ] resident memory %.1f MiB after warm-up, %.1f MiB at the end: %+.2f %%\n"
        "[ soak ] descriptors %zu -> %zu, threads %zu -> %zu\n"
        "[ soak ] an utterance took %.2f s on average, %.2f s at most\n",
        instances, tally.recognised, tally.injected, 2 * instances, elapsed, rssBefore / 1048576.0,
        rssAfter / 1048576.0, growth, fdsBefore, fdsAfter, threadsBefore, threadsAfter,
        tally.seconds / std::max(1, tally.recognised + tally.injected), tally.slowest);
    for (const std::string& failure : tally.unexpected) ADD_FAILURE() << failure;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory back in its quarantine: resident
    // memory says nothing about what the library keeps.
    (void)growth;
#else
    EXPECT_LT(growth, 5.0);
#endif
    EXPECT_LE(fdsAfter, fdsBefore);
    EXPECT_LE(threadsAfter, threadsBefore);
    vxs_test::forgetService();
}

}  // namespace
