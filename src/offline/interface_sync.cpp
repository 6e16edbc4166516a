// SPDX-License-Identifier: Apache-2.0
#include "offline/interface_sync.h"

#include <atomic>

namespace vxs {

namespace {

// The installed engine; it is null until installEngine() runs, so until then every forwarding call
// below returns kNoEngine.
std::atomic<OfflineEngine*> g_engine{nullptr};

// This acquire load pairs with the acq_rel exchange in installEngine(), so an engine fully built
// before it was installed is seen fully built here.
OfflineEngine* engine() { return g_engine.load(std::memory_order_acquire); }

}  // namespace

OfflineEngine* InterfaceSync::installEngine(OfflineEngine* engine) {
    // The swap is atomic and hands back the previous engine, which stays the caller's to delete;
    // passing null uninstalls.
    return g_engine.exchange(engine, std::memory_order_acq_rel);
}

int InterfaceSync::KWSSetParam(int id, float value) {
    // The pointer is read once into a local, so the null check and the call use the same engine
    // even if another thread installs a new one in between.
    OfflineEngine* e = engine();
    return e ? e->KWSSetParam(id, value) : kNoEngine;
}

int InterfaceSync::KWSInitial(const char* grammar, const char* datPath, const char* extraPath,
                              int flags) {
    OfflineEngine* e = engine();
    return e ? e->KWSInitial(grammar, datPath, extraPath, flags) : kNoEngine;
}

int InterfaceSync::KWSReset(int* sceneIds, int count) {
    OfflineEngine* e = engine();
    return e ? e->KWSReset(sceneIds, count) : kNoEngine;
}

// `result` is passed through untouched; with no engine nothing is written to it, so its earlier
// contents stay.
int InterfaceSync::KWSDecode(short* samples, int count, char* result, bool last) {
    OfflineEngine* e = engine();
    return e ? e->KWSDecode(samples, count, result, last) : kNoEngine;
}

int InterfaceSync::KWSFree() {
    OfflineEngine* e = engine();
    return e ? e->KWSFree() : kNoEngine;
}

int InterfaceSync::AudioSegInitial(const char* datPath, int flags) {
    OfflineEngine* e = engine();
    return e ? e->AudioSegInitial(datPath, flags) : kNoEngine;
}

int InterfaceSync::AudioSegDetect(short* samples, int count, bool isEnd, int* startPos,
                                  int* endPos) {
    // With no engine, `startPos` and `endPos` are not written, so the caller's values stand.
    OfflineEngine* e = engine();
    return e ? e->AudioSegDetect(samples, count, isEnd, startPos, endPos) : kNoEngine;
}

int InterfaceSync::AudioSegReset() {
    OfflineEngine* e = engine();
    return e ? e->AudioSegReset() : kNoEngine;
}

int InterfaceSync::AudioSegFree() {
    OfflineEngine* e = engine();
    return e ? e->AudioSegFree() : kNoEngine;
}

int InterfaceSync::SetLogLevel(int level) {
    OfflineEngine* e = engine();
    return e ? e->SetLogLevel(level) : kNoEngine;
}

int InterfaceSync::WakeUpInitial(const char* words, const char* datPath) {
    OfflineEngine* e = engine();
    return e ? e->WakeUpInitial(words, datPath) : kNoEngine;
}

int InterfaceSync::WakeUpDecode(short* samples, int count, char* result, bool last) {
    OfflineEngine* e = engine();
    return e ? e->WakeUpDecode(samples, count, result, last) : kNoEngine;
}

int InterfaceSync::WakeUpFree() {
    OfflineEngine* e = engine();
    return e ? e->WakeUpFree() : kNoEngine;
}

}  // namespace vxs
