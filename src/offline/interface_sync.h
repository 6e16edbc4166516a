// SPDX-License-Identifier: Apache-2.0
// InterfaceSync: the static offline engine interface used by the keyword
// module and by the VAD proxy's model detector. The library links no offline
// engine, so every call returns -1 and does nothing, until an OfflineEngine is
// installed (a build that carries a real engine, or a test); the calls then
// go to it.
//
// Threading: installEngine() is meant for start-up (or a test's set-up),
// before any module calls in; the calls themselves come from the instances'
// serial queues and are passed on as they arrive.
// Lock order: no locks (the installed engine is held in an atomic pointer).
#ifndef VXS_OFFLINE_INTERFACE_SYNC_H
#define VXS_OFFLINE_INTERFACE_SYNC_H

#include "offline/offline_engine.h"

namespace vxs {

class InterfaceSync {
  public:
    // The result of every call while no engine is installed.
    static constexpr int kNoEngine = -1;

    // Installs `engine` (null uninstalls) and returns the previous one.
    static OfflineEngine* installEngine(OfflineEngine* engine);

    static int KWSSetParam(int id, float value);
    static int KWSInitial(const char* grammar, const char* datPath, const char* extraPath,
                          int flags);
    static int KWSReset(int* sceneIds, int count);
    static int KWSDecode(short* samples, int count, char* result, bool last);
    static int KWSFree();

    static int AudioSegInitial(const char* datPath, int flags);
    static int AudioSegDetect(short* samples, int count, bool isEnd, int* startPos, int* endPos);
    static int AudioSegReset();
    static int AudioSegFree();
    static int SetLogLevel(int level);

    static int WakeUpInitial(const char* words, const char* datPath);
    static int WakeUpDecode(short* samples, int count, char* result, bool last);
    static int WakeUpFree();
};

}  // namespace vxs

#endif  // VXS_OFFLINE_INTERFACE_SYNC_H
