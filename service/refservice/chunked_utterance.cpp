// SPDX-License-Identifier: Apache-2.0
#include "chunked_utterance.h"

#include <cjson/cJSON.h>

#include "answers.h"
#include "marked_document.h"
#include "tlv_stream.h"
#include "token_service.h"

namespace vxs {
namespace refservice {

namespace {

// Partial results queued for the download, at most (a download that does not
// read keeps only the latest).
constexpr size_t kMaxQueuedPartials = 16;
// A silent download gets an empty partial record this often (a client's idle
// time-out is longer: the library's is 12 s).
constexpr std::chrono::seconds kKeepAliveInterval(4);

// Names used in the packet log; a type byte with no case here is logged as "unknown".
const char* packet_name(uint8_t type) {
    switch (type) {
        case kPacketParam:
            return "param";
        case kPacketAudio:
            return "audio";
        case kPacketThirdData:
            return "third_data";
        case kPacketFinish:
            return "finish";
        case kPacketCancel:
            return "cancel";
        case kPacketRealtimeData:
            return "realtime_data";
        default:
            return "unknown";
    }
}

bool has_number(const cJSON* document, const char* name) {
    return cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(document, name));
}

// An empty string member counts as absent, so "key":"" fails the check as if the member were
// missing.
bool has_string(const cJSON* document, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(document, name);
    return cJSON_IsString(item) && item->valuestring[0] != '\0';
}

}  // namespace

// The fault plan is copied, so later merges through add_faults change only this utterance; the
// recogniser is built here from the decoder pools and limits.
ChunkedUtterance::ChunkedUtterance(std::string sn, DecoderPool& pool, DecoderPool* final_pool,
                                   const RecognizerLimits& limits,
                                   std::chrono::milliseconds peer_wait, UtteranceLog& log,
                                   const FaultPlan& faults)
    : m_sn(std::move(sn)),
      m_log(log),
      m_recognizer(pool, final_pool, limits),
      m_peer_wait(peer_wait),
      m_faults(faults) {}

// Merges under the lock because serve_download and handle_finish read the plan under the same
// lock; a download already in progress keeps the copy it took when it began, apart from its check
// for an empty plan.
void ChunkedUtterance::add_faults(const FaultPlan& faults) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.merge(faults);
}

FaultPlan ChunkedUtterance::faults() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_faults;
}

std::string ChunkedUtterance::error() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

int ChunkedUtterance::error_status() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error_status;
}

// Checks run in a fixed order and the first failure gives the reason: a key under "key" or
// "apikey", the four strings, the three numbers, then "sn" against this utterance's serial number,
// then the rate. The lookups of "sn" and "smr" below rely on the loops having found them.
bool ChunkedUtterance::check_params(const cJSON* document, std::string* reason) const {
    if (!has_string(document, "key") && !has_string(document, "apikey")) {
        *reason = "parameter document has neither \"key\" nor \"apikey\"";
        return false;
    }
    for (const char* name : {"cuid", "pfm", "ver", "sn"}) {
        if (!has_string(document, name)) {
            *reason = std::string("parameter document lacks the string \"") + name + "\"";
            return false;
        }
    }
    for (const char* name : {"pid", "smr", "fun"}) {
        if (!has_number(document, name)) {
            *reason = std::string("parameter document lacks the number \"") + name + "\"";
            return false;
        }
    }
    const std::string sn = cJSON_GetObjectItemCaseSensitive(document, "sn")->valuestring;
    if (sn != m_sn) {
        *reason = "parameter \"sn\" " + sn + " differs from the URL's " + m_sn;
        return false;
    }
    const double rate = cJSON_GetObjectItemCaseSensitive(document, "smr")->valuedouble;
    // Only exact values pass: 16000 is accepted, 44100 or 16000.5 is not.
    if (rate != 8000 && rate != 16000) {
        *reason = "parameter \"smr\" must be 8000 or 16000";
        return false;
    }
    return true;
}

