// SPDX-License-Identifier: Apache-2.0
// vxs-recognize: recognises the speech in audio files (or raw PCM on
// standard input) with the VXSpeechSDK recogniser, against the built-in
// reference service or a real one. See --help.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_input.h"
#include "local_service.h"
#include "model_search.h"
#include "recognition_run.h"
#include "recognize_options.h"
#include "result_writer.h"
#include "vxs/vxs_sdk_constants.h"
#include "vxs/vxs_speech_sdk.h"

namespace {

using namespace vxs_recognize;

// Process exit codes. run() returns the first failing input's status, except that kUnreadable
// replaces an earlier kRecognitionError.
enum ExitStatus { kRecognised = 0, kRecognitionError = 1, kUsageError = 2, kUnreadable = 3 };

// The outcome of one input, printed in input order.
struct InputResult {
    int status = kRecognised;
    std::string output;
    std::string message;  // one line for standard error, or empty
    // Set by the worker under the shared mutex once the other fields are filled. The printing loop
    // waits on it.
    bool done = false;
};

// Errors reported by the recogniser carry a domain and a code. Failures raised in this program
// leave both at 0 and get the shorter "recognition failed" wording.
std::string errorLine(const std::string& label, const RunOutcome& outcome) {
    if (outcome.domain != 0 || outcome.code != 0) {
        return "vxs-recognize: " + label + ": recognition error (domain " +
               std::to_string(outcome.domain) + ", code " + std::to_string(outcome.code) +
               "): " + outcome.description;
    }
    return "vxs-recognize: " + label + ": recognition failed: " + outcome.description;
}

void recogniseOne(const RunSettings& settings, const std::string& input, bool show_label, bool live,
                  InputResult* result) {
    const RecognizeOptions& o = *settings.options;
    // "-" stands for standard input: nothing is loaded, and runRecognition gets a null PCM pointer
    // so it reads standard input itself.
    const std::string label = input == "-" ? "stdin" : input;
    std::vector<int16_t> pcm;
    if (input != "-") {
        std::string error;
        if (!loadAudio(input, o.raw, o.rate, &pcm, &error)) {
            result->status = kUnreadable;
            result->message = "vxs-recognize: " + input + ": " + error;
            return;
        }
    }
    ResultWriter writer(o.format, label, show_label, live, live && isatty(STDOUT_FILENO));
    const RunOutcome outcome =
        runRecognition(settings, label, input == "-" ? nullptr : &pcm, &writer);
    // The writer's text is kept even after an error, so partial results are still printed.
    result->output = writer.text();
    if (outcome.error) {
        result->status = kRecognitionError;
        result->message = errorLine(label, outcome);
    } else if (writer.sentences() == 0) {
        result->message = "vxs-recognize: " + label + ": no speech recognised";
    }
}

int run(const RecognizeOptions& options) {
    RunSettings settings;
    settings.options = &options;
    vxs_tools::ModelFiles model;
    std::string error;
    if (!vxs_tools::findModel(options.models_dir, &model, &error)) {
        std::fprintf(stderr, "vxs-recognize: %s\n", error.c_str());
        return kUnreadable;
    }
    settings.models_dir = model.dir;
    if (!options.log_file.empty() &&
        !vxs::VXSpeechSDK::open_log_file(options.log_file.c_str(), 0)) {
        std::fprintf(stderr, "vxs-recognize: cannot open the log file %s\n",
                     options.log_file.c_str());
        return kUnreadable;
    }
    std::unique_ptr<LocalService> local;
    std::string ca_path = options.ca_file;
    // Without a server the built-in service is started and its URL and generated keys are used.
    // `local` lives until run() returns, since the library was handed pointers into it.
    if (options.server.empty()) {
        local = std::make_unique<LocalService>();
        if (!local->start(&error)) {
            std::fprintf(stderr, "vxs-recognize: %s\n", error.c_str());
            return kRecognitionError;
        }
        settings.server_url = local->url();
        settings.api_key = local->apiKey();
        settings.secret_key = local->secretKey();
    } else {
        // With a server the CA file must be readable, and an empty CA path fails this check too.
        // ca_path is a local copy whose buffer goes to the library and lives until run() returns.
        if (access(ca_path.c_str(), R_OK) != 0) {
            std::fprintf(stderr, "vxs-recognize: cannot read the CA file %s\n", ca_path.c_str());
            return kUnreadable;
        }
        std::string text;
        vxs::VXSpeechSDK::set_global_param(vxs::PARAM_TYPE_CA_BUNDLE_PATH, &ca_path[0], text);
        settings.server_url = options.server;
        settings.api_key = options.api_key;
        settings.secret_key = options.secret_key;
    }
    settings.progress = isatty(STDERR_FILENO) != 0;

    const size_t count = options.inputs.size();
    const bool show_label = count > 1;
    std::vector<InputResult> results(count);
    // Never more jobs than inputs, so three inputs with a jobs option of 8 run as 3.
    const size_t jobs = std::min(count, static_cast<size_t>(options.jobs));
    // One input at a time: straight to standard output. Several: each
    // input's output is kept and printed in input order.
    const bool live = jobs == 1;
    std::mutex mutex;
    std::condition_variable changed;
    // Each worker takes the next index from the atomic counter, so every input goes to exactly one
    // worker.
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (;;) {
            const size_t i = next++;
            if (i >= count) return;
            InputResult result;
            recogniseOne(settings, options.inputs[i], show_label, live, &result);
            std::lock_guard<std::mutex> lock(mutex);
            results[i] = std::move(result);
            results[i].done = true;
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    // Starts jobs − 1 threads. With one job none start, and the main thread recognises every input
    // before the printing loop runs, so that loop never waits.
    for (size_t w = 1; w < jobs; ++w) workers.emplace_back(worker);
    if (jobs == 1) worker();

    int status = kRecognised;
    for (size_t i = 0; i < count; ++i) {
        InputResult result;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Results are printed strictly in input order: if input 2 finishes first, it waits
            // until input 1 is printed. The copy is taken under the lock and written outside it.
            changed.wait(lock, [&] { return results[i].done; });
            result = results[i];
        }
        std::fwrite(result.output.data(), 1, result.output.size(), stdout);
        std::fflush(stdout);
        if (!result.message.empty()) std::fprintf(stderr, "%s\n", result.message.c_str());
        // An unreadable input outweighs a recognition error.
        if (result.status == kUnreadable || status == kRecognised) {
            if (result.status != kRecognised) status = result.status;
        }
    }
    // Workers are joined only after every result is printed, and by then each has run out of
    // indices.
    for (std::thread& t : workers) t.join();
    vxs::VXSpeechSDK::close_log_file();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    RecognizeOptions options;
    std::string error;
    // Parse failures exit with 2 before any recognition starts. --help and --version exit with 0.
    if (!parseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "vxs-recognize: %s\nTry 'vxs-recognize --help' for more.\n",
                     error.c_str());
        return kUsageError;
    }
    if (options.help) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("vxs-recognize %s\n", vxs::VXSpeechSDK::get_sdk_version().c_str());
        return 0;
    }
    const int status = run(options);
    std::fflush(stdout);
    // The library's threads finish before the process's static objects go.
    vxs::VXSpeechSDK::do_cleanup();
    return status;
}
