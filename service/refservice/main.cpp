// SPDX-License-Identifier: Apache-2.0
// vxs-refservice: runs the reference recognition service until SIGINT or
// SIGTERM, and ends within 2 s of either whatever its clients are doing.
// See help_text() for the options.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "ref_service.h"
#include "support/test_ca.h"

namespace {

using vxs::refservice::ServiceOptions;

// Reads the whole file as raw bytes into text. It fails only when the file cannot be opened.
bool read_file(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    *text = content.str();
    return true;
}

// How long the service may take to stop after a signal before the process
// ends without waiting for the rest.
constexpr auto kStopGrace = std::chrono::milliseconds(500);

// cert_file and key_file must come together, and tls_dir asks for a throw-away identity.
// throwaway_ca outlives parsing so main can write ca.pem once the service listens.
struct Arguments {
    ServiceOptions options;
    std::string cert_file, key_file, tls_dir;
    std::unique_ptr<vxs_test::TestCa> throwaway_ca;
    bool help = false;
};

// A throw-away CA and a loopback certificate, in memory: the CA is written
// only once the service listens, so that a start that fails (a port in use)
// leaves a running service's CA file alone.
bool make_throwaway_identity(Arguments* args, std::string* error) {
    const std::string& dir = args->tls_dir;
    struct stat info {};
    // Creates the directory with owner-only access. An existing path is accepted here, and the
    // next check makes sure it is a writable directory. Both failures name ca.pem because that is
    // the file that will go there.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot write " + dir + "/ca.pem";
        return false;
    }
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || access(dir.c_str(), W_OK) != 0) {
        *error = "cannot write " + dir + "/ca.pem";
        return false;
    }
    // The CA object stays in args so that main can write its certificate after start succeeds.
    args->throwaway_ca = vxs_test::TestCa::create("vxs-refservice throw-away CA");
    if (!args->throwaway_ca) {
        *error = "cannot create a CA";
        return false;
    }
    vxs_test::KeyAndCertificate identity = args->throwaway_ca->issue_loopback_certificate();
    if (!identity.cert) {
        *error = "cannot create a certificate";
        return false;
    }
    // The PEM texts go straight into the service options. Nothing is written to disk here.
    args->options.cert_pem = identity.cert_pem();
    args->options.key_pem = identity.key_pem();
    return true;
}

// A whole number in [low, high] from an option's value.
bool parse_count(const std::string& name, const std::string& text, long low, long high, long* value,
                 std::string* error) {
    char* end = nullptr;
    // errno is cleared so that ERANGE after this strtol call can only mean this value overflowed.
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test: strtol on "" leaves end at the start, which would pass the
    // end check as 0. Example: "--max-connections 2" fails because its low bound is 4.
    if (text.empty() || *end != '\0' || errno != 0 || number < low || number > high) {
        *error = name + " needs a whole number from " + std::to_string(low) + " to " +
                 std::to_string(high) + ": " + text;
        return false;
    }
    *value = number;
    return true;
}

