// SPDX-License-Identifier: Apache-2.0
// Load test of the reference service (loopback only, bounded in time): for a
// given time, N clients at once send utterances of real recordings paced at
// real time, chunked and single-request in turn, beside idle connections
// (reopened whenever the service closes them) and a client sending garbage
// (raw bytes, and HTTPS uploads of random packets). The clients send from
// one loopback address; a probe from another sends a normal utterance every
// few seconds, and once more after the load. The service
// runs in a child process with its default limits.
//
// Reports utterances completed, errors by kind (an utterance is "lost" when
// it got neither a result nor an error answer), the median and p99 time from
// the finish packet (the last piece) to the end record (its answer), the
// service's peak resident memory and its memory after the load, and the
// machine's load average while measuring.
//
// Not part of the test suite: it runs for minutes on purpose.
// Usage: bench_refservice_load [seconds (60)] [clients (32)] [idle connections (64)]
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ref_service.h"
#include "refservice_client.h"
#include "support/test_ca.h"

namespace {

using Clock = std::chrono::steady_clock;

// The load's clients send from this many loopback addresses (127.0.0.2 and
// on): one, a flood from one machine; the probe sends from 127.0.0.1.
constexpr int kLoadAddresses = 1;

// Milliseconds as a double from a steady-clock start.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Same rounded-index percentile as in the throughput bench: index round(fraction * (n - 1)), and 0
// for no values.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t index =
        std::min(values.size() - 1, static_cast<size_t>(fraction * (values.size() - 1) + 0.5));
    return values[index];
}

// A "VmRSS"/"VmHWM" line of /proc/PID/status in MB.
double memory_mb(pid_t pid, const char* field) {
    // The field is matched as a line prefix (rfind at position 0). The number is read one
    // character past the field name, where atof skips the padding. The kB value is divided by
    // 1024, so "VmRSS:  204800 kB" gives 200. A missing field or process gives 0.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + strlen(field) + 1) / 1024;
    }
    return 0;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    // The 1-, 5- and 15-minute averages, the first three fields of /proc/loadavg.
    return one + " " + five + " " + fifteen;
}

pid_t start_service_process(const std::string& cert, const std::string& key, int* port) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        // SIGTERM is blocked before the service starts, so any thread it creates inherits the
        // mask. The signal is then taken only by sigwait below, which lets stop() run and the
        // child exit with status 0, so main can tell a clean stop from a crash.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        vxs::refservice::ServiceOptions options;
        options.listen = {{"127.0.0.1", 0}};
        options.cert_pem = cert;
        options.key_pem = key;
        vxs::refservice::RefService service(options);
        std::string error;
        int bound = -1;
        if (service.start(&error)) bound = service.addresses().front().port;
        // The child reports its start error on the shared stderr; the parent only sees port -1.
        if (bound < 0) fprintf(stderr, "service: %s\n", error.c_str());
        if (write(ready[1], &bound, sizeof(bound)) != sizeof(bound)) _exit(1);
        if (bound < 0) _exit(1);
        int received = 0;
        sigwait(&signals, &received);
        service.stop();
        _exit(0);
    }
    close(ready[1]);
    if (read(ready[0], port, sizeof(*port)) != sizeof(*port)) *port = -1;
    close(ready[0]);
    return child;
}

// Each recording is encoded both ways once at startup, so clients only pick a package list.
struct Recording {
    std::string name;
    std::vector<std::string> pcm_packages;    // compression 1
    std::vector<std::string> amrwb_packages;  // compression 3
};

// How one utterance ended, as the client saw it.
enum class Ending { kResult, kNoSpeech, kBusy, kTooLarge, kOtherError, kLost };

// "?" is reached only for a value outside the enumerators.
const char* ending_name(Ending ending) {
    switch (ending) {
        case Ending::kResult:
            return "result";
        case Ending::kNoSpeech:
            return "no result (err_no -3003)";
        case Ending::kBusy:
            return "busy (HTTP 503 + error record)";
        case Ending::kTooLarge:
            return "too large (HTTP 413)";
        case Ending::kOtherError:
            return "other error answer";
        case Ending::kLost:
            return "LOST (no result, no error answer)";
    }
    return "?";
}

