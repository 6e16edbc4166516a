// SPDX-License-Identifier: Apache-2.0
// The table of every configuration key of a recogniser: its text, the type of
// its value, where the session reads it from, its default and the range it
// accepts, and what it does. The configuration (asr_configuration.h) fills
// its defaults and checks values from this table, the README's key table is
// generated from it, and the key constants of vxs/vxs_asr_keys.h are the
// texts it names.
//
// Threading: the table is constant after the library is loaded; read it from
// any thread. Lock order: none.
#ifndef VXS_ASR_ASR_KEY_TABLE_H
#define VXS_ASR_ASR_KEY_TABLE_H

#include <cstddef>
#include <string>

namespace vxs {

// The type of a key's value, as its suffix names it (keys without a suffix
// take strings).
enum class AsrValueType { Bool, Int, Float, String, IntList, StringList, StringMap };

// Where the session takes the value from.
enum class AsrKeySource {
    Config,         // kept from "asr.config", read at every "asr.start"
    ConfigMessage,  // acts when the "asr.config" message arrives
    StartMessage,   // read from the "asr.start" message itself
    HostSide,       // the host's form of a value; converted before the session sees it
    Stored          // kept, read by no module
};

struct AsrKeyInfo {
    const std::string* key;  // the constant of vxs/vxs_asr_keys.h (or of another public header)
    AsrValueType type;
    AsrKeySource source;
    // Stored by the configuration when it is made. Numbers (bool, int, float)
    // in `number`, texts in `text`; an IntList default is the empty list.
    bool hasDefault;
    double number;
    const char* text;
    // Inclusive range checked for Int and Float values; none when min > max.
    double min;
    double max;
    const char* help;
};

// Every key, in the order the configuration stores the defaults first, then
// the rest.
const AsrKeyInfo* asrKeyTable(size_t* count);
// The row of `key`, or null when the key is not in the table.
const AsrKeyInfo* findAsrKey(const std::string& key);
// "bool", "int", "float", "string", "int list", "string list", "string map".
const char* asrValueTypeName(AsrValueType type);
const char* asrKeySourceName(AsrKeySource source);
// The default as the README shows it ("false", "16000", "\"\"", "[]"), or
// "none".
std::string asrKeyDefaultText(const AsrKeyInfo& info);
// The whole table as a Markdown table: key, type, default, read from, use.
std::string asrKeyTableMarkdown();

}  // namespace vxs

#endif  // VXS_ASR_ASR_KEY_TABLE_H
