// SPDX-License-Identifier: Apache-2.0
#include "decoder/event_manager_dec.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "core/common_keys.h"
#include "core/log.h"
#include "core/time_util.h"
#include "decoder/asr_response.h"
#include "decoder/decoder_message_keys.h"
#include "decoder/request_keys.h"
#include "decoder/utterance_start.h"
#include "net/http_request_maker.h"
#include "threads/dispatch_task.h"

namespace vxs {

using Memory::vxs_shared_ptr;
using Memory::vxs_weak_ptr;
using Networking::vxs_AccessToken;
using Networking::vxs_address_resolver;
using Networking::vxs_http_request_maker;
using Networking::vxs_HttpRequest;
using Networking::vxs_HttpResponse;
using Threads::newTypedTask;
using Threads::Synchronization::AppLock;
using Threads::Synchronization::AppMutex;

using DecoderMessageKeys::kLast;
using DecoderMessageKeys::kResult;
using DecoderMessageKeys::kUserCancel;

namespace {

// Runs the single-request online decoder. Commands from send() go through one manager queue, where
// a start resets the utterance and reads its settings, and each data package is encoded, built
// into a multipart body and handed to a three-worker request queue. A worker resolves the server
// address once per utterance under the URL mutex, sends the request under a timer, retries once on
// a refused access token, and passes the answer back to the manager queue. Answers become
// ASRResults keyed by absolute package index and are delivered strictly in order, with errors
// posted as finish events. The generation (the start's sequence number) and the cancel state of
// the start sequence tell every stage whether its work still belongs to the running utterance; a
// cancel interrupts blocking waits, replaces the request queue and may send a negative package to
// close the utterance.
const char* const kNegativeIdxKey = "NEGATIVE_IDX_FOR_MANAGER_DEC";
const char* const kNegativeUrlKey = "NEGATIVE_URL_FOR_MANAGER_DEC";

// Time limit in milliseconds handed to the one address resolution an utterance performs.
constexpr int kResolveTimeLimitMs = 15000;
// Worker count of each request queue, so up to three packages can be in flight at once; the cancel
// builds its replacement queue with the same count.
constexpr int kRequestWorkers = 3;

std::string stringParam(const ParamMap& params, const char* key) {
    const paramBase* value = findParam(params, key);
    return value ? value->valueString() : std::string();
}

bool isSuccessStatus(int32_t status) { return status >= 200 && status <= 299; }

// Maps a signed package index to its position: the last package carries a negative index, so -5
// and 5 both mean the fifth package.
int absoluteIndex(int index) { return index < 0 ? -index : index; }

std::string contentTypeHeader() {
    return std::string("multipart/form-data; boundary=") + ASR_REQUEST_CONTENT_BOUNDARY;
}

// The access token a request document carries, "" for none.
std::string tokenOf(const JsonDocumentPtr& document) {
    // A null document, a missing key or a non-string value all give empty, and an empty token
    // means the request can never be retried with a new one.
    const cJSON* held =
        document ? cJSON_GetObjectItemCaseSensitive(document.getPTR(), ASR_REQUEST_KEY_ACCESS_TOKEN)
                 : nullptr;
    return cJSON_IsString(held) && held->valuestring ? held->valuestring : std::string();
}

// The status of an answer that refuses the request's access token.
constexpr int32_t kTokenRefusedStatus = 401;

// A failed transfer that produced no response object at all.
vxs_shared_ptr<vxs_HttpResponse> failedResponse() {
    // Status 0 is not a success, so resultFromAnswer records no HTTP error and only this local
    // error, which deliverInOrder reports before moving on to the next index.
    vxs_shared_ptr<vxs_HttpResponse> response = vxs_HttpResponse::alloc();
    if (response) {
        response->set_http_status(0);
        response->set_local_request_error(Networking::HTTP_REQUEST_HTTPS_REQ_ERROR);
    }
    return response;
}

}  // namespace

// A command and, for a start, the number send() gave it.
struct EventManagerDec::QueuedCommand {
    // Weak, so that a command still queued for a released module runs as a no-op in runCommand.
    vxs_weak_ptr<EventManagerDec> decoder;
    MessagePtr message;
    // Used only for a start: the sequence number that becomes m_generation and that later cancels
    // are compared with.
    uint64_t startSequence = 0;
};

// What the negative package needs once the utterance is gone: a copy of the
// parameters (the start message's map may already serve the next utterance)
// carrying the index and the URL, and the server's real name for TLS.
struct EventManagerDec::NegativePackage {
    // Weakly, as every queued request: the release aborts the package.
    Memory::vxs_weak_ptr<EventManagerDec> decoder;
    ParamMapPtr params;
    EnvPtr env;
    std::string originURL;
    std::string fallbackURL;
    bool hasUserAgent = false;
    std::string userAgent;
};

// One package on its way from the message to the request queue.
struct EventManagerDec::PackageBuild {
    int idx = 0;
    vxs_shared_ptr<uint8_t> encoded;  // keeps the encoder output alive during the build
    int encodedLength = 0;
    ParamMapPtr params;
    // The decoder's reusable request document, handed to the builder and stored back by
    // queuePackage for the next package.
    JsonDocumentPtr recycled;
    // The token-wait cancel handle of this package's start, handed to the builder so that
    // interruptBlockingWork can end a wait for the token.
    vxs_shared_ptr<bool> cancelFlag;
    // The m_generation at numbering time; queuePackage drops the package when a newer start has
    // replaced it.
    uint64_t generation = 0;
    vxs_shared_ptr<char> body;
    size_t bodyLength = 0;
    std::string accessToken;   // the token the body carries, "" for none
    JsonDocumentPtr document;  // with a token: a copy of the body's document
    RequestBuildError error;
};

// ---- Construction, commands ----

EventManagerDecPtr EventManagerDec::newEventManager(Memory::vxs_weak_ptr<Context> context,
                                                    EventManagerWeakPtr callback) {
    EventManagerDecPtr module = adoptModule(new EventManagerDec(context, callback));
    if (module) {
        // The module keeps a weak pointer to itself so every queued task can name it without
        // keeping it alive.
        module->selfPtrDec = module;
        module->registerQueue(module->m_managerMain);
        module->registerQueue(module->m_postQueue);
    }
    return module;
}

EventManagerDec::EventManagerDec(const Memory::vxs_weak_ptr<Context>& context,
                                 const EventManagerWeakPtr& callback)
    : EventManager(context),
      m_audioEncoding(EVR_AUDIO_COMPRESSION_BV32),
      m_audioSampleRateHz(16000),
      m_audioPackageSizeMilliSecond(160),
      m_AudioQueue(PCMQueue::newQueue(0)),
      m_audioPackageSizeBytes(0),
      m_isRunning(false),
      m_enableFeedback(false),
      lastIdx(0),
      m_nextExpectedReturnIndex(1),
      m_postURLMutex(new AppMutex(false)),
      m_callback(callback),
      m_postQueue(Threads::DispatchQueue::allocForBlockingWork(kRequestWorkers)),
      m_managerMain(Threads::DispatchQueue::allocForBlockingWork(1)),
      m_generation(0),
      m_requestTimeoutMs(kSingleRequestTimeoutMs) {}

EventManagerDec::~EventManagerDec() {
    // The queues are cancelled first so no new task starts while the running work is interrupted
    // below.
    if (m_managerMain) m_managerMain->cancel();
    if (m_postQueue) m_postQueue->cancel();
    // Nothing may keep resolving, waiting for a token or sending for a module
    // that is gone.
    m_isRunning = false;
    interruptBlockingWork();
    // Closing packages live in their own list, which a cancel does not clear, so they are aborted
    // here separately.
    AppLock lock(&m_cancellationHandleListMutex);
    for (auto& slot : m_closingRequests) {
        if (vxs_shared_ptr<vxs_HttpRequest> request = slot.getPTR()) request->cancel();
    }
}

void EventManagerDec::set_request_timeout_ms(int timeoutMs) {
    // Zero or a negative value restores the default single-request timeout.
    m_requestTimeoutMs = timeoutMs > 0 ? timeoutMs : kSingleRequestTimeoutMs;
}

void EventManagerDec::send(MessagePtr& message) {
    if (!message) return;
    const std::string& name = message->name;
    // Any other message name is ignored without a log line.
    if (name != DEC_CMD_START && name != DEC_CMD_DATA && name != DEC_CMD_STOP &&
        name != DEC_CMD_CANCEL)
        return;
    vxs_shared_ptr<QueuedCommand> command(new QueuedCommand());
    command->decoder = selfPtrDec;
    command->message = message;
    if (name == DEC_CMD_START) {
        AppLock lock(&m_cancellationHandleListMutex);
        // Numbered under the handle mutex so that start numbers and noteCancel() change in one
        // order seen by every thread.
        command->startSequence = m_startSequence.noteStart();
    } else if (name == DEC_CMD_CANCEL) {
        {
            // Every start sent so far is cancelled, even one still queued.
            AppLock lock(&m_cancellationHandleListMutex);
            m_startSequence.noteCancel();
        }
        // Interrupted at once from the caller's thread: a resolution, token wait or transfer of
        // the running utterance would otherwise hold up the manager queue before the cancel
        // command gets its turn.
        interruptBlockingWork();
    }
    // A refused task is only logged; the command is lost.
    if (!m_managerMain ||
        !m_managerMain->runTaskAsync(newTypedTask(&EventManagerDec::runCommand, command))) {
        VXS_LOG_WARN("[EventManagerDec::send] queue refused %s", name.c_str());
    }
}

template <class P>
bool EventManagerDec::runAsQueueTask(void (EventManagerDec::*method)(const P&),
                                     const vxs_shared_ptr<P>& parameter) {
    // The calling worker would only wait for the task's turn: on an idle
    // queue it runs the task itself.
    return m_managerMain &&
           m_managerMain->runTaskNowOrAsync(newTypedTask(selfPtrDec, method, parameter));
}

void EventManagerDec::runCommand(const QueuedCommand& command) {
    if (!command.message) return;
    // The module may be gone by the time the command runs; the command is then dropped.
    EventManagerDecPtr self = command.decoder.getPTR();
    if (!self) return;
    const std::string& name = command.message->name;
    if (name == DEC_CMD_START) {
        self->start(command.message, command.startSequence);
    } else if (name == DEC_CMD_DATA) {
        // processData takes the strong reference by reference so that it can release it while the
        // body is built.
        processData(self, command.message);
    } else if (name == DEC_CMD_STOP) {
        self->stop(command.message);
    } else if (name == DEC_CMD_CANCEL) {
        self->cancel(command.message);
    }
}

bool EventManagerDec::isCurrent(uint64_t generation) const {
    // Work is current only while running, for the latest start, and with no cancel noted for that
    // start.
    return m_isRunning && generation == m_generation && !cancelPending();
}

// True as soon as send() noted a cancel for the current start, even while the cancel command
// itself is still queued.
bool EventManagerDec::cancelPending() const { return m_startSequence.isCancelled(m_generation); }

// ---- Start ----

void EventManagerDec::start(const MessagePtr& message, uint64_t sequence) {
    // Whatever the previous utterance still waits for is obsolete now.
    interruptBlockingWork();
    // Held through the reset so no request worker reads m_postURL or the server settings while
    // they change.
    AppLock urlLock(m_postURLMutex.getPTR());
    resetForStart(message, sequence);
    DecoderError error;
    // Short-circuit: no encoder is prepared when reading the settings fails; either failure stops
    // the utterance and posts a finish event instead of the begin event.
    if (!readStartParameters(*message->params, &error) || !encoderForCurrentAudioSetting(&error)) {
        stopRunning();
        post_error_message(error.domain, error.code, error.text);
        return;
    }
    postBegin();
}

void EventManagerDec::resetForStart(const MessagePtr& message, uint64_t sequence) {
    // A start without parameters still gets an empty map, because every package and the negative
    // package read or copy it.
    if (!message->params) message->params = newParamMap();
    {
        AppLock lock(&m_cancellationHandleListMutex);
        m_startMessage = message;
        m_startToken = vxs_shared_ptr<vxs_AccessToken>();
        // The access token object travels as a typed parameter; when get() yields no object of
        // that type, m_startToken stays empty and no package can be retried.
        if (const paramBase* token = findParam(*message->params, ASR_ONLINE_PARAM_KEY_TOK)) {
            if (const auto* held = token->get<vxs_shared_ptr<vxs_AccessToken>>())
                m_startToken = *held;
        }
        // A cancel already sent for this start makes every token wait return at once.
        m_accessTokenCancelHandle =
            vxs_shared_ptr<bool>(new bool(m_startSequence.isCancelled(sequence)));
        // Requests of the previous utterance are forgotten here; start() already interrupted them.
        m_runningRequests.clear();
        m_packagesSent = 0;
    }
    // From here on, packages and answers carrying an older generation are stale everywhere.
    m_generation = sequence;
    // lastIdx counts numbered packages: positive while the utterance runs, negative once the last
    // package was numbered.
    lastIdx = 0;
    m_nextExpectedReturnIndex = 1;
    m_result_queue.clear();
    m_recycledRequest = JsonDocumentPtr();
    m_postURL.clear();
    m_isRunning = true;
    // Defaults that readStartParameters overwrites once the settings pass the network check.
    m_audioEncoding = EVR_AUDIO_COMPRESSION_BV32;
    m_audioSampleRateHz = 16000;
    m_audioPackageSizeMilliSecond = 160;
    if (m_AudioQueue) m_AudioQueue->reset();
    m_enableFeedback = false;
}

bool EventManagerDec::readStartParameters(const ParamMap& params, DecoderError* error) {
    m_settings = readStartSettings(params);
    // The network check runs before any audio setting is taken, so on failure the defaults set in
    // resetForStart remain.
    if (!checkNetwork(m_settings, error)) return false;
    m_audioEncoding = m_settings.encoding;
    m_audioSampleRateHz = m_settings.sampleRateHz;
    m_audioPackageSizeMilliSecond = m_settings.packageMs;
    m_enableFeedback = m_settings.feedback;
    // A missing server URL is not checked here: the single-request protocol
    // finds it when the first package resolves the address.
    m_serverURL = m_settings.serverUrl;
    m_protocol = m_settings.protocol;
    m_hasUserAgent = m_settings.hasUserAgent;
    m_userAgent = m_settings.userAgent;
    return true;
}

bool EventManagerDec::encoderForCurrentAudioSetting(DecoderError* error) {
    // prepareUtterance supplies the encoder and its first output buffer; growEncoderOutput may
    // later replace that buffer with a larger one.
    if (!prepareUtterance(m_settings, &m_prepared, error)) return false;
    m_AudioEncoder = m_prepared.encoder;
    m_audioPackageSizeBytes = m_prepared.packageBytes;
    m_AudioDecoderOutput = m_prepared.output;
    m_AudioDecoderOutputSize = m_prepared.outputCapacity;
    return true;
}

bool EventManagerDec::growEncoderOutput(int pcmBytes) {
    // The buffer is kept when it holds the PCM bytes plus the encoder header; otherwise a new
    // array replaces it, and the old one lives on while a package still holds it.
    const int needed = pcmBytes + kAudioEncoderHeaderBytes;
    if (m_AudioDecoderOutput && m_AudioDecoderOutputSize >= needed) return true;
    uint8_t* buffer = new (std::nothrow) uint8_t[static_cast<size_t>(needed)];
    if (buffer == nullptr) return false;
    m_AudioDecoderOutput = vxs_shared_ptr<uint8_t>(buffer);
    // Allocated with new[], so the array destructor must be the one that frees it.
    m_AudioDecoderOutput.setCustomDestructor(&vxs_shared_ptr<uint8_t>::arrayDestructor);
    m_AudioDecoderOutputSize = needed;
    return true;
}

void EventManagerDec::stopRunning() {
    m_isRunning = false;
    // The resolved URL is dropped so that the next utterance resolves the address again.
    m_postURL.clear();
}

void EventManagerDec::postBegin() { post(m_callback, makeBeginEvent(m_prepared), 0); }

void EventManagerDec::stop(const MessagePtr&) {
    // The last package ends an utterance; there is nothing to flush.
}

// ---- Packages ----

void EventManagerDec::processData(EventManagerDecPtr& self, const MessagePtr& message) {
    PackageBuild build;
    if (!self->nextPackage(*message, build)) return;
    // The build may wait for the access token: the module must stay free to go
    // meanwhile (its destructor ends the wait).
    vxs_weak_ptr<EventManagerDec> weak(self);
    self = EventManagerDecPtr();
    // A package without audio, or whose encoding failed, is built with a null audio pointer and
    // length 0.
    const char* audio =
        build.encodedLength > 0 ? reinterpret_cast<const char*>(build.encoded.getPTR()) : nullptr;
    // Everything the builder reads was copied into `build` beforehand, because the module may be
    // destroyed during this call.
    build.body = ASRRequestBuilder::buildRequest(
        audio, static_cast<size_t>(build.encodedLength), build.bodyLength, build.idx, build.params,
        build.recycled, build.error, build.cancelFlag.getPTR());
    // The document the body was made from (the recycled one or a new one).
    if (build.body) build.accessToken = tokenOf(build.recycled);
    if (!build.accessToken.empty()) {
        // Private to the request: the recycled document serves the next package.
        build.document = make_json_document(cJSON_Duplicate(build.recycled.getPTR(), true));
    }
    // Taken again after the build; a module released meanwhile drops the package.
    self = weak.getPTR();
    if (!self) return;
    self->queuePackage(*message, build);
}

bool EventManagerDec::nextPackage(const Message& message, PackageBuild& build) {
    // Once the last package is numbered (negative lastIdx), later data is ignored, as is data
    // after a cancel or before a start.
    if (!m_isRunning || lastIdx < 0 || cancelPending() || !m_startMessage) return false;
    const paramBase* last = message.params ? findParam(*message.params, kLast) : nullptr;
    // Numbering example: packages 1, 2 and 3 give lastIdx 3; a last flag on the next one gives -(3
    // + 1) = -4, and lastIdx stays -4 so no further package is numbered.
    lastIdx = (last && last->valueBool()) ? -(lastIdx + 1) : lastIdx + 1;
    build.idx = lastIdx;
    build.generation = m_generation;
    build.params = m_startMessage->params;
    build.recycled = m_recycledRequest;
    build.cancelFlag = m_accessTokenCancelHandle;
    // An empty package still uses up an index and is sent without audio.
    if (message.length == 0 || !message.data) return true;

    const int length = static_cast<int>(message.length);
    // On allocation failure the package still goes out without audio and the error is reported, as
    // with a failed encode.
    if (!growEncoderOutput(length)) {
        post_error_message(DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_EXCEPTION,
                           "Failed to allocate buffers");
        return true;
    }
    const int encoded = m_AudioEncoder->encodeSamples(
        reinterpret_cast<const uint8_t*>(message.data.getPTR()), length,
        m_AudioDecoderOutput.getPTR(), m_AudioDecoderOutputSize);
    if (encoded < 0) {
        // The package still goes out (without audio) so that the service sees
        // every index of the utterance; the failure itself is reported.
        VXS_LOG_ERROR("[EventManagerDec::processData] encoding package %d failed: %d", build.idx,
                      encoded);
        post_error_message(DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_EXCEPTION,
                           "Failed to encode audio package: " + std::to_string(encoded));
        return true;
    }
    // Shares the encoder's buffer, which the next package overwrites; queuePackage therefore
    // copies the audio when the request may need a rebuild.
    build.encoded = m_AudioDecoderOutput;
    build.encodedLength = encoded;
    return true;
}

void EventManagerDec::queuePackage(const Message& message, PackageBuild& build) {
    m_recycledRequest = build.recycled;
    // A package of a replaced start, or one finished after the utterance stopped, is dropped
    // without a report.
    if (build.generation != m_generation || !m_isRunning) return;
    if (cancelPending()) {
        // Cancelled while the body was built (a token wait ended by the
        // cancel): the package is not sent, and its failure is the cancel's,
        // not an error to report.
        return;
    }
    // A null body is the build's own failure, reported with the builder's domain, code and text.
    if (!build.body) {
        VXS_LOG_FATAL("NULL payload: %s", build.error.description.c_str());
        post_error_message(build.error.domain, build.error.code, build.error.description);
        return;
    }
    // The serial parameter of this utterance; answers are matched against it, and a cancel clears
    // it.
    m_cur_global_key = stringParam(*build.params, ASR_ONLINE_PARAM_KEY_SN_STRING);
    vxs_shared_ptr<ASRPostTask> task(new ASRPostTask());
    task->postData = build.body;
    task->dataLen = static_cast<uint32_t>(build.bodyLength);
    task->postIdx = build.idx;
    task->AudioOffset = message.offset;
    task->AudioLength = message.length;
    task->global_key = m_cur_global_key;
    task->generation = build.generation;
    task->decoder = selfPtrDec;
    task->accessToken = build.accessToken;
    task->document = build.document;
    // Only a body carrying a token can be rebuilt with a new one, so only such a package keeps its
    // own copy of the audio.
    if (task->document && build.encodedLength > 0) {
        // Kept for a rebuild: the encoder's buffer serves the next package.
        const size_t bytes = static_cast<size_t>(build.encodedLength);
        task->audio = Memory::vxs_make_array<char>(bytes);
        if (task->audio) {
            std::memcpy(task->audio.getPTR(), build.encoded.getPTR(), bytes);
            task->audioBytes = bytes;
        }
    }
    // A refused task is logged and the package is lost.
    if (!m_postQueue ||
        !m_postQueue->runTaskAsync(newTypedTask(&EventManagerDec::makeASRReq, task))) {
        VXS_LOG_ERROR("[EventManagerDec::processData] request queue refused package %d", build.idx);
    }
}

// ---- Requests ----

void EventManagerDec::makeASRReq(const ASRPostTask& postTask) {
    const ASRPostTask* task = &postTask;
    EventManagerDecPtr self = task->decoder.getPTR();
    // A package whose module is gone is dropped.
    if (!self) return;

    std::string url;
    std::string origin;
    std::string fallback;
    std::string agent;
    bool hasAgent = false;
    {
        // Held through the resolution so that one request resolves and the
        // others wait for its answer; the mutex outlives the module if need be.
        vxs_shared_ptr<AppMutex> urlMutex = self->m_postURLMutex;
        AppLock urlLock(urlMutex.getPTR());
        // Checked after taking the URL mutex: a start or cancel that held it may have made this
        // package stale while it waited.
        if (!self->isCurrent(task->generation)) return;
        // Only the first worker of an utterance resolves; the others find m_postURL set when they
        // get the mutex, or return false on a failure already reported.
        if (!resolvedURL(self, *task, url)) return;
        // Copied under the lock: a new start may replace them.
        origin = self->m_serverURL;
        fallback = self->m_postFallbackURL;
        hasAgent = self->m_hasUserAgent;
        agent = self->m_userAgent;
    }

    const int timeoutMs = self->m_requestTimeoutMs;
    vxs_shared_ptr<vxs_HttpRequest> request =
        makeRequest(url, origin, fallback, hasAgent ? &agent : nullptr, task->postData,
                    task->dataLen, timeoutMs);
    if (!request) {
        self->post_error_message(DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_EXCEPTION,
                                 "Failed to create HTTP request");
        return;
    }
    vxs_shared_ptr<ASRResponseParseTask> parse(new ASRResponseParseTask());
    parse->postIdx = task->postIdx;
    parse->AudioOffset = task->AudioOffset;
    parse->AudioLength = task->AudioLength;
    parse->global_key = task->global_key;
    parse->generation = task->generation;
    // Registration fails once the package is stale; then nothing is sent and nothing is reported.
    if (!self->registerRequest(*task, request)) return;

    const EnvPtr env = self->env();
    EnvTimerPtr timer = armTimer(*env, request, timeoutMs);
    // No strong reference during the transfer: a released module is destroyed
    // at once, and its destructor aborts this request.
    vxs_weak_ptr<EventManagerDec> weak(self);
    self = EventManagerDecPtr();
    vxs_shared_ptr<vxs_HttpResponse> response = env->executeHttp(request);
    // Cancelled once the transfer returns, so the timer cannot fire for this request afterwards.
    if (timer) timer->cancel();
    self = weak.getPTR();
    if (!self) return;

    // A transfer that returned no response object is treated as a transport failure with status 0.
    if (!response) response = failedResponse();
    if (!response) return;
    // While the utterance runs, only the timer aborts a request.
    if (self->isCurrent(task->generation) &&
        response->get_local_request_error() == Networking::HTTP_REQUEST_ABORTED) {
        // For a current utterance an abort can only be the timer's, so it is reported as a
        // timeout; aborts by a cancel or new start stay ABORTED and are dropped as stale later.
        response->set_local_request_error(Networking::HTTP_REQUEST_TIMEOUT);
    }
    // Only the first refusal of a token-carrying request is retried, and only while the utterance
    // is current.
    if (isTokenRejection(*task, *response) && self->isCurrent(task->generation)) {
        // Sent again at once from this worker, not behind the queued
        // packages, so that the new token is fresh when it arrives.
        vxs_shared_ptr<ASRPostTask> retry = renewedTask(self, *task);
        if (retry) {
            self = EventManagerDecPtr();
            // The retry is marked retried and carries no document, so a second refusal comes back
            // as an ordinary 401 answer.
            makeASRReq(*retry);
            return;
        }
        // Otherwise the refusal is handled as the answer it is, if still due.
        if (!self) return;
    }
    // parseASRResp runs on the manager queue, so the result queue and the next expected index are
    // only touched there.
    parse->response = response;
    if (!self->runAsQueueTask(&EventManagerDec::parseASRResp, parse)) {
        VXS_LOG_WARN("[EventManagerDec::makeASRReq] answer to package %d dropped", task->postIdx);
    }
}

// A 401 counts only when it arrived as a complete HTTP answer; a transport failure never triggers
// a retry.
bool EventManagerDec::isTokenRejection(const ASRPostTask& task, const vxs_HttpResponse& response) {
    return !task.retried && !task.accessToken.empty() &&
           response.get_local_request_error() == Networking::HTTP_REQUEST_OK &&
           response.get_http_status() == kTokenRefusedStatus;
}

vxs_shared_ptr<ASRPostTask> EventManagerDec::renewedTask(EventManagerDecPtr& self,
                                                         const ASRPostTask& rejected) {
    vxs_shared_ptr<vxs_AccessToken> token;
    vxs_shared_ptr<bool> cancelFlag;
    {
        // Token object and cancel handle are read together under the lock, because a start
        // replaces both.
        AppLock lock(&self->m_cancellationHandleListMutex);
        token = self->m_startToken;
        cancelFlag = self->m_accessTokenCancelHandle;
    }
    cJSON* held = rejected.document ? cJSON_GetObjectItemCaseSensitive(rejected.document.getPTR(),
                                                                       ASR_REQUEST_KEY_ACCESS_TOKEN)
                                    : nullptr;
    // Without a token object, or without a token string in the kept document, there is no retry
    // and the 401 is handled as an answer.
    if (!token || !cJSON_IsString(held)) return vxs_shared_ptr<ASRPostTask>();
    VXS_LOG_INFO("[EventManagerDec] package %d: access token refused, sent again with a new one",
                 rejected.postIdx);
    token->dropRejectedToken(rejected.accessToken);
    vxs_shared_ptr<char> description;
    vxs_shared_ptr<char> renewed;
    {
        vxs_weak_ptr<EventManagerDec> weak(self);
        self = EventManagerDecPtr();
        // The wait holds only a weak reference to the module; the cancel handle lets a cancel or a
        // new start end it.
        renewed = token->getAccessToken(&description, cancelFlag.getPTR());
        self = weak.getPTR();
    }
    // A wait ended by a cancel (or a new start) is not a failure to report.
    if (self && !self->isCurrent(rejected.generation)) self = EventManagerDecPtr();
    if (!self) return vxs_shared_ptr<ASRPostTask>();
    RequestBuildError error;
    size_t length = 0;
    vxs_shared_ptr<char> body;
    // A null or empty token is a token failure, reported with the provider's description when
    // there is one.
    if (!renewed || renewed.getPTR()[0] == '\0') {
        error.domain = DEC_ERROR_CODE_CLASS;
        error.code = DEC_ERROR_CODE_ACCESS_TOKEN_FAILED;
        error.description =
            std::string("Failed get access token: ") + (description ? description.getPTR() : "");
    } else if (cJSON_SetValuestring(held, renewed.getPTR()) != nullptr) {
        JsonDocumentPtr document = rejected.document;
        body = ASRRequestBuilder::buildRequestFromRecycledJSON(rejected.audio.getPTR(),
                                                               rejected.audioBytes, length,
                                                               rejected.postIdx, document, error);
    }
    if (!body) {
        // Code 0 means no step set an error, so the generic text is reported.
        if (error.code == 0) {
            error.domain = DEC_ERROR_CODE_CLASS;
            error.code = DEC_ERROR_CODE_EXCEPTION;
            error.description = "Failed to rebuild the request with a new access token";
        }
        self->post_error_message(error.domain, error.code, error.description);
        // Released on failure so that the caller reads a null module as already reported and
        // returns.
        self = EventManagerDecPtr();
        return vxs_shared_ptr<ASRPostTask>();
    }
    // A copy of the refused task keeps its index, generation and serial key; the new body and
    // token replace the old ones.
    vxs_shared_ptr<ASRPostTask> retry(new ASRPostTask(rejected));
    retry->postData = body;
    retry->dataLen = static_cast<uint32_t>(length);
    retry->accessToken = renewed.getPTR();
    retry->document = JsonDocumentPtr();
    retry->audio = vxs_shared_ptr<char>();
    retry->audioBytes = 0;
    retry->retried = true;
    return retry;
}

bool EventManagerDec::resolvedURL(EventManagerDecPtr& self, const ASRPostTask& task,
                                  std::string& url) {
    // Reused for every later package of the utterance; start, stopRunning and cancel clear it.
    if (!self->m_postURL.empty()) {
        url = self->m_postURL;
        return true;
    }
    vxs_shared_ptr<vxs_address_resolver> resolver = self->env()->newAddressResolver();
    {
        // Published under the handle mutex and only while current, so interruptBlockingWork either
        // sees this resolver and cancels it or has already made the package stale.
        AppLock lock(&self->m_cancellationHandleListMutex);
        if (!self->isCurrent(task.generation)) return false;
        self->m_runningResolver = resolver;
    }
    const std::string server = self->m_serverURL;
    const EnvPtr env = self->env();
    const uint64_t began = env->monotonicMicros();
    vxs_shared_ptr<char> resolved;
    Networking::vxs_addr_resolve_error error = Networking::VXS_ADDR_RESOLVE_PREPARE_FAIL;
    {
        vxs_weak_ptr<EventManagerDec> weak(self);
        self = EventManagerDecPtr();
        if (resolver)
            error = resolver->resolveAddressFromHost(server.c_str(), &resolved, kResolveTimeLimitMs,
                                                     nullptr);
        self = weak.getPTR();
    }
    if (!self) return false;
    // Elapsed microseconds of the resolution, written into the DNS log line in both outcomes.
    const long long elapsed = static_cast<long long>(env->monotonicMicros() - began);
    {
        AppLock lock(&self->m_cancellationHandleListMutex);
        // Cleared once the resolution returned, so a later interrupt does not cancel a finished
        // resolver.
        self->m_runningResolver = vxs_weak_ptr<vxs_address_resolver>();
    }
    // A resolution ended by a cancel (or a new start) is not a failure to report.
    if (error == Networking::VXS_ADDR_RESOLVE_CANCELLED || !self->isCurrent(task.generation))
        return false;

    const char* address = resolved.getPTR();
    // A failure ends the utterance: the DNS log line is posted, running stops, and the error goes
    // out as a finish event.
    if (error != Networking::VXS_ADDR_RESOLVE_OK || address == nullptr || address[0] == '\0') {
        // 64 bytes hold the widest int and long long; e.g. error 3 after 1500000 µs gives
        // "&error=3&time=1500000&sn=", followed by the serial key.
        char line[64];
        snprintf(line, sizeof(line), "&error=%d&time=%lld&sn=", static_cast<int>(error), elapsed);
        self->post_log_message("type=dns&domain=" + server + line + task.global_key);
        self->stopRunning();
        self->post_error_message(DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_RESOLVE_URL_FAILED,
                                 "Address resolution failed for " + server);
        return false;
    }
    char timing[48];
    snprintf(timing, sizeof(timing), "&time=%lld&sn=", elapsed);
    self->post_log_message("type=dns&domain=" + server + "&error=0&ip=" + address + timing +
                           task.global_key);
    VXS_LOG_DEBUG("Resolved %s as %s", server.c_str(), address);
    // Stored only while current; every later package of the utterance reuses it without resolving.
    self->m_postURL = address;
    vxs_shared_ptr<char> fallback =
        resolver ? resolver->fallbackAddressURL() : vxs_shared_ptr<char>();
    // The resolver's fallback URL, or empty, goes with every request of the utterance together
    // with the resolved one.
    self->m_postFallbackURL = fallback ? fallback.getPTR() : "";
    url = self->m_postURL;
    return true;
}

vxs_shared_ptr<vxs_HttpRequest> EventManagerDec::makeRequest(
    const std::string& url, const std::string& originURL, const std::string& fallbackURL,
    const std::string* userAgent, const vxs_shared_ptr<char>& body, uint32_t bodyLength,
    int64_t timeoutMs) {
    // Null when no request can be made from the URL; callers report or drop that.
    vxs_shared_ptr<vxs_HttpRequest> request = vxs_HttpRequest::requestWithUrl(url);
    if (!request) return request;
    // The connection goes to the resolved address (or, when it cannot be
    // made, to the other family's) while TLS (SNI, certificate check) and the
    // Host header keep the server's real name.
    request->_origin_URL = originURL;
    request->_fallback_URL = fallbackURL;
    request->_METHOD = Networking::HTTP_REQUEST_METHOD_POST;
    request->_TIMEOUT_MS = timeoutMs;
    request->_BODY_DATA = body;
    request->_BODY_LENGTH = static_cast<int64_t>(bodyLength);
    request->_HEADER_LIST["Content-Type"] = contentTypeHeader();
    if (userAgent != nullptr) request->_HEADER_LIST["User-Agent"] = *userAgent;
    return request;
}

bool EventManagerDec::registerRequest(const ASRPostTask& task,
                                      const vxs_shared_ptr<vxs_HttpRequest>& request) {
    AppLock lock(&m_cancellationHandleListMutex);
    // After an "engine.cancel" nothing more goes out, so the count below is
    // exact when the cancel is handled.
    if (!isCurrent(task.generation)) return false;
    // A retry is the same package again.
    if (!task.retried) ++m_packagesSent;
    // Reuses the slot of a request that is gone, so the list does not grow with every package of a
    // long utterance.
    for (auto& slot : m_runningRequests) {
        if (!slot.getPTR()) {
            slot = request;
            return true;
        }
    }
    m_runningRequests.push_back(request);
    return true;
}

EnvTimerPtr EventManagerDec::armTimer(Env& env, const vxs_shared_ptr<vxs_HttpRequest>& request,
                                      int timeoutMs) {
    // The timer holds the request only weakly, so it neither keeps it alive nor aborts one that
    // finished and was released.
    vxs_shared_ptr<vxs_weak_ptr<vxs_HttpRequest>> target(
        new vxs_weak_ptr<vxs_HttpRequest>(request));
    vxs_shared_ptr<Threads::ASRDispatchTaskBase> task(
        newTypedTask(&EventManagerDec::timer_callback, target));
    return env.scheduleTimer(task, timeoutMs);
}

void EventManagerDec::timer_callback(const vxs_weak_ptr<vxs_HttpRequest>& target) {
    if (vxs_shared_ptr<vxs_HttpRequest> request = target.getPTR()) request->cancel();
}

// ---- Answers ----

void EventManagerDec::parseASRResp(const ASRResponseParseTask& parseTask) {
    const ASRResponseParseTask* task = &parseTask;
    if (!task->response) return;
    // Stale answers are dropped before parsing, so nothing of an old utterance or passed index
    // reaches the session.
    if (isStaleAnswer(*task)) {
        VXS_LOG_DEBUG("[EventManagerDec::parseASRResp]old package");
        return;
    }
    const vxs_HttpResponse& response = *task->response;
    VXS_LOG_DEBUG("Response: %d, %s, %d, %d", task->postIdx, response.get_response_data().getPTR(),
                  static_cast<int>(response.get_http_status()),
                  static_cast<int>(response.get_local_request_error()));
    vxs_shared_ptr<ASRResult> result = resultFromAnswer(*task);
    if (!result) return;
    if (is_normal_result(*result)) {
        // A good answer makes the answers still outstanding for earlier
        // packages obsolete.
        m_nextExpectedReturnIndex = absoluteIndex(result->_index);
        // For example, with index 2 awaited and a good answer for package -5, the next index
        // becomes 5 and results 1 to 4 are dropped, so the answer is delivered at once.
        dropResultsUpToIdx(absoluteIndex(result->_index) - 1);
    }
    queue_result(result);
    deliverInOrder();
}

bool EventManagerDec::isStaleAnswer(const ASRResponseParseTask& task) const {
    // Also stale: an answer for an index already passed, or one whose serial key differs from the
    // current one.
    return !m_isRunning || task.generation != m_generation || cancelPending() ||
           absoluteIndex(task.postIdx) < m_nextExpectedReturnIndex ||
           task.global_key != m_cur_global_key;
}

vxs_shared_ptr<ASRResult> EventManagerDec::resultFromAnswer(
    const ASRResponseParseTask& task) const {
    vxs_shared_ptr<ASRResult> result = ASRResult::alloc();
    if (!result) return result;
    result->_index = task.postIdx;
    const vxs_HttpResponse& response = *task.response;
    const int32_t status = response.get_http_status();
    const int32_t localError = response.get_local_request_error();
    // A 2xx status with a local error keeps only that error; a 2xx other than 200 leaves an empty
    // result, which is delivered as data.
    if (isSuccessStatus(status)) {
        if (localError != 0) {
            result->m_localError = localError;
        } else if (status == 200) {
            fillFromBody(response, task.postIdx, *result);
        }
    } else {
        // Status 0 (no answer at all) leaves no HTTP error: the local error
        // tells what happened.
        result->m_httpError = status;
        result->m_localError = localError;
    }
    return result;
}

void EventManagerDec::fillFromBody(const vxs_HttpResponse& response, int postIdx,
                                   ASRResult& result) const {
    ASRResponse answer(postIdx, response.get_response_data().getPTR(),
                       static_cast<uint32_t>(response.body_length()));
    // The first matching protocol test picks the parser, so a protocol that passes more than one
    // test uses the earliest.
    if (is_talk_result()) {
        answer.create_talk_result(&result);
    } else if (is_enabl_json_res()) {
        answer.create_json_res_result(&result);
    } else if (is_cn_result()) {
        answer.create_cn_result(&result);
    } else {
        answer.create_nbest_result(&result);
    }
    checkAnswerIndex(postIdx, result);
}

void EventManagerDec::checkAnswerIndex(int postIdx, ASRResult& result) {
    // Order comes from our own package index; an answer naming another index
    // belongs to no package we know of.
    if (result._type != EVR_RESULT_TYPE_ERROR && result._index != postIdx) {
        result._err_no = ASR_LOCAL_PARSE_ERR_NO;
        result._err_desc = "[EventManagerDec::parseASRResp] answer idx " +
                           std::to_string(result._index) + " does not match package idx " +
                           std::to_string(postIdx);
        result._type = EVR_RESULT_TYPE_ERROR;
    }
    // Our own package index is restored in every case, keeping order and the negative sign of the
    // last package.
    result._index = postIdx;
}

void EventManagerDec::deliverInOrder() {
    // Delivers from the expected index upward and stops at the first gap; e.g. with 3 awaited and
    // results 3, 4 and 6 queued, 3 and 4 go out and 5 is awaited.
    for (vxs_shared_ptr<ASRResult> result = dequeResultWithIDX(m_nextExpectedReturnIndex); result;
         result = dequeResultWithIDX(m_nextExpectedReturnIndex)) {
        m_nextExpectedReturnIndex += 1;
        // The index was already advanced, so this package's error is posted once; delivery of
        // later results waits for the next answer.
        if (result->m_httpError != 0) {
            post_error_message(DEC_ERROR_CODE_REMOTE_HTTP_CLASS,
                               static_cast<int16_t>(result->m_httpError),
                               "HTTP error: " + std::to_string(result->m_httpError));
            return;
        }
        if (result->m_localError != 0) {
            const std::string what = result->m_localError == Networking::HTTP_REQUEST_TIMEOUT
                                         ? std::string("timeout")
                                         : std::to_string(result->m_localError);
            post_error_message(DEC_ERROR_CODE_LOCAL_HTTP_CLASS,
                               static_cast<int16_t>(result->m_localError),
                               "Local error while making HTTP request: " + what);
            // A timeout or transport error is reported, but delivery goes on with the next index.
            continue;
        }
        if (result->_type == EVR_RESULT_TYPE_ERROR) {
            // A server error stops delivery for this call, like an HTTP error.
            post_error_message(DEC_ERROR_CODE_SERVER_CLASS, result->_err_no, result->_err_desc);
            return;
        }
        MessagePtr data = Message::make(DEC_CALLBACK_DATA);
        (*data->params)[kResult] = paramBase::box<vxs_shared_ptr<ASRResult>>(result);
        post(m_callback, data, 0);
    }
}

bool EventManagerDec::is_talk_result() const {
    // atoi reads an empty or non-numeric protocol as 0.
    return std::atoi(m_protocol.c_str()) == EPROTOCOL_TALK_PROTOCOL;
}

bool EventManagerDec::is_enabl_json_res() const {
    return std::atoi(m_protocol.c_str()) >= EPROTOCOL_KELP_PROTOCOL;
}

// An exact string match: another spelling of the same number does not count.
bool EventManagerDec::is_cn_result() const { return m_protocol == "101"; }

bool EventManagerDec::is_normal_result(const ASRResult& result) {
    return result.m_localError == 0 && result.m_httpError == 0 &&
           result._type != EVR_RESULT_TYPE_ERROR;
}

void EventManagerDec::queue_result(const vxs_shared_ptr<ASRResult>& result) {
    // Keyed by absolute index so the last package's negative index sorts with the others; a second
    // answer for an index replaces the first.
    m_result_queue[absoluteIndex(result->_index)] = result;
}

vxs_shared_ptr<ASRResult> EventManagerDec::dequeResultWithIDX(int index) const {
    auto found = m_result_queue.find(absoluteIndex(index));
    return found == m_result_queue.end() ? vxs_shared_ptr<ASRResult>() : found->second;
}

void EventManagerDec::dropResultsUpToIdx(int index) {
    // Removes every key up to and including `index`; with 0 nothing is removed.
    m_result_queue.erase(m_result_queue.begin(), m_result_queue.upper_bound(absoluteIndex(index)));
}

// ---- Cancel ----

void EventManagerDec::cancel(const MessagePtr& message) {
    // A cancel while no utterance runs does nothing, not even a negative package.
    if (!m_isRunning) return;
    // Again here: a start queued before the cancel began its work after
    // send() had interrupted the previous one.
    interruptBlockingWork();
    // Locked in the order resolvedURL uses (URL mutex, then handle mutex), so no request resolves
    // or registers while the state is torn down.
    AppLock urlLock(m_postURLMutex.getPTR());
    AppLock handleLock(&m_cancellationHandleListMutex);
    m_isRunning = false;
    // Clearing the serial key makes every answer still on its way stale.
    m_cur_global_key.clear();
    if (m_AudioQueue) m_AudioQueue->reset();

    const paramBase* flag = message->params ? findParam(*message->params, kUserCancel) : nullptr;
    const bool userCancel = flag && flag->valueBool();
    VXS_LOG_INFO("[EventManagerDec::cancel]user_cancel - %s", userCancel ? "true" : "false");

    // Queued requests are dropped by cancelling the queue, which is then replaced; `dropped` is
    // only logged.
    const int dropped = m_postQueue ? m_postQueue->cancel() : 0;
    m_postQueue = Threads::DispatchQueue::allocForBlockingWork(kRequestWorkers);
    registerQueue(m_postQueue);
    m_runningRequests.clear();
    VXS_LOG_DEBUG("[EventManagerDec::cancel] %d packages sent, %d dropped, last index %d",
                  m_packagesSent, dropped, lastIdx);

    // Packages built but never sent (queued, or held back by the cancel), or
    // the last package not built yet: the service must be told the end.
    if (m_packagesSent < absoluteIndex(lastIdx) || lastIdx >= 0) {
        const int negative = negativeIndex(userCancel);
        // Only with a resolved address; the URL moves into the package and is cleared here.
        if (negative != -1 && !m_postURL.empty()) {
            std::string url = std::move(m_postURL);
            m_postURL.clear();
            queueNegativePackage(negative, url);
        }
    } else {
        VXS_LOG_INFO("[EventManagerDec::cancel]no need one more negative package.");
        m_postURL.clear();
    }
}

void EventManagerDec::interruptBlockingWork() {
    AppLock lock(&m_cancellationHandleListMutex);
    if (vxs_shared_ptr<vxs_address_resolver> resolver = m_runningResolver.getPTR()) {
        VXS_LOG_DEBUG("CANCELLED_NAME_RESOLUTION");
        resolver->cancelResolution();
    }
    if (m_startToken && m_accessTokenCancelHandle) {
        m_startToken->cancelTokenWaitWithHandle(m_accessTokenCancelHandle.getPTR());
    }
    for (auto& slot : m_runningRequests) {
        if (vxs_shared_ptr<vxs_HttpRequest> request = slot.getPTR()) request->cancel();
    }
}

// With no package sent and no user cancel the result is -1, which cancel() treats as nothing to
// send; 4 sent give -5, or -10005 for a user cancel.
int EventManagerDec::negativeIndex(bool userCancel) const {
    // -(packages sent + 1), another -10000 for a user cancel.
    return -(m_packagesSent + 1) - (userCancel ? 10000 : 0);
}

void EventManagerDec::queueNegativePackage(int negativeIdx, const std::string& url) {
    vxs_shared_ptr<NegativePackage> package(new NegativePackage());
    package->params = ParamMapPtr(new ParamMap(*m_startMessage->params));
    vxs_shared_ptr<char> sharedURL = Memory::vxs_make_array<char>(url.size() + 1);
    url.copy(sharedURL.getPTR(), url.size());
    (*package->params)[kNegativeIdxKey] = paramBase::box<int>(negativeIdx);
    (*package->params)[kNegativeUrlKey] = paramBase::box<vxs_shared_ptr<char>>(sharedURL);
    package->decoder = selfPtrDec;
    package->env = env();
    package->originURL = m_serverURL;
    package->fallbackURL = m_postFallbackURL;
    package->hasUserAgent = m_hasUserAgent;
    package->userAgent = m_userAgent;
    // On the fresh request queue: the closing package is the instance's
    // work like any other request.
    if (!m_postQueue ||
        !m_postQueue->runTaskAsync(newTypedTask(&EventManagerDec::send_negative_pkg, package))) {
        // A refused task is only logged; the service then gets no closing package.
        VXS_LOG_ERROR("[EventManagerDec::cancel] negative package %d not queued", negativeIdx);
    }
}

void EventManagerDec::send_negative_pkg(const NegativePackage& negative) {
    const NegativePackage* package = &negative;
    if (!package->params) return;
    const paramBase* index = findParam(*package->params, kNegativeIdxKey);
    const paramBase* url = findParam(*package->params, kNegativeUrlKey);
    const vxs_shared_ptr<char>* address = url ? url->get<vxs_shared_ptr<char>>() : nullptr;
    // Missing index or URL parameters end the package without a report.
    if (index == nullptr || address == nullptr || !*address) return;

    size_t length = 0;
    JsonDocumentPtr recycled;
    RequestBuildError error;
    // Built without audio and without a cancel flag, from the copied parameters.
    vxs_shared_ptr<char> body = ASRRequestBuilder::buildRequest(
        nullptr, 0, length, index->valueInt(), package->params, recycled, error, nullptr);
    if (!body) {
        VXS_LOG_ERROR("Final package NULL payload (%d, %d, %s)", error.domain, error.code,
                      error.description.c_str());
        return;
    }
    vxs_shared_ptr<vxs_HttpRequest> request =
        makeRequest(address->getPTR(), package->originURL, package->fallbackURL,
                    package->hasUserAgent ? &package->userAgent : nullptr, body,
                    static_cast<uint32_t>(length), kNegativePackageTimeoutMs);
    if (!request || !package->env) return;
    {
        // The module is held only long enough to register the request, so its destructor can still
        // abort the transfer.
        EventManagerDecPtr self = package->decoder.getPTR();
        if (!self) return;  // released meanwhile
        self->registerClosingRequest(request);
    }
    // The service's answer to a closing package carries nothing for anyone.
    package->env->executeHttp(request);
}

void EventManagerDec::registerClosingRequest(const vxs_shared_ptr<vxs_HttpRequest>& request) {
    AppLock lock(&m_cancellationHandleListMutex);
    // Reuses the slot of a finished closing request before growing the list.
    for (auto& slot : m_closingRequests) {
        if (!slot.getPTR()) {
            slot = request;
            return;
        }
    }
    m_closingRequests.push_back(request);
}

// ---- Events ----

void EventManagerDec::post_error_message(int16_t errorClass, int16_t code,
                                         const std::string& description) {
    // Every error goes out as a finish event; the caller decides whether processing continues.
    post(m_callback, makeFinishEvent(DecoderError{errorClass, code, description}), 0);
}

void EventManagerDec::post_log_message(const std::string& line) {
    // Log lines are posted only when feedback was enabled by the start settings.
    if (!m_enableFeedback) return;
    post(m_callback, makeLogEvent(line), 0);
}

}  // namespace vxs
