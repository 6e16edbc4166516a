// SPDX-License-Identifier: Apache-2.0
// How the speech audio is compressed before it is sent to the recognition
// service ("asr_param_key_compression_type.int", "audio_encoding.int"): the
// public enumeration TVXVoiceRecognitionAudioCompressionType.
//
// Threading: plain constants.
#ifndef VXS_AUDIO_AUDIO_COMPRESSION_TYPE_H
#define VXS_AUDIO_AUDIO_COMPRESSION_TYPE_H

#include "vxs/vxs_asr_keys.h"

#endif  // VXS_AUDIO_AUDIO_COMPRESSION_TYPE_H
