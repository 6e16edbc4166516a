// SPDX-License-Identifier: Apache-2.0
// vxspeechasrimpl: the facade instance of a recogniser ("ASRCore"). Its post()
// translates four public string parameters into the typed values the
// recognition session reads, and gives every message a network status:
// - "asr_param_key_property_list.vector<int>", a JSON text
//   {"property_list":[...]}, becomes an integer list;
// - "asr_param_key_rsv.map<string,string>", a JSON object of strings,
//   becomes a string map;
// - "asr_param_key_api_key" and "asr.param.secret_key.string" become the
//   pair "asr_param_key_api_secret_key.vector<string>" (API key, secret key);
//   a key the message does not carry is left empty, and the session then
//   keeps the one it was given before;
// - "asr_param_key_network_status.int" is added as 4 (Wi-Fi) when absent.
// A property list or reserved map that cannot be translated is dropped with
// an error line; the message is still posted.
//
// Threading: post() runs on the host's thread, converts and enqueues. The
// converters are pure functions. Lock order: as VXSpeechSDKImpl.
#ifndef VXS_INTERFACE_VXSPEECHASRIMPL_H
#define VXS_INTERFACE_VXSPEECHASRIMPL_H

#include <string>

#include "interface/vxs_sdk_message_impl.h"
#include "interface/vxs_speech_sdk_impl.h"

namespace vxs {

class vxspeechasrimpl : public VXSpeechSDKImpl {
  public:
    explicit vxspeechasrimpl(const std::string& SDKType);

    bool post(VXSSDKMessage& message, std::string& outErrorDescription) override;

    // A new instance with its context, observer and main module; empty with
    // the loader's reason when the module cannot be made.
    static VXSpeechSDKImplPtr getASRInstance(std::string& outErrorDescription,
                                             const std::string& SDKType);

    // The public message converted for the session, with the network status
    // added; empty when it cannot be converted.
    static MessagePtr toSessionMessage(const VXSSDKMessage& message);

    static bool customStringValueConverter(VXSSDKMessageImpl::StringMap::const_iterator entry,
                                           ParamMap& target);
    static bool customIntValueConverter(VXSSDKMessageImpl::IntMap::const_iterator entry,
                                        ParamMap& target);
    static bool customFloatValueConverter(VXSSDKMessageImpl::FloatMap::const_iterator entry,
                                          ParamMap& target);
    static bool customBarrayValueConverter(VXSSDKMessageImpl::CharArrayMap::const_iterator entry,
                                           ParamMap& target);
};

}  // namespace vxs

#endif  // VXS_INTERFACE_VXSPEECHASRIMPL_H
