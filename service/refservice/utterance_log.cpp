// SPDX-License-Identifier: Apache-2.0
#include "utterance_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "marked_document.h"

namespace vxs {
namespace refservice {

namespace {

// Strings longer than this are shortened in the log.
constexpr size_t kMaxLoggedString = 512;

void shorten_strings(cJSON* item) {
    // Walks objects and arrays depth-first. A string over the limit is cut to its first 512 bytes
    // plus its full length, so 2000 bytes become 512 bytes and "...(2000 bytes)".
    for (cJSON* member = item ? item->child : nullptr; member; member = member->next) {
        if (cJSON_IsString(member) && strlen(member->valuestring) > kMaxLoggedString) {
            const size_t length = strlen(member->valuestring);
            const std::string shortened = std::string(member->valuestring, kMaxLoggedString) +
                                          "...(" + std::to_string(length) + " bytes)";
            cJSON_SetValuestring(member, shortened.c_str());
        } else {
            shorten_strings(member);
        }
    }
}

}  // namespace

UtteranceLog::UtteranceLog(size_t utterances, size_t bytes_per_utterance)
    : m_max_utterances(utterances == 0 ? 1 : utterances), m_max_bytes(bytes_per_utterance) {}

UtteranceLog::~UtteranceLog() {
    if (m_file) fclose(m_file);
}

bool UtteranceLog::open_file(const std::string& path, std::string* error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The previous file is closed first, so after a failed open events are kept in memory only.
    if (m_file) fclose(m_file);
    m_file = nullptr;
    // The open mode applies only when the file is created; the fchmod also covers a file that
    // already exists.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || fchmod(fd, 0600) != 0) {
        *error = "cannot open the log file " + path + ": " + strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    m_file = fdopen(fd, "a");
    if (!m_file) {
        *error = "cannot open the log file " + path + ": " + strerror(errno);
        close(fd);
        return false;
    }
    return true;
}

void UtteranceLog::record(const std::string& sn, const char* event, cJSON* fields) {
    // Strings are shortened before the lock is taken. Only the maps, the order and the file need
    // the lock.
    shorten_strings(fields);
    cJSON* line = cJSON_CreateObject();
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_entries.find(sn);
    if (found == m_entries.end()) {
        // A new serial number starts its clock at its first event. When the count then exceeds the
        // cap, the oldest serial number and all its lines are dropped.
        found = m_entries.emplace(sn, Entry{now, {}, 0, false}).first;
        m_order.push_back(sn);
        if (m_order.size() > m_max_utterances) {
            m_entries.erase(m_order.front());
            m_order.pop_front();
        }
    }
    Entry& entry = found->second;
    // After the truncation marker, nothing more is kept or written for this utterance. Fields is
    // still freed, since the caller has handed it over.
    if (entry.truncated) {
        cJSON_Delete(fields);
        cJSON_Delete(line);
        return;
    }
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(now - found->second.start).count();
    cJSON_AddNumberToObject(line, "t_ms",
                            static_cast<double>(static_cast<long long>(elapsed_ms * 10)) / 10);
    cJSON_AddStringToObject(line, "sn", sn.c_str());
    cJSON_AddStringToObject(line, "event", event);
    if (fields) {
        // Members are moved, not copied, into the line after t_ms, sn and event, keeping their
        // order.
        while (cJSON* member = fields->child) {
            cJSON_DetachItemViaPointer(fields, member);
            cJSON_AddItemToObject(line, member->string, member);
        }
        cJSON_Delete(fields);
    }
    std::string text = print_compact(line);
    cJSON_Delete(line);
    // The line that would pass the budget is replaced by the marker. The marker's own size is
    // still counted, so the kept total may end a little above the limit.
    if (entry.bytes + text.size() > m_max_bytes) {
        entry.truncated = true;
        cJSON* marker = cJSON_CreateObject();
        cJSON_AddNumberToObject(marker, "t_ms",
                                static_cast<double>(static_cast<long long>(elapsed_ms)));
        cJSON_AddStringToObject(marker, "sn", sn.c_str());
        cJSON_AddStringToObject(marker, "event", "log_truncated");
        cJSON_AddNumberToObject(marker, "kept_bytes", static_cast<double>(entry.bytes));
        text = print_compact(marker);
        cJSON_Delete(marker);
    }
    entry.bytes += text.size();
    if (m_file) {
        fprintf(m_file, "%s\n", text.c_str());
        // Flushing each line puts every event in the file as soon as it is recorded.
        fflush(m_file);
    }
    entry.lines.push_back(std::move(text));
}

void UtteranceLog::record_text(const std::string& sn, const char* event, const char* name,
                               const std::string& value) {
    cJSON* fields = cJSON_CreateObject();
    cJSON_AddStringToObject(fields, name, value.c_str());
    record(sn, event, fields);
}

void UtteranceLog::record_number(const std::string& sn, const char* event, const char* name,
                                 double value) {
    cJSON* fields = cJSON_CreateObject();
    cJSON_AddNumberToObject(fields, name, value);
    record(sn, event, fields);
}

std::vector<std::string> UtteranceLog::events(const std::string& sn) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_entries.find(sn);
    // A copy is returned, so callers can read it while other threads keep recording.
    return found == m_entries.end() ? std::vector<std::string>() : found->second.lines;
}

std::vector<std::string> UtteranceLog::serial_numbers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::vector<std::string>(m_order.begin(), m_order.end());
}

}  // namespace refservice
}  // namespace vxs
