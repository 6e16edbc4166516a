// SPDX-License-Identifier: Apache-2.0
#include "asr/asr_result_finisher.h"

#include <regex.h>

#include <cctype>
#include <map>

#include "core/file_util.h"
#include "core/log.h"
#include "core/string_util.h"
#include "core/time_util.h"
#include "core/wakeup_words.h"

namespace vxs {
namespace {

// A parsed document that frees itself.
struct Json {
    // root is null when the text is not JSON; every caller tests root or a member lookup on it
    // before reading anything.
    explicit Json(const std::string& text)
        : root(cJSON_ParseWithLength(text.data(), text.size())) {}
    ~Json() { cJSON_Delete(root); }
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;
    cJSON* root;
};

// Yields "" when cJSON cannot print the tree. The printed buffer comes from cJSON's allocator, so
// it is copied into a std::string and given back with cJSON_free.
std::string printCompact(const cJSON* json) {
    char* printed = cJSON_PrintUnformatted(json);
    if (printed == nullptr) return std::string();
    std::string text(printed);
    cJSON_free(printed);
    return text;
}

bool isUnderstandingProtocol(int protocol) { return protocol >= 303 && protocol <= 306; }

// "<name> = " followed by each value and " |\r\n ", ended by the grammar's
// placeholder alternative.
std::string slotAlternatives(const std::string& key, const cJSON* values) {
    // For key "<city> = " and values ["a", "b"], this yields "<city> = a |\r\n b |\r\n " and then
    // the placeholder alternative. Non-string values are skipped, so every " |" still has an
    // alternative after it.
    std::string replacement = key;
    const cJSON* value = nullptr;
    cJSON_ArrayForEach(value, values) {
        if (cJSON_IsString(value)) replacement += std::string(value->valuestring) + " |\r\n ";
    }
    return replacement + "占位符 ;\n";
}

// A slot value as a literal inside an extended regular expression.
std::string escapeRegex(const char* text) {
    // Each metacharacter gets a backslash, so the slot value "1.5" becomes "1\.5" and matches only
    // a literal dot.
    std::string escaped;
    for (const char* c = text; *c != '\0'; ++c) {
        if (std::string("\\^$.|?*+()[]{}").find(*c) != std::string::npos) escaped += '\\';
        escaped += *c;
    }
    return escaped;
}

void replaceAll(std::string& text, const std::string& key, const std::string& value) {
    // The search resumes past the inserted value, so a value that itself contains `key` is not
    // replaced again.
    for (size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
}

}  // namespace

AsrResultFinisher::~AsrResultFinisher() { cJSON_Delete(m_grammar_json); }

// Drops the document, its text and the wake-up words, so hasGrammar() turns false and
// normalize_final_result returns "" until the next load.
void AsrResultFinisher::clear() {
    cJSON_Delete(m_grammar_json);
    m_grammar_json = nullptr;
    m_grammar_field.clear();
    m_wakeup_words.clear();
}

// The 2 passed to format_timestamp is the byte size of a 16-bit sample. At 16000 Hz, a position of
// 32000 bytes is 16000 samples, or one second into the stream.
std::string AsrResultFinisher::add_time_info(const std::string& result, int64_t startPos,
                                             int64_t endPos, int sampleRate) {
    Json json(result);
    if (json.root == nullptr || !cJSON_GetObjectItemCaseSensitive(json.root, "results_recognition"))
        return std::string();
    char start[kTimestampBufferSize];
    char end[kTimestampBufferSize];
    cJSON_AddStringToObject(json.root, "sn_start_time",
                            format_timestamp(startPos, 2, sampleRate, start));
    cJSON_AddStringToObject(json.root, "sn_end_time", format_timestamp(endPos, 2, sampleRate, end));
    std::string stamped = printCompact(json.root);
    VXS_LOG_INFO("result with timestamp: %s", stamped.c_str());
    return stamped;
}

// Every grammar rule whose pattern matches the first recognised text adds an entry, in document
// order. The first entry of the service's own answer follows them. All of these go under
// "results_nlu" next to the text they were matched against.
std::string AsrResultFinisher::normalize_final_result(const std::string& result, int protocol,
                                                      const std::string& wakeupWord) const {
    if (m_grammar_json == nullptr || !isUnderstandingProtocol(protocol)) return std::string();
    Json json(result);
    const cJSON* texts =
        json.root ? cJSON_GetObjectItemCaseSensitive(json.root, "results_recognition") : nullptr;
    if (!cJSON_IsArray(texts) || cJSON_GetArraySize(texts) == 0) return std::string();
    const cJSON* first = cJSON_GetArrayItem(texts, 0);
    std::string text = cJSON_IsString(first) ? first->valuestring : "";
    if (text.empty()) return std::string();
    // The wake-up word comes off only when it really opens the text.
    if (!wakeupWord.empty() && wakeupWord.size() < text.size() &&
        text.compare(0, wakeupWord.size(), wakeupWord) == 0)
        text.erase(0, wakeupWord.size());

    // `results` has no owner until it is attached to `nlu`; no return lies between here and that
    // attachment.
    cJSON* results = cJSON_CreateArray();
    const cJSON* rules = cJSON_GetObjectItemCaseSensitive(m_grammar_json, "rules");
    const cJSON* rule = nullptr;
    // "rules" is an object whose members are arrays of items. The member name is the
    // "domain.intent" type, and the walk ends at the first member that is not an array.
    cJSON_ArrayForEach(rule, rules) {
        if (!cJSON_IsArray(rule)) break;
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, rule) {
            const cJSON* pattern = cJSON_GetObjectItemCaseSensitive(item, "pattern");
            // An item needs a string "pattern", which config_slots writes from the item's
            // "origin"; items without one are skipped.
            if (!cJSON_IsString(pattern) || rule->string == nullptr) continue;
            regex_match(text, pattern->valuestring, rule->string,
                        cJSON_GetObjectItemCaseSensitive(item, "groups"), results);
        }
    }

