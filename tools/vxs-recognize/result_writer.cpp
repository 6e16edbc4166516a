// SPDX-License-Identifier: Apache-2.0
#include "result_writer.h"

#include <cjson/cJSON.h>

#include <cstdio>

namespace vxs_recognize {
namespace {

// Turns a callback status number into the JSON "event" name; any status not listed becomes
// "other".
const char* eventName(int status) {
    switch (status) {
        case 0:
            return "start_working";
        case 1:
            return "start";
        case 2:
            return "end";
        case 4:
            return "partial";
        case 5:
            return "final";
        case 7:
            return "cancel";
        case 8:
            return "error";
        case 13:
            return "understanding";
        case 14:
            return "sentence_end";
        case 16:
            return "recorder_end";
        case 17:
            return "long_speech_end";
        default:
            return "other";
    }
}

// Minutes, seconds and milliseconds for the text output. Minutes do not roll over into hours:
// 62345 gives "01:02.345" and 3600000 gives "60:00.000".
std::string streamTime(int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof(text), "%02lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
}

// Builds one JSON object per callback, ending in a newline: "result" is added only for statuses 4
// and 5, and "error" only for status 8.
std::string jsonLine(const std::string& label, const CallbackEvent& event) {
    cJSON* line = cJSON_CreateObject();
    cJSON_AddStringToObject(line, "file", label.c_str());
    cJSON_AddNumberToObject(line, "status", event.status);
    cJSON_AddStringToObject(line, "event", eventName(event.status));
    if (event.status == 4 || event.status == 5) {
        cJSON_AddStringToObject(line, "result", event.text.c_str());
    }
    // Times are written only when both are known; parseResult leaves -1 when either is missing or
    // malformed.
    if (event.start_ms >= 0 && event.end_ms >= 0) {
        cJSON_AddNumberToObject(line, "start", static_cast<double>(event.start_ms) / 1000.0);
        cJSON_AddNumberToObject(line, "end", static_cast<double>(event.end_ms) / 1000.0);
    }
    if (event.status == 8) {
        cJSON* error = cJSON_AddObjectToObject(line, "error");
        cJSON_AddNumberToObject(error, "domain", event.domain);
        cJSON_AddNumberToObject(error, "code", event.code);
        cJSON_AddStringToObject(error, "description", event.description.c_str());
        cJSON_AddStringToObject(error, "sn", event.sn.c_str());
    }
    char* printed = cJSON_PrintUnformatted(line);
    // If printing fails the line is "{}", so the output stays one JSON object per line.
    std::string text = printed ? printed : "{}";
    cJSON_free(printed);
    cJSON_Delete(line);
    return text + "\n";
}

}  // namespace

int64_t parseStreamTime(const std::string& text) {
    int a = 0, b = 0, c = 0, ms = 0;
    char tail = 0;
    // The trailing %c catches extra text: with none, sscanf returns exactly 4, so "00:01:02.345"
    // gives 62345, while "00:01:02.345x" returns 5 and falls through.
    if (std::sscanf(text.c_str(), "%d:%d:%d.%d%c", &a, &b, &c, &ms, &tail) == 4)
        return ((static_cast<int64_t>(a) * 60 + b) * 60 + c) * 1000 + ms;
    // The shorter form: "01:02.345" gives (1*60+2)*1000+345 = 62345.
    if (std::sscanf(text.c_str(), "%d:%d.%d%c", &b, &c, &ms, &tail) == 3)
        return (static_cast<int64_t>(b) * 60 + c) * 1000 + ms;
    return -1;
}

// Leaves text and times as they were when the result is not JSON or lacks the keys.
void parseResult(CallbackEvent* event) {
    cJSON* json = cJSON_ParseWithLength(event->result.data(), event->result.size());
    if (json == nullptr) return;
    const cJSON* texts = cJSON_GetObjectItemCaseSensitive(json, "results_recognition");
    const cJSON* first = cJSON_GetArrayItem(texts, 0);
    if (cJSON_IsString(first)) event->text = first->valuestring;
    const cJSON* start = cJSON_GetObjectItemCaseSensitive(json, "sn_start_time");
    const cJSON* end = cJSON_GetObjectItemCaseSensitive(json, "sn_end_time");
    // Both times must be strings; otherwise neither is changed.
    if (cJSON_IsString(start) && cJSON_IsString(end)) {
        event->start_ms = parseStreamTime(start->valuestring);
        event->end_ms = parseStreamTime(end->valuestring);
    }
    cJSON_Delete(json);
}

// Negative, that is unknown, times are shown as zero; 3723004 gives "01:02:03,004" with ','.
std::string subtitleTime(int64_t ms, char separator) {
    if (ms < 0) ms = 0;
    char text[32];
    std::snprintf(text, sizeof(text), "%02lld:%02lld:%02lld%c%03lld",
                  static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                  static_cast<long long>(ms / 1000 % 60), separator,
                  static_cast<long long>(ms % 1000));
    return text;
}

// Terminal features need live output: output kept in a string never gets the refreshing partial
// line or the times.
ResultWriter::ResultWriter(OutputFormat format, std::string label, bool show_label, bool live,
                           bool terminal)
    : m_format(format),
      m_label(std::move(label)),
      m_show_label(show_label),
      m_live(live),
      m_terminal(terminal && live) {}

// Live output is flushed after each piece so a refreshed partial line shows at once.
void ResultWriter::emit(const std::string& text) {
    if (m_live) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    } else {
        m_out += text;
    }
}

