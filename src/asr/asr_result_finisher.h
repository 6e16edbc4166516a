// SPDX-License-Identifier: Apache-2.0
// Finishing of recognition results before they reach the host: the start and
// end time of the sentence in the pushed stream ("sn_start_time",
// "sn_end_time"), and, with a grammar loaded and an understanding protocol
// (303 to 306), a local understanding result ("results_nlu") from the
// grammar's regular-expression rules. It also loads the grammar for the
// keyword engine ("asr.kws.load"): the grammar text, its rules, the wake-up
// words and the slot values.
//
// Result texts are JSON objects with "results_recognition" (an array of
// strings) and "origin_result" (the service's answer).
//
// Threading: none inside; the session calls it from its own queue, one call
// at a time. Lock order: none.
#ifndef VXS_ASR_ASR_RESULT_FINISHER_H
#define VXS_ASR_ASR_RESULT_FINISHER_H

#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vxs {

// Where the grammar of "asr.kws.load" comes from; empty texts are unset.
struct GrammarSources {
    std::string grammarFile;
    std::string wakeupWordsFile;
    std::string slots;  // JSON object of slot names with arrays of strings
};

class AsrResultFinisher {
  public:
    AsrResultFinisher() = default;
    ~AsrResultFinisher();
    AsrResultFinisher(const AsrResultFinisher&) = delete;
    AsrResultFinisher& operator=(const AsrResultFinisher&) = delete;

    // The result with the sentence's start and end (byte positions of 16-bit
    // audio at `sampleRate`) added as time stamps, or "" when the text is not
    // JSON or has no "results_recognition".
    static std::string add_time_info(const std::string& result, int64_t startPos, int64_t endPos,
                                     int sampleRate);

    // The final result with "results_nlu" added, or "" when no grammar is
    // loaded, the protocol is not an understanding one, or the result has no
    // first text. A `wakeupWord` that opens the text is taken off it first.
    std::string normalize_final_result(const std::string& result, int protocol,
                                       const std::string& wakeupWord) const;

    // Loads the grammar of "asr.kws.load"; keeps the grammar text before it
    // when the grammar file is missing or empty.
    void resolve_grammar_file(const GrammarSources& sources);
    // Forgets the grammar ("asr.kws.unload").
    void clear();

    // The grammar text handed to the keyword engine.
    const std::string& grammarText() const { return m_grammar_field; }
    const std::vector<std::string>& wakeupWords() const { return m_wakeup_words; }
    bool hasGrammar() const { return m_grammar_json != nullptr; }
    // The document's rules as they stand after the slots were applied.
    const cJSON* grammarDocument() const { return m_grammar_json; }

    // Replaces, in `text`, the span from the first `key` to the first ';'
    // after it (inclusive) by `replacement`; nothing when either is missing.
    static void replace_slot(std::string& text, const std::string& key,
                             const std::string& replacement);
    // Matches `text` against the POSIX extended `pattern`; on a match and a
    // `type` of the form "domain.intent", appends {"domain", "intent",
    // "parser": "bsg", "object": group keys to group texts} to `results`.
    // A pattern with a repetition operator right after another ("a+*") is
    // refused unmatched.
    static void regex_match(const std::string& text, const std::string& pattern,
                            const std::string& type, const cJSON* groups, cJSON* results);

  private:
    void config_slots(const cJSON* slots);

    cJSON* m_grammar_json = nullptr;
    std::string m_grammar_field;
    std::vector<std::string> m_wakeup_words;
};

}  // namespace vxs

#endif  // VXS_ASR_ASR_RESULT_FINISHER_H
