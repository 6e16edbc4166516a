// SPDX-License-Identifier: Apache-2.0
#include "core/common_keys.h"

namespace vxs {

// Each key below ends in a dot and a type name ("int32_t", "string", "bool", "vector<string>",
// "int", "float", "unsigned_long_long"), which tells the reader of a parameter map what value type
// to box and unbox under that key; command and event names carry no such suffix.
const std::string VXS_COMMAND_SET_WRITABLE_LIBRARY_DATA_PATH =
    "vxs.cmd.set_writable_library_data_path";
const std::string VXS_PARAM_KEY_WRITABLE_LIBRARY_DATA_PATH = "vxs.writable_library_data_path";
// This key lacks the "vxs." prefix and ends in ".int" rather than ".int32_t", so it is matched
// only by this exact spelling.
const std::string COMMON_PARAM_KEY_DEBUG_LOG_LEVEL = "common_param_key_debug_log_level.int";
// The command and its reply differ in the second segment ("cmd" against "return"), and the reply
// carries its text under the ".string" key that follows.
const std::string VXS_COMMAND_GET_EVENT_MANAGER_VERSION = "vxs.cmd.get_event_manager_version";
const std::string VXS_CALLBACK_EVENT_MANAGER_VERSION = "vxs.return.get_event_manager_version";
const std::string VXS_PARAM_KEY_EVENT_MANAGER_VERSION_STRING =
    "vxs.event_manager_version_info.string";
// A command id travels as a string parameter on the command itself.
const std::string VXS_CMD_KEY_CMD_ID_STRING = "vxs.command.param.command_id.string";
// The error code travels as a 32-bit value under this key; modules encode their own errors with
// the error classes of the header before sending them.
const std::string VXS_PARAM_KEY_ERROR_CODE = "vxs.error_code.int32_t";
const std::string VXS_PARAM_KEY_ERROR_DESCRIPTION = "vxs.error_message.string";
const std::string VXS_PARAM_KEY_STATUS = "vxs.status.int32_t";
// The description that goes with a successful status.
const std::string VXS_ERROR_MESSAGE_OK = "OK";
// The platform-information keys share the "vxs.plat_info." prefix and all hold strings, including
// the screen width and height.
const std::string VXS_PLATFORM_INFO_PACKAGE = "vxs.custom.subcommand.plat_info.string";
const std::string VXS_PLATFORM_INFO_SDK_VERSION = "vxs.plat_info.sdk_version.string";
const std::string VXS_PLATFORM_INFO_APP_NAME = "vxs.plat_info.app_name.string";
const std::string VXS_PLATFORM_INFO_PACKAGE_NAME = "vxs.plat_info.package_name.string";
const std::string VXS_PLATFORM_INFO_OPERATING_SYSTEM = "vxs.plat_info.operating_system.string";
const std::string VXS_PLATFORM_INFO_SCREEN_WIDTH = "vxs.plat_info.screen_width.string";
// The constant's name is spelled as it stands; its value reads "screen_height", and senders and
// readers must both use this constant rather than retyping either spelling.
const std::string VXS_PLATFORM_INFO_SCREEN_HEIHT = "vxs.plat_info.screen_height.string";
const std::string VXS_PLATFORM_INFO_SDK_NAME = "vxs.plat_info.sdk_name.string";
const std::string VXS_PLATFORM_INFO_NET_TYPE = "vxs.plat_info.net_type.string";
const std::string VXS_PLATFORM_INFO_DEVICE_MODEL = "vxs.plat_info.device_model.string";
const std::string VXS_PLATFORM_INFO_SYSTEM_VERSION = "vxs.plat_info.system_version.string";
// A custom command names its target module, the receivers and whether a reply is wanted; its
// result comes back under the "vxs.return." name below.
const std::string VXS_CORE_PLATFORM_CUSTOM_COMMAND = "vxs.cmd.platform.custom.command";
const std::string VXS_CORE_PLATFORM_CUSTOM_COMMAND_NAME_STRING =
    "vxs.platform.custom.command.name.string";
const std::string VXS_CORE_PLATFORM_CUSTOM_COMMAND_PARAM_CMD_RECEIVERS_STRVECT =
    "vxs.platform.custom.command.receivers.vector<string>";
const std::string VXS_CORE_PLATFORM_CUSTOM_COMMAND_PARAM_TARGET_STRING =
    "vxs.platform.custom.command.target.string";
// The key text says "do_not_reply" while the constant says "DO_NOT_RESPOND"; only the text is seen
// by the other side.
const std::string VXS_CORE_PLATFORM_CUSTOM_COMMAND_DO_NOT_RESPOND_FLAG_BOOL =
    "vxs.platform.custom.command.do_not_reply.bool";
const std::string VXS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT = "vxs.return.platform.custom.command";
// These three descriptions end in a colon and a space and pair with the error codes -1, -2 and -3
// in the header.
const std::string VXS_CORE_PLATFORM_CUSTOM_COMMAND_ERROR_UNKNOWN_COMMAND_DESC =
    "This module does not support command: ";
const std::string VXS_CORE_PLATFORM_CUSTOM_COMMAND_ERROR_UNKNOWN_RECEIVER_DESC =
    "Receiver module is unknown: ";
const std::string VXS_CORE_PLATFORM_CUSTOM_COMMAND_ERROR_RECEIVER_NOT_AVAILABLE_DESC =
    "Receiver module is not loaded: ";
const std::string VXS_CORE_PLATFORM_CUSTOM_EVENT = "vxs.cmd.platform.custom.event";
const std::string VXS_CORE_PLATFORM_CUSTOM_EVENT_NAME_STRING =
    "vxs.platform.custom.event.name.string";

const std::string ASR_CMD_CONFIG = "asr.config";
const std::string ASR_CMD_START = "asr.start";
const std::string ASR_CMD_PUSH_AUDIO = "asr.push_audio";
const std::string ASR_CMD_STOP = "asr.stop";
const std::string ASR_CMD_CANCEL = "asr.cancel";
const std::string ASR_CMD_KWS_LOAD = "asr.kws.load";
const std::string ASR_CMD_KWS_UNLOAD = "asr.kws.unload";
// The ASR callback name is capitalised differently from the dotted lower-case commands above, so
// comparisons against it must use this constant.
const std::string asr_callback_name = "ASR.callback";

// The four "mic." commands are exactly the names EventManagerMic::send dispatches; any other name
// sent to that module is ignored.
const std::string MIC_CMD_START = "mic.start";
const std::string MIC_CMD_STOP = "mic.stop";
const std::string MIC_CMD_CANCEL = "mic.cancel";
const std::string MIC_CMD_PUSH_USER_AUDIO = "mic.user_audio";
const std::string MIC_CALLBACK_BEGIN = "mic.callback.begin";
const std::string MIC_CALLBACK_END = "mic.callback.end";
const std::string MIC_CALLBACK_CANCEL = "mic.callback.cancel";
const std::string MIC_CALLBACK_DATA = "mic.callback.data";
const std::string MIC_CALLBACK_LEVEL = "mic.callback.level";
const std::string MIC_CALLBACK_FINISH = "mic.callback.finish";
// Unlike the other mic events, this name uses a hyphen instead of a dot and has no "callback"
// segment.
const std::string MIC_CALLBACK_START_CALLED = "mic.start-called";

// EventManagerMic::applyStartDefaults always overwrites this key with 16000, stored as an int32_t
// under the ".int" suffix, and adds the package duration (0.08) and an empty file path only when
// they are absent.
const std::string MIC_PARAM_KEY_SAMPLE_RATE = "mic_sample_rate.int";
const std::string MIC_PARAM_KEY_PACKAGE_DURATION = "mic_package_duration.float";
const std::string MIC_PARAM_KEY_AUDIO_FILE_PATH = "mic_audio_file_path.string";
const std::string MIC_PARAM_KEY_NEED_CACHE = "mic_need_cache.bool";
const std::string MIC_PARAM_KEY_DISABLE_AUDIO_OPERATION = "mic_disable_audio_operation.bool";

// The VAD events mirror the engine events below: begin, end, data and finish.
const std::string VAD_CMD_START = "vad.start";
const std::string VAD_CMD_CONFIG = "vad.config";
const std::string VAD_CMD_DATA = "vad.data";
const std::string VAD_CMD_STOP = "vad.stop";
const std::string VAD_CMD_CANCEL = "vad.cancel";
const std::string VAD_CALLBACK_BEGIN = "vad.callback.begin";
const std::string VAD_CALLBACK_END = "vad.callback.end";
const std::string VAD_CALLBACK_DATA = "vad.callback.data";
const std::string VAD_CALLBACK_FINISH = "vad.callback.finish";

// The decoder commands use the generic "engine." names, while its events use the "dec." prefix.
const std::string DEC_CMD_START = "engine.start";
const std::string DEC_CMD_DATA = "engine.data";
const std::string DEC_CMD_STOP = "engine.stop";
const std::string DEC_CMD_CANCEL = "engine.cancel";
const std::string DEC_CALLBACK_BEGIN = "dec.callback.begin";
const std::string DEC_CALLBACK_END = "dec.callback.end";
const std::string DEC_CALLBACK_DATA = "dec.callback.data";
const std::string DEC_CALLBACK_FINISH = "dec.callback.finish";
const std::string DEC_CALLBACK_LOG = "dec.callback.log";

// The keyword commands reuse the exact strings of the decoder commands ("engine.start",
// "engine.data", "engine.stop"), so the name alone cannot tell the two apart; the receiver module
// decides which one handles them.
const std::string KWS_CMD_START = "engine.start";
const std::string KWS_CMD_DATA = "engine.data";
const std::string KWS_CMD_STOP = "engine.stop";
const std::string KWS_CMD_LOAD_ENGINE = "engine.load";
const std::string KWS_CMD_UNLOAD_ENGINE = "engine.unload";
const std::string KWS_CALLBACK_LOADED = "kws.callback.loaded";
const std::string KWS_CALLBACK_UNLOADED = "kws.callback.unloaded";
const std::string KWS_CALLBACK_BEGIN = "kws.callback.begin";
const std::string KWS_CALLBACK_END = "kws.callback.end";
const std::string KWS_CALLBACK_DATA = "kws.callback.data";
const std::string KWS_CALLBACK_FINISH = "kws.callback.finish";

}  // namespace vxs