// The HTTP status is checked first: 503 and 413 win over anything in the body. The number at
// err_path then decides: 0 is a result, -3003 no speech, and -99999 counts as lost unless the
// status is 400 or above. Any other number is another error.
Ending classify_final(const std::string& payload_or_body, const char* err_path, long status) {
    if (status == 503) return Ending::kBusy;
    if (status == 413) return Ending::kTooLarge;
    const double err_no = refclient::number_at(payload_or_body, err_path);
    if (err_no == 0) return Ending::kResult;
    if (err_no == -3003) return Ending::kNoSpeech;
    if (err_no == -99999) return status >= 400 ? Ending::kOtherError : Ending::kLost;
    return Ending::kOtherError;
}

// One mutex guards every member, since all worker threads add to the same Tally. Endings are
// counted per protocol name, then per ending.
struct Tally {
    std::mutex mutex;
    std::map<std::string, int> other_errors;  // "HTTP status: err_msg"
    void add_other(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        ++other_errors[what];
    }
    std::map<std::string, std::map<Ending, int>> endings;  // by protocol
    std::vector<double> finish_to_end_ms;
    void add(const std::string& protocol, Ending ending, double latency_ms) {
        std::lock_guard<std::mutex> lock(mutex);
        ++endings[protocol][ending];
        // Latencies are kept only for answered utterances (a result or no speech) with a measured
        // latency.
        if (latency_ms >= 0 && (ending == Ending::kResult || ending == Ending::kNoSpeech))
            finish_to_end_ms.push_back(latency_ms);
    }
};

Ending run_chunked_utterance(const std::string& base, const std::string& ca, const std::string& sn,
                             const std::vector<std::string>& packages, bool paced, int rate,
                             double* latency_ms, std::vector<std::string>* other_errors = nullptr,
                             const std::string& source = std::string()) {
    // Sends one utterance over the chunked protocol. The latency is the time from sending the
    // finish packet to receiving the end record, or -1 if either time is missing. A 503 on upload
    // or download counts as busy and a 413 upload as too large, both before the records are looked
    // at. Without both a final record (type 0xF1, the last one wins) and an end record (type
    // 0xF3), the utterance is lost.
    refclient::ChunkedRequest request;
    request.source_address = source;
    request.base_url = base;
    request.ca_pem = ca;
    request.sn = sn;
    request.packets = refclient::utterance_packets(sn, rate, packages);
    // Paced clients send a packet every 160 ms; the probe and the after-load check send unpaced.
    if (paced) request.pace = std::chrono::milliseconds(160);
    const refclient::ChunkedOutcome outcome = refclient::run_chunked(request);
    *latency_ms = outcome.end_record_ms >= 0 && outcome.finish_sent_ms >= 0
                      ? outcome.end_record_ms - outcome.finish_sent_ms
                      : -1;
    const refclient::DownloadRecord* final_record = nullptr;
    bool ended = false;
    for (const auto& record : outcome.records) {
        if (record.type == 0xF1) final_record = &record;
        if (record.type == 0xF3) ended = true;
    }
    if (outcome.upload_status == 503 || outcome.download_status == 503) return Ending::kBusy;
    if (outcome.upload_status == 413) return Ending::kTooLarge;
    if (!final_record || !ended) {
        if (other_errors) {
            // What the client saw of an utterance that ended without an answer.
            char what[200];
            snprintf(what, sizeof what,
                     "LOST: upload HTTP %ld, download HTTP %ld (curl %d), %zu records, final %s, "
                     "end %s, finish sent at %.0f ms",
                     outcome.upload_status, outcome.download_status, outcome.download_curl_code,
                     outcome.records.size(), final_record ? "yes" : "no", ended ? "yes" : "no",
                     outcome.finish_sent_ms);
            other_errors->push_back(what);
        }
        return Ending::kLost;
    }
    // The final record's payload is classified with the upload status, not the download status.
    const Ending ending = classify_final(final_record->payload, "err_no", outcome.upload_status);
    if (ending == Ending::kOtherError && other_errors) {
        cJSON* root = cJSON_Parse(final_record->payload.c_str());
        const cJSON* message = cJSON_GetObjectItem(root, "err_msg");
        std::string text = cJSON_IsString(message) ? message->valuestring : "?";
        // Packet numbers and the like vary; the kind is what counts.
        const size_t colon = text.rfind(": ");
        if (colon != std::string::npos) text = text.substr(colon + 2);
        other_errors->push_back("HTTP " + std::to_string(outcome.upload_status) + ": " + text);
        cJSON_Delete(root);
    }
    return ending;
}