// Only the first parameter packet is accepted; the document is logged before it is checked, so a
// rejected one still appears in the log.
bool ChunkedUtterance::handle_params(const uint8_t* payload, size_t size) {
    if (m_has_params) {
        fail("second parameter packet");
        return false;
    }
    JsonDocument document;
    std::string text;
    std::string reason;
    if (!read_marked_document(payload, size, &document, &text, &reason)) {
        fail("parameter packet: " + reason);
        return false;
    }
    // A deep copy is masked for the log, which leaves the keys in the checked document untouched;
    // the copy then belongs to fields.
    cJSON* logged = cJSON_Duplicate(document.get(), 1);
    // Client keys appear in the log masked.
    for (const char* secret : {"key", "apikey"}) {
        cJSON* item = cJSON_GetObjectItemCaseSensitive(logged, secret);
        if (cJSON_IsString(item))
            cJSON_SetValuestring(item, mask_secret(item->valuestring).c_str());
    }
    cJSON* fields = cJSON_CreateObject();
    cJSON_AddItemToObject(fields, "document", logged);
    m_log.record(m_sn, "params", fields);
    if (!check_params(document.get(), &reason)) {
        fail(reason);
        return false;
    }
    // Stored as an integer so handle_audio can compare it with the rate in the audio header.
    m_sample_rate =
        static_cast<int>(cJSON_GetObjectItemCaseSensitive(document.get(), "smr")->valuedouble);
    m_has_params = true;
    return true;
}

bool ChunkedUtterance::handle_audio(const uint8_t* payload, size_t size) {
    if (!m_has_params) {
        fail("audio packet before the parameter packet");
        return false;
    }
    // Detects the package that gives the recogniser its format. That format is logged and checked
    // against "smr" once, even when the same package then fails to feed.
    const bool first = !m_recognizer.has_format();
    std::string reason;
    const bool fed = m_recognizer.feed_package(payload, size, &reason);
    if (first && m_recognizer.has_format()) {
        cJSON* fields = cJSON_CreateObject();
        cJSON_AddStringToObject(
            fields, "codec", codec_io::compressionTypeName(m_recognizer.format().compressionType));
        cJSON_AddNumberToObject(fields, "rate", m_recognizer.format().sampleRate);
        m_log.record(m_sn, "audio_format", fields);
        if (m_recognizer.format().sampleRate != m_sample_rate) {
            fail("audio header rate " + std::to_string(m_recognizer.format().sampleRate) +
                 " differs from \"smr\" " + std::to_string(m_sample_rate));
            return false;
        }
    }
    if (!fed) {
        const std::string why =
            "audio packet " + std::to_string(m_audio_packets + 1) + ": " + reason;
        // A busy recogniser answers -3002 with status 503, and too much audio answers -3006 with
        // 413; any other failure uses fail's defaults.
        if (m_recognizer.busy()) {
            fail(why, kErrRecognition, 503);
        } else if (m_recognizer.too_long()) {
            fail(why, kErrSpeechTooLong, 413);
        } else {
            fail(why);
        }
        return false;
    }
    ++m_audio_packets;
    const std::string hypothesis = m_recognizer.partial();
    // Only a new non-empty hypothesis is queued: "hel", "hel", "hello" gives two partial records.
    if (hypothesis.empty() || hypothesis == m_last_partial) return true;
    m_last_partial = hypothesis;
    int err_no = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A scripted partial error is sent once, on the first partial record queued while it is in
        // the plan.
        if (m_faults.partial_err_no != 0 && !m_partial_fault_used) {
            err_no = m_faults.partial_err_no;
            m_partial_fault_used = true;
        }
    }
    queue_record(kRecordPartial, chunk_result_json(err_no, hypothesis, m_sn));
    return true;
}

void ChunkedUtterance::handle_finish() {
    const std::string text = m_recognizer.finish();
    m_log.record_number(m_sn, "samples", "count",
                        static_cast<double>(m_recognizer.samples_decoded()));
    cJSON* result = cJSON_CreateObject();
    cJSON_AddStringToObject(result, "text", text.c_str());
    cJSON_AddStringToObject(result, "from", m_recognizer.final_source().c_str());
    m_log.record(m_sn, "hypothesis", result);
    const FaultPlan plan = faults();
    // A delay cut short by shutdown returns without queuing anything, and the download then ends
    // on the shutdown flag.
    if (plan.final_delay_ms > 0 && !pause_interruptibly(plan.final_delay_ms)) return;
    int err_no = plan.final_err_no;
    // With no scripted error, an empty final text becomes -3003; the text is sent only when the
    // number stays 0.
    if (err_no == 0 && text.empty()) err_no = kErrNoResult;
    std::string payload = chunk_result_json(err_no, err_no == 0 ? text : std::string(), m_sn);
    // A scripted bad JSON keeps the first half of the payload: an 80-byte payload is sent as its
    // first 40 bytes.
    if (plan.bad_json) payload = payload.substr(0, payload.size() / 2);
    queue_record(kRecordFinal, payload);
    queue_record(kRecordEnd, std::string());
    // Closing comes after both records are queued, since queue_record drops records once closed;
    // serve_download still sends what is already queued.
    close_download();
}

