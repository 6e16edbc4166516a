// SPDX-License-Identifier: Apache-2.0
#include "single_request.h"

#include <cjson/cJSON.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "answers.h"
#include "marked_document.h"

namespace vxs {
namespace refservice {

namespace {

// The last piece waits this long for the pieces before it.
constexpr auto kMissingPieceWait = std::chrono::seconds(15);

// Accepts a whole decimal integer with nothing after it (strtol also allows leading white space
// and a sign). Zero is refused, as are values outside INT_MIN+1 to INT_MAX. INT_MIN is excluded so
// that negating the index in handle cannot overflow. For example, "-3" gives -3, while "0" and
// "3x" are refused.
bool parse_index(const std::string& text, int* idx) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < INT_MIN + 1 || value > INT_MAX || value == 0)
        return false;
    *idx = static_cast<int>(value);
    return true;
}

// False when the member is absent or not a string; `value` is left untouched then.
bool string_member(const cJSON* document, const char* name, std::string* value) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(document, name);
    if (!cJSON_IsString(item)) return false;
    *value = item->valuestring;
    return true;
}

}  // namespace

bool parse_single_request(const std::string& body, SingleRequest* request, std::string* error) {
    const std::string boundary = kMultipartBoundary;
    const std::string separator = "\r\n--" + boundary + "\r\n";
    const std::string terminator = "\r\n--" + boundary + "--\r\n";
    if (body.compare(0, separator.size(), separator) != 0) {
        *error = "body does not begin with the boundary";
        return false;
    }
    // The body must be at least two separators plus the terminator long. With the 13-byte
    // boundary, separators are 19 bytes and the terminator 21, so that is 59 bytes.
    if (body.size() < separator.size() * 2 + terminator.size() ||
        body.compare(body.size() - terminator.size(), terminator.size(), terminator) != 0) {
        *error = "body does not end with the closing boundary";
        return false;
    }
    const size_t document_start = separator.size();
    // The first separator after the document ends the document, so everything up to the terminator
    // is audio, even bytes that match a separator. The second separator may end exactly where the
    // terminator starts, which gives empty audio.
    const size_t second = body.find(separator, document_start);
    if (second == std::string::npos ||
        second + separator.size() > body.size() - terminator.size()) {
        *error = "body has no audio part";
        return false;
    }
    const size_t audio_start = second + separator.size();
    request->audio = body.substr(audio_start, body.size() - terminator.size() - audio_start);

    JsonDocument document;
    std::string reason;
    // The document is the bytes between the first and second separators; its inflated text is kept
    // for logging.
    if (!read_marked_document(reinterpret_cast<const uint8_t*>(body.data()) + document_start,
                              second - document_start, &document, &request->document_text,
                              &reason)) {
        *error = "document: " + reason;
        return false;
    }
    std::string idx_text;
    // "idx" must be a JSON string holding the number, not a JSON number.
    if (!string_member(document.get(), "idx", &idx_text) || !parse_index(idx_text, &request->idx)) {
        *error = "document has no valid string \"idx\"";
        return false;
    }
    // The first of these that is absent, not a string or empty is named in the error.
    for (auto member : {std::make_pair("glb", &request->glb), std::make_pair("pdt", &request->pdt),
                        std::make_pair("ptc", &request->ptc)}) {
        if (!string_member(document.get(), member.first, member.second) || member.second->empty()) {
            *error = std::string("document has no string \"") + member.first + "\"";
            return false;
        }
    }
    // The token is optional and stays empty when absent.
    string_member(document.get(), "tok", &request->tok);
    return true;
}

// Last activity starts at construction. It is stored as a tick count so it can be an atomic.
SingleUtterance::SingleUtterance(std::string sn, DecoderPool& pool, DecoderPool* final_pool,
                                 const RecognizerLimits& limits, UtteranceLog& log)
    : m_sn(std::move(sn)),
      m_log(log),
      m_recognizer(pool, final_pool, limits),
      m_last_activity(std::chrono::steady_clock::now().time_since_epoch().count()) {}

std::chrono::steady_clock::time_point SingleUtterance::last_activity() const {
    // Rebuilt from the atomic tick count, so the clean-up thread can read it without the
    // utterance's lock.
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(m_last_activity.load()));
}

// Wakes finish's wait for missing pieces and its fault delay; both waits end on this flag.
void SingleUtterance::shutdown() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shutting_down = true;
    m_changed.notify_all();
}

