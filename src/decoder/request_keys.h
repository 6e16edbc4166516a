// SPDX-License-Identifier: Apache-2.0
// Keys of the online decoders' parameter map, member names of the documents
// sent to the recognition service, packet types and the decoders' error codes.
//
// Threading: immutable process-wide constants; readable from any thread.
#ifndef VXS_DECODER_REQUEST_KEYS_H
#define VXS_DECODER_REQUEST_KEYS_H

#include <cstdint>

#include "core/common_keys.h"

namespace vxs {

// Each key is a constant pointer to constant text, declared extern so that every file including
// this header refers to one shared definition. These first keys name entries of the parameter map
// that a decoder reads its start settings from, such as EventManagerDecChunk::readStartParameters
// with its ParamMap. Compare keys by their text and not by their address: a pointer equal in text
// to one of these may still be a different pointer.
extern const char* const ASR_ONLINE_PARAM_KEY_ENABLE_LONG_SPEECH;
extern const char* const ASR_ONLINE_PARAM_KEY_ENABLE_FEEDBACK;
extern const char* const ASR_ONLINE_PARAM_KEY_CHUNK_KEY;
extern const char* const ASR_ONLINE_PARAM_KEY_CHUNK_PARAM;
extern const char* const ASR_ONLINE_PARAM_KEY_REALTIME_DATA;
extern const char* const ASR_ONLINE_PARAM_KEY_PACKAGE_SIZE_MS_INT;
extern const char* const ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT;
extern const char* const ASR_ONLINE_PARAM_KEY_AUE_INT;
extern const char* const ASR_ONLINE_PARAM_KEY_UID_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_NET_INT;
extern const char* const ASR_ONLINE_PARAM_KEY_PLATFORM_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_VER_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_PDT_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_SN_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_PTC_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_APP_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_TOK;
extern const char* const ASR_ONLINE_PARAM_KEY_APP_ID;
extern const char* const ASR_ONLINE_PARAM_KEY_VP_PARAMS;
extern const char* const ASR_ONLINE_PARAM_KEY_API_KEY;
extern const char* const ASR_ONLINE_PARAM_KEY_PROP_LIST;
extern const char* const ASR_ONLINE_PARAM_KEY_CITY_ID_INT;
extern const char* const ASR_ONLINE_PARAM_KEY_USER_PARAMS;
extern const char* const ASR_ONLINE_PARAM_KEY_SERVER_URL;
extern const char* const ASR_ONLINE_PARAM_KEY_BROWER_UA_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_ENABLE_CONTACTS_BOOL;
extern const char* const ASR_ONLINE_PARAM_KEY_ENABLE_SERVER_VAD_BOOL;
extern const char* const ASR_ONLINE_PARAM_KEY_DISABLE_PUNC_BOOL;
extern const char* const ASR_ONLINE_PARAM_KEY_PUNC_EXT_MODE_INT;
extern const char* const ASR_ONLINE_PARAM_KEY_ENABLE_EARLY_RETURNS_BOOL;
extern const char* const ASR_ONLINE_PARAM_KEY_BUA_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_COOKIE_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_PU_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_FROM_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_RESERVED;
// From here on the names are member names of the documents sent to the service, not keys of the
// parameter map. A map key and a document member can therefore differ in text even where they hold
// the same setting.
extern const char* const ASR_REQUEST_KEY_UID;
extern const char* const ASR_REQUEST_KEY_PLATFORM;
extern const char* const ASR_REQUEST_KEY_VERSION;
extern const char* const ASR_REQUEST_KEY_REQUEST_INDEX;
extern const char* const ASR_REQUEST_KEY_PRODUCT;
extern const char* const ASR_REQUEST_KEY_SERIAL_NUMBER;
extern const char* const ASR_REQUEST_KEY_RETURN_TYPE;
extern const char* const ASR_REQUEST_KEY_APPLICATION;
extern const char* const ASR_REQUEST_KEY_ACCESS_TOKEN;
extern const char* const ASR_REQUEST_KEY_FUNCTIONS;
extern const char* const ASR_REQUEST_KEY_TEXT_ENCODING;
extern const char* const ASR_REQUEST_KEY_PROTOCOL;
extern const char* const ASR_REQUEST_KEY_CITY_ID;
extern const char* const ASR_REQUEST_KEY_PROPERTY_LIST;
extern const char* const ASR_REQUEST_KEY_USER_AGENT;
extern const char* const ASR_REQUEST_KEY_COOKIE;
extern const char* const ASR_REQUEST_KEY_PU;
extern const char* const ASR_REQUEST_KEY_FROM;
extern const char* const ASR_REQUEST_KEY_RESERVED;
extern const char* const ASR_REQUEST_KEY_APP_ID;
extern const char* const ASR_REQUEST_KEY_VP_PARAMS;
extern const char* const ASR_REQUEST_KEY_API_KEY;
// The names containing CHUNK form their own group beside the general request members above.
// Changing a name in one group leaves the matching name in the other group as it is.
extern const char* const ASR_REQUEST_KEY_CHUNK_PRODUCT;
extern const char* const ASR_REQUEST_KEY_CHUNK_SAMRATE;
extern const char* const ASR_REQUEST_KEY_CHUNK_FUNCTIONS;
extern const char* const ASR_REQUEST_KEY_CHUNK_CITY_ID;
extern const char* const ASR_REQUEST_KEY_CHUNK_SERIAL_NUMBER;
extern const char* const ASR_REQUEST_KEY_CHUNK_KEY;
extern const char* const ASR_REQUEST_KEY_CHUNK_APPLICATION;
extern const char* const ASR_REQUEST_KEY_CHUNK_VERSION;
extern const char* const ASR_REQUEST_KEY_CHUNK_UID;
extern const char* const ASR_REQUEST_KEY_CHUNK_PLATFORM;
extern const char* const ASR_REQUEST_KEY_CHUNK_PARAMS;
extern const char* const ASR_REQUEST_KEY_CHUNK_PROPERTY_LIST;
extern const char* const ASR_REQUEST_KEY_RESERVED_NET_TYPE;
extern const char* const ASR_REQUEST_CONTENT_BOUNDARY;
extern const char* const ASR_REQUEST_DEFAULT_RETURN_TYPE;
extern const char* const ASR_REQUEST_DEFAULT_TEXT_ENCODE;
// Product identifiers come in pairs, one search and one input, for each of four language variants,
// eight constants in all.
extern const char* const ASR_SEARCH_PRODUCT_ID;
extern const char* const ASR_INPUT_PRODUCT_ID;
extern const char* const ASR_SEARCH_PRODUCT_ID_YUE_HANS_CN;
extern const char* const ASR_INPUT_PRODUCT_ID_YUE_HANS_CN;
extern const char* const ASR_SEARCH_PRODUCT_ID_EN_GB;
extern const char* const ASR_INPUT_PRODUCT_ID_EN_GB;
extern const char* const ASR_SEARCH_PRODUCT_SICHUAN_CN;
extern const char* const ASR_INPUT_PRODUCT_SICHUAN_CN;
extern const char* const ASR_CORE_VERSION;
// Five named recognition servers; the backup server declared below is kept apart from them because
// it is a numeric host.
extern const char* const ASR_OPENAPI_SERVER;
extern const char* const ASR_SEARCH_SERVER;
extern const char* const ASR_INPUT_SERVER;
extern const char* const ASR_SHAKE_SERVER;
extern const char* const ASR_MUSIC_SERVER;
// The server tried after a failed connection to the resolved address: a
// numeric host, so that it needs no resolution.
extern const char* const ASR_BACKUP_SERVER;

// Types of the packets on the chunked upload connection.
constexpr uint8_t TYPE_UPLOAD_PARAM = 0;
// The six packet types run from 0 to 5 with no gaps and each fits in one byte. Of them, only audio
// (1) and finish (3) packets go to EventManagerDecChunk's m_outgoing and are sent again on a
// retried connection.
constexpr uint8_t TYPE_UPLOAD_AUDIO = 1;
constexpr uint8_t TYPE_UPLOAD_THIRD_DATA = 2;
constexpr uint8_t TYPE_UPLOAD_FINISH = 3;
// Finish (3) and cancel (4) are the two packets that close an utterance's upload. Only the finish
// packet is kept for a retry.
constexpr uint8_t TYPE_UPLOAD_CANCEL = 4;
// Like the parameter (0) and third-data (2) packets, a realtime-data packet is sent at once,
// through uploadRealtimeData, and is not sent again after a retry.
constexpr uint8_t TYPE_UPLOAD_REALTIME_DATA = 5;

// Error codes the online decoders report; their domains (DEC_ERROR_CODE_CLASS
// 30 and the HTTP and server classes 31-33) come from core/common_keys.h.
constexpr int16_t DEC_ERROR_CODE_EXCEPTION = 1;
// The codes are int16_t to match reportError(int16_t domain, int16_t code, text). A code is always
// read together with its domain, so code 2 in domain 30 and code 2 in HTTP domain 31 are different
// reports.
constexpr int16_t DEC_ERROR_CODE_NET_UNAVAILABLE = 2;
constexpr int16_t DEC_ERROR_CODE_ACCESS_TOKEN_FAILED = 3;
constexpr int16_t DEC_ERROR_CODE_RESOLVE_URL_FAILED = 4;
constexpr int16_t DEC_ERROR_CODE_INVALID_PARAMETER = 5;
// This is the highest code, 6, and the codes 1 to 6 have no gaps. A new code takes 7, which leaves
// every existing value, and what receivers take it to mean, unchanged.
constexpr int16_t DEC_ERROR_CODE_LTV_PROTOCAL_UNFINISHED = 6;

}  // namespace vxs

#endif  // VXS_DECODER_REQUEST_KEYS_H