bool ChunkedUtterance::on_packet(uint8_t type, const uint8_t* payload, size_t size) {
    // Every packet is logged before any check, so refused packets appear in the log too.
    cJSON* fields = cJSON_CreateObject();
    cJSON_AddStringToObject(fields, "type", packet_name(type));
    cJSON_AddNumberToObject(fields, "type_byte", type);
    cJSON_AddNumberToObject(fields, "size", static_cast<double>(size));
    m_log.record(m_sn, "packet", fields);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A closed download before any finish means a failure or a cancel came first; the packet
        // is refused without another error record.
        if (m_closed && !m_finish_seen) return false;  // failed or cancelled already
    }
    // Once a finish was seen, every packet is refused; fail adds records only if handle_finish
    // stopped on shutdown and left the download open.
    if (m_finish_seen) {
        fail(std::string(packet_name(type)) + " packet after the finish packet");
        return false;
    }
    switch (type) {
        case kPacketParam:
            return handle_params(payload, size);
        case kPacketAudio:
            return handle_audio(payload, size);
        case kPacketThirdData:
            return true;
        case kPacketRealtimeData:
            m_log.record_text(m_sn, "realtime_data", "text",
                              std::string(reinterpret_cast<const char*>(payload), size));
            return true;
        case kPacketFinish:
            if (!m_has_params) {
                fail("finish packet before the parameter packet");
                return false;
            }
            m_finish_seen = true;
            handle_finish();
            return true;
        // A cancel closes the download without a final or end record; records already queued are
        // still sent.
        case kPacketCancel:
            m_log.record(m_sn, "cancelled", nullptr);
            close_download();
            return false;
        default:
            fail("unknown packet type " + std::to_string(type));
            return false;
    }
}

// Wakes a download that waits for its upload, so it stops counting down to its deadline and uses
// keep-alives instead.
void ChunkedUtterance::upload_started() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_upload_seen = true;
    m_changed.notify_all();
}

// A stream error is reported first; the later fail for a missing finish then returns at once,
// because the first call closed the download.
void ChunkedUtterance::upload_ended(const std::string& stream_error) {
    if (!stream_error.empty()) fail(stream_error);
    bool unfinished = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        unfinished = !m_closed;
    }
    if (unfinished) fail("upload ended without a finish packet");
    // The decoder goes back to the pool now rather than with the utterance
    // (after a finish packet the recogniser is over already).
    m_recognizer.abandon();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_upload_over = true;
    m_upload_over_at = std::chrono::steady_clock::now();
    m_changed.notify_all();
}

// Counted as an upload that started and ended, so a waiting download stops waiting and ends
// without records.
void ChunkedUtterance::upload_refused(int status) {
    upload_started();
    m_log.record_number(m_sn, "upload_refused", "status", status);
    close_download();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_upload_over = true;
    m_upload_over_at = std::chrono::steady_clock::now();
}

// The first failure wins: once closed, later calls return without logging. The final record
// carries the reason as err_msg with empty text, and both records are queued before closing
// because a closed queue accepts nothing.
void ChunkedUtterance::fail(const std::string& reason, int err_no, int status) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed) return;
        m_error = reason;
        m_error_status = status;
    }
    m_log.record_text(m_sn, "error", "reason", reason);
    queue_record(kRecordFinal, chunk_result_json(err_no, std::string(), m_sn, reason));
    queue_record(kRecordEnd, std::string());
    close_download();
}

void ChunkedUtterance::queue_record(uint8_t type, std::string payload) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return;
    // Partial records are capped at 16: when a 17th arrives the oldest queued partial is erased,
    // so the count stays 16; final and end records are never dropped.
    if (type == kRecordPartial) {
        size_t partials = 0;
        for (const Record& queued : m_records) partials += queued.type == kRecordPartial;
        if (partials >= kMaxQueuedPartials) {
            for (auto it = m_records.begin(); it != m_records.end(); ++it) {
                if (it->type == kRecordPartial) {
                    m_records.erase(it);
                    break;
                }
            }
        }
    }
    m_records.push_back(Record{type, std::move(payload)});
    m_changed.notify_all();
}

void ChunkedUtterance::close_download() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

// True when the whole time passed, false as soon as shutdown is signalled, since wait_for returns
// the predicate's value.
bool ChunkedUtterance::pause_interruptibly(int milliseconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                               [&] { return m_shutting_down; });
}

// Marks the download both seen and over, so finished lets the utterance go once the upload is
// over, or at once if none came.
void ChunkedUtterance::download_refused(int status) {
    m_log.record_number(m_sn, "download_refused", "status", status);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_download_seen = true;
    m_download_over = true;
    m_download_over_at = std::chrono::steady_clock::now();
}