// Called with the lock held. The decoder is kept only when finish is about to run the final pass.
// Waiting pieces and their byte count are dropped, and waiters are woken.
void SingleUtterance::close() {
    m_closed = true;
    m_closed_flag = true;
    if (!m_finishing) m_recognizer.abandon();  // gives the decoder back
    m_waiting.clear();
    m_waiting_bytes = 0;
    m_changed.notify_all();
}

SingleAnswer SingleUtterance::error_answer(const SingleRequest& request, int err_no,
                                           const std::string& reason, int status) {
    m_log.record_text(m_sn, "error", "reason", reason);
    return SingleAnswer{status, single_answer(request.ptc, err_no, request.idx,
                                              kResTypeSingleFinish, std::string(), m_sn, reason)};
}

SingleAnswer SingleUtterance::failure_answer(const SingleRequest& request) {
    // The status comes from m_failure_status: 503 when the pool was busy, 500 for another decoder
    // failure, 200 for a decoding error.
    const int err_no = m_recognizer.too_long() ? kErrSpeechTooLong : kErrRecognition;
    return error_answer(request, err_no, m_failure, m_failure_status);
}

void SingleUtterance::take_decoder(std::unique_lock<std::mutex>& lock) {
    // Only one request waits for a decoder, and only before anything has been fed: piece 1 stored,
    // next index 1, no decoder, no failure, not closed.
    if (m_taking_decoder || m_recognizer.has_decoder() || !m_failure.empty() || m_closed ||
        m_next_index != 1 || m_waiting.count(1) == 0) {
        return;
    }
    m_taking_decoder = true;
    // Unlocked while waiting, so other requests store their pieces meanwhile. m_taking_decoder
    // keeps a second request from waiting too, and finish waits for it to be cleared.
    lock.unlock();
    bool busy = false;
    std::string reason;
    ps_decoder_s* decoder = m_recognizer.wait_for_decoder(&busy, &reason);
    lock.lock();
    m_taking_decoder = false;
    if (decoder) {
        m_recognizer.adopt_decoder(decoder);
    } else if (m_failure.empty()) {
        m_failure = reason;
        m_failure_status = busy ? 503 : 500;
    }
    m_changed.notify_all();
}

bool SingleUtterance::feed_in_order(std::string* reason) {
    // Without a decoder, pieces stay waiting.
    if (!m_recognizer.has_decoder()) return true;
    // Feeds consecutive indices from m_next_index. With {1, 2, 4} waiting and next 1, it feeds 1
    // and 2 and stops with next 3. Empty pieces advance the index without being fed. On an error,
    // the piece stays waiting and the index does not move.
    for (auto next = m_waiting.find(m_next_index); next != m_waiting.end();
         next = m_waiting.find(m_next_index)) {
        if (!next->second.empty() &&
            !m_recognizer.feed_package(reinterpret_cast<const uint8_t*>(next->second.data()),
                                       next->second.size(), reason)) {
            *reason = "piece " + std::to_string(m_next_index) + ": " + *reason;
            return false;
        }
        m_waiting_bytes -= next->second.size();
        m_waiting.erase(next);
        ++m_next_index;
    }
    return true;
}

SingleAnswer SingleUtterance::finish(const SingleRequest& request, const FaultPlan& faults,
                                     std::unique_lock<std::mutex>& lock) {
    // False when 15 s pass before every piece up to the last has been fed, a failure is set or
    // shutdown begins.
    const bool complete = m_changed.wait_for(lock, kMissingPieceWait, [&] {
        return m_shutting_down || !m_failure.empty() || m_next_index > m_last_index;
    });
    // A request waiting for a decoder hands it over first (its wait is
    // bounded); then the utterance is closed to every other request, and the
    // recogniser is this thread's alone while the final pass runs unlocked.
    m_changed.wait(lock, [&] { return !m_taking_decoder; });
    const bool usable = complete && !m_shutting_down && m_failure.empty();
    // Set before close so that close keeps the decoder for the final pass.
    m_finishing = usable;
    close();  // gives the decoder back unless the final result is wanted
    std::string text;
    if (usable) {
        lock.unlock();
        // Other requests find the utterance closed and return without touching the recogniser
        // while this runs unlocked.
        text = m_recognizer.finish();
        lock.lock();
    }
    // A failure takes precedence over missing pieces in the answer.
    if (!m_failure.empty()) return failure_answer(request);
    if (!usable) return error_answer(request, kErrRecognition, "pieces missing before the last");
    m_log.record_number(m_sn, "samples", "count",
                        static_cast<double>(m_recognizer.samples_decoded()));
    cJSON* result = cJSON_CreateObject();
    cJSON_AddStringToObject(result, "text", text.c_str());
    cJSON_AddStringToObject(result, "from", m_recognizer.final_source().c_str());
    m_log.record(m_sn, "hypothesis", result);
    if (faults.final_delay_ms > 0) {
        // wait_for releases the lock during the injected delay, and shutdown cuts it short.
        m_changed.wait_for(lock, std::chrono::milliseconds(faults.final_delay_ms),
                           [&] { return m_shutting_down; });
    }
    int err_no = faults.final_err_no;
    // An injected error number replaces success. Otherwise empty text becomes kErrNoResult, and
    // text is sent only when the error number is zero.
    if (err_no == 0 && text.empty()) err_no = kErrNoResult;
    std::string body = single_answer(request.ptc, err_no, request.idx, kResTypeSingleFinish,
                                     err_no == 0 ? text : "", m_sn);
    // The bad_json fault sends the first half of the body.
    if (faults.bad_json) body = body.substr(0, body.size() / 2);
    return SingleAnswer{200, body};
}