bool parse_arguments(int argc, char** argv, Arguments* args, std::string* error) {
    // The range a bounded option accepts, and how a checked value is stored.
    struct Limit {
        long low, high;
        std::function<void(long)> set;
    };
    ServiceOptions& o = args->options;
    // Maps each bounded numeric option to its range and to a setter that writes into args->options
    // through the reference o. The table is rebuilt on each call.
    const std::map<std::string, Limit> limits = {
        {"--max-decoders", {1, 1024, [&](long n) { o.max_decoders = static_cast<size_t>(n); }}},
        {"--final-pass-decoders",
         {1, 64, [&](long n) { o.final_pass_decoders = static_cast<size_t>(n); }}},
        {"--max-decoders-per-client",
         {1, 1024, [&](long n) { o.max_decoders_per_client = static_cast<size_t>(n); }}},
        {"--final-pass-budget-ms",
         {0, 600000, [&](long n) { o.final_pass_budget_ms = static_cast<int>(n); }}},
        {"--decoder-wait-ms",
         {0, 600000, [&](long n) { o.decoder_wait_ms = static_cast<int>(n); }}},
        {"--max-audio-seconds",
         {1, 3600, [&](long n) { o.max_audio_seconds = static_cast<int>(n); }}},
        {"--max-body-bytes",
         {1024, 1L << 30, [&](long n) { o.max_body_bytes = static_cast<size_t>(n); }}},
        {"--max-upload-bytes",
         {1024, 1L << 30, [&](long n) { o.max_upload_bytes = static_cast<size_t>(n); }}},
        {"--max-utterances",
         {1, 100000, [&](long n) { o.max_utterances = static_cast<size_t>(n); }}},
        {"--max-connections",
         {4, 10000, [&](long n) { o.max_connections = static_cast<size_t>(n); }}},
        {"--read-timeout", {1, 3600, [&](long n) { o.read_timeout_s = static_cast<int>(n); }}},
        {"--peer-wait-ms", {100, 600000, [&](long n) { o.peer_wait_ms = static_cast<int>(n); }}},
        {"--token-lifetime",
         {1, INT_MAX, [&](long n) { o.token_lifetime_s = static_cast<int>(n); }}},
        {"--log-utterances",
         {1, 1000000, [&](long n) { o.log_utterances = static_cast<size_t>(n); }}},
        {"--log-utterance-bytes",
         {1024, 1L << 30, [&](long n) { o.log_utterance_bytes = static_cast<size_t>(n); }}},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Takes the next argv entry as the option's value and advances i so the loop skips it. At
        // the end of argv it fails with "NAME needs a value".
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                *error = name + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string text;
        if (name == "--help" || name == "-h") {
            args->help = true;
        } else if (name == "--listen") {
            vxs::refservice::ListenAddress address;
            // Each --listen adds one more address, so repeating the option makes the service
            // listen on several addresses.
            if (!value(&text) || !vxs::refservice::parse_listen_address(text, &address, error))
                return false;
            args->options.listen.push_back(address);
        } else if (name == "--cert") {
            if (!value(&args->cert_file)) return false;
        } else if (name == "--key") {
            if (!value(&args->key_file)) return false;
        } else if (name == "--tls-dir") {
            if (!value(&args->tls_dir)) return false;
        } else if (name == "--client-id") {
            if (!value(&args->options.client_id)) return false;
        } else if (name == "--client-secret") {
            if (!value(&args->options.client_secret)) return false;
        } else if (name == "--require-token") {
            args->options.require_token = true;
        } else if (name == "--model") {
            if (!value(&args->options.model_dir)) return false;
        } else if (name == "--log") {
            if (!value(&args->options.log_path)) return false;
        } else if (name == "--no-final-pass") {
            args->options.final_pass = false;
        } else if (limits.count(name)) {
            const Limit& limit = limits.at(name);
            long number = 0;
            if (!value(&text) || !parse_count(name, text, limit.low, limit.high, &number, error))
                return false;
            // The value has already passed the range check, so each setter's narrowing cast stays
            // within that range.
            limit.set(number);
        } else if (name == "--fault") {
            if (!value(&text) ||
                !vxs::refservice::parse_fault_plan(text, &args->options.faults, error))
                return false;
        } else {
            *error = "unknown option " + name;
            return false;
        }
    }
    // With --help the pairing and TLS checks are skipped. An error found during the loop, such as
    // an unknown option, still fails first.
    if (args->help) return true;
    // Either both are empty or both are set.
    if (args->options.client_id.empty() != args->options.client_secret.empty()) {
        *error = "--client-id and --client-secret go together";
        return false;
    }
    // Certificate files take precedence: when they are given, tls_dir is ignored and no throw-away
    // identity is made.
    if (!args->cert_file.empty() || !args->key_file.empty()) {
        if (args->cert_file.empty() || args->key_file.empty()) {
            *error = "--cert and --key go together";
            return false;
        }
        if (!read_file(args->cert_file, &args->options.cert_pem) ||
            !read_file(args->key_file, &args->options.key_pem)) {
            *error = "cannot read the certificate or key file";
            return false;
        }
        return true;
    }
    if (args->tls_dir.empty()) {
        *error = "give --cert FILE --key FILE, or --tls-dir DIR for a throw-away certificate";
        return false;
    }
    return make_throwaway_identity(args, error);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    std::string error;
    // Exits with 2 for a usage error and with 1 for a start failure below.
    if (!parse_arguments(argc, argv, &args, &error)) {
        fprintf(stderr, "vxs-refservice: %s (see --help)\n", error.c_str());
        return 2;
    }
    if (args.help) {
        fputs(vxs::refservice::help_text().c_str(), stdout);
        return 0;
    }
    // The signals are taken synchronously below, not by a handler.
    sigset_t signals;
    // The block is set in the main thread before the service starts, so threads it creates inherit
    // the mask. SIGINT and SIGTERM then stay pending for the sigwait below instead of reaching a
    // worker.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a peer that has closed then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    // Shared ownership lets the stopping thread below keep the service alive after main stops
    // waiting for it.
    auto service = std::make_shared<vxs::refservice::RefService>(args.options);
    if (!service->start(&error)) {
        fprintf(stderr, "vxs-refservice: %s\n", error.c_str());
        return 1;
    }
    // The CA file is written only after start succeeded, so a failed start leaves the file of a
    // running service untouched. If writing fails, the service is stopped and the exit code is 1.
    if (args.throwaway_ca && !args.throwaway_ca->write_cert_pem(args.tls_dir + "/ca.pem")) {
        fprintf(stderr, "vxs-refservice: cannot write %s/ca.pem\n", args.tls_dir.c_str());
        service->stop();
        return 1;
    }
    // Prints one line per address the service reports.
    for (const auto& address : service->addresses()) {
        printf("listening on %s\n", vxs::refservice::https_url(address).c_str());
    }
    // Flushed so that a reader on a pipe sees the lines before the process blocks in sigwait.
    fflush(stdout);
    int received = 0;
    // Blocks until SIGINT or SIGTERM arrives.
    sigwait(&signals, &received);
    // Connections in the middle of a read end only at their read time-out;
    // the process does not wait for them beyond the grace period, nor frees
    // its decoders one by one (the log is written line by line already).
    auto stopped = std::make_shared<std::promise<void>>();
    std::future<void> done = stopped->get_future();
    // stop runs on a detached thread so that main waits for it at most kStopGrace. The thread
    // holds its own copies of the service and the promise, so both stay valid if it runs past that
    // wait.
    std::thread([service, stopped] {
        service->stop();
        stopped->set_value();
    }).detach();
    // Returns when stop has finished or after 500 ms, whichever comes first.
    done.wait_for(kStopGrace);
    fflush(nullptr);
    // _exit skips destructors and atexit handlers, so a stop still running or decoders still held
    // cannot delay the exit. The flush above is needed because _exit does not flush stdio.
    _exit(0);
}
