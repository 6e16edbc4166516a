// SPDX-License-Identifier: Apache-2.0
// Sequential synchronous HTTPS POSTs against the loopback server: the library's
// execute (one transfer per request, as the single-request decoder makes them,
// on a kept handle) against a minimal libcurl loop that keeps one easy handle,
// and with it the connection and TLS session, across requests; and, as a third
// figure, a fresh handle per request over a shared connection cache. The three
// take turns in rounds rather than running one after the other.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_request_maker.h"
#include "net/tls_settings.h"
#include "support/loopback_https_server.h"
#include "support/test_ca.h"

namespace {

using Clock = std::chrono::steady_clock;
using vxs::Networking::vxs_http_request_maker;
using vxs::Networking::vxs_HttpRequest;

// Recorded samples per variant. With kRounds = 20, each round runs 10 requests of each variant;
// the integer division means a count not divisible by kRounds records fewer samples than the
// figure printed in the report.
constexpr int kRequests = 200;
// Unrecorded requests per variant, run once before the first round.
constexpr int kWarmUp = 5;
constexpr int kRounds = 20;  // kRequests per variant, in rounds of kRequests / kRounds
// 5 * 1024 = 5120 bytes; main fills the body with 'a'.
constexpr size_t kBodyBytes = 5 * 1024;

// Takes the vector by value, so sorting leaves the caller's order alone. An odd count gives the
// middle sample; an even count gives the mean of the two middle ones (200 samples: the mean of
// indices 99 and 100). Callers must pass at least one sample.
double median_ms(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    return n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2.0;
}

// Milliseconds as a double, so fractions of a millisecond survive the steady-clock difference.
double elapsed_ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Each variant runs `count` requests per call and keeps what it reuses between
// calls, so that main() can interleave them; samples are recorded only when
// `samples` is given (not for the warm-up).
bool run_execute(const std::string& url, const std::string& body, int count,
                 std::vector<double>* samples) {
    for (int i = 0; i < count; ++i) {
        // The timed span includes building the request and copying the body, not just the
        // transfer.
        const Clock::time_point start = Clock::now();
        auto request = vxs_HttpRequest::requestWithUrl(url);
        request->_METHOD = vxs::Networking::HTTP_REQUEST_METHOD_POST;
        request->_TIMEOUT_MS = 15000;
        request->_HEADER_LIST["Content-Type"] = "application/octet-stream";
        // The body is copied into a library-owned array, and its length is set separately.
        request->_BODY_DATA = vxs::Memory::vxs_make_array<char>(body.size());
        std::copy(body.begin(), body.end(), request->_BODY_DATA.getPTR());
        request->_BODY_LENGTH = static_cast<int64_t>(body.size());
        auto response = vxs_http_request_maker::execute(request);
        // A null response, a local request error or any status but 200 ends the variant with
        // false, and main then exits with 1.
        if (!response || response->get_local_request_error() != 0 ||
            response->get_http_status() != 200) {
            std::fprintf(stderr, "execute failed: %s\n",
                         response ? response->getErrorMessage().c_str() : "none");
            return false;
        }
        // A sample is recorded only after a request succeeds, and only outside the warm-up.
        if (samples) samples->push_back(elapsed_ms(start));
    }
    return true;
}

// libcurl write callback: appends size * count bytes to the std::string given as userdata.
// Returning that same count tells libcurl everything was taken; any other value would make libcurl
// abort the transfer with a write error.
size_t collect(char* bytes, size_t size, size_t count, void* userdata) {
    static_cast<std::string*>(userdata)->append(bytes, size * count);
    return size * count;
}

// A minimal libcurl loop: one easy handle, and with it the connection and TLS
// session, kept across every call.
class ReusedHandle {
  public:
    // If curl_easy_init fails, no options are set and run returns false; the header list is built
    // either way and freed by the destructor. CURLOPT_POSTFIELDS keeps a pointer to body's bytes
    // rather than copying them, so the body must outlive this object, as it does in main.
    ReusedHandle(const std::string& url, const std::string& body, const std::string& ca_path)
        : m_curl(curl_easy_init()),
          m_headers(curl_slist_append(nullptr, "Content-Type: application/octet-stream")) {
        if (m_curl == nullptr) return;
        curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
        // Keeps libcurl from using signals, for instance for its timeouts.
        curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
        // Peer and host checks are on, against the test CA file in ca_path.
        curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(m_curl, CURLOPT_CAINFO, ca_path.c_str());
        curl_easy_setopt(m_curl, CURLOPT_TIMEOUT_MS, 15000L);
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
        // With the size given explicitly, libcurl sends exactly body.size() bytes instead of
        // measuring the data with strlen.
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &m_answer);
    }
    // Frees the header list and then the handle; the list is made even when the handle is null, so
    // it is freed unconditionally.
    ~ReusedHandle() {
        curl_slist_free_all(m_headers);
        if (m_curl) curl_easy_cleanup(m_curl);
    }
    // The object owns raw libcurl handles, so a copy would free them twice.
    ReusedHandle(const ReusedHandle&) = delete;
    ReusedHandle& operator=(const ReusedHandle&) = delete;

