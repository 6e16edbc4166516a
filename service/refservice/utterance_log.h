// SPDX-License-Identifier: Apache-2.0
// What the service received and answered, per utterance: one JSON object per
// event ({"t_ms": ms since the utterance began, "sn": ..., "event": ..., and
// the event's own members}), kept in memory for queries from tests and
// optionally appended to a file as JSON lines (created 0600: it may hold
// client details; keys and tokens are masked by the callers).
//
// Memory is bounded: long strings in an event are shortened, each utterance
// keeps (and writes) at most `bytes_per_utterance` of lines and then one
// "log_truncated" event, and only the last `utterances` utterances are kept.
//
// Threading: safe from any thread.
// Lock order: UtteranceLog::m_mutex only (a leaf).
#ifndef VXS_SERVICE_REFSERVICE_UTTERANCE_LOG_H
#define VXS_SERVICE_REFSERVICE_UTTERANCE_LOG_H

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vxs {
namespace refservice {

class UtteranceLog {
  public:
    explicit UtteranceLog(size_t utterances = 1000, size_t bytes_per_utterance = 64 * 1024);
    ~UtteranceLog();
    UtteranceLog(const UtteranceLog&) = delete;
    UtteranceLog& operator=(const UtteranceLog&) = delete;

    // Also appends every event to `path` (created with mode 0600, made 0600
    // when it exists); false with a reason when it cannot be opened.
    bool open_file(const std::string& path, std::string* error);

    // Records one event; `fields` (an object, may be null) is consumed.
    void record(const std::string& sn, const char* event, cJSON* fields);
    // Shorthands for one string or number member.
    void record_text(const std::string& sn, const char* event, const char* name,
                     const std::string& value);
    void record_number(const std::string& sn, const char* event, const char* name, double value);

    // The events of one utterance as JSON lines, oldest first.
    std::vector<std::string> events(const std::string& sn) const;
    // Serial numbers seen, oldest first.
    std::vector<std::string> serial_numbers() const;

  private:
    struct Entry {
        std::chrono::steady_clock::time_point start;
        std::vector<std::string> lines;
        size_t bytes = 0;
        bool truncated = false;
    };

    const size_t m_max_utterances;
    const size_t m_max_bytes;

    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
    std::deque<std::string> m_order;
    FILE* m_file = nullptr;
};

}  // namespace refservice
}  // namespace vxs

#endif  // VXS_SERVICE_REFSERVICE_UTTERANCE_LOG_H