// Sends records in queue order until the download is closed and drained or shutdown comes, writing
// each one outside the lock so the upload side can keep queuing; returns false only when a
// scripted drop cuts the connection.
bool ChunkedUtterance::serve_download(const Writer& write) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_download_seen = true;
    const FaultPlan plan = m_faults;
    long written = 0;
    bool keep_connection = true;
    // An upload must start within peer_wait of the download's start; after that the utterance
    // fails with its own final and end records.
    const auto deadline = std::chrono::steady_clock::now() + m_peer_wait;
    for (;;) {
        auto ready = [&] { return m_shutting_down || !m_records.empty() || m_closed; };
        bool keep_alive = false;
        // Without an upload the download would wait for ever; bound it.
        while (!ready()) {
            if (m_upload_seen) {
                // While the upload goes on, a silence (audio still being
                // decoded on a busy machine, the final pass) is broken now
                // and then by an empty partial record, which carries nothing
                // but keeps the client's idle time-out from ending the
                // utterance. Fault plans script the download: none there.
                if (!m_faults.empty()) {
                    m_changed.wait(lock, ready);
                } else if (!m_changed.wait_for(lock, kKeepAliveInterval, ready)) {
                    keep_alive = true;
                    break;
                }
            } else if (!m_changed.wait_until(lock, deadline,
                                             [&] { return ready() || m_upload_seen; })) {
                // fail takes the lock itself, so the lock is released around the call; the records
                // and the close that fail adds make ready true.
                lock.unlock();
                fail("no upload for this serial number");
                lock.lock();
            }
        }
        if (keep_alive) {
            lock.unlock();
            // A keep-alive is not counted in written, so drop and stall faults still apply to the
            // first real record.
            const bool sent = write(download_record(kRecordPartial, std::string(), 0));
            lock.lock();
            if (!sent) break;
            continue;
        }
        if (m_shutting_down) break;
        if (m_records.empty()) break;  // closed and drained
        Record record = std::move(m_records.front());
        m_records.pop_front();
        lock.unlock();
        const bool is_end = record.type == kRecordEnd;
        // A scripted bad length announces the final record as 100 bytes longer than it is, and the
        // loop stops after it.
        const bool malformed = plan.bad_length && record.type == kRecordFinal;
        bool sent = true;
        // A scripted missing end skips writing the end record, which is then not counted either;
        // the loop ends once the queue is drained.
        if (!(is_end && plan.no_end)) {
            const std::string bytes =
                download_record(record.type, record.payload, malformed ? 100 : 0);
            sent = write(bytes);
            cJSON* fields = cJSON_CreateObject();
            cJSON_AddNumberToObject(fields, "type_byte", record.type);
            cJSON_AddNumberToObject(fields, "size", static_cast<double>(bytes.size()));
            if (!record.payload.empty())
                cJSON_AddStringToObject(fields, "payload", record.payload.c_str());
            m_log.record(m_sn, sent ? "record_sent" : "record_not_sent", fields);
            ++written;
        }
        lock.lock();
        if (!sent) break;
        if (malformed) break;  // the rest would be read as part of the bad record
        if (written == 1 && plan.drop) {
            keep_connection = false;
            break;
        }
        if (written == 1 && plan.stall_ms > 0) {
            lock.unlock();
            m_log.record_number(m_sn, "stall", "ms", plan.stall_ms);
            pause_interruptibly(plan.stall_ms);
            lock.lock();
        }
    }
    m_download_over = true;
    m_download_over_at = std::chrono::steady_clock::now();
    m_changed.notify_all();
    lock.unlock();
    m_log.record(m_sn, keep_connection ? "download_closed" : "download_dropped", nullptr);
    return keep_connection;
}

// Wakes every wait of this utterance: serve_download stops, and pause_interruptibly returns false.
void ChunkedUtterance::shutdown() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shutting_down = true;
    m_changed.notify_all();
}

// Tells when the utterance may be discarded: when both sides are over, or when a download is over
// with no upload. An upload that ended at time t with no download is kept until t plus
// orphan_lifetime.
bool ChunkedUtterance::finished(std::chrono::steady_clock::time_point now,
                                std::chrono::milliseconds orphan_lifetime) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_upload_over && m_download_over) return true;
    if (m_upload_over && !m_download_seen) return now - m_upload_over_at > orphan_lifetime;
    // The download gave up waiting (or was refused) and no upload came: an
    // upload arriving later starts afresh.
    if (m_download_over && !m_upload_seen) return true;
    return false;
}

}  // namespace refservice
}  // namespace vxs
