// SPDX-License-Identifier: Apache-2.0
#include "asr/asr_sub_modules.h"

#include "audio/event_manager_mic.h"
#include "decoder/event_manager_dec.h"
#include "decoder/event_manager_dec_chunk.h"
#include "offline/event_manager_kws.h"
#include "vad/event_manager_vad.h"

namespace vxs {
namespace {

// Each maker forwards to the matching module's `newEventManager`. Plain functions like these fit
// the function-pointer fields of AsrSubModules, which tests can fill with their own makers.
EventManagerPtr newMic(const Memory::vxs_weak_ptr<Context>& context,
                       const EventManagerWeakPtr& callback) {
    return EventManagerMic::newEventManager(context, callback);
}

EventManagerPtr newVad(const Memory::vxs_weak_ptr<Context>& context,
                       const EventManagerWeakPtr& callback, const AsrStreamCountersPtr& counters) {
    return EventManagerVad::newEventManager(context, callback, counters);
}

EventManagerPtr newChunkDecoder(const Memory::vxs_weak_ptr<Context>& context,
                                const EventManagerWeakPtr& callback) {
    return EventManagerDecChunk::newEventManager(context, callback);
}

EventManagerPtr newSingleDecoder(const Memory::vxs_weak_ptr<Context>& context,
                                 const EventManagerWeakPtr& callback) {
    return EventManagerDec::newEventManager(context, callback);
}

EventManagerPtr newKws(const Memory::vxs_weak_ptr<Context>& context,
                       const EventManagerWeakPtr& callback) {
    return EventManagerKWS::newEventManager(context, callback);
}

}  // namespace

AsrSubModules AsrSubModules::library() {
    // The aggregate initialiser fills the fields in declaration order: mic, VAD, chunk decoder,
    // single decoder, keyword module. Reordering either list would swap the makers.
    return AsrSubModules{&newMic, &newVad, &newChunkDecoder, &newSingleDecoder, &newKws};
}

}  // namespace vxs
