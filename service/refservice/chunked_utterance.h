// SPDX-License-Identifier: Apache-2.0
// One utterance of the chunked protocol: the upload connection feeds its
// packets in, the download connection takes the result records out. Either
// connection may arrive first; both live for the whole utterance.
//
// A download that would stay silent for long while its upload goes on gets
// an empty partial record every few seconds (a keep-alive).
//
// Memory stays bounded: partial results not yet sent are capped (the oldest
// are dropped first), and the recogniser bounds the audio it keeps.
//
// Threading: the upload side (on_packet, upload_ended) runs on the upload's
// server thread, serve_download on the download's; everything they share is
// guarded by one mutex, which is never held while waiting for a decoder.
// shutdown() and finished() may be called from any thread.
// Lock order: ChunkedUtterance::m_mutex, then UtteranceLog's (never the
// other way); the decoder pool's lock is taken without it.
#ifndef VXS_SERVICE_REFSERVICE_CHUNKED_UTTERANCE_H
#define VXS_SERVICE_REFSERVICE_CHUNKED_UTTERANCE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "fault_plan.h"
#include "recognizer.h"
#include "utterance_log.h"

namespace vxs {
namespace refservice {

class ChunkedUtterance {
  public:
    // `peer_wait`: how long a download waits for its upload to show up.
    ChunkedUtterance(std::string sn, DecoderPool& pool, DecoderPool* final_pool,
                     const RecognizerLimits& limits, std::chrono::milliseconds peer_wait,
                     UtteranceLog& log, const FaultPlan& faults);

    const std::string& sn() const { return m_sn; }
    // Who sends the utterance (its address, for a fair share of decoders);
    // set before any other thread sees the utterance.
    void set_client(const std::string& client) { m_recognizer.set_client(client); }
    // Adds the faults one connection asked for.
    void add_faults(const FaultPlan& faults);
    FaultPlan faults() const;

    // Upload side. False once the upload must stop being read (a protocol
    // error, a cancel, or a packet after the finish); `error()` says why for
    // a protocol error.
    bool on_packet(uint8_t type, const uint8_t* payload, size_t size);
    // The upload connection has arrived.
    void upload_started();
    // The upload body is over (`stream_error`: the reader found it malformed).
    void upload_ended(const std::string& stream_error);
    // The upload was refused before its body was read.
    void upload_refused(int status);
    // An error on the upload: one error record (`err_no`), then the end
    // record; the upload is answered with `status`.
    void fail(const std::string& reason, int err_no = -3001, int status = 400);
    std::string error() const;
    int error_status() const;

    // Download side: writes records with `write` as they become available
    // until the utterance ends. True when the body should be closed
    // normally, false when the connection should be dropped.
    using Writer = std::function<bool(const std::string& bytes)>;
    bool serve_download(const Writer& write);
    void download_refused(int status);

    // Ends every wait (the service is stopping).
    void shutdown();
    // Both sides are over, or one is over and the other did not come within
    // `orphan_lifetime`; a download that gave up waiting for its upload ends
    // the utterance at once.
    bool finished(std::chrono::steady_clock::time_point now,
                  std::chrono::milliseconds orphan_lifetime) const;

  private:
    struct Record {
        uint8_t type;
        std::string payload;
    };

    bool handle_params(const uint8_t* payload, size_t size);
    bool handle_audio(const uint8_t* payload, size_t size);
    void handle_finish();
    void queue_record(uint8_t type, std::string payload);
    void close_download();
    bool check_params(const struct cJSON* document, std::string* reason) const;
    bool pause_interruptibly(int milliseconds);

    const std::string m_sn;
    UtteranceLog& m_log;
    UtteranceRecognizer m_recognizer;
    const std::chrono::milliseconds m_peer_wait;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    FaultPlan m_faults;
    std::deque<Record> m_records;
    std::string m_error;
    int m_error_status = 400;
    bool m_has_params = false;
    int m_sample_rate = 0;
    bool m_finish_seen = false;
    bool m_closed = false;  // no more records will come
    bool m_upload_seen = false;
    bool m_upload_over = false;
    bool m_download_seen = false;
    bool m_download_over = false;
    bool m_shutting_down = false;
    bool m_partial_fault_used = false;
    std::string m_last_partial;
    long m_audio_packets = 0;
    std::chrono::steady_clock::time_point m_upload_over_at;
    std::chrono::steady_clock::time_point m_download_over_at;
};

}  // namespace refservice
}  // namespace vxs

#endif  // VXS_SERVICE_REFSERVICE_CHUNKED_UTTERANCE_H