    // All requests use the handle prepared once in the constructor. Each iteration clears the
    // collected answer, times only curl_easy_perform and reads the status afterward. The first
    // failure returns false, and no later requests run.
    bool run(int count, std::vector<double>* samples) {
        if (m_curl == nullptr) return false;
        for (int i = 0; i < count; ++i) {
            m_answer.clear();
            const Clock::time_point start = Clock::now();
            // Stays 0 if no response code could be read, which counts as a failure below.
            long status = 0;
            const CURLcode code = curl_easy_perform(m_curl);
            curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
            if (code != CURLE_OK || status != 200) {
                std::fprintf(stderr, "libcurl loop failed: %s\n", curl_easy_strerror(code));
                return false;
            }
            if (samples) samples->push_back(elapsed_ms(start));
        }
        return true;
    }

  private:
    CURL* m_curl;
    curl_slist* m_headers;
    std::string m_answer;
};

// What the single-request path could do without changing a byte on the wire:
// a fresh easy handle per request, as execute makes, attached to one libcurl
// share object that pools connections and TLS sessions.
class SharedConnectionCache {
  public:
    // libcurl calls lock and unlock around each access to the shared data, passing this object as
    // userdata. Connection cache, TLS sessions and DNS cache are all shared, so each new easy
    // handle can take up a connection that an earlier one left behind.
    SharedConnectionCache() : m_share(curl_share_init()) {
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &SharedConnectionCache::lock);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &SharedConnectionCache::unlock);
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    ~SharedConnectionCache() { curl_share_cleanup(m_share); }
    CURLSH* get() const { return m_share; }

  private:
    // Each kind of shared data gets its own mutex. With kLockSlots equal to CURL_LOCK_DATA_LAST,
    // every kind below that value maps to its own slot.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<SharedConnectionCache*>(self)->m_locks[data % kLockSlots].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<SharedConnectionCache*>(self)->m_locks[data % kLockSlots].unlock();
    }
    static constexpr int kLockSlots = CURL_LOCK_DATA_LAST;
    CURLSH* m_share;
    // One mutex per lock kind; the access mode argument is ignored, so readers are exclusive too.
    std::mutex m_locks[kLockSlots];
};

