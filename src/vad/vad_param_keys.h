// SPDX-License-Identifier: Apache-2.0
// The parameters of the VAD module: the keys of "vad.start" (decimal numbers
// as text) and of "vad.config", the detector kinds and the segmentation
// strategies they select, and the keys of the module's notifications.
//
// Threading: constants only; safe from any thread.
// Lock order: no locks.
#ifndef VXS_VAD_VAD_PARAM_KEYS_H
#define VXS_VAD_VAD_PARAM_KEYS_H

namespace vxs {

// Keys of "vad.start" (values in brackets: the type read).
constexpr const char VAD_PARAM_KEY_LIB_TYPE_INT[] = "0";          // [int] VAD_LIB_TYPE
constexpr const char VAD_PARAM_KEY_ENABLE_VAD_BOOL[] = "2";       // [bool] detection on
constexpr const char VAD_PARAM_KEY_RECORD_BUFF_LEN_INT[] = "3";   // [int] x 40 = bytes per fetch
constexpr const char VAD_PARAM_KEY_CONFIG_STRATEGY_INT[] = "4";   // [int] VAD_CONFIG_STRTEGY
constexpr const char VAD_PARAM_KEY_ENABLE_WAYFAR_BOOL[] = "5";    // [bool] stored only
constexpr const char VAD_PARAM_KEY_PLAY_START_TONE_BOOL[] = "6";  // [bool] stored only
constexpr const char VAD_PARAM_KEY_MAX_WAIT_SPEECH_DURATION_FLOAT[] = "7";  // [float] frames
constexpr const char VAD_PARAM_KEY_ENABLE_SERVER_VAD_BOOL[] = "8";          // [bool] stored only
constexpr const char VAD_PARAM_KEY_SAMPLE_RATE_INT[] = "9";                 // [int] 8000 or 16000
constexpr const char VAD_PARAM_KEY_MODEL_VAD_DAT_STRING[] = "10";    // [string] model segmenter
constexpr const char VAD_PARAM_KEY_MFE_DNN_DAT_STRING[] = "11";      // [string] network file
constexpr const char VAD_PARAM_KEY_MFE_CMVN_DAT_STRING[] = "12";     // [string] normalisation file
constexpr const char VAD_PARAM_KEY_ENABLE_LONG_SPEECH[] = "13";      // [bool]
constexpr const char VAD_PARAM_KEY_MAX_SPEECH_PAUSE_FLOAT[] = "14";  // [float] frames

// Key of "vad.config": long-press mode (detection bypassed) on or off.
constexpr const char VAD_PARAM_KEY_ENABLE_LONG_PRESS_MODE[] = "vad_enable_long_press.bool";
// Sent with "vad.callback.end": wall-clock time of the last speech frame,
// milliseconds since the epoch as decimal text.
constexpr const char VAD_PARAM_KEY_LAST_SPEECH_TIME_STRING[] = "vad_last_speech_time.string";

// Detector kinds.
enum VAD_LIB_TYPE { VAD_LIB_MFE = 0, VAD_LIB_MODELVAD = 1 };

// Segmentation strategies.
enum VAD_CONFIG_STRTEGY {
    VAD_CONFIG_STRTEGY_MULTI_SENTENCE = 0,
    VAD_CONFIG_STRTEGY_SINGLE_SENTENCE = 1,
    VAD_CONFIG_STRTEGY_MUSIC = 2,
    VAD_CONFIG_STRTEGY_SHAKE = 3
};

}  // namespace vxs

#endif  // VXS_VAD_VAD_PARAM_KEYS_H
