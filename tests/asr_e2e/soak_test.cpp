// SPDX-License-Identifier: Apache-2.0
// Soak: many recognisers at once, each recognising utterance after
// utterance against the reference service, both protocols in turn and every
// seventh utterance with an injected fault. Nothing may fail but the injected
// faults; after a warm-up (the first half) the process's resident memory
// must not grow by 5 % or more (on runs long enough to tell), and once every
// recogniser is released its open descriptors and threads must be back to
// what they were after the warm-up.
//
// The service runs as a program of its own (vxs-refservice, on loopback, a
// free port and a throw-away CA), so that what is counted here (memory,
// descriptors, threads) is the library's alone.
//
// The size comes from the environment: VXS_SOAK_INSTANCES (4 here;
// scripts/soak runs 10), VXS_SOAK_UTTERANCES per instance (3 here, at least
// 3; scripts/soak runs 200) and
// VXS_SOAK_SECONDS, a bound on the whole run after which every instance
// stops at its next utterance (0: none). The figures are printed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_service.h"
#include "facade_host.h"
#include "refservice_cli/child_process.h"
#include "support/test_ca.h"
#include "vxs/vxs_sdk_constants.h"
#include "vxs/vxs_speech_sdk.h"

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
// What the open descriptors are ("socket:[...]", "anon_inode:[eventfd]", a
// path), with their counts, for a failure message.
std::string describeDescriptors() {
    std::map<std::string, int> kinds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return std::string();
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[256] = {0};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        std::string kind = length > 0 ? std::string(target, static_cast<size_t>(length)) : "?";
        kind = kind.substr(0, kind.find(":["));
        kinds[kind] += 1;
    }
    closedir(dir);
    std::string out;
    for (const auto& kind : kinds) out += " " + kind.first + " x" + std::to_string(kind.second);
    return out;
}
size_t threads() { return entriesIn("/proc/self/task", false); }
// Bytes the allocator has handed out and not got back: unlike resident
// memory, it does not count what freed memory leaves mapped.
size_t heapInUse() { return mallinfo2().uordblks; }
// glibc gives threads that allocate at once arenas of their own (up to eight
// per core), each keeping what is freed in it mapped for reuse, and the pages
// its live chunks are scattered over. Which arenas the library's short-lived
// threads land on changes all along the soak, so resident memory kept
// climbing over hundreds of utterances (by 80 % after 560), even with free
// pages handed back (malloc_trim), while the bytes in use stayed flat: it
// measured the arenas, not the library. With one arena it follows what the
// process holds, and levels off once the heap has its working size.
void limitArenas() { mallopt(M_ARENA_MAX, 1); }
double loadAverage() {
    double load = 0;
    return getloadavg(&load, 1) == 1 ? load : -1;
}
size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}
// Resident memory once the allocator has handed back the free pages it keeps
// for reuse: what the process holds, not where the heap's top happened to be.
// With one arena this follows the bytes in use (after 10 x 100 utterances:
// 22.7 -> 23.3 MiB, in use 1.7 -> 1.7 MiB); untrimmed, the same run's heap
// stays at the most all instances at once ever held (+10 % and more).
size_t trimmedResidentBytes() {
    malloc_trim(0);
    return residentBytes();
}

// Waits (bounded) until `count` is at most `target`; the last value seen.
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

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// vxs-refservice started for the soak, with a decoder for every utterance
// at once and without the final pass (the client's side is what is soaked);
// stopped (SIGTERM) when it goes.
class ServiceProgram {
  public:
    ~ServiceProgram() {
        if (m_child.send_signal(SIGTERM)) m_child.wait(20000);
    }

