// SPDX-License-Identifier: Apache-2.0
// The single-request protocol: each POST carries one multipart body
// ("\r\n--" B "\r\n" document "\r\n--" B "\r\n" audio "\r\n--" B "--\r\n",
// B = "--VX**VR++LIB", no part headers) with a marked compressed document
// ("idx", "glb", "pdt", "ptc", "tok") and one encoded audio package. The
// requests of one utterance (same "glb") may arrive concurrently and out of
// order; their audio is put back in index order before it is recognised.
//
// Threading: parse_single_request is a pure function. A SingleUtterance is
// shared by the server threads of its requests and guards itself; the wait
// for a decoder happens outside its lock (one request waits, the others
// store their pieces meanwhile), so no request holds the utterance while
// waiting for the pool.
// Lock order: SingleUtterance::m_mutex, then UtteranceLog's or DecoderPool's
// (both leaves; the pool is only given decoders back under it, never waited
// for: the final pass runs with the utterance closed and unlocked).
#ifndef VXS_SERVICE_REFSERVICE_SINGLE_REQUEST_H
#define VXS_SERVICE_REFSERVICE_SINGLE_REQUEST_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "fault_plan.h"
#include "recognizer.h"
#include "utterance_log.h"

namespace vxs {
namespace refservice {

constexpr const char* kMultipartBoundary = "--VX**VR++LIB";
// A negative index below this marks the closing request of a user-cancelled
// utterance (the client subtracts 10000 from the closing index).
constexpr int kUserCancelIndexBelow = -10000;
// Pieces held back waiting for an earlier one, at most, and their audio bytes.
constexpr size_t kMaxPiecesWaiting = 64;
constexpr size_t kMaxBytesWaiting = 1u << 20;

struct SingleRequest {
    std::string document_text;
    int idx = 0;
    std::string glb;
    std::string pdt;
    std::string ptc;
    std::string tok;
    std::string audio;
};

// Splits the body and reads the document. False with a reason for a body of
// another shape, a document that does not inflate or parse, or a missing or
// malformed "idx", "glb", "pdt" or "ptc".
bool parse_single_request(const std::string& body, SingleRequest* request, std::string* error);

struct SingleAnswer {
    int status = 200;
    std::string body;
};

class SingleUtterance {
  public:
    SingleUtterance(std::string sn, DecoderPool& pool, DecoderPool* final_pool,
                    const RecognizerLimits& limits, UtteranceLog& log);

    // Who sends the utterance (its address, for a fair share of decoders);
    // set before any other thread sees the utterance.
    void set_client(const std::string& client) { m_recognizer.set_client(client); }
    // Answers one request: a partial result for a piece, the final result
    // for the last piece (after every earlier piece has arrived), an error
    // for a bad or repeated index.
    SingleAnswer handle(const SingleRequest& request, const FaultPlan& faults);
    // The utterance is over (final answered or cancelled). Both queries take
    // no lock.
    bool closed() const { return m_closed_flag; }
    std::chrono::steady_clock::time_point last_activity() const;
    void shutdown();

  private:
    SingleAnswer error_answer(const SingleRequest& request, int err_no, const std::string& reason,
                              int status = 200);
    // The answer for a failed utterance (HTTP 503 when the service was busy).
    SingleAnswer failure_answer(const SingleRequest& request);
    // Takes a decoder once piece 1 is there, waiting without the lock.
    void take_decoder(std::unique_lock<std::mutex>& lock);
    // Feeds every piece that is next in order; false on a decoding error.
    bool feed_in_order(std::string* reason);
    void close();
    SingleAnswer finish(const SingleRequest& request, const FaultPlan& faults,
                        std::unique_lock<std::mutex>& lock);

    const std::string m_sn;
    UtteranceLog& m_log;
    UtteranceRecognizer m_recognizer;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int, std::string> m_waiting;  // audio by index, not yet fed
    size_t m_waiting_bytes = 0;
    int m_next_index = 1;
    int m_last_index = 0;  // absolute index of the last piece once known
    bool m_closed = false;
    bool m_shutting_down = false;
    bool m_taking_decoder = false;
    bool m_finishing = false;  // the final pass runs without the lock
    std::string m_failure;
    int m_failure_status = 200;
    std::atomic<bool> m_closed_flag{false};
    std::atomic<std::chrono::steady_clock::rep> m_last_activity;
};

}  // namespace refservice
}  // namespace vxs

#endif  // VXS_SERVICE_REFSERVICE_SINGLE_REQUEST_H
