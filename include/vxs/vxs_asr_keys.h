// SPDX-License-Identifier: Apache-2.0
// The configuration keys of a recogniser ("ASRCore" instance) and the
// enumerations their values use.
//
// A host sets these keys in the messages it posts: "asr.config" for the
// configuration, which is kept and read at every "asr.start", and "asr.start"
// itself for the keys read from the start message. Every key names the type
// of its value by its suffix (".bool", ".int", ".float", ".string"); set it
// with the matching VXSSDKMessage::set_parameter overload (an int for ".bool"
// keys). Four keys carry no suffix and take strings. Two keys take a JSON
// text: the property list ({"property_list":[10005]}) and the reserved map
// ({"name":"value"}).
//
// The table of every key with its type, default and use is in the README
// ("Configuration keys"); it is generated from the library's own key table.
//
// Threading: the string constants are built when the library is loaded and
// never change afterwards; read them from any thread, but not from the
// constructor of a static object of another library, which may run first.
// Lock order: none (constants only).
#ifndef VXS_VXS_ASR_KEYS_H
#define VXS_VXS_ASR_KEYS_H

#include <string>

#include "vxs/export.h"
#include "vxs/vxs_sdk_constants.h"

namespace vxs {

// ---- Keys read from the configuration ("asr.config") ----
VXS_EXPORT extern const std::string ASR_PARAM_KEY_ENABLE_LONG_SPEECH;  // bool, false
VXS_EXPORT extern const std::string ASR_PARAM_KEY_ENABLE_FEEDBACK;     // bool
VXS_EXPORT extern const std::string ASR_PARAM_KEY_CHUNK_KEY;           // string: client key
VXS_EXPORT extern const std::string ASR_PARAM_KEY_CUID;                // string: user id
VXS_EXPORT extern const std::string ASR_PARAM_KEY_CHUNK_PARAM;         // string
VXS_EXPORT extern const std::string ASR_PARAM_KEY_CHUNK_ENABLE;        // bool, false: protocol
VXS_EXPORT extern const std::string ASR_PARAM_KEY_START_TONE;          // int, 0
VXS_EXPORT extern const std::string ASR_PARAM_KEY_STRATEGY;           // TVXVoiceRecognitionStrategy
VXS_EXPORT extern const std::string ASR_PARAM_KEY_SAMPLE_RATE;        // 1, 2, 8000 or 16000; 0 auto
VXS_EXPORT extern const std::string ASR_PARAM_KEY_MAX_SPEECH_PAUSE;   // float, 10 ms frames
VXS_EXPORT extern const std::string ASR_PARAM_KEY_MAX_WAIT_DURATION;  // float, 10 ms frames
VXS_EXPORT extern const std::string ASR_PARAM_KEY_VAD_ENABLE_LONG_PRESS;  // bool, acts at once
VXS_EXPORT extern const std::string ASR_PARAM_KEY_MFE_DNN_DAT_FILE;      // string: VAD network file
VXS_EXPORT extern const std::string ASR_PARAM_KEY_MFE_CMVN_DAT_FILE;     // string: VAD CMVN file
VXS_EXPORT extern const std::string ASR_PARAM_KEY_DISABLE_PUNCTUATION;   // bool, false
VXS_EXPORT extern const std::string ASR_PARAM_KEY_PUNCTUATION_EXT_MODE;  // int, 0
VXS_EXPORT extern const std::string ASR_PARAM_KEY_ENABLE_SERVER_VAD;     // bool, true
VXS_EXPORT extern const std::string ASR_PARAM_KEY_ENABLE_CONTACTS;       // bool, false
VXS_EXPORT extern const std::string ASR_PARAM_KEY_ENABLE_EARLY_RETURN;   // bool, true
VXS_EXPORT extern const std::string ASR_PARAM_KEY_API_SECRET_KEYS;     // internal form of the keys
VXS_EXPORT extern const std::string ASR_PARAM_KEY_SERVER_URL;          // string
VXS_EXPORT extern const std::string ASR_PARAM_KEY_BROWSER_USER_AGENT;  // string
VXS_EXPORT extern const std::string ASR_PARAM_KEY_LOCATION;            // no suffix: string
VXS_EXPORT extern const std::string ASR_PARAM_KEY_APP_ID;              // no suffix: string
VXS_EXPORT extern const std::string ASR_PARAM_KEY_VP_PARAMS;           // no suffix: string
VXS_EXPORT extern const std::string ASR_PARAM_KEY_API_KEY;             // no suffix: string
VXS_EXPORT extern const std::string ASR_PARAM_KEY_PROPERTY_LIST;       // JSON text, see above
VXS_EXPORT extern const std::string ASR_PARAM_KEY_PRODUCT_ID;          // string
VXS_EXPORT extern const std::string ASR_PARAM_KEY_CITY_ID;             // int, 1
VXS_EXPORT extern const std::string ASR_PARAM_KEY_PROTOCOL;          // TVXVoiceRecognitionProtocol
VXS_EXPORT extern const std::string ASR_PARAM_KEY_LANGUAGE;          // TVXVoiceRecognitionLanguage
VXS_EXPORT extern const std::string ASR_PARAM_KEY_ENABLE_NLU;        // bool, false
VXS_EXPORT extern const std::string ASR_PARAM_KEY_ENABLE_LOCAL_VAD;  // bool, true
VXS_EXPORT extern const std::string ASR_PARAM_KEY_ENABLE_MODEL_VAD;  // bool, false
VXS_EXPORT extern const std::string ASR_PARAM_KEY_MODEL_VAD_DAT_FILE;   // string
VXS_EXPORT extern const std::string ASR_PARAM_KEY_COMPRESSION_TYPE;     // int, 2 (BV32)
VXS_EXPORT extern const std::string ASR_PARAM_KEY_ENABLE_DRC;           // bool, false
VXS_EXPORT extern const std::string ASR_PARAM_KEY_PAM;                  // string
VXS_EXPORT extern const std::string ASR_PARAM_KEY_STC;                  // string
VXS_EXPORT extern const std::string ASR_PARAM_KEY_LTP;                  // string
VXS_EXPORT extern const std::string ASR_PARAM_KEY_TXT;                  // string
VXS_EXPORT extern const std::string ASR_PARAM_KEY_SAVE_AUDIO_ENABLE;    // bool, acts at once
VXS_EXPORT extern const std::string ASR_PARAM_KEY_SAVE_AUDIO_PATH;      // string: a directory
VXS_EXPORT extern const std::string ASR_PARAM_KEY_BUA;                  // string
VXS_EXPORT extern const std::string ASR_PARAM_KEY_OFFLINE_ENGINE_TYPE;  // int, 2
VXS_EXPORT extern const std::string ASR_PARAM_KEY_OFFLINE_ENGINE_DAT_FILE_PATH;
VXS_EXPORT extern const std::string ASR_PARAM_KEY_OFFLINE_ENGINE_GRAMMER_FILE_PATH;
VXS_EXPORT extern const std::string ASR_PARAM_KEY_OFFLINE_ENGINE_GRAMMER_SLOT;
VXS_EXPORT extern const std::string ASR_PARAM_KEY_OFFLINE_ENGINE_WAKEUP_WORDS_FILE_PATH;
VXS_EXPORT extern const std::string ASR_PARAM_KEY_OFFLINE_ENGINE_TRIGGERED_WAKEUP_WORD;
// The same text as ASR_PARAM_KEY_PROTOCOL, as the keyword module reads it.
VXS_EXPORT extern const std::string ASR_PARAM_KEY_OFFLINE_ENGINE_PROTOCOL;

// ---- Keys read from the "asr.start" message itself ----
VXS_EXPORT extern const std::string ASR_PARAM_KEY_REALTIME_DATA;   // string (also on "asr.cancel")
VXS_EXPORT extern const std::string ASR_PARAM_KEY_SDK_VERSION;     // string
VXS_EXPORT extern const std::string ASR_PARAM_KEY_NETWORK_STATUS;  // TVXVoiceRecognitionNetworkType
VXS_EXPORT extern const std::string ASR_PARAM_KEY_APP;             // string
VXS_EXPORT extern const std::string ASR_PARAM_KEY_PLATFORM;        // string
VXS_EXPORT extern const std::string ASR_PARAM_KEY_COK;             // string
VXS_EXPORT extern const std::string ASR_PARAM_KEY_PU;              // string
VXS_EXPORT extern const std::string ASR_PARAM_KEY_FRM;             // string
VXS_EXPORT extern const std::string ASR_PARAM_KEY_RSV;             // JSON text, see above

enum TVXVoiceRecognitionStrategy {
    EVR_STRATEGY_ONLINE = 0,
    EVR_STRATEGY_OFFLINE = 1,
    EVR_STRATEGY_ONLINE_PRI = 2,
    EVR_STRATEGY_OFFLINE_PRI = 3,
    EVR_STRATEGY_BOTH = 4
};

enum TVXVoiceRecognitionNetworkType {
    EVR_NETWORK_TYPE_NO = 0,
    EVR_NETWORK_TYPE_2G = 1,
    EVR_NETWORK_TYPE_3G = 2,
    EVR_NETWORK_TYPE_4G = 3,
    EVR_NETWORK_TYPE_WIFI = 4
};

enum TVXVoiceRecognitionMode {
    EVR_MODE_MULTI_SENTENCE = 0,
    EVR_MODE_SINGLE_SENTENCE = 1,
    EVR_MODE_MUSIC = 2,
    EVR_MODE_SHAKE = 3
};

// Values of ASR_PARAM_KEY_SAMPLE_RATE. The rates in Hz (8000, 16000) are
// accepted as well and mean the same as the flags.
enum TVXVoiceRecognitionRecordSampleRateFlags {
    EVoiceRecognitionRecordSampleRateAuto = 0,
    EVoiceRecognitionRecordSampleRate8K = 1,
    EVoiceRecognitionRecordSampleRate16K = 2
};

enum TVXVoiceRecognitionLanguage {
    EVoiceRecognitionLanguageChinese = 0,
    EVoiceRecognitionLanguageCantonese = 1,
    EVoiceRecognitionLanguageEnglish = 2,
    EVoiceRecognitionLanguageSichuanDialect = 3
};

enum TVXVoiceRecognitionAudioCompressionType {
    EVR_AUDIO_COMPRESSION_MIN = 0,
    EVR_AUDIO_COMPRESSION_PCM = 1,
    EVR_AUDIO_COMPRESSION_BV32 = 2,
    EVR_AUDIO_COMPRESSION_AMR = 3,
    EVR_AUDIO_COMPRESSION_MAX = 4
};

enum TVXVoiceRecognitionOfflineEngineType {
    EVR_OFFLINE_ENGINE_INPUT = 0,
    EVR_OFFLINE_ENGINE_NAVI = 1,
    EVR_OFFLINE_ENGINE_GRAMMER = 2
};

enum TVXVoiceRecognitionProtocol {
    EPROTOCOL_DEFAULT = 0,
    EPROTOCOL_SEARCH_NBEST = 1,
    EPROTOCOL_INPUT_NBEST_PROTOCOL = 2,
    EPROTOCOL_POST_PROTOCOL = 101,
    EPROTOCOL_KELP_PROTOCOL = 300,
    EPROTOCOL_KELP_TEXT_PROTOCOL = 301,
    EPROTOCOL_AUDIO_DA_PROTOCOL = 302,
    EPROTOCOL_NLU_PROTOCOL = 303,
    EPROTOCOL_NLU_TEXT_PROTOCOL = 304,
    EPROTOCOL_KELP_NLU_PROTOCOL = 305,
    EPROTOCOL_TALK_PROTOCOL = 306,
    EPROTOCOL_SEARCH_MUSIC_PROTOCOL = 1000
};

// Values of the property list: the domain of the speech.
enum TVXVoiceRecognitionProperty {
    EVoiceRecognitionPropertyMusic = 10001,
    EVoiceRecognitionPropertyVideo = 10002,
    EVoiceRecognitionPropertyApp = 10003,
    EVoiceRecognitionPropertyWeb = 10004,
    EVoiceRecognitionPropertySearch = 10005,
    EVoiceRecognitionPropertyEShopping = 10006,
    EVoiceRecognitionPropertyHealth = 10007,
    EVoiceRecognitionPropertyCall = 10008,
    EVoiceRecognitionPropertySong = 10009,
    EVoiceRecognitionPropertyShake = 10010,
    EVoiceRecognitionPropertyMedicalCare = 10052,
    EVoiceRecognitionPropertyCar = 10053,
    EVoiceRecognitionPropertyCatering = 10054,
    EVoiceRecognitionPropertyFinanceAndEconomics = 10055,
    EVoiceRecognitionPropertyGame = 10056,
    EVoiceRecognitionPropertyCookbook = 10057,
    EVoiceRecognitionPropertyAssistant = 10058,
    EVoiceRecognitionPropertyRecharge = 10059,
    EVoiceRecognitionPropertyMap = 10060,
    EVoiceRecognitionPropertyInput = 20000,
    EVoiceRecognitionPropertyContacts = 100014,
    EVoiceRecognitionPropertySetting = 100016,
    EVoiceRecognitionPropertyTVInstruction = 100018,
    EVoiceRecognitionPropertyPlayerInstruction = 100019,
    EVoiceRecognitionPropertyRadio = 100020
};

}  // namespace vxs

#endif  // VXS_VXS_ASR_KEYS_H