    // The base URL, or empty with a failure added.
    std::string start(int decoders) {
        const std::vector<std::string> args = {"--listen",
                                               "127.0.0.1:0",
                                               "--tls-dir",
                                               m_dir.file("tls"),
                                               "--no-final-pass",
                                               "--max-decoders",
                                               std::to_string(decoders),
                                               "--max-decoders-per-client",
                                               std::to_string(decoders),
                                               "--log",
                                               logPath()};
        std::string error;
        // VXS_SOAK_SERVICE names another build's program.
        const char* chosen = std::getenv("VXS_SOAK_SERVICE");
        const std::string program =
            chosen != nullptr && *chosen != '\0' ? chosen : VXS_REFSERVICE_PATH;
        if (!m_child.start(program, args, m_dir.file("stderr.txt"), &error)) {
            ADD_FAILURE() << error;
            return std::string();
        }
        // It loads its speech model before it listens.
        const std::vector<std::string> lines = m_child.read_lines(1, 60000);
        const std::string prefix = "listening on ";
        if (lines.empty() || lines[0].rfind(prefix, 0) != 0) {
            ADD_FAILURE() << "vxs-refservice did not start: " << readFile(m_dir.file("stderr.txt"));
            return std::string();
        }
        return lines[0].substr(prefix.size());
    }
    std::string caPem() const { return readFile(m_dir.file("tls") + "/ca.pem"); }
    std::string logPath() const { return m_dir.file("utterances.jsonl"); }

    // What the service logged about the utterance `sn`.
    std::string linesAbout(const std::string& sn) const {
        std::ifstream log(logPath());
        std::string line, out;
        while (!sn.empty() && std::getline(log, line))
            if (line.find(sn) != std::string::npos) out += "\n    " + line;
        return out;
    }

  private:
    vxs_test::TempDir m_dir;
    vxs_test::ChildProcess m_child;
};

const ServiceProgram* g_service = nullptr;

struct Tally {
    std::mutex mutex;
    int done = 0;  // utterances run, whatever came of them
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

// Prints the figures every half minute while the soak runs, so that a long
// run shows whether memory climbs all along or levels off.
class Progress {
  public:
    Progress(Tally* tally, Clock::time_point started)
        : m_tally(tally), m_started(started), m_thread([this] { run(); }) {}
    ~Progress() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_stopped.notify_all();
        m_thread.join();
    }