void ResultWriter::onEvent(const CallbackEvent& event) {
    // Non-empty finals are kept in every format, both for sentences() and for the subtitles that
    // finish() writes.
    if (event.status == 5 && !event.text.empty()) m_finals.push_back(event);
    if (m_format == OutputFormat::Json) {
        emit(jsonLine(m_label, event));
        return;
    }
    // SRT and VTT show nothing for each event; all of their output comes from finish().
    if (m_format != OutputFormat::Text) return;
    const std::string prefix = m_show_label ? m_label + ": " : "";
    if (event.status == 4 && m_terminal && !event.text.empty()) {
        // "\r\033[K" returns to the start of the line and clears it, so each partial overwrites
        // the one before; no newline is written.
        emit("\r\033[K" + prefix + event.text);
        m_partial_shown = true;
    } else if (event.status == 5 && !event.text.empty()) {
        // A final first clears any partial left on the line.
        std::string line = m_partial_shown ? "\r\033[K" : "";
        m_partial_shown = false;
        // Times are shown only on a terminal, and only when parseResult found them.
        if (m_terminal && event.start_ms >= 0)
            line += "[" + streamTime(event.start_ms) + " - " + streamTime(event.end_ms) + "] ";
        emit(line + prefix + event.text + "\n");
    }
}

void ResultWriter::finish() {
    // Clears a partial that no final replaced, so it does not stay on the line.
    if (m_partial_shown) {
        emit("\r\033[K");
        m_partial_shown = false;
    }
    if (m_format != OutputFormat::Srt && m_format != OutputFormat::Vtt) return;
    const bool srt = m_format == OutputFormat::Srt;
    std::string out = srt ? "" : "WEBVTT\n\n";
    int number = 0;
    // Cues follow the order in which the finals arrived; SRT numbers them from 1, while VTT has no
    // numbers, only the WEBVTT header.
    for (const CallbackEvent& cue : m_finals) {
        ++number;
        if (srt) out += std::to_string(number) + "\n";
        const char separator = srt ? ',' : '.';
        out += subtitleTime(cue.start_ms, separator) + " --> " +
               subtitleTime(cue.end_ms, separator) + "\n" + cue.text + "\n\n";
    }
    emit(out);
}

}  // namespace vxs_recognize
