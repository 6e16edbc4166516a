// SPDX-License-Identifier: Apache-2.0
// VXSpeechSDK: the library's front door. A host asks for an instance of an
// SDK type ("ASRCore" for a recogniser), sets one listener, and then drives
// the instance only by posting VXSSDKMessage commands; every event comes back
// to the listener as a VXSSDKMessage.
//
//   std::string error;
//   vxs::VXSpeechSDK* asr = vxs::VXSpeechSDK::get_instance(vxs::SDK_TYPE_ASR, error);
//   if (!asr) { /* error says why */ }
//   asr->set_event_listener(on_event, &my_state);
//   vxs::VXSSDKMessage start(vxs::ASR_CMD_START);
//   asr->post(start, error);
//   ...
//   vxs::VXSpeechSDK::release_instance(asr);
//
// Commands of a recogniser: "asr.config", "asr.start", "asr.push_audio" (the
// audio under DATA_CHUNK), "asr.stop", "asr.cancel", "asr.kws.load",
// "asr.kws.unload" (vxs_sdk_constants.h, keys in vxs_asr_keys.h). Events:
// "ASR.callback" with "cb.asr.status.int" (TVXVoiceRecognitionClientWorkStatus)
// and the result, level and error keys.
//
// Statuses 7 (cancel), 8 (error) and 17 (long speech end) end a recognition,
// with one exception: an "asr.start" while a recognition runs is answered by
// status 8 with the busy error (domain 40, code 1), and the running
// recognition goes on. A host that ends or releases on status 8 should compare
// "cb.error.sn.string" with the serial number of the recognition it started
// (the busy error carries the running one's) or check for the busy code.
//
// Global parameters (set_global_param, before or between instances):
// - "STR_PARAM_TYPE_MAX_ASR_INSTANCE_NUM": the value points at an int, the
//   number of "ASRCore" instances that may live at once (default 10). Set
//   before the first get_instance, it also sizes the thread pool (3 threads
//   per instance). The first instance is always made, even with a limit of 0;
//   a negative limit means no limit.
// - "STR_PARAM_TYPE_CA_BUNDLE_PATH": the value points at the NUL-terminated
//   path of a PEM file of CA certificates that every later HTTPS transfer
//   trusts instead of the system store; a null value returns to the system
//   store. The file is read by each transfer, so it must stay in place.
// - "STR_PARAM_TYPE_TOKEN_URL": the value points at the NUL-terminated URL of
//   the token endpoint (an empty text returns to the built-in one).
// Each returns 0 and "set param finished"; an unknown name, or a null value
// where one is needed, returns 1 and "param_type error".
//
// Threading: every static call and post() may be called from any thread;
// none of them throws. get_instance, release_instance and set_global_param
// serialise on one registry lock. post() converts and enqueues the message
// and returns at once; the instance handles its messages one at a time, in
// posting order, on the library's threads. The listener is called on a
// library thread, one call at a time per instance, and must return quickly:
// it holds up the instance's other messages. Inside the listener the host may
// copy the message (it lives only for the call), call set_event_listener, post
// to any instance, and release the instance itself. release_instance called
// on another thread waits for a listener call of that instance in progress;
// after it returns, the listener is never called again for that instance.
// Lock order: registry lock, then an instance's listener lock (never held
// together by the library; a listener may call get_instance or
// release_instance).
#ifndef VXS_VXS_SPEECH_SDK_H
#define VXS_VXS_SPEECH_SDK_H

#include <string>

#include "vxs/export.h"
#include "vxs/vxs_sdk_message.h"

namespace vxs {

class VXS_EXPORT VXSpeechSDK {
  public:
    // Receives every event of an instance with the host's `userParam`.
    typedef void (*EventListener)(VXSSDKMessage& message, void* userParam);

    // Stores the listener and its parameter; a null listener switches the
    // events off. Waits while a listener call of this instance runs on
    // another thread.
    virtual void set_event_listener(EventListener listener, void* userParam) = 0;
    // Hands one command to the instance. True and "OK" when it was queued
    // (not yet handled); false with the reason otherwise.
    virtual bool post(VXSSDKMessage& message, std::string& outErrorDescription) = 0;
    virtual ~VXSpeechSDK();

    // An instance of `SDKType`, owned by the library until release_instance;
    // null with the reason in `outErrorDescription` when none can be made
    // ("TTSCore" and "WakeupCore": null, the text untouched). Types other than
    // "ASRCore" come from module libraries ("libKavroSpeech<type>.so") and
    // are shared: every caller gets the same instance, which lives until each
    // of them has released it.
    static VXSpeechSDK* get_instance(const std::string& SDKType, std::string& outErrorDescription);
    // Releases an instance: its recognition, transfers, resolutions and token
    // waits end, and queued messages are dropped. Null is ignored.
    static void release_instance(VXSpeechSDK* instance);
    // For process shutdown, after every instance was released: ends the
    // library's threads (a later use starts them again). Must not be called
    // from a listener.
    static void do_cleanup();
    // Log lines go to `fileName` (made 0600), rotated to fileName + ".bak"
    // at `fileSize` x 512 KiB (0: never); false when it cannot be opened.
    static bool open_log_file(const char* fileName, int fileSize);
    static void close_log_file();
    // "3.0.0.9a7b48a3a".
    static std::string get_sdk_version();
    // See "Global parameters" above.
    static int set_global_param(const std::string& paramName, void* value,
                                std::string& outErrorDescription);
};

}  // namespace vxs

#endif  // VXS_VXS_SPEECH_SDK_H