  private:
    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopped.wait_for(lock, std::chrono::seconds(30), [this] { return m_stop; })) {
            int done = 0;
            {
                std::lock_guard<std::mutex> tallyLock(m_tally->mutex);
                done = m_tally->done;
            }
            std::printf(
                "[ soak ] %4.0f s: %d utterances, %.1f MiB resident (%.1f MiB in use), %zu "
                "descriptors, %zu threads, load %.1f\n",
                std::chrono::duration<double>(Clock::now() - m_started).count(), done,
                residentBytes() / 1048576.0, heapInUse() / 1048576.0, openDescriptors(), threads(),
                loadAverage());
            std::fflush(stdout);
        }
    }

    Tally* m_tally;
    Clock::time_point m_started;
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
    std::thread m_thread;  // last: it starts once the rest is set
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
            ++tally->done;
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
            for (const HostEvent& event : errors) log += g_service->linesAbout(event.sn);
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
    limitArenas();
    ServiceProgram service;
    const std::string url = service.start(instances * 2);
    ASSERT_FALSE(url.empty());
    vxs_test::useServiceAt(url, service.caPem());
    g_service = &service;
    vxs_test::trustService();
    const std::vector<int16_t> pcm = vxs_test::goForward();
    const Clock::time_point started = Clock::now();

    // Warm-up: half the utterances and at most half the bound (at least two
    // utterances per instance, one in each protocol), then the baseline. The
    // heap grows to the most that all instances at once have ever held, and
    // resident memory stays there: under full load on a busy machine it
    // reached that size only after some 250 utterances (37.9 MiB after a
    // two-minute warm-up, 42.1 MiB at five minutes, 42.2 MiB at eight, the
    // bytes in use after release 4.0 and 4.1 MiB).
    const int warmUpUtterances = std::max(2, utterances / 2);
    const Clock::time_point warmUpDeadline =
        seconds > 0 ? started + std::chrono::seconds(seconds) / 2 : Clock::time_point();
    Tally warmUp;
    soakAll(instances, 0, warmUpUtterances, warmUpDeadline, &warmUp, pcm);
    // The service makes a decoder for each utterance it serves at once, which
    // may take longer than a request may wait on a busy machine: the warm-up
    // is allowed to fail.
    for (const std::string& failure : warmUp.unexpected)
        std::printf("[ soak ] warm-up: %s\n", failure.c_str());
    // Both readings are taken with the library at rest: every instance
    // released, its pool and idle workers ended (and their threads' cached
    // memory with them), as a host does before it exits.
    vxs::VXSpeechSDK::do_cleanup();
    const size_t fdsBefore = openDescriptors();
    const size_t threadsBefore = threads();
    const size_t rssBefore = trimmedResidentBytes();
    const size_t heapBefore = heapInUse();
    std::printf(
        "[ soak ] after the warm-up (%.1f s): %.1f MiB resident (%.1f MiB in "
        "use), %zu descriptors, %zu threads\n",
        std::chrono::duration<double>(Clock::now() - started).count(), rssBefore / 1048576.0,
        heapBefore / 1048576.0, fdsBefore, threadsBefore);
    std::fflush(stdout);

    Tally tally;
    const Clock::time_point deadline =
        seconds > 0 ? started + std::chrono::seconds(seconds) : Clock::time_point();
    {
        Progress progress(&tally, started);
        soakAll(instances, warmUpUtterances, utterances - warmUpUtterances, deadline, &tally, pcm);
    }
    vxs::VXSpeechSDK::do_cleanup();
    const size_t fdsAfter = settledAt(openDescriptors, fdsBefore);
    const size_t threadsAfter = settledAt(threads, threadsBefore);
    const size_t rssAfter = trimmedResidentBytes();
    const size_t heapAfter = heapInUse();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    const double growth = 100.0 * (static_cast<double>(rssAfter) - static_cast<double>(rssBefore)) /
                          static_cast<double>(rssBefore);

    std::printf(
        "[ soak ] %d instances, %d utterances recognised + %d injected faults (+ %d warm-up) in "
        "%.1f s\n"
        "[ soak ] resident memory %.1f MiB after warm-up, %.1f MiB at the end: %+.2f %% (in "
        "use %.1f -> %.1f MiB)\n"
        "[ soak ] descriptors %zu -> %zu, threads %zu -> %zu\n"
        "[ soak ] an utterance took %.2f s on average, %.2f s at most; load %.1f\n",
        instances, tally.recognised, tally.injected, warmUp.done, elapsed, rssBefore / 1048576.0,
        rssAfter / 1048576.0, growth, heapBefore / 1048576.0, heapAfter / 1048576.0, fdsBefore,
        fdsAfter, threadsBefore, threadsAfter,
        tally.seconds / std::max(1, tally.recognised + tally.injected), tally.slowest,
        loadAverage());
    for (const std::string& failure : tally.unexpected) ADD_FAILURE() << failure;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // AddressSanitizer holds freed memory back in its quarantine, and
    // ThreadSanitizer's allocator and shadow memory grow with every address
    // touched: resident memory says nothing about what the library keeps.
    (void)growth;
#else
    // After a handful of utterances the difference is the allocator's
    // (where the heap's top happened to be, the threads' caches: up to a
    // mebibyte either way on some 24), not the library's: checked on runs
    // of at least ten utterances per instance after the warm-up.
    if (utterances - warmUpUtterances >= 10) {
        EXPECT_LT(growth, 5.0);
    }
#endif
    EXPECT_LE(fdsAfter, fdsBefore) << "open now:" << describeDescriptors();
    EXPECT_LE(threadsAfter, threadsBefore);
    vxs_test::forgetService();
    g_service = nullptr;
}

}  // namespace
