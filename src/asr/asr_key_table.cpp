// SPDX-License-Identifier: Apache-2.0
#include "asr/asr_key_table.h"

#include <cmath>
#include <cstdio>

#include "core/common_keys.h"
#include "vxs/vxs_asr_keys.h"

namespace vxs {

// Each key text ends in its value type after the dot, such as ".bool", ".int" or
// ".vector<string>". The table rows point at these strings, so editing a text changes the key that
// is stored, checked and listed.
const std::string ASR_PARAM_KEY_ENABLE_LONG_SPEECH = "asr_param_key_enable_long_speech.bool";
const std::string ASR_PARAM_KEY_ENABLE_FEEDBACK = "asr_param_key_enable_feedback.bool";
const std::string ASR_PARAM_KEY_CHUNK_KEY = "asr_param_key_chunk_key.string";
const std::string ASR_PARAM_KEY_CUID = "asr_param_key_cuid.string";
const std::string ASR_PARAM_KEY_CHUNK_PARAM = "asr_param_key_chunk_param.string";
const std::string ASR_PARAM_KEY_CHUNK_ENABLE = "asr_param_key_chunk_enable.bool";
const std::string ASR_PARAM_KEY_REALTIME_DATA = "asr_param_key_realtime_data.string";
const std::string ASR_PARAM_KEY_SDK_VERSION = "asr_param_key_sdk_version.string";
const std::string ASR_PARAM_KEY_START_TONE = "asr_param_key_start_tone.int";
const std::string ASR_PARAM_KEY_STRATEGY = "asr_param_key_strategy.int";
const std::string ASR_PARAM_KEY_SAMPLE_RATE = "asr_param_key_sample_rate.int";
const std::string ASR_PARAM_KEY_MAX_SPEECH_PAUSE = "asr_param_key_max_speech_pause.float";
const std::string ASR_PARAM_KEY_MAX_WAIT_DURATION = "asr_param_key_max_wait_duration.float";
const std::string ASR_PARAM_KEY_VAD_ENABLE_LONG_PRESS = "vad_enable_long_press.bool";
const std::string ASR_PARAM_KEY_MFE_DNN_DAT_FILE = "asr_param_key_mfe_dnn_dat_file.string";
const std::string ASR_PARAM_KEY_MFE_CMVN_DAT_FILE = "asr_param_key_mfe_cmvn_dat_file.string";
const std::string ASR_PARAM_KEY_DISABLE_PUNCTUATION = "asr_param_key_disable_punctuation.bool";
const std::string ASR_PARAM_KEY_PUNCTUATION_EXT_MODE = "asr_param_key_punctuation_ext_mode.int";
const std::string ASR_PARAM_KEY_ENABLE_SERVER_VAD = "asr_param_key_enable_server_vad.bool";
const std::string ASR_PARAM_KEY_ENABLE_CONTACTS = "asr_param_key_enable_contacts.bool";
const std::string ASR_PARAM_KEY_ENABLE_EARLY_RETURN = "asr_param_key_enable_early_return.bool";
// A single key holding both keys as a string list, with "api_secret_key" in the text. Its table
// row is of type StringList.
const std::string ASR_PARAM_KEY_API_SECRET_KEYS = "asr_param_key_api_secret_key.vector<string>";
const std::string ASR_PARAM_KEY_SERVER_URL = "asr_param_key_server_url.string";
const std::string ASR_PARAM_KEY_BROWSER_USER_AGENT = "asr_param_key_browser_user_agent.string";
// These four texts have no type suffix and are stored and matched exactly as written.
const std::string ASR_PARAM_KEY_LOCATION = "asr_param_key_location";
const std::string ASR_PARAM_KEY_APP_ID = "asr_param_key_app_id";
const std::string ASR_PARAM_KEY_VP_PARAMS = "asr_param_key_vp_params";
const std::string ASR_PARAM_KEY_API_KEY = "asr_param_key_api_key";
const std::string ASR_PARAM_KEY_PROPERTY_LIST = "asr_param_key_property_list.vector<int>";
const std::string ASR_PARAM_KEY_PRODUCT_ID = "asr_param_key_product_id.string";
const std::string ASR_PARAM_KEY_CITY_ID = "asr_param_key_city_id.int";
const std::string ASR_PARAM_KEY_PROTOCOL = "asr_param_key_protocol.int";
const std::string ASR_PARAM_KEY_LANGUAGE = "asr_param_key_language.int";
const std::string ASR_PARAM_KEY_ENABLE_NLU = "asr_param_key_enable_nlu.bool";
const std::string ASR_PARAM_KEY_ENABLE_LOCAL_VAD = "asr_param_key_enable_local_vad.bool";
const std::string ASR_PARAM_KEY_ENABLE_MODEL_VAD = "asr_param_key_enable_model_vad.bool";
const std::string ASR_PARAM_KEY_MODEL_VAD_DAT_FILE = "asr_param_key_model_vad_dat_file.string";
const std::string ASR_PARAM_KEY_COMPRESSION_TYPE = "asr_param_key_compression_type.int";
const std::string ASR_PARAM_KEY_ENABLE_DRC = "asr_param_key_enable_drc.bool";
const std::string ASR_PARAM_KEY_PAM = "asr_param_key_pam.string";
const std::string ASR_PARAM_KEY_STC = "asr_param_key_stc.string";
const std::string ASR_PARAM_KEY_LTP = "asr_param_key_ltp.string";
const std::string ASR_PARAM_KEY_TXT = "asr_param_key_txt.string";
const std::string ASR_PARAM_KEY_SAVE_AUDIO_ENABLE = "asr_param_key_save_audio_enable.bool";
const std::string ASR_PARAM_KEY_SAVE_AUDIO_PATH = "asr_param_key_save_audio_path.string";
const std::string ASR_PARAM_KEY_NETWORK_STATUS = "asr_param_key_network_status.int";
const std::string ASR_PARAM_KEY_APP = "asr_param_key_app.string";
const std::string ASR_PARAM_KEY_PLATFORM = "asr_param_key_platform.string";
const std::string ASR_PARAM_KEY_BUA = "asr_param_key_bua.string";
const std::string ASR_PARAM_KEY_COK = "asr_param_key_cok.string";
const std::string ASR_PARAM_KEY_PU = "asr_param_key_pu.string";
const std::string ASR_PARAM_KEY_FRM = "asr_param_key_frm.string";
const std::string ASR_PARAM_KEY_RSV = "asr_param_key_rsv.map<string,string>";
// The offline engine keys use "kws_param_key_" texts although their names begin with
// ASR_PARAM_KEY_.
const std::string ASR_PARAM_KEY_OFFLINE_ENGINE_TYPE = "kws_param_key_type.int";
const std::string ASR_PARAM_KEY_OFFLINE_ENGINE_DAT_FILE_PATH = "kws_param_key_dat_filepath.string";
const std::string ASR_PARAM_KEY_OFFLINE_ENGINE_GRAMMER_FILE_PATH =
    "kws_param_key_grammer_filepath.string";
const std::string ASR_PARAM_KEY_OFFLINE_ENGINE_GRAMMER_SLOT = "kws_param_key_slot.string";
const std::string ASR_PARAM_KEY_OFFLINE_ENGINE_WAKEUP_WORDS_FILE_PATH =
    "kws_param_key_wakeup_words_filepath.string";
const std::string ASR_PARAM_KEY_OFFLINE_ENGINE_TRIGGERED_WAKEUP_WORD =
    "kws_param_key_triggered_wakeup_word.string";
// The same text as ASR_PARAM_KEY_PROTOCOL, so both constants address one stored entry. The table
// has a row only through ASR_PARAM_KEY_PROTOCOL, and findAsrKey returns that row for either
// constant.
const std::string ASR_PARAM_KEY_OFFLINE_ENGINE_PROTOCOL = "asr_param_key_protocol.int";

namespace {

using T = AsrValueType;
using S = AsrKeySource;
// A minimum above the maximum, 1 against 0, is what rows without a range carry. A ranged row such
// as the strategy's 0 to 4 has its minimum at or below its maximum.
constexpr double kNoMin = 1;
constexpr double kNoMax = 0;

// Rows with a default come first, in the order the configuration stores them.
const AsrKeyInfo kTable[] = {
    {&ASR_PARAM_KEY_ENABLE_LONG_SPEECH, T::Bool, S::Config, true, 0, nullptr, kNoMin, kNoMax,
     "long speech: one recognition spans many sentences, each end of speech closes one"},
    {&ASR_PARAM_KEY_CHUNK_ENABLE, T::Bool, S::Config, true, 0, nullptr, kNoMin, kNoMax,
     "protocol: true for the chunked up/down connections, false for one request per package"},
    {&ASR_PARAM_KEY_START_TONE, T::Int, S::Config, true, 0, nullptr, kNoMin, kNoMax,
     "passed to the voice-activity detector"},
    {&ASR_PARAM_KEY_STRATEGY, T::Int, S::Config, true, 0, nullptr, 0, 4,
     "0 online, 1 offline, 2 online first, 3 offline first, 4 both"},
    {&ASR_PARAM_KEY_OFFLINE_ENGINE_TYPE, T::Int, S::Config, true, 2, nullptr, 0, 2,
     "offline engine: 0 input, 1 navigation, 2 grammar"},
    {&COMMON_PARAM_KEY_DEBUG_LOG_LEVEL, T::Int, S::ConfigMessage, true, 0, nullptr, 0, 6,
     "log level, applied at once: 0 off, 1 fatal, 2 error, 3 warning, 4 info, 5 debug, 6 trace"},
    {&ASR_PARAM_KEY_SAMPLE_RATE, T::Int, S::Config, true, 0, nullptr, 0, 16000,
     "audio rate: 1 or 8000 for 8 kHz, 2 or 16000 for 16 kHz, 0 chosen by the network type"},
    {&ASR_PARAM_KEY_DISABLE_PUNCTUATION, T::Bool, S::Config, true, 0, nullptr, kNoMin, kNoMax,
     "ask the service for results without punctuation"},
    {&ASR_PARAM_KEY_PUNCTUATION_EXT_MODE, T::Int, S::Config, true, 0, nullptr, kNoMin, kNoMax,
     "punctuation mode sent to the service"},
    {&ASR_PARAM_KEY_ENABLE_SERVER_VAD, T::Bool, S::Config, true, 1, nullptr, kNoMin, kNoMax,
     "let the service detect the end of speech too"},
    {&ASR_PARAM_KEY_ENABLE_CONTACTS, T::Bool, S::Config, true, 0, nullptr, kNoMin, kNoMax,
     "ask the service to use the contact list"},
    {&ASR_PARAM_KEY_ENABLE_EARLY_RETURN, T::Bool, S::Config, true, 1, nullptr, kNoMin, kNoMax,
     "let the service answer before the end of the audio"},
    {&ASR_PARAM_KEY_PROPERTY_LIST, T::IntList, S::Config, true, 0, nullptr, kNoMin, kNoMax,
     "domains of the speech, as JSON {\"property_list\":[...]}; decides the mode"},
    {&ASR_PARAM_KEY_CITY_ID, T::Int, S::Config, true, 1, nullptr, kNoMin, kNoMax,
     "city for the map property (1 to 10000)"},
    {&ASR_PARAM_KEY_LANGUAGE, T::Int, S::Config, true, 0, nullptr, 0, 3,
     "0 Mandarin, 1 Cantonese, 2 English, 3 Sichuan dialect; chooses the default product"},
    {&ASR_PARAM_KEY_PROTOCOL, T::Int, S::Config, true, 0, nullptr, kNoMin, kNoMax,
     "protocol number sent to the service; 0 chooses it by the mode"},
    {&ASR_PARAM_KEY_ENABLE_NLU, T::Bool, S::Config, true, 0, nullptr, kNoMin, kNoMax,
     "ask for understanding results (protocol 305 instead of 1)"},
    {&ASR_PARAM_KEY_ENABLE_LOCAL_VAD, T::Bool, S::Config, true, 1, nullptr, kNoMin, kNoMax,
     "find speech with the library's own detector"},
    {&ASR_PARAM_KEY_ENABLE_MODEL_VAD, T::Bool, S::Config, true, 0, nullptr, kNoMin, kNoMax,
     "use the model detector when its file is given"},
    {&ASR_PARAM_KEY_COMPRESSION_TYPE, T::Int, S::Config, true, 2, nullptr, 1, 3,
     "1 PCM, 2 BroadVoice32, 3 AMR (sent as BroadVoice32 on Wi-Fi)"},
    {&ASR_PARAM_KEY_ENABLE_DRC, T::Bool, S::Config, true, 0, nullptr, kNoMin, kNoMax,
     "dynamic range control in the detector"},
    {&MIC_PARAM_KEY_NEED_CACHE, T::Bool, S::Config, true, 0, nullptr, kNoMin, kNoMax,
     "the audio input keeps a cache"},
    {&MIC_PARAM_KEY_AUDIO_FILE_PATH, T::String, S::Config, true, 0, "", kNoMin, kNoMax,
     "file the audio input reads from"},
    {&ASR_PARAM_KEY_SAVE_AUDIO_ENABLE, T::Bool, S::ConfigMessage, true, 0, nullptr, kNoMin, kNoMax,
     "also write the pushed audio to a file, from the next push on"},

    {&ASR_PARAM_KEY_ENABLE_FEEDBACK, T::Bool, S::Config, false, 0, nullptr, kNoMin, kNoMax,
     "passed to the decoder"},
    {&ASR_PARAM_KEY_CHUNK_KEY, T::String, S::Config, false, 0, nullptr, kNoMin, kNoMax,
     "client key of the chunked protocol; one without a dot selects the open platform"},
    {&ASR_PARAM_KEY_CUID, T::String, S::Config, false, 0, nullptr, kNoMin, kNoMax,
     "client user identifier"},
    {&ASR_PARAM_KEY_CHUNK_PARAM, T::String, S::Config, false, 0, nullptr, kNoMin, kNoMax,
     "extra parameter of the chunked protocol"},
    {&ASR_PARAM_KEY_MAX_SPEECH_PAUSE, T::Float, S::Config, false, 0, nullptr, kNoMin, kNoMax,
     "pause that ends a sentence, in 10 ms frames (below 1: 49)"},
    {&ASR_PARAM_KEY_MAX_WAIT_DURATION, T::Float, S::Config, false, 0, nullptr, kNoMin, kNoMax,
     "how long the detector waits for speech, in 10 ms frames (below 1: 50)"},
    {&ASR_PARAM_KEY_VAD_ENABLE_LONG_PRESS, T::Bool, S::ConfigMessage, false, 0, nullptr, kNoMin,
     kNoMax, "long press: all audio is speech; applied at once to a running detector"},
    {&ASR_PARAM_KEY_MFE_DNN_DAT_FILE, T::String, S::Config, false, 0, nullptr, kNoMin, kNoMax,
     "network file of the voice-activity detector"},
    {&ASR_PARAM_KEY_MFE_CMVN_DAT_FILE, T::String, S::Config, false, 0, nullptr, kNoMin, kNoMax,
     "normalisation file of the voice-activity detector"},
    {&ASR_PARAM_KEY_API_SECRET_KEYS, T::StringList, S::ConfigMessage, false, 0, nullptr, kNoMin,
     kNoMax, "API key and secret key for the access token (set the two keys below instead)"},
    {&ASR_PARAM_KEY_API_KEY, T::String, S::HostSide, false, 0, nullptr, kNoMin, kNoMax,
     "API key: for the access token, and sent as the client key on the chunked protocol"},
    {&ASR_PARAM_KEY_SECRET_KEY, T::String, S::HostSide, false, 0, nullptr, kNoMin, kNoMax,
     "secret key for the access token; never sent to the recognition service"},
    {&ASR_PARAM_KEY_SERVER_URL, T::String, S::Config, false, 0, nullptr, kNoMin, kNoMax,
     "server URL; without it the default of the product is used"},
    {&ASR_PARAM_KEY_BROWSER_USER_AGENT, T::String, S::Config, false, 0, nullptr, kNoMin, kNoMax,
     "browser user agent sent to the service"},
    {&ASR_PARAM_KEY_LOCATION, T::String, S::Stored, false, 0, nullptr, kNoMin, kNoMax,
     "kept, not sent"},
    {&ASR_PARAM_KEY_APP_ID, T::String, S::Config, false, 0, nullptr, kNoMin, kNoMax,
     "application id sent to the service"},
    {&ASR_PARAM_KEY_VP_PARAMS, T::String, S::Config, false, 0, nullptr, kNoMin, kNoMax,
     "voice-print parameters sent to the service"},
    {&ASR_PARAM_KEY_PRODUCT_ID, T::String, S::Config, false, 0, nullptr, kNoMin, kNoMax,
     "product id; without it the open-platform product of the language and mode is used"},
    {&ASR_PARAM_KEY_MODEL_VAD_DAT_FILE, T::String, S::Config, false, 0, nullptr, kNoMin, kNoMax,
     "model detector file"},
    {&ASR_PARAM_KEY_PAM, T::String, S::ConfigMessage, false, 0, nullptr, kNoMin, kNoMax,
     "user parameter \"pam\" sent to the service"},
    {&ASR_PARAM_KEY_STC, T::String, S::ConfigMessage, false, 0, nullptr, kNoMin, kNoMax,
     "user parameter \"stc\" sent to the service"},
    {&ASR_PARAM_KEY_LTP, T::String, S::ConfigMessage, false, 0, nullptr, kNoMin, kNoMax,
     "user parameter \"ltp\" sent to the service"},
    {&ASR_PARAM_KEY_TXT, T::String, S::ConfigMessage, false, 0, nullptr, kNoMin, kNoMax,
     "user parameter \"txt\" sent to the service"},
    {&ASR_PARAM_KEY_SAVE_AUDIO_PATH, T::String, S::ConfigMessage, false, 0, nullptr, kNoMin, kNoMax,
     "directory of the saved audio (default sdk_save_audio.d)"},
    {&ASR_PARAM_KEY_BUA, T::String, S::Config, false, 0, nullptr, kNoMin, kNoMax,
     "\"bua\" sent to the service"},
    {&ASR_PARAM_KEY_OFFLINE_ENGINE_DAT_FILE_PATH, T::String, S::Config, false, 0, nullptr, kNoMin,
     kNoMax, "keyword engine resource file"},
    {&ASR_PARAM_KEY_OFFLINE_ENGINE_GRAMMER_FILE_PATH, T::String, S::Config, false, 0, nullptr,
     kNoMin, kNoMax, "grammar file for local result rules"},
    {&ASR_PARAM_KEY_OFFLINE_ENGINE_GRAMMER_SLOT, T::String, S::Config, false, 0, nullptr, kNoMin,
     kNoMax, "slot values of the grammar, as JSON"},
    {&ASR_PARAM_KEY_OFFLINE_ENGINE_WAKEUP_WORDS_FILE_PATH, T::String, S::Config, false, 0, nullptr,
     kNoMin, kNoMax, "wake-up word list file"},
    {&ASR_PARAM_KEY_OFFLINE_ENGINE_TRIGGERED_WAKEUP_WORD, T::String, S::Config, false, 0, nullptr,
     kNoMin, kNoMax, "wake-up word removed from the start of results"},
    {&ASR_PARAM_KEY_NETWORK_STATUS, T::Int, S::StartMessage, false, 0, nullptr, 0, 4,
     "0 none, 1 2G, 2 3G, 3 4G, 4 Wi-Fi (added as 4 when absent)"},
    {&ASR_PARAM_KEY_REALTIME_DATA, T::String, S::StartMessage, false, 0, nullptr, kNoMin, kNoMax,
     "real-time data sent to the service (also on \"asr.cancel\")"},
    {&ASR_PARAM_KEY_SDK_VERSION, T::String, S::StartMessage, false, 0, nullptr, kNoMin, kNoMax,
     "host's version, sent as \"<value>:Core_3.0.0\""},
    {&ASR_PARAM_KEY_APP, T::String, S::StartMessage, false, 0, nullptr, kNoMin, kNoMax,
     "application name sent to the service"},
    {&ASR_PARAM_KEY_PLATFORM, T::String, S::StartMessage, false, 0, nullptr, kNoMin, kNoMax,
     "platform sent to the service"},
    {&ASR_PARAM_KEY_COK, T::String, S::StartMessage, false, 0, nullptr, kNoMin, kNoMax,
     "cookie sent to the service"},
    {&ASR_PARAM_KEY_PU, T::String, S::StartMessage, false, 0, nullptr, kNoMin, kNoMax,
     "\"pu\" sent to the service"},
    {&ASR_PARAM_KEY_FRM, T::String, S::StartMessage, false, 0, nullptr, kNoMin, kNoMax,
     "\"frm\" sent to the service"},
    {&ASR_PARAM_KEY_RSV, T::StringMap, S::StartMessage, false, 0, nullptr, kNoMin, kNoMax,
     "reserved parameters, as a JSON object of strings"},
};

}  // namespace

// Returns the table in declaration order, with the rows that have defaults first, and writes the
// row count. The count is fixed at compile time from the array size.
const AsrKeyInfo* asrKeyTable(size_t* count) {
    *count = sizeof kTable / sizeof kTable[0];
    return kTable;
}

// Scans the rows in order and compares the key strings, so the first matching row wins. A key
// outside the table gives nullptr.
const AsrKeyInfo* findAsrKey(const std::string& key) {
    for (const AsrKeyInfo& row : kTable) {
        if (*row.key == key) return &row;
    }
    return nullptr;
}

// Labels for the generated key table. A value outside the enumerators falls through to "?".
const char* asrValueTypeName(AsrValueType type) {
    switch (type) {
        case T::Bool:
            return "bool";
        case T::Int:
            return "int";
        case T::Float:
            return "float";
        case T::String:
            return "string";
        case T::IntList:
            return "int list";
        case T::StringList:
            return "string list";
        case T::StringMap:
            return "string map";
    }
    return "?";
}

// Source labels for the documentation. HostSide and Stored both mention config and differ only in
// the extra "kept".
const char* asrKeySourceName(AsrKeySource source) {
    switch (source) {
        case S::Config:
            return "config, at start";
        case S::ConfigMessage:
            return "config, at once";
        case S::StartMessage:
            return "asr.start";
        case S::HostSide:
            return "config";
        case S::Stored:
            return "config, kept";
    }
    return "?";
}

// Example: a Bool row with number 1 gives "true", an Int row with 2 gives "2", and a Float prints
// with %g, so 49 prints as "49". A String row with a null text prints as two quotes, and list and
// map rows print as empty brackets.
std::string asrKeyDefaultText(const AsrKeyInfo& info) {
    if (!info.hasDefault) return "none";
    switch (info.type) {
        case T::Bool:
            return info.number != 0 ? "true" : "false";
        case T::Int:
            return std::to_string(static_cast<long long>(info.number));
        case T::Float: {
            char text[32];
            std::snprintf(text, sizeof text, "%g", info.number);
            return text;
        }
        case T::String:
            return std::string("\"") + (info.text ? info.text : "") + "\"";
        case T::IntList:
        case T::StringList:
            return "[]";
        case T::StringMap:
            return "{}";
    }
    return "none";
}

// A Markdown table with one line per row, in table order. Key, labels and help text are inserted
// as they stand, without escaping.
std::string asrKeyTableMarkdown() {
    std::string out = "| key | type | default | read from | use |\n|---|---|---|---|---|\n";
    for (const AsrKeyInfo& row : kTable) {
        out += "| `" + *row.key + "` | " + asrValueTypeName(row.type) + " | " +
               asrKeyDefaultText(row) + " | " + asrKeySourceName(row.source) + " | " + row.help +
               " |\n";
    }
    return out;
}

}  // namespace vxs
