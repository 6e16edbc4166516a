// SPDX-License-Identifier: Apache-2.0
#include "decoder/event_manager_dec_chunk.h"

#include <algorithm>
#include <cinttypes>

#include "core/common_keys.h"
#include "core/log.h"
#include "decoder/asr_request_builder.h"
#include "decoder/asr_response.h"
#include "decoder/asr_result.h"
#include "decoder/asr_server_ip.h"
#include "decoder/decoder_message_keys.h"
#include "decoder/download_record.h"
#include "decoder/request_keys.h"
#include "decoder/start_settings.h"
#include "decoder/utterance_start.h"
#include "net/http_request.h"
#include "net/http_response.h"
#include "threads/dispatch_task.h"

namespace vxs {

using Memory::vxs_shared_ptr;
using Memory::vxs_shared_ptr_base;
using Memory::vxs_weak_ptr;
using Networking::vxs_address_resolver;
using Networking::vxs_http_request_maker;
using Networking::vxs_HttpRequest;
using Networking::vxs_HttpResponse;
using Threads::Synchronization::AppLock;

using DecoderMessageKeys::kLast;
using DecoderMessageKeys::kResult;
using DecoderMessageKeys::kUserCancel;

namespace {

// Time limit handed to resolveAddressFromHost for one resolution of the server name, in
// milliseconds.
constexpr int kResolveTimeLimitMs = 15000;
// Inclusive 2xx range: 200 and 299 pass, while 199 and 300 do not.
bool isSuccessStatus(int32_t status) { return status >= 200 && status <= 299; }

}  // namespace

// A command and the number send() gave its start (0 for other commands).
struct EventManagerDecChunk::QueuedCommand {
    // The command message exactly as send() received it.
    MessagePtr message;
    // Set by m_startSequence.noteStart() under the handle mutex only for "engine.start". It stays
    // 0 for data, stop and cancel, which do not read it.
    uint64_t startSequence = 0;
};

// One HTTP report and the connection generation it came from.
struct EventManagerDecChunk::QueuedReport {
    // The report as the transfer gave it; onHttpReport never queues a null one.
    vxs_shared_ptr<vxs_HttpResponse> response;
    // m_connection_generation at the moment the report was taken. isCurrentConnection drops the
    // report once replaceTransfers or closeTransfers has moved the generation on.
    uint64_t generation = 0;
};

// A download stream that cannot go on, found on its transfer thread; the
// queue ends the utterance with it.
struct EventManagerDecChunk::StreamError {
    // Generation of the stream that failed. endWithStreamError ignores the error unless that
    // connection is still the current one.
    uint64_t generation = 0;
    // Domain and code go to reportError unchanged.
    int16_t domain = 0;
    int16_t code = 0;
    std::string text;
};

// ---- Construction, commands ----

EventManagerDecChunkPtr EventManagerDecChunk::newEventManager(Memory::vxs_weak_ptr<Context> context,
                                                              EventManagerWeakPtr callback) {
    // A null module is returned as it is, with no self pointer and no queue registration.
    EventManagerDecChunkPtr module = adoptModule(new EventManagerDecChunk(context, callback));
    if (module) {
        // queueMethod builds every task from this weak pointer, so it must be set before any
        // command can be queued.
        module->m_selfPtrDec = module;
        module->registerQueue(module->_managerMain);
    }
    return module;
}

// The response queue starts empty; receiveRecords fills it with download bytes and frameRecords
// cuts records from it.
EventManagerDecChunk::EventManagerDecChunk(const Memory::vxs_weak_ptr<Context>& context,
                                           const EventManagerWeakPtr& callback)
    : EventManager(context),
      m_ResponseQueue(PCMQueue::newQueue(0)),
      m_callback(callback),
      _managerMain(Threads::DispatchQueue::allocForBlockingWork(1)) {}

EventManagerDecChunk::~EventManagerDecChunk() {
    // The main queue is cancelled first, so no queued handler starts for the module that is being
    // destroyed.
    if (_managerMain) _managerMain->cancel();
    // Nothing may keep streaming or resolving for a module that is gone.
    AppLock lock(&m_handleMutex);
    // Taken under the handle mutex, so a resolution that registerResolver is registering right now
    // is either seen here and cancelled, or never registered.
    if (vxs_shared_ptr<vxs_address_resolver> resolver = m_runningResolver.getPTR())
        resolver->cancelResolution();
    if (m_http_maker_up) m_http_maker_up->cancel();
    if (m_http_maker_down) m_http_maker_down->cancel();
}

// A null message is ignored, and so is any unknown command name.
void EventManagerDecChunk::send(MessagePtr& message) {
    if (!message) return;
    vxs_shared_ptr<QueuedCommand> command(new QueuedCommand());
    command->message = message;
    const std::string& name = message->name;
    if (name == DEC_CMD_START) {
        {
            // Numbering under the handle mutex orders each start against the cancels that
            // cancelRunningResolution notes, so a cancel sent after a start always covers that
            // start.
            AppLock lock(&m_handleMutex);
            command->startSequence = m_startSequence.noteStart();
        }
        queueMethod(&EventManagerDecChunk::start, command);
    } else if (name == DEC_CMD_DATA) {
        queueMethod(&EventManagerDecChunk::processData, command);
    } else if (name == DEC_CMD_STOP) {
        queueMethod(&EventManagerDecChunk::stop, command);
    } else if (name == DEC_CMD_CANCEL) {
        // This runs on the caller's thread before the cancel is queued. A start that is blocked in
        // name resolution on the queue is woken this way, so the queued cancel is not stuck behind
        // it.
        cancelRunningResolution();
        queueMethod(&EventManagerDecChunk::cancel, command);
    }
}

// Returns false when there is no queue or the queue refuses the task; callers ignore the result.
// The task holds the module only weakly.
template <class P>
bool EventManagerDecChunk::queueMethod(void (EventManagerDecChunk::*method)(const P&),
                                       const vxs_shared_ptr<P>& parameter) {
    return _managerMain &&
           _managerMain->runTaskAsync(Threads::newTypedTask(m_selfPtrDec, method, parameter));
}

// ---- engine.start ----

void EventManagerDecChunk::start(const QueuedCommand& command) {
    // m_postURLMutex is held for the whole start, including a resolution inside setupConnection.
    // Cancel and retry take the same mutex.
    AppLock lock(&m_postURLMutex);
    resetForStart(command.message);
    // isCancelPending and registerResolver check cancels against this number.
    m_utterance_sequence = command.startSequence;
    // Done before reading the parameters: any report from the previous utterance's makers now has
    // a stale generation and is dropped.
    replaceTransfers();
    // Set before the checks. Each failure path goes through reportError, which clears it again.
    m_isRunning = true;
    // Each failure has already been reported as a finish event, so returning is all that is left
    // to do.
    if (!readStartParameters(*m_startMessage->params)) return;
    if (!prepareEncoder()) return;
    postBegin();
    // A long-speech utterance connects on its first data command (see processData) instead of
    // here.
    if (!m_is_long_speech) setupConnection();
}

void EventManagerDecChunk::resetForStart(const MessagePtr& message) {
    m_startMessage = message;
    m_settings = StartSettings();
    // A start without parameters gets an empty map, so the later findParam and dereference calls
    // have something to work on.
    if (!m_startMessage->params) m_startMessage->params = newParamMap();
    m_enableFeedback = false;
    m_postURL.clear();
    m_serverURL.clear();
    // -1 makes the first setupConnection raise it to 0, which means "try the cached address".
    m_ip_type = -1;
    m_dns_parsed_ip.clear();
    m_cur_network_type = EVR_NETWORK_TYPE_NO;
    m_audioEncoding = EVR_AUDIO_COMPRESSION_BV32;
    m_audioSampleRateHz = 16000;
    m_audioPackageSizeMilliSecond = 160;
    {
        // receiveRecords uses the response queue from the transfer thread under this mutex, so the
        // reset takes it too.
        AppLock queueLock(&m_ResponseQueueMutex);
        if (m_ResponseQueue) m_ResponseQueue->reset();
    }
    m_is_long_speech = false;
    _retry_connection_time = 0;
    m_firstConnectFailure = vxs_shared_ptr<vxs_HttpResponse>();
    m_has_post_realtime_data = false;
    // An utterance that ended before its download reported its end must not
    // leave the end marked for this one.
    m_has_chunk_end = false;
    m_connected = false;
    m_upload_finished = false;
    m_outgoing.clear();
    // resendReservedPackets reads the reserve under this mutex, so clearing it needs the mutex as
    // well.
    AppLock reserveLock(&m_sendDataMutex);
    m_reserve_data.clear();
}

bool EventManagerDecChunk::readStartParameters(const ParamMap& params) {
    const StartSettings settings = readStartSettings(params);
    DecoderError error;
    // The given network type is kept even when checkNetwork then refuses the start.
    if (settings.networkGiven) m_cur_network_type = settings.network;
    if (!checkNetwork(settings, &error)) {
        m_postURL.clear();
        reportError(error);
        return false;
    }
    m_settings = settings;
    m_is_long_speech = settings.longSpeech;
    m_audioEncoding = settings.encoding;
    m_audioSampleRateHz = settings.sampleRateHz;
    m_audioPackageSizeMilliSecond = settings.packageMs;
    m_enableFeedback = settings.feedback;
    m_serverURL = settings.serverUrl;
    m_cur_global_key = settings.serialNumber;
    // This protocol names the utterance in both connections' URLs: unlike
    // the single-request decoder, it needs both at the start.
    if (m_serverURL.empty() || m_cur_global_key.empty()) {
        const char* missing =
            m_serverURL.empty() ? ASR_ONLINE_PARAM_KEY_SERVER_URL : ASR_ONLINE_PARAM_KEY_SN_STRING;
        reportError(DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_INVALID_PARAMETER,
                    std::string("Missing start parameter ") + missing);
        return false;
    }
    return true;
}

// On success the encoder, package size and output buffer come from m_prepared. On failure the
// error is reported and nothing is copied.
bool EventManagerDecChunk::prepareEncoder() {
    DecoderError error;
    if (!prepareUtterance(m_settings, &m_prepared, &error)) {
        reportError(error);
        return false;
    }
    m_AudioEncoder = m_prepared.encoder;
    m_audioPackageSizeBytes = m_prepared.packageBytes;
    m_AudioDecoderOutput = m_prepared.output;
    return true;
}

// Sent only after the parameters and the encoder have both been accepted, so a failed start gives
// a finish event with no begin event.
void EventManagerDecChunk::postBegin() { post(m_callback, makeBeginEvent(m_prepared), 0); }

// ---- Connection set-up ----

void EventManagerDecChunk::setupConnection() {
    // A cancel on its way ends the utterance; connecting first would only
    // open connections for it to close.
    if (!m_isRunning || isCancelPending()) return;
    // m_ip_type counts the connection attempts: 0 uses the cached address, 1 resolves the name, 2
    // uses the backup address. Trace: with a cached address, the start uses 0 and its one retry
    // uses 1. With no cached address, the start moves to 1, and the retry uses 2, or resolves
    // again when no backup address exists.
    m_ip_type += 1;
    m_dns_parsed_ip.clear();
    // Cleared here so that a new connection tracks the end record from the beginning.
    m_has_chunk_end = false;
    chooseAddress();
    // A failed resolution has already been reported; a cancelled one is left for the queued cancel
    // to finish.
    if (m_postURL.empty() && !resolveServerAddress()) return;
    if (!startTransfers()) return;
    // Runs only once both transfers have been started, because the parameter packet goes out on
    // the new upload maker.
    sendParameterPacket();
}

void EventManagerDecChunk::setAddressStore(const Memory::vxs_shared_ptr<ASRServerIP>& store) {
    m_addressStore = store;
}

ASRServerIP* EventManagerDecChunk::addressStore() {
    // An injected store takes precedence over the shared ASRServerIP instance.
    return m_addressStore ? m_addressStore.getPTR() : ASRServerIP::getInstance();
}

void EventManagerDecChunk::chooseAddress() {
    ASRServerIP* store = addressStore();
    // Only resolveServerAddress supplies a fallback, so a cached or backup address carries none.
    m_postFallbackURL.clear();
    if (m_ip_type == 0) {
        m_postURL = store->get_cache_server_ip(m_cur_network_type, m_serverURL);
        if (!m_postURL.empty()) {
            VXS_LOG_INFO("[setupConnection]Cached IP: %s", m_postURL.c_str());
            return;
        }
        // No cached address: the attempt counts as a resolution, so a retry moves on to the backup
        // address.
        m_ip_type = 1;
    } else if (m_ip_type == 2) {
        m_postURL = store->get_backup_server_ip();
        if (!m_postURL.empty()) {
            VXS_LOG_INFO("[setupConnection]Backup IP: %s", m_postURL.c_str());
            return;
        }
    }
    // Reached for type 1 and for an empty backup address. The empty URL makes setupConnection
    // resolve the name.
    m_postURL.clear();
}

bool EventManagerDecChunk::resolveServerAddress() {
    vxs_shared_ptr<vxs_address_resolver> resolver;
    // An "engine.cancel" is on its way, and it ends the utterance.
    if (!registerResolver(resolver)) return false;
    const uint64_t started = env()->monotonicMicros();
    vxs_shared_ptr<char> resolved;
    const Networking::vxs_addr_resolve_error result =
        resolver ? resolver->resolveAddressFromHost(m_serverURL.c_str(), &resolved,
                                                    kResolveTimeLimitMs, nullptr)
                 : Networking::VXS_ADDR_RESOLVE_PREPARE_FAIL;
    // The elapsed time is in microseconds and appears as "time=" in the feedback line.
    const long long elapsed = static_cast<long long>(env()->monotonicMicros() - started);
    // Forgotten as soon as the call returns, so a later cancel does not touch a finished resolver.
    forgetResolver();
    // Success also requires a non-empty address string; an empty string goes down the failure
    // path.
    if (result == Networking::VXS_ADDR_RESOLVE_OK && resolved && resolved.getPTR()[0] != '\0') {
        m_postURL = resolved.getPTR();
        // resolver cannot be null here, because only a real resolver returns VXS_ADDR_RESOLVE_OK.
        if (vxs_shared_ptr<char> fallback = resolver->fallbackAddressURL())
            m_postFallbackURL = fallback.getPTR();
        // Remembered so that updateCachedIP can store this address once the upload reports
        // success.
        m_dns_parsed_ip = m_postURL;
        postLog("type=dns&domain=" + m_serverURL + "&error=0&ip=" + m_postURL +
                "&time=" + std::to_string(elapsed) + "&sn=" + m_cur_global_key);
        return true;
    }
    // No report for a cancelled resolution: the "engine.cancel" already queued ends the utterance.
    if (result == Networking::VXS_ADDR_RESOLVE_CANCELLED) return false;
    postLog("type=dns&domain=" + m_serverURL +
            "&error=" + std::to_string(static_cast<int>(result)) +
            "&time=" + std::to_string(elapsed) + "&sn=" + m_cur_global_key);
    // Cleared before reportError, so any handler that runs afterwards sees the utterance as ended.
    m_isRunning = false;
    reportError(DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_RESOLVE_URL_FAILED,
                "Address resolution failed for " + m_serverURL);
    return false;
}

bool EventManagerDecChunk::isCancelPending() {
    AppLock lock(&m_handleMutex);
    // True once send() has noted a cancel that covers this utterance's start number.
    return m_startSequence.isCancelled(m_utterance_sequence);
}

bool EventManagerDecChunk::registerResolver(vxs_shared_ptr<vxs_address_resolver>& resolver) {
    AppLock lock(&m_handleMutex);
    if (m_startSequence.isCancelled(m_utterance_sequence)) return false;
    resolver = env()->newAddressResolver();
    m_runningResolver = resolver;
    return true;
}

void EventManagerDecChunk::forgetResolver() {
    AppLock lock(&m_handleMutex);
    m_runningResolver = vxs_weak_ptr<vxs_address_resolver>();
}

// Always noted, even when no resolver is running, so that a later registerResolver or
// setupConnection of this start stops early.
void EventManagerDecChunk::cancelRunningResolution() {
    AppLock lock(&m_handleMutex);
    m_startSequence.noteCancel();
    if (vxs_shared_ptr<vxs_address_resolver> resolver = m_runningResolver.getPTR()) {
        VXS_LOG_INFO("CANCELLED_NAME_RESOLUTION");
        resolver->cancelResolution();
    }
}

bool EventManagerDecChunk::startTransfers() {
    const std::string uploadURL = m_postURL + "/up?sn=" + m_cur_global_key;
    const std::string downloadURL = m_postURL + "/down?sn=" + m_cur_global_key;
    VXS_LOG_INFO("Current downloadURL %s", downloadURL.c_str());
    vxs_shared_ptr<vxs_HttpRequest> upload = vxs_HttpRequest::requestWithUrl(uploadURL);
    vxs_shared_ptr<vxs_HttpRequest> download = vxs_HttpRequest::requestWithUrl(downloadURL);
    // A maker is null when the Env could not make one; that is reported as an allocation failure.
    if (!upload || !download || !m_http_maker_up || !m_http_maker_down) {
        reportError(DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_EXCEPTION, "Failed to allocate buffers");
        return false;
    }
    // The configured server name and the fallback address travel with each request.
    upload->_origin_URL = m_serverURL;
    upload->_fallback_URL = m_postFallbackURL;
    upload->_METHOD = Networking::HTTP_REQUEST_METHOD_CHUNK_UP;
    download->_origin_URL = m_serverURL;
    download->_fallback_URL = m_postFallbackURL;
    download->_METHOD = Networking::HTTP_REQUEST_METHOD_CHUNK_DOWN;
    typedef Networking::HttpReportRoute<EventManagerDecChunk> Route;
    // Each report reaches httpMakerCallback with the weak self pointer, so a transfer does not
    // keep the module alive.
    Route::start<&EventManagerDecChunk::httpMakerCallback>(*m_http_maker_up, upload, &m_selfPtrDec);
    Route::start<&EventManagerDecChunk::httpMakerCallback>(*m_http_maker_down, download,
                                                           &m_selfPtrDec);
    // processData and stop send nothing until this is set.
    m_connected = true;
    return true;
}

void EventManagerDecChunk::sendParameterPacket() {
    size_t length = 0;
    RequestBuildError error;
    // A build failure is reported with the domain, code and text that the builder filled in.
    vxs_shared_ptr<char> packet =
        ASRRequestBuilder::buildChunkUpParams(m_startMessage->params, length, error);
    if (!packet) {
        reportError(error.domain, error.code, error.description);
        return;
    }
    sendPacket(packet, length, false);
    // Realtime data goes out once per utterance. A retried connection resends the parameter packet
    // but not the realtime data.
    if (!m_has_post_realtime_data) {
        m_has_post_realtime_data = true;
        uploadRealtimeData(m_startMessage->params);
    }
}

void EventManagerDecChunk::replaceTransfers() {
    // The new makers are created outside the lock, so the Env call never runs under the handle
    // mutex.
    vxs_shared_ptr<vxs_http_request_maker> up = env()->newChunkedTransfer();
    vxs_shared_ptr<vxs_http_request_maker> down = env()->newChunkedTransfer();
    vxs_shared_ptr<vxs_http_request_maker> oldUp;
    vxs_shared_ptr<vxs_http_request_maker> oldDown;
    {
        AppLock lock(&m_handleMutex);
        oldUp = m_http_maker_up;
        oldDown = m_http_maker_down;
        m_http_maker_up = up;
        m_http_maker_down = down;
        // Swapping the makers and moving the generation in one critical section means onHttpReport
        // sees either the old makers with the old generation or the new ones with the new one.
        ++m_connection_generation;
    }
    // The old makers are cancelled after the mutex is released, keeping that call out of the
    // handle mutex.
    if (oldUp) oldUp->cancel();
    if (oldDown) oldDown->cancel();
    m_connected = false;
}

// keepUpload leaves the upload running so that a cancel packet already sent with the last flag can
// still reach the service. The download is always cancelled.
void EventManagerDecChunk::closeTransfers(bool keepUpload) {
    vxs_shared_ptr<vxs_http_request_maker> up;
    vxs_shared_ptr<vxs_http_request_maker> down;
    {
        AppLock lock(&m_handleMutex);
        up = m_http_maker_up;
        down = m_http_maker_down;
        // Reports still on their way belong to an utterance that is over.
        ++m_connection_generation;
    }
    if (up && !keepUpload) up->cancel();
    if (down) down->cancel();
}

// ---- engine.data, engine.stop ----

void EventManagerDecChunk::processData(const QueuedCommand& command) {
    // Data arriving after an error, a cancel or a failed start is dropped without a report.
    if (!m_isRunning) return;
    const MessagePtr& message = command.message;
    if (m_is_long_speech && !m_connected) {
        // Taken as start does, because setupConnection may resolve the name and write m_postURL.
        AppLock lock(&m_postURLMutex);
        setupConnection();
        if (!m_isRunning || !m_connected) return;
    }
    // The connection of a short utterance failed and was already reported; this package is
    // dropped.
    if (!m_connected) return;
    if (message->length > 0) {
        // A non-zero length with no buffer is reported as an encoding failure.
        if (!message->data) {
            reportError(DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_EXCEPTION,
                        "[Dec:processData] encode audio failed.");
            return;
        }
        encodeAndSend(reinterpret_cast<const uint8_t*>(message->data.getPTR()) + message->offset,
                      message->length);
        if (!m_isRunning) return;
    }
    // The finish packet is queued after this command's audio, so it goes out with that audio in
    // the same send.
    const paramBase* last = findParam(*message->params, kLast);
    if (last && last->valueBool()) sendFinishPacket();
    // Everything this command produced leaves as one send_data call.
    flushOutgoing();
}

void EventManagerDecChunk::encodeAndSend(const uint8_t* pcm, uint32_t length) {
    // Audio after the finish packet has gone out is logged and dropped.
    if (m_upload_finished) {
        VXS_LOG_WARN("[Dec:processData] %u bytes after the last package dropped", length);
        return;
    }
    // A package longer than the negotiated size goes out as several audio
    // packets rather than overflowing the encoder output.
    uint32_t done = 0;
    // Example: with m_audioPackageSizeBytes 5120 and length 12000, the encoder is called on pieces
    // of 5120, 5120 and 1760 bytes.
    while (done < length) {
        const uint32_t piece =
            std::min<uint32_t>(length - done, static_cast<uint32_t>(m_audioPackageSizeBytes));
        const int encoded = m_AudioEncoder->encodeSamples(pcm + done, static_cast<int>(piece),
                                                          m_AudioDecoderOutput.getPTR(),
                                                          m_audioPackageSizeBytes + 4);
        // done advances before the error check, which does not matter because an error returns at
        // once.
        done += piece;
        if (encoded < 0) {
            VXS_LOG_ERROR("[Dec:processData] encodeSamples returned %d for %u bytes", encoded,
                          piece);
            reportError(DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_EXCEPTION,
                        "[Dec:processData] encode audio failed.");
            return;
        }
        // A piece that yields no encoded bytes adds no packet.
        if (encoded == 0) continue;
        size_t packetLength = 0;
        vxs_shared_ptr<char> packet = ASRRequestBuilder::buildChunkData(
            reinterpret_cast<const char*>(m_AudioDecoderOutput.getPTR()),
            static_cast<size_t>(encoded), TYPE_UPLOAD_AUDIO, packetLength);
        if (!packet) {
            reportError(DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_EXCEPTION,
                        "[Dec:processData] build chunk data failed.");
            return;
        }
        // Packets are only queued here; flushOutgoing sends them and keeps copies for a resend.
        m_outgoing.push_back(RecordData{packet, static_cast<uint32_t>(packetLength), false});
    }
}

void EventManagerDecChunk::sendFinishPacket() {
    // At most one finish packet per utterance, since m_upload_finished stays set until the next
    // start.
    if (m_upload_finished) return;
    size_t length = 0;
    vxs_shared_ptr<char> packet =
        ASRRequestBuilder::buildChunkData(nullptr, 0, TYPE_UPLOAD_FINISH, length);
    if (!packet) {
        reportError(DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_EXCEPTION,
                    "[Dec:processData] build finish chunk failed.");
        return;
    }
    VXS_LOG_DEBUG("uploadFinishPackage alllen=%d, type=%d", static_cast<int>(length),
                  static_cast<int>(TYPE_UPLOAD_FINISH));
    // The last flag set here becomes the last flag of the combined send in sendTogether.
    m_outgoing.push_back(RecordData{packet, static_cast<uint32_t>(length), true});
    m_upload_finished = true;
}

void EventManagerDecChunk::stop(const QueuedCommand& command) {
    // A stop does not end the upload; only the realtime data named in its parameters is sent. The
    // upload ends with a data command whose last flag is set.
    if (!m_isRunning || !m_connected) return;
    uploadRealtimeData(command.message->params);
}

void EventManagerDecChunk::uploadRealtimeData(const ParamMapPtr& params) {
    if (!params) return;
    const paramBase* realtime = findParam(*params, ASR_ONLINE_PARAM_KEY_REALTIME_DATA);
    // A missing or empty realtime value sends nothing.
    if (realtime == nullptr) return;
    const std::string text = realtime->valueString();
    if (text.empty()) return;
    VXS_LOG_DEBUG("[EventManagerDecChunk::uploadRealtimeData]Realtime-Data: %s", text.c_str());
    size_t length = 0;
    vxs_shared_ptr<char> packet = ASRRequestBuilder::buildChunkData(
        text.data(), text.size(), TYPE_UPLOAD_REALTIME_DATA, length);
    if (!packet) {
        VXS_LOG_ERROR("[EventManagerDecChunk::uploadRealtimeData] packet not built");
        return;
    }
    // This packet is sent at once and not reserved, so a retried connection does not resend it.
    sendPacket(packet, length, false);
}

void EventManagerDecChunk::sendPacket(const vxs_shared_ptr<char>& packet, size_t length,
                                      bool isLast) {
    // Without an upload maker the packet is silently dropped.
    if (m_http_maker_up) m_http_maker_up->send_data(packet.getPTR(), length, isLast);
}

void EventManagerDecChunk::flushOutgoing() {
    std::vector<RecordData> packets;
    // The swap empties m_outgoing even when nothing is sent, so packets are not left over for a
    // later command.
    packets.swap(m_outgoing);
    if (packets.empty() || !m_isRunning) return;
    sendTogether(packets);
    AppLock lock(&m_sendDataMutex);
    // Everything that was sent is kept, so a retried connection resends the utterance's audio from
    // its first package.
    m_reserve_data.insert(m_reserve_data.end(), packets.begin(), packets.end());
}

void EventManagerDecChunk::sendTogether(const std::vector<RecordData>& packets) {
    if (!m_http_maker_up || packets.empty()) return;
    const RecordData& first = packets.front();
    if (packets.size() == 1) {
        m_http_maker_up->send_data(first.pcm_data.getPTR(), first.data_len, first.last_flag);
        return;
    }
    // Example: packets of 10, 20 and 30 bytes become a single 60-byte send carrying the third
    // packet's last flag.
    size_t total = 0;
    for (const RecordData& record : packets) total += record.data_len;
    std::vector<char> joined;
    joined.reserve(total);
    for (const RecordData& record : packets) {
        joined.insert(joined.end(), record.pcm_data.getPTR(),
                      record.pcm_data.getPTR() + record.data_len);
    }
    m_http_maker_up->send_data(joined.data(), joined.size(), packets.back().last_flag);
}

void EventManagerDecChunk::resendReservedPackets() {
    std::vector<RecordData> packets;
    {
        AppLock lock(&m_sendDataMutex);
        // The reserve is copied under its mutex and sent after the mutex is released.
        packets = m_reserve_data;
    }
    sendTogether(packets);
}

// ---- engine.cancel ----

void EventManagerDecChunk::cancel(const QueuedCommand& command) {
    // Taken so that a cancel cannot run in the middle of a start or retry that holds the URL
    // mutex.
    AppLock lock(&m_postURLMutex);
    // With nothing running the cancel does nothing; the cancel was already noted in send().
    if (!m_isRunning) return;
    bool userCancel = false;
    const ParamMapPtr params = command.message->params;
    if (params) {
        if (const paramBase* flag = findParam(*params, kUserCancel)) {
            userCancel = flag->valueBool();
            VXS_LOG_INFO("[EventManagerDecChunk::cancel]user_cancel - %s",
                         userCancel ? "true" : "false");
        }
    }
    // The service is told only when the user cancelled, the connection is open and no finish
    // packet has gone out.
    const bool tellService = userCancel && m_connected && !m_upload_finished;
    if (tellService) {
        // The cancel message's own realtime data goes out before the cancel packet.
        uploadRealtimeData(params);
        size_t length = 0;
        vxs_shared_ptr<char> packet =
            ASRRequestBuilder::buildChunkData(nullptr, 0, TYPE_UPLOAD_CANCEL, length);
        // The cancel packet ends the body, so that it reaches the service
        // rather than being cut off with the aborted upload.
        if (packet) sendPacket(packet, length, true);
    }
    // The upload is kept open only when a cancel packet was sent on it.
    finishUtterance(tellService);
}

void EventManagerDecChunk::finishUtterance(bool keepUpload) {
    {
        // No result of the download may follow this.
        AppLock lock(&m_deliveryMutex);
        // Cleared under the delivery mutex: a handleRecord that holds that mutex either posts
        // before this point or sees the utterance as ended.
        m_isRunning = false;
    }
    // Packets not yet flushed are discarded with the utterance.
    m_outgoing.clear();
    closeTransfers(keepUpload);
    AppLock lock(&m_sendDataMutex);
    m_reserve_data.clear();
}

// ---- HTTP reports ----

void EventManagerDecChunk::httpMakerCallback(vxs_shared_ptr<vxs_http_request_maker> maker,
                                             vxs_shared_ptr<vxs_HttpResponse> response,
                                             const vxs_weak_ptr<EventManagerDecChunk>& owner) {
    // A report that arrives after the module is gone is logged and dropped.
    vxs_shared_ptr<EventManagerDecChunk> module = owner.getPTR();
    if (!module) {
        VXS_LOG_WARN("[httpMakerCallback]dec is NULL !!!");
        return;
    }
    if (!response) return;
    module->onHttpReport(maker.getPTR(), response);
}

void EventManagerDecChunk::onHttpReport(vxs_http_request_maker* maker,
                                        const vxs_shared_ptr<vxs_HttpResponse>& response) {
    // Reports for an utterance that has ended are dropped here before they are queued.
    if (!m_isRunning) return;
    bool fromDownload = false;
    bool fromUpload = false;
    vxs_shared_ptr<QueuedReport> report(new QueuedReport());
    report->response = response;
    {
        // Comparing the maker and reading the generation under one lock means a report from a
        // replaced maker matches neither and is ignored.
        AppLock lock(&m_handleMutex);
        fromDownload = maker != nullptr && maker == m_http_maker_down.getPTR();
        fromUpload = maker != nullptr && maker == m_http_maker_up.getPTR();
        report->generation = m_connection_generation;
    }
    const Networking::HTTP_REQUEST_ERROR error = response->get_local_request_error();
    if (fromDownload) {
        // The download's completion report goes to checkEnd on the queue.
        if (error == Networking::HTTP_REQUEST_HTTPS_REQ_SUC) {
            queueMethod(&EventManagerDecChunk::checkEnd, report);
        } else if (Networking::is_connect_failure(error)) {
            queueMethod(&EventManagerDecChunk::retryConnection, report);
        } else if (error == Networking::HTTP_REQUEST_OK &&
                   isSuccessStatus(response->get_http_status())) {
            // Body bytes are framed directly on this reporting thread, not on the queue.
            receiveRecords(*response, report->generation);
        } else {
            // Any other download outcome is judged by handleResponse on the queue.
            queueMethod(&EventManagerDecChunk::parseASRResp, report);
        }
    } else if (fromUpload) {
        if (error == Networking::HTTP_REQUEST_HTTPS_REQ_SUC) {
            VXS_LOG_DEBUG("[httpMakerCallback]UPDATE CACHED IP");
            // A completed upload lets the resolved address be cached for later starts.
            queueMethod(&EventManagerDecChunk::updateCachedIP, report);
        } else if (error == Networking::HTTP_REQUEST_OK &&
                   !isSuccessStatus(response->get_http_status())) {
            queueMethod(&EventManagerDecChunk::reportUploadHttpError, report);
        } else {
            // A completed upload with a 2xx status, or a local error on the upload, changes
            // nothing.
            VXS_LOG_DEBUG("[Dec_Chunk]httpMakerCallback: ignore callback from upload connection.");
        }
    }
}

bool EventManagerDecChunk::isCurrentConnection(uint64_t generation) {
    AppLock lock(&m_handleMutex);
    return generation == m_connection_generation;
}

bool EventManagerDecChunk::isCurrentReport(uint64_t generation) {
    // A report counts only while the utterance runs and its connection has not been replaced.
    return m_isRunning && isCurrentConnection(generation);
}

void EventManagerDecChunk::checkEnd(const QueuedReport& report) {
    // The check is generation only: a completion after an error-ended utterance is still consumed
    // here, but reports nothing because nothing is running.
    if (!isCurrentConnection(report.generation)) return;
    // The download completed without an END record while the utterance was still running, so the
    // protocol is reported as unfinished.
    if (m_isRunning && !m_has_chunk_end) {
        reportError(DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_LTV_PROTOCAL_UNFINISHED,
                    "LTV protocol unfinished");
    }
    m_has_chunk_end = false;
}

void EventManagerDecChunk::retryConnection(const QueuedReport& report) {
    if (!isCurrentReport(report.generation)) return;
    // Only one retry per utterance; _retry_connection_time is reset by each start.
    if (_retry_connection_time >= 1) {
        // The configured server's failure tells the host why; the second
        // attempt went to another address.
        VXS_LOG_WARN("[httpMakerCallback]retry failed too (%d)",
                     static_cast<int>(report.response->get_local_request_error()));
        // The saved first failure is reported in preference to the retry's own failure.
        handleResponse(m_firstConnectFailure ? *m_firstConnectFailure : *report.response);
        return;
    }
    VXS_LOG_INFO("[httpMakerCallback]RETRY FROM DOWN");
    ++_retry_connection_time;
    m_firstConnectFailure = report.response;
    AppLock lock(&m_postURLMutex);
    // New makers and a new generation, so reports from the failed connection are dropped.
    // setupConnection then moves m_ip_type on to the next kind of address.
    replaceTransfers();
    setupConnection();
    // setupConnection has already sent the parameter packet; the reserved audio follows it on the
    // new upload.
    if (m_isRunning && m_connected) resendReservedPackets();
}

void EventManagerDecChunk::updateCachedIP(const QueuedReport& report) {
    if (!isCurrentReport(report.generation)) return;
    // Empty unless this connection's address came from resolution, because setupConnection clears
    // it before choosing an address.
    if (m_dns_parsed_ip.empty()) return;
    addressStore()->set_cache_server_ip(m_dns_parsed_ip, m_cur_network_type, m_serverURL);
    VXS_LOG_INFO("[updateCachedIP]Cached IP: %s", m_dns_parsed_ip.c_str());
}

void EventManagerDecChunk::reportUploadHttpError(const QueuedReport& report) {
    if (!isCurrentReport(report.generation)) return;
    // Once every answer has arrived, how the upload ended changes nothing.
    if (m_has_chunk_end) return;
    const int32_t status = report.response->get_http_status();
    // The HTTP status becomes the code: 503 is reported as code 503 in the remote HTTP class.
    reportError(DEC_ERROR_CODE_REMOTE_HTTP_CLASS, static_cast<int16_t>(status),
                "HTTP error: " + std::to_string(status));
}

void EventManagerDecChunk::parseASRResp(const QueuedReport& report) {
    if (!isCurrentReport(report.generation)) return;
    handleResponse(*report.response);
}

void EventManagerDecChunk::handleResponse(const vxs_HttpResponse& response) {
    const int32_t status = response.get_http_status();
    const Networking::HTTP_REQUEST_ERROR error = response.get_local_request_error();
    // The status is checked first, so a non-2xx status is reported even when a local error also
    // occurred.
    if (!isSuccessStatus(status)) {
        reportError(DEC_ERROR_CODE_REMOTE_HTTP_CLASS, static_cast<int16_t>(status),
                    "HTTP error: " + std::to_string(status));
        return;
    }
    // A 2xx status with no local error reports nothing.
    if (error != Networking::HTTP_REQUEST_OK) {
        // Setting this makes any later upload HTTP error of the utterance go unreported.
        m_has_chunk_end = true;
        const std::string text =
            error == Networking::HTTP_REQUEST_TIMEOUT
                ? std::string("Local error while making HTTP request: timeout")
                : "Local error while making HTTP request: " + std::to_string(error) +
                      response.getErrorMessage();
        reportError(DEC_ERROR_CODE_LOCAL_HTTP_CLASS, static_cast<int16_t>(error), text);
    }
}

void EventManagerDecChunk::receiveRecords(const vxs_HttpResponse& response, uint64_t generation) {
    const size_t length = response.body_length();
    // An empty body, or one with no data, adds nothing to the queue.
    if (length == 0 || !response.get_response_data()) return;
    AppLock lock(&m_ResponseQueueMutex);
    // The first bytes of a new connection clear what an earlier stream left behind and restart
    // framing.
    if (generation != m_framedGeneration) {
        // Bytes left by an earlier connection are no part of this stream.
        if (m_ResponseQueue) m_ResponseQueue->reset();
        m_framedGeneration = generation;
        m_framingStopped = false;
    }
    // After a stream error, the rest of that connection's bytes are ignored.
    if (m_framingStopped) return;
    if (!m_ResponseQueue || m_ResponseQueue->queueAudio(reinterpret_cast<const uint8_t*>(
                                                            response.get_response_data().getPTR()),
                                                        static_cast<int>(length)) < 0) {
        // A failed append ends the stream as an allocation failure.
        stopFraming(generation, DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_EXCEPTION,
                    "Failed to allocate buffers");
        return;
    }
    frameRecords(generation);
}

// Always called with m_ResponseQueueMutex held. The utterance is ended on the queue by
// endWithStreamError, not on this thread.
void EventManagerDecChunk::stopFraming(uint64_t generation, int16_t domain, int16_t code,
                                       const std::string& text) {
    m_framingStopped = true;
    if (m_ResponseQueue) m_ResponseQueue->reset();
    vxs_shared_ptr<StreamError> error(new StreamError());
    error->generation = generation;
    error->domain = domain;
    error->code = code;
    error->text = text;
    queueMethod(&EventManagerDecChunk::endWithStreamError, error);
}

void EventManagerDecChunk::endWithStreamError(const StreamError& error) {
    if (!isCurrentReport(error.generation)) return;
    reportError(error.domain, error.code, error.text);
}

void EventManagerDecChunk::frameRecords(uint64_t generation) {
    uint8_t header[DOWNLOAD_RECORD_HEADER_BYTES];
    // The loop stops once the utterance ends, leaving any remaining bytes unread.
    while (m_isRunning) {
        // Fewer bytes than a header: wait for the next body.
        if (m_ResponseQueue->readSamples(header, sizeof(header), false) <
            static_cast<int>(sizeof(header)))
            return;
        // 64-bit: a length near 2^32 must not wrap the record size.
        const uint64_t length = read_download_record_length(header);
        // A zero length or one above DOWNLOAD_RECORD_MAX_LENGTH ends the stream; later bytes
        // cannot be framed.
        if (length == 0 || length > DOWNLOAD_RECORD_MAX_LENGTH) {
            VXS_LOG_ERROR("[Dec_Chunk]invalid record length %" PRIu64, length);
            stopFraming(generation, DEC_ERROR_CODE_SERVER_CLASS, ASR_LOCAL_PARSE_ERR_NO,
                        "[Dec_Chunk]invalid download record length " + std::to_string(length));
            return;
        }
        // The record's size includes its header: a length of 100 takes 100 plus
        // DOWNLOAD_RECORD_HEADER_BYTES bytes.
        const uint32_t size = static_cast<uint32_t>(length + DOWNLOAD_RECORD_HEADER_BYTES);
        // A partial record stays queued until more bytes arrive.
        if (m_ResponseQueue->length() < static_cast<int>(size)) return;
        // The buffer only grows, so it is reused across records.
        if (m_recordBuffer.size() < size) m_recordBuffer.resize(size);
        const int taken =
            m_ResponseQueue->dequeSamples(m_recordBuffer.data(), static_cast<int>(size), false);
        VXS_LOG_DEBUG("[Dec_Chunk]chunk_len:%u read_len:%u", size, static_cast<unsigned>(taken));
        if (taken != static_cast<int>(size)) return;
        // Stops when the record ended the stream or can no longer be delivered.
        if (!handleRecord(m_recordBuffer.data(), size, generation)) return;
    }
}

bool EventManagerDecChunk::handleRecord(const uint8_t* record, uint32_t size, uint64_t generation) {
    vxs_shared_ptr<ASRResult> result = ASRResult::alloc();
    if (!result) {
        stopFraming(generation, DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_EXCEPTION,
                    "Failed to allocate buffers");
        return false;
    }
    ASRResponse(0, reinterpret_cast<const char*>(record), size)
        .create_chunk_result(result.getPTR());
    // Any error number counts, whatever kind the parser gave the record.
    if (result->get_type() == EVR_RESULT_TYPE_ERROR || result->get_err_no() != 0) {
        // Marked as ended so that the upload's HTTP error is not reported on top of this error.
        m_has_chunk_end = true;
        stopFraming(generation, DEC_ERROR_CODE_SERVER_CLASS, result->get_err_no(),
                    result->get_err_desc());
        return false;
    }
    MessagePtr data = Message::make(DEC_CALLBACK_DATA);
    (*data->params)[kResult] = paramBase::box<vxs_shared_ptr<ASRResult>>(result);
    // Under the delivery lock, against an ending on the queue: a result
    // either goes before the utterance's finish or not at all.
    AppLock lock(&m_deliveryMutex);
    // Checked under the delivery mutex after the result is built: a cancel, an error or a replaced
    // connection in the meantime discards the result.
    if (!m_isRunning || !isCurrentConnection(generation)) return false;
    // checkEnd and reportUploadHttpError rely on this flag.
    if (result->get_type() == EVR_RESULT_TYPE_END) m_has_chunk_end = true;
    post(m_callback, data, 0);
    return true;
}

// ---- Events ----

void EventManagerDecChunk::reportError(int16_t domain, int16_t code, const std::string& text) {
    reportError(DecoderError{domain, code, text});
}

// Every failure path leads here, and it is the utterance's only finish event.
void EventManagerDecChunk::reportError(const DecoderError& error) {
    VXS_LOG_ERROR("[EventManagerDecChunk] error (%d, %d): %s", static_cast<int>(error.domain),
                  static_cast<int>(error.code), error.text.c_str());
    MessagePtr finish = makeFinishEvent(error);
    {
        // The finish is posted and the utterance stopped under the delivery mutex, so no data
        // event can follow the finish.
        AppLock lock(&m_deliveryMutex);
        post(m_callback, finish, 0);
        m_isRunning = false;
    }
    // Both transfers are cancelled, and queued and reserved packets are discarded.
    finishUtterance(false);
}

void EventManagerDecChunk::postLog(const std::string& text) {
    VXS_LOG_INFO("[EventManagerDecChunk] %s", text.c_str());
    // Feedback lines always go to the local log, but to the callback only when the start enabled
    // feedback.
    if (!m_enableFeedback) return;
    post(m_callback, makeLogEvent(text), 0);
}

}  // namespace vxs
