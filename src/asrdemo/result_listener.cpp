// SPDX-License-Identifier: Apache-2.0
#include "vxs/asrdemo.h"
#include "vxs/vxs_sdk_constants.h"

namespace asrdemo {

ResultListener::~ResultListener() = default;

// Each listed work status calls one hook and all others are dropped; a missing result key leaves
// the text empty.
void ResultListener::output_callback(vxs::VXSSDKMessage& message, int status) {
    std::string result;
    switch (status) {
        case vxs::EVoiceRecognitionClientWorkStatusStartWorkIng:
            on_start_working();
            break;
        case vxs::EVoiceRecognitionClientWorkStatusStart:
            on_start();
            break;
        case vxs::EVoiceRecognitionClientWorkStatusEnd:
            on_end();
            break;
        case vxs::EVoiceRecognitionClientWorkStatusFlushData:
            message.get_parameter(vxs::CALLBACK_ASR_RESULT, result);
            on_flush_data(result);
            break;
        case vxs::EVoiceRecognitionClientWorkStatusFinish:
            message.get_parameter(vxs::CALLBACK_ASR_RESULT, result);
            on_finish(result);
            break;
        // Cancel and long-speech end report the last status here; chunk end and finish leave that
        // to the controller, which knows the session modes.
        case vxs::EVoiceRecognitionClientWorkStatusCancel:
            on_cancel();
            on_last_status(status);
            break;
        case vxs::EVoiceRecognitionClientWorkStatusError: {
            int domain = 0;
            int code = 0;
            std::string desc;
            std::string sn;
            message.get_parameter(vxs::CALLBACK_ERROR_DOMAIN, domain);
            message.get_parameter(vxs::CALLBACK_ERROR_CODE, code);
            message.get_parameter(vxs::CALLBACK_ERROR_DESC, desc);
            message.get_parameter(vxs::CALLBACK_ERROR_SERIAL_NUM, sn);
            // Parameters the message lacks stay 0 or empty in the on_error call.
            on_error(domain, code, desc, sn);
            // The busy answer to a second start does not end the running one.
            if (!(domain == vxs::EVRClientErrorDomainCommon && code == 1)) on_last_status(status);
            break;
        }
        case vxs::EVoiceRecognitionClientWorkStatusChunkNlu: {
            const char* data = nullptr;
            int length = 0;
            // The NLU data is raw bytes with a length and is copied by that length; no data or a
            // length of zero leaves the text empty.
            if (message.get_parameter(vxs::DATA_CHUNK, data, length) && data != nullptr &&
                length > 0)
                result.assign(data, static_cast<size_t>(length));
            on_nlu(result);
            break;
        }
        case vxs::EVoiceRecognitionClientWorkStatusLongSpeechEnd:
            on_long_speech_end();
            on_last_status(status);
            break;
        default:
            break;
    }
}

}  // namespace asrdemo