// Posts each package as its own request. idx runs 1, 2, … and the last is negated: 3 packages give
// 1, 2, -3. other_errors must not be null. An empty package list skips the loop and returns kLost
// with latency -1.
Ending run_single_utterance(const std::string& url, const std::string& ca, const std::string& glb,
                            const std::vector<std::string>& packages, double* latency_ms,
                            std::vector<std::string>* other_errors, const std::string& source) {
    *latency_ms = -1;
    for (size_t i = 0; i < packages.size(); ++i) {
        const bool last = i + 1 == packages.size();
        const int idx = static_cast<int>(i + 1) * (last ? -1 : 1);
        const Clock::time_point sent = Clock::now();
        const refclient::HttpAnswer answer = refclient::post(
            url, ca,
            refclient::multipart_body(refclient::single_document_json(idx, glb, "1"), packages[i]),
            {}, 60, source);
        // A transport failure on any request loses the whole utterance.
        if (answer.curl_code != 0) {
            other_errors->push_back("LOST single request " + std::to_string(i + 1) + " of " +
                                    std::to_string(packages.size()) + ": curl " +
                                    std::to_string(answer.curl_code));
            return Ending::kLost;
        }
        const Ending ending = classify_final(answer.body, "result.err_no", answer.status);
        if (!last) {
            // An intermediate request that is neither a result nor no-speech ends the utterance
            // with that ending. Otherwise the next send waits until 160 ms after this one was
            // sent, so a slow answer shortens the gap.
            if (ending != Ending::kResult && ending != Ending::kNoSpeech) return ending;
            std::this_thread::sleep_until(sent + std::chrono::milliseconds(160));
            continue;
        }
        *latency_ms = ms_since(sent);
        return ending;
    }
    return Ending::kLost;
}

int connect_loopback(int port) {
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

}  // namespace