    // The service answer's "json_res" is looked for under "content" first, then under "result". It
    // is itself JSON text, so it is parsed again.
    const cJSON* origin = cJSON_GetObjectItemCaseSensitive(json.root, "origin_result");
    const cJSON* jsonRes = cJSON_GetObjectItemCaseSensitive(
        cJSON_GetObjectItemCaseSensitive(origin, "content"), "json_res");
    if (!jsonRes)
        jsonRes = cJSON_GetObjectItemCaseSensitive(
            cJSON_GetObjectItemCaseSensitive(origin, "result"), "json_res");
    if (cJSON_IsString(jsonRes)) {
        Json service(jsonRes->valuestring);
        const cJSON* serviceResults =
            service.root ? cJSON_GetObjectItemCaseSensitive(service.root, "results") : nullptr;
        if (cJSON_IsArray(serviceResults) && cJSON_GetArraySize(serviceResults) > 0)
            cJSON_AddItemToArray(results,
                                 cJSON_Duplicate(cJSON_GetArrayItem(serviceResults, 0), true));
    }

    // "raw_text" is the text after the wake-up word was removed, the same text the rules were
    // matched against.
    cJSON* nlu = cJSON_CreateObject();
    cJSON_AddStringToObject(nlu, "raw_text", text.c_str());
    cJSON_AddItemToObject(nlu, "results", results);
    cJSON_AddItemToObject(json.root, "results_nlu", nlu);
    std::string normalized = printCompact(json.root);
    VXS_LOG_INFO("final result: %s", normalized.c_str());
    return normalized;
}

namespace {

// An interval "{n}", "{n,}" or "{n,m}" starting at `open`; the index of its
// closing brace, or npos when the brace opens none (it is then a literal).
size_t intervalEnd(const std::string& pattern, size_t open) {
    // Returns the brace index for "{3}" or "{2,5}", and npos for "{,3}" (no leading digits) or
    // "{2" (never closed).
    size_t i = open + 1;
    const size_t digits = i;
    while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i]))) ++i;
    if (i == digits) return std::string::npos;
    if (i < pattern.size() && pattern[i] == ',') {
        ++i;
        while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i]))) ++i;
    }
    return i < pattern.size() && pattern[i] == '}' ? i : std::string::npos;
}

// The index just past the bracket expression opening at `open` (a "]" first
// in it, or after "^", is a member; so are "[:...:]", "[.....]" and
// "[=...=]"); npos when it never closes, which regcomp reports itself.
size_t bracketEnd(const std::string& pattern, size_t open) {
    // For "[]a]" the first "]" is a member and the result is the index past the second one. For
    // "[[:digit:]]" the class is skipped whole, so its ":]" does not end the set.
    size_t i = open + 1;
    if (i < pattern.size() && pattern[i] == '^') ++i;
    if (i < pattern.size() && pattern[i] == ']') ++i;
    while (i < pattern.size() && pattern[i] != ']') {
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (pattern[i] == '[' && (next == ':' || next == '.' || next == '=')) {
            // Looks for the matching ":]", ".]" or "=]" two places on, after the opening "[:" /
            // "[." / "[=".
            const size_t close = pattern.find(std::string{next, ']'}, i + 2);
            if (close == std::string::npos) return std::string::npos;
            i = close + 2;
        } else {
            ++i;
        }
    }
    return i < pattern.size() ? i + 1 : std::string::npos;
}