// Sets the same options as ReusedHandle on a new easy handle per request, attached to the share.
// The timed span covers creating, configuring, performing and cleaning up the handle. An init
// failure returns false before anything has been allocated.
bool run_fresh_handles_shared_cache(SharedConnectionCache& cache, const std::string& url,
                                    const std::string& body, const std::string& ca_path, int count,
                                    std::vector<double>* samples) {
    for (int i = 0; i < count; ++i) {
        const Clock::time_point start = Clock::now();
        CURL* curl = curl_easy_init();
        if (curl == nullptr) return false;
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
        std::string answer;
        curl_easy_setopt(curl, CURLOPT_SHARE, cache.get());
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_path.c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 15000L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        // Stays 0 if no response code is available, which counts as a failure.
        long status = 0;
        const CURLcode code = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // The handle is cleaned up before the header list it points to is freed; code and status
        // were captured first, so they can still be checked afterward.
        curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
        if (code != CURLE_OK || status != 200) {
            std::fprintf(stderr, "shared-cache loop failed: %s\n", curl_easy_strerror(code));
            return false;
        }
        if (samples) samples->push_back(elapsed_ms(start));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Any argument prints the usage. -h or --help goes to stdout with exit status 0; anything else
    // goes to stderr with exit status 2.
    if (argc > 1) {
        const bool help = std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h";
        std::fprintf(help ? stdout : stderr,
                     "usage: bench_http_execute\nSequential HTTPS POSTs on loopback: the library's "
                     "execute against a plain libcurl loop\nwith a kept handle, and fresh handles "
                     "over a shared connection cache; prints the\nmedians and their ratios.\n");
        return help ? 0 : 2;
    }
    // Called once before any easy or share handle exists; it is paired with curl_global_cleanup at
    // the end.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    vxs_test::TempDir dir;
    auto ca = vxs_test::TestCa::create("bench root");
    // The temporary directory, the CA and its PEM file must all exist before the server can be
    // given a certificate.
    if (!ca || dir.path().empty() || !ca->write_cert_pem(dir.file("ca.pem"))) {
        std::fprintf(stderr, "could not make the test CA\n");
        return 1;
    }
    // The server's certificate is issued by the test CA, whose PEM file every variant trusts.
    vxs_test::LoopbackHttpsServer server(ca->issue_loopback_certificate());
    vxs_test::ScriptedReply reply;
    reply.content_type = "application/json";
    // Every request gets this same JSON reply.
    reply.body = R"({"err_no":0,"result":["bench"],"idx":1})";
    server.set_default_reply(reply);
    if (!server.start()) {
        std::fprintf(stderr, "could not start the loopback server\n");
        return 1;
    }
    // The library's execute reads the CA from this bundle path, while the two libcurl variants get
    // the same file through CURLOPT_CAINFO.
    vxs::Networking::set_ca_bundle_path(dir.file("ca.pem"));

    const std::string url = server.url("localhost", "/v1/recognize");
    const std::string body(kBodyBytes, 'a');
    const std::string ca_path = dir.file("ca.pem");
    std::vector<double> execute_samples;
    std::vector<double> reused_samples;
    std::vector<double> shared_samples;
    // Both objects are built before the warm-up and live through all the rounds, so whatever they
    // reuse carries over from one call to the next.
    ReusedHandle reused(url, body, ca_path);
    SharedConnectionCache cache;
    // The variants take turns in rounds, each round in another order, so that
    // a change in the machine's load falls on all three alike.
    auto run_variant = [&](int variant, int count, bool record) {
        // Variant 0 is execute, 1 is the kept handle, and any other value is fresh handles over
        // the shared cache; record chooses whether a samples vector is passed.
        switch (variant) {
            case 0:
                return run_execute(url, body, count, record ? &execute_samples : nullptr);
            case 1:
                return reused.run(count, record ? &reused_samples : nullptr);
            default:
                return run_fresh_handles_shared_cache(cache, url, body, ca_path, count,
                                                      record ? &shared_samples : nullptr);
        }
    };
    // Warm-up: kWarmUp unrecorded requests per variant, in a fixed order, before any sample is
    // taken.
    for (int variant = 0; variant < 3; ++variant) {
        if (!run_variant(variant, kWarmUp, false)) return 1;
    }
    for (int round = 0; round < kRounds; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
            // The order rotates: round 0 runs 0,1,2, round 1 runs 1,2,0, round 2 runs 2,0,1, and
            // so on, with 10 requests per variant per turn.
            if (!run_variant((round + turn) % 3, kRequests / kRounds, true)) return 1;
        }
    }
    const double execute_median = median_ms(execute_samples);
    const double reused_median = median_ms(reused_samples);
    std::printf("%d sequential HTTPS POSTs of %zu bytes to %s\n", kRequests, kBodyBytes,
                url.c_str());
    std::printf("execute (kept handles):           median %.3f ms\n", execute_median);
    std::printf("libcurl, one reused easy handle:  median %.3f ms\n", reused_median);
    // A ratio above 1 means execute's median request took longer than the kept handle's.
    std::printf("ratio execute / reused:           %.2f\n", execute_median / reused_median);
    std::printf("fresh handles, shared connection cache: median %.3f ms (ratio to reused %.2f)\n",
                median_ms(shared_samples), median_ms(shared_samples) / reused_median);
    // Stopped before global cleanup; the failure returns above exit without stopping the server.
    server.stop();
    curl_global_cleanup();
    return 0;
}
