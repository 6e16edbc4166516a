// SPDX-License-Identifier: Apache-2.0
// OfflineEngine: the calls of an offline recogniser (keyword/grammar
// recogniser, model-based speech segmenter, wake-up words) behind the static
// offline engine interface InterfaceSync. This library links no such engine;
// a build that has one (or a test) installs it with
// InterfaceSync::installEngine. Every call returns 0 on success unless said
// otherwise.
//
// Threading: an engine is called from one thread at a time (the instance's
// serial queue); it is installed before any module uses it and must outlive
// that use.
// Lock order: no locks.
#ifndef VXS_OFFLINE_OFFLINE_ENGINE_H
#define VXS_OFFLINE_OFFLINE_ENGINE_H

namespace vxs {

class OfflineEngine {
  public:
    virtual ~OfflineEngine() = default;

    // ---- keyword / grammar recogniser ----
    virtual int KWSSetParam(int id, float value) = 0;
    virtual int KWSInitial(const char* grammar, const char* datPath, const char* extraPath,
                           int flags) = 0;
    virtual int KWSReset(int* sceneIds, int count) = 0;
    // Writes a NUL-terminated JSON answer into `result` (4096 bytes); > 0 when
    // a final result is ready.
    virtual int KWSDecode(short* samples, int count, char* result, bool last) = 0;
    virtual int KWSFree() = 0;

    // ---- model-based speech segmenter ----
    virtual int AudioSegInitial(const char* datPath, int flags) = 0;
    // Speech start and end in samples since the last reset: -1 none yet, -4
    // (start) no speech at all.
    virtual int AudioSegDetect(short* samples, int count, bool isEnd, int* startPos,
                               int* endPos) = 0;
    virtual int AudioSegReset() = 0;
    virtual int AudioSegFree() = 0;
    virtual int SetLogLevel(int level) = 0;

    // ---- wake-up words (nothing in the library calls these) ----
    virtual int WakeUpInitial(const char* words, const char* datPath) = 0;
    virtual int WakeUpDecode(short* samples, int count, char* result, bool last) = 0;
    virtual int WakeUpFree() = 0;
};

}  // namespace vxs

#endif  // VXS_OFFLINE_OFFLINE_ENGINE_H