// A repetition operator right after another ("a+*", "b{2}?"): undefined in
// extended expressions, and glibc's compiler takes time that grows without
// bound with a run of them, so a grammar file could stall every final result.
bool stacksRepetitions(const std::string& pattern) {
    // "a+*" returns true: "+" sets afterRepetition and "*" follows it. "\+*" does not: the escaped
    // "+" is skipped as a literal. "(a+)*" does not either, since ")" resets the flag. Operators
    // inside a bracket set are skipped, and an unclosed bracket returns false so that regcomp
    // rejects the pattern.
    bool afterRepetition = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        bool repetition = c == '*' || c == '+' || c == '?';
        if (c == '\\') {
            ++i;
        } else if (c == '[') {
            const size_t end = bracketEnd(pattern, i);
            if (end == std::string::npos) return false;
            // One before the end, because the loop's ++i then lands just past the set.
            i = end - 1;
        } else if (c == '{') {
            const size_t end = intervalEnd(pattern, i);
            if (end != std::string::npos) {
                repetition = true;
                i = end;
            }
        }
        if (repetition && afterRepetition) return true;
        afterRepetition = repetition;
    }
    return false;
}

}  // namespace

void AsrResultFinisher::regex_match(const std::string& text, const std::string& pattern,
                                    const std::string& type, const cJSON* groups, cJSON* results) {
    // The check runs before regcomp, so a stalling pattern is never compiled.
    if (stacksRepetitions(pattern)) {
        VXS_LOG_DEBUG("[ASR]regex_replace: repetition operators follow each other, regex: %s",
                      pattern.c_str());
        return;
    }
    regex_t compiled;
    const int failed = regcomp(&compiled, pattern.c_str(), REG_EXTENDED);
    if (failed != 0) {
        // regerror cuts a longer message to fit this buffer.
        char reason[100];
        regerror(failed, &compiled, reason, sizeof reason);
        VXS_LOG_DEBUG("[ASR]regex_replace: regcomp() failed with: %s regex: %s", reason,
                      pattern.c_str());
        return;
    }
    constexpr size_t kMatches = 10;  // the whole match and nine groups
    regmatch_t matches[kMatches];
    const bool matched = regexec(&compiled, text.c_str(), kMatches, matches, 0) == 0;
    // Only the offsets in `matches` are used afterwards, so the compiled expression can be freed
    // right away.
    regfree(&compiled);
    // The type is split at the first dot: "music.play" gives domain "music" and intent "play",
    // while "a.b.c" gives "a" and "b.c". A type with no dot adds nothing.
    const size_t dot = type.find('.');
    if (!matched || dot == std::string::npos) return;

    cJSON* entry = cJSON_CreateObject();
    cJSON_AddStringToObject(entry, "domain", type.substr(0, dot).c_str());
    cJSON_AddStringToObject(entry, "intent", type.substr(dot + 1).c_str());
    cJSON_AddStringToObject(entry, "parser", "bsg");
    cJSON* object = cJSON_AddObjectToObject(entry, "object");
    // Group n takes its key from groups[n - 1]. With pattern "^play (.*)$", groups ["song"] and
    // text "play jazz", object becomes {"song": "jazz"}. Collection stops at the first unmatched
    // group or the first missing or non-string key.
    for (size_t group = 1; group < kMatches && matches[group].rm_so >= 0; ++group) {
        const cJSON* key = cJSON_GetArrayItem(groups, static_cast<int>(group - 1));
        if (!cJSON_IsString(key)) break;
        const std::string value =
            text.substr(matches[group].rm_so, matches[group].rm_eo - matches[group].rm_so);
        VXS_LOG_DEBUG("[ASR]regex_replace: match - %s key - %s", value.c_str(), key->valuestring);
        cJSON_AddStringToObject(object, key->valuestring, value.c_str());
    }
    cJSON_AddItemToArray(results, entry);
}

void AsrResultFinisher::replace_slot(std::string& text, const std::string& key,
                                     const std::string& replacement) {
    // Only the first occurrence of `key` is replaced, together with everything up to and including
    // the next ';'.
    const size_t start = text.find(key);
    if (start == std::string::npos) return;
    const size_t end = text.find(';', start);
    if (end == std::string::npos) return;
    text.replace(start, end - start + 1, replacement);
}