int main(int argc, char** argv) {
    // Arguments are clamped: at least 1 second and 1 client; idle connections may be 0.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int clients = argc > 2 ? std::max(1, std::atoi(argv[2])) : 32;
    const int idle_count = argc > 3 ? std::max(0, std::atoi(argv[3])) : 64;
    signal(SIGPIPE, SIG_IGN);

    const std::string data = refclient::kTestData;
    std::vector<std::string> files = {"goforward.raw"};
    // Eleven recordings in all: goforward.raw, five librivox excerpts and five cards (001 to 005).
    for (const char* id : {"0870", "0880", "0890", "0920", "0930"})
        files.push_back(std::string("librivox/sense_and_sensibility_01_austen_64kb-") + id +
                        ".wav");
    for (int card = 1; card <= 5; ++card)
        files.push_back("cards/00" + std::to_string(card) + ".wav");
    std::vector<Recording> recordings;
    for (const std::string& file : files) {
        const std::vector<int16_t> pcm = refclient::load_audio(data + "/" + file);
        // Compression 1 and compression 3, both at 16000.
        recordings.push_back({file, refclient::encode_packages(1, 16000, pcm),
                              refclient::encode_packages(3, 16000, pcm)});
    }

    auto ca = vxs_test::TestCa::create("load CA");
    vxs_test::KeyAndCertificate identity = ca->issue_loopback_certificate();
    int port = -1;
    const pid_t service = start_service_process(identity.cert_pem(), identity.key_pem(), &port);
    if (service <= 0 || port <= 0) {
        fprintf(stderr, "service did not start\n");
        return 1;
    }
    const std::string ca_pem = ca->cert_pem();
    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    const double rss_at_start = memory_mb(service, "VmRSS:");
    printf("service started: %.0f MB resident; machine load average %s\n", rss_at_start,
           load_average().c_str());

    const Clock::time_point start = Clock::now();
    // Workers start a new utterance only before this deadline, so the load can overrun by up to
    // one utterance per client.
    const Clock::time_point end = start + std::chrono::seconds(seconds);
    // Stops the idler, garbage, probe and sampler threads; it is cleared only after every worker
    // has joined.
    std::atomic<bool> running{true};
    Tally tally;

    // Idle connections, reopened when the service closes them.
    std::thread idler([&] {
        // -1 marks a slot with no socket. A non-blocking peek that returns 0 means the service
        // closed the connection in an orderly way. No data (-1) or pending bytes keep the socket.
        // A closed or failed slot is reconnected in the same pass, or in a later one if the
        // connect fails. Passes run every 200 ms.
        std::vector<int> idle(idle_count, -1);
        int reopened = 0;
        while (running) {
            for (int& sock : idle) {
                char byte;
                if (sock >= 0 && recv(sock, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0) {
                    close(sock);
                    sock = -1;
                    ++reopened;
                }
                if (sock < 0) sock = connect_loopback(port);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        for (int sock : idle) {
            if (sock >= 0) close(sock);
        }
        printf("idle connections: %d held, %d closed by the service and reopened\n", idle_count,
               reopened);
    });

    // Garbage: raw bytes on plain TCP, and HTTPS uploads of random packets.
    std::map<long, int> garbage_statuses;
    std::thread garbage([&] {
        // The fixed seed gives the same garbage sequence on every run.
        std::mt19937 random(12345);
        for (int round = 0; running; ++round) {
            // The same 4096 random bytes go first raw over TCP, then as the single packet of a
            // chunked upload.
            std::string bytes(4096, '\0');
            for (char& c : bytes) c = static_cast<char>(random());
            const int sock = connect_loopback(port);
            if (sock >= 0) {
                (void)!send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                close(sock);
            }
            refclient::ChunkedRequest request;
            request.base_url = base + "/v2";
            request.ca_pem = ca_pem;
            request.sn = "garbage-" + std::to_string(round);
            request.packets = {bytes};
            const refclient::ChunkedOutcome outcome = refclient::run_chunked(request);
            // Only this thread writes the map; main reads it after the join.
            ++garbage_statuses[outcome.upload_status];
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    // The probe: a normal utterance, unpaced, every 5 s.
    std::vector<std::string> probe_results;
    std::thread probe([&] {
        // The next start is set before the utterance, so probes start 5 s apart unless one takes
        // longer. The wait runs in 50 ms steps, so a cleared running flag is noticed quickly. No
        // source address is given, unlike the workers.
        for (int i = 0; running; ++i) {
            const Clock::time_point due = Clock::now() + std::chrono::seconds(5);
            double latency = -1;
            const Ending ending =
                run_chunked_utterance(base + "/v2", ca_pem, "probe-" + std::to_string(i),
                                      recordings[0].pcm_packages, false, 16000, &latency);
            char line[160];
            snprintf(line, sizeof line, "t=%.0fs %s (%.0f ms)", ms_since(start) / 1000,
                     ending_name(ending), latency);
            // Only this thread touches probe_results until main joins it.
            probe_results.push_back(line);
            while (running && Clock::now() < due)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    double peak_rss = 0;
    // Samples resident memory every 250 ms; main reads peak_rss only after the join. VmHWM is read
    // separately after the load.
    std::thread sampler([&] {
        while (running) {
            peak_rss = std::max(peak_rss, memory_mb(service, "VmRSS:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });

    std::vector<std::thread> workers;
    for (int c = 0; c < clients; ++c) {
        // Choices rotate with c + n. The recording is picked by index modulo 11, chunked on even
        // sums and AMR-WB on multiples of 3. For client 0: n=0 chunked AMR-WB, n=1 single PCM, n=2
        // chunked PCM, n=3 single AMR-WB. With kLoadAddresses = 1, every client sends from
        // 127.0.0.2.
        workers.emplace_back([&, c] {
            for (int n = 0; Clock::now() < end; ++n) {
                const Recording& recording = recordings[(c + n) % recordings.size()];
                const bool use_chunked = (c + n) % 2 == 0;
                const bool amr = (c + n) % 3 == 0;
                const auto& packages = amr ? recording.amrwb_packages : recording.pcm_packages;
                const std::string sn = "load-" + std::to_string(c) + "-" + std::to_string(n);
                const std::string source = "127.0.0." + std::to_string(2 + c % kLoadAddresses);
                double latency = -1;
                std::vector<std::string> other;
                const Ending ending =
                    use_chunked ? run_chunked_utterance(base + "/v2", ca_pem, sn, packages, true,
                                                        16000, &latency, &other, source)
                                : run_single_utterance(base + "/echo.fcgi", ca_pem, sn, packages,
                                                       &latency, &other, source);
                // Each utterance is tallied once; its error texts, if any, are counted one by one.
                tally.add(use_chunked ? "chunked" : "single", ending, latency);
                for (const std::string& what : other) tally.add_other(what);
            }
        });
    }
    for (auto& worker : workers) worker.join();
    // Read right after the workers finish, before the other threads stop and before the after-load
    // utterance.
    const std::string load_during = load_average();
    running = false;
    // The probe's join may wait for the utterance it is sending.
    probe.join();
    garbage.join();
    idler.join();
    sampler.join();
    const double wall = ms_since(start) / 1000;

    double after_latency = -1;
    // One unpaced utterance once all load has stopped; only a result here lets the run pass.
    const Ending after =
        run_chunked_utterance(base + "/v2", ca_pem, "after-load", recordings[0].pcm_packages, false,
                              16000, &after_latency);
    // VmHWM, the peak resident size over the whole life of the process, is read before the service
    // stops.
    const double hwm = memory_mb(service, "VmHWM:");
    const double rss_after = memory_mb(service, "VmRSS:");
    // The stop time covers sending SIGTERM through reaping the child.
    const Clock::time_point stopping = Clock::now();
    kill(service, SIGTERM);
    int status = 0;
    waitpid(service, &status, 0);
    const double stop_ms = ms_since(stopping);

    printf(
        "load: %d clients for %d s (ran %.0f s), paced at real time, chunked and single "
        "requests in turn, PCM and AMR-WB\n",
        clients, seconds, wall);
    // Totals are summed across both protocols.
    int total = 0, lost = 0;
    for (const auto& protocol : tally.endings) {
        for (const auto& ending : protocol.second) {
            printf("  %-8s %-40s %d\n", protocol.first.c_str(), ending_name(ending.first),
                   ending.second);
            total += ending.second;
            if (ending.first == Ending::kLost) lost += ending.second;
        }
    }
    printf("utterances: %d ended, %d lost without an answer\n", total, lost);
    for (const auto& entry : tally.other_errors)
        printf("  other error: %s x%d\n", entry.first.c_str(), entry.second);
    printf("finish packet (last piece) to end record (answer): p50 %.0f ms, p99 %.0f ms over %zu\n",
           percentile(tally.finish_to_end_ms, 0.5), percentile(tally.finish_to_end_ms, 0.99),
           tally.finish_to_end_ms.size());
    printf("garbage uploads answered:");
    for (const auto& entry : garbage_statuses) printf(" HTTP %ld x%d", entry.first, entry.second);
    printf("\nprobe utterances during the load:\n");
    for (const auto& line : probe_results) printf("  %s\n", line.c_str());
    printf("normal utterance after the load: %s (%.0f ms)\n", ending_name(after), after_latency);
    printf("service memory: %.0f MB at start, peak %.0f MB (VmHWM %.0f MB), %.0f MB after\n",
           rss_at_start, peak_rss, hwm, rss_after);
    printf("machine load average at the end of the load: %s\n", load_during.c_str());
    // A death by signal, or an exit status other than 0, is reported as not clean.
    std::string how = "clean";
    if (WIFSIGNALED(status)) {
        how = std::string("NOT clean: ") + strsignal(WTERMSIG(status));
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        how = "NOT clean: exit status " + std::to_string(WEXITSTATUS(status));
    }
    printf("service stop after SIGTERM: %s, %.0f ms\n", how.c_str(), stop_ms);
    // Exit status 0 only if no utterance was lost and the after-load utterance got a result; busy,
    // too-large and other errors do not fail the run.
    return lost == 0 && after == Ending::kResult ? 0 : 1;
}