SingleAnswer SingleUtterance::handle(const SingleRequest& request, const FaultPlan& faults) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Stamped for every request, including those refused below, so a busy utterance is not
    // forgotten as idle.
    m_last_activity = std::chrono::steady_clock::now().time_since_epoch().count();
    // Cancels close the utterance and answer with an end result, even when it is already closed.
    // For example, -10003 cancels.
    if (request.idx < kUserCancelIndexBelow) {
        close();
        m_log.record_number(m_sn, "cancelled", "idx", request.idx);
        return SingleAnswer{200, single_answer(request.ptc, 0, request.idx, kResTypeEnd, "", m_sn)};
    }
    if (m_closed) return error_answer(request, kErrParams, "utterance already closed");
    // The index is absolute, and a negative idx marks the last piece: -5 is piece 5, the last.
    const int index = request.idx < 0 ? -request.idx : request.idx;
    // Repeated means already fed (below the next index) or already waiting.
    if (index < m_next_index || m_waiting.count(index))
        return error_answer(request, kErrParams, "index " + std::to_string(index) + " repeated");
    if (m_last_index != 0 && index > m_last_index) {
        return error_answer(request, kErrParams,
                            "index " + std::to_string(index) + " after the last piece");
    }
    // Checked before the piece is stored. A piece that would bring the waiting pieces past 64, or
    // past 1 MiB, is refused.
    if (m_waiting.size() >= kMaxPiecesWaiting ||
        m_waiting_bytes + request.audio.size() > kMaxBytesWaiting) {
        return error_answer(request, kErrParams,
                            "too many pieces waiting for an earlier one (at most " +
                                std::to_string(kMaxPiecesWaiting) + ", " +
                                std::to_string(kMaxBytesWaiting) + " bytes)");
    }
    std::string reason;
    // A bad header fails the utterance before any decoder is taken.
    if (index == 1 && !request.audio.empty() &&
        !UtteranceRecognizer::check_header(reinterpret_cast<const uint8_t*>(request.audio.data()),
                                           request.audio.size(), &reason)) {
        if (m_failure.empty()) m_failure = "piece 1: " + reason;
        m_changed.notify_all();
        return error_answer(request, kErrParams, m_failure);
    }
    m_waiting[index] = request.audio;
    m_waiting_bytes += request.audio.size();
    // Setting the last index after storing lets finish's predicate see it once the earlier pieces
    // are fed.
    if (request.idx < 0) m_last_index = index;
    take_decoder(lock);
    // Checked again because take_decoder may have released the lock, and a cancel or finish may
    // have closed the utterance meanwhile.
    if (m_closed) return error_answer(request, kErrParams, "utterance already closed");
    if (m_failure.empty() && !feed_in_order(&reason)) {
        m_failure = reason;
        // A decoding error is answered with HTTP 200 and an error record.
        m_failure_status = 200;
    }
    m_changed.notify_all();
    // The last piece waits in finish for the final result; other pieces get the failure or a
    // partial result.
    if (request.idx < 0) return finish(request, faults, lock);
    if (!m_failure.empty()) return failure_answer(request);
    int err_no = faults.partial_err_no;
    return SingleAnswer{200, single_answer(request.ptc, err_no, request.idx, kResTypePartial,
                                           m_recognizer.partial(), m_sn)};
}

}  // namespace refservice
}  // namespace vxs