// The steps run in a fixed order. The grammar is parsed first, URL-decoded and then raw. Next the
// wake-up words fill the "<_wakeup>" line, and last the slots fill their lines and patterns. Both
// edits work on the text the parse left. Returning before cJSON_Delete keeps the earlier grammar
// when the file is missing or empty.
void AsrResultFinisher::resolve_grammar_file(const GrammarSources& sources) {
    const std::string content =
        sources.grammarFile.empty() ? std::string() : read_all_content(sources.grammarFile);
    if (content.empty()) {
        VXS_LOG_DEBUG("%s", "[ASR]resolve_grammar_file: no grammar file.");
        return;
    }
    cJSON_Delete(m_grammar_json);
    // The URL-decoded form is tried first; the raw text is the fallback when that does not parse.
    const std::string decoded = URLDecode(content.data(), static_cast<unsigned>(content.size()));
    m_grammar_json = cJSON_ParseWithLength(decoded.data(), decoded.size());
    if (m_grammar_json == nullptr)
        m_grammar_json = cJSON_ParseWithLength(content.data(), content.size());
    if (m_grammar_json == nullptr) {
        // Neither JSON nor URL-encoded JSON: the grammar text is stored with
        // every byte inverted.
        m_grammar_field = content;
        // Inverting every byte again restores the grammar text kept in the file.
        for (char& byte : m_grammar_field) byte = static_cast<char>(~byte);
    } else {
        const cJSON* grammar = cJSON_GetObjectItemCaseSensitive(m_grammar_json, "grammar");
        if (cJSON_IsString(grammar)) m_grammar_field = grammar->valuestring;
    }

    if (!sources.wakeupWordsFile.empty()) {
        // The list is emptied first so that a new file replaces the old words rather than adding
        // to them.
        m_wakeup_words.clear();
        decode_wakeup_words(sources.wakeupWordsFile, m_wakeup_words);
        if (!m_wakeup_words.empty()) {
            const std::string key = "<_wakeup> = ";
            std::string replacement = key;
            for (const std::string& word : m_wakeup_words) replacement += word + " |\r\n ";
            replace_slot(m_grammar_field, key, replacement + "占位符 ;\n");
        }
    }
    if (!sources.slots.empty()) {
        Json slots(sources.slots);
        // Slots are named: only an object has names (an array's entries have none).
        if (cJSON_IsObject(slots.root)) config_slots(slots.root);
    }
}

// Two passes run here. In the grammar text, each slot's line is rewritten with its values as
// alternatives. In the JSON rules, each "<name>" in an item's "origin" becomes an alternation
// group. With slots {"city": ["a.b", "c"]}, the origin "go to <city>" becomes the pattern "^go to
// (a\.b|c)$".
void AsrResultFinisher::config_slots(const cJSON* slots) {
    const cJSON* slot = nullptr;
    if (!m_grammar_field.empty()) {
        cJSON_ArrayForEach(slot, slots) {
            if (!cJSON_IsArray(slot)) break;
            const std::string key = "<" + std::string(slot->string) + "> = ";
            replace_slot(m_grammar_field, key, slotAlternatives(key, slot));
        }
    }
    // Rule patterns exist only for a grammar that parsed as JSON; an inverted-text grammar has
    // only the text pass.
    if (m_grammar_json == nullptr) return;
    std::map<std::string, std::string> alternatives;
    cJSON_ArrayForEach(slot, slots) {
        if (!cJSON_IsArray(slot)) break;
        std::string group = "(";
        const cJSON* value = nullptr;
        cJSON_ArrayForEach(value, slot) {
            if (!cJSON_IsString(value)) continue;
            if (group.size() > 1) group += "|";
            group += escapeRegex(value->valuestring);
        }
        alternatives["<" + std::string(slot->string) + ">"] = group + ")";
    }
    const cJSON* rules = cJSON_GetObjectItemCaseSensitive(m_grammar_json, "rules");
    const cJSON* rule = nullptr;
    cJSON_ArrayForEach(rule, rules) {
        if (!cJSON_IsArray(rule)) continue;
        cJSON* item = nullptr;
        cJSON_ArrayForEach(item, rule) {
            const cJSON* origin = cJSON_GetObjectItemCaseSensitive(item, "origin");
            if (!cJSON_IsString(origin)) continue;
            // The pattern is rebuilt from "origin" on every load, so repeated slot configurations
            // do not stack. Any "<name>" without a slot in this call stays literal.
            std::string pattern = "^" + std::string(origin->valuestring) + "$";
            for (const auto& entry : alternatives) replaceAll(pattern, entry.first, entry.second);
            // The old "pattern" is removed first so that the item keeps a single one.
            cJSON_DeleteItemFromObjectCaseSensitive(item, "pattern");
            cJSON_AddStringToObject(item, "pattern", pattern.c_str());
        }
    }
}

}  // namespace vxs
