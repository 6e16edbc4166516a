// SPDX-License-Identifier: Apache-2.0
// What vxs-recognize shows of one recognition, in the chosen format: plain
// text (one line per sentence; on a terminal the partial result refreshes on
// one line and each sentence carries its start and end time), JSON lines (one
// per callback), or SRT / WebVTT subtitles from the sentence times.
//
// Threading: a writer belongs to one recognition; its callbacks arrive on the
// library's callback thread one at a time and finish() is called after the
// last. Output goes to a string (kept for ordered printing) or, when live, to
// standard output at once. Lock order: none of its own.
#ifndef VXS_TOOLS_VXS_RECOGNIZE_RESULT_WRITER_H
#define VXS_TOOLS_VXS_RECOGNIZE_RESULT_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "recognize_options.h"

namespace vxs_recognize {

// One callback, as the recogniser reported it.
struct CallbackEvent {
    int status = -1;
    std::string result;     // the result JSON of statuses 4 and 5
    std::string text;       // its first recognised text
    int64_t start_ms = -1;  // sentence times of a final result
    int64_t end_ms = -1;
    int domain = 0;
    int code = 0;
    std::string description;
    std::string sn;
};

// Reads "results_recognition"[0], "sn_start_time" and "sn_end_time".
void parseResult(CallbackEvent* event);
// "MM:SS.mmm" or "HH:MM:SS.mmm" in milliseconds; -1 when malformed.
int64_t parseStreamTime(const std::string& text);

class ResultWriter {
  public:
    // `label` names the input in JSON and in multi-file text output
    // (`show_label`); `live` writes to standard output as events come,
    // `terminal` adds the refreshing partial line and the times.
    ResultWriter(OutputFormat format, std::string label, bool show_label, bool live, bool terminal);

    void onEvent(const CallbackEvent& event);
    // Ends the output of this recognition (subtitle files are written here).
    void finish();
    // The output kept so far (not live).
    const std::string& text() const { return m_out; }
    int sentences() const { return static_cast<int>(m_finals.size()); }

  private:
    void emit(const std::string& text);

    OutputFormat m_format;
    std::string m_label;
    bool m_show_label;
    bool m_live;
    bool m_terminal;
    bool m_partial_shown = false;
    std::vector<CallbackEvent> m_finals;
    std::string m_out;
};

// Subtitle times: "00:00:01,230" (SRT) or "00:00:01.230" (VTT).
std::string subtitleTime(int64_t ms, char separator);

}  // namespace vxs_recognize

#endif  // VXS_TOOLS_VXS_RECOGNIZE_RESULT_WRITER_H
