// SPDX-License-Identifier: Apache-2.0
// How the recognition session makes the modules it drives: the audio input,
// the VAD, the chunked and the single-request decoder and the keyword module.
// The session asks for each once, when it first needs it, and keeps it for
// its life. The default makers build the library's own modules; tests hand
// the session scripted ones.
//
// Threading: the makers are called on the session's queue. Lock order: none.
#ifndef VXS_ASR_ASR_SUB_MODULES_H
#define VXS_ASR_ASR_SUB_MODULES_H

#include "core/shared_ptr.h"
#include "runtime/context.h"
#include "runtime/event_manager.h"
#include "vad/asr_stream_counters.h"

namespace vxs {

struct AsrSubModules {
    typedef EventManagerPtr (*Maker)(const Memory::vxs_weak_ptr<Context>& context,
                                     const EventManagerWeakPtr& callback);
    typedef EventManagerPtr (*VadMaker)(const Memory::vxs_weak_ptr<Context>& context,
                                        const EventManagerWeakPtr& callback,
                                        const AsrStreamCountersPtr& counters);
    Maker makeMic;
    VadMaker makeVad;
    Maker makeChunkDecoder;
    Maker makeSingleDecoder;
    Maker makeKws;

    // The library's own modules.
    static AsrSubModules library();
};

}  // namespace vxs

#endif  // VXS_ASR_ASR_SUB_MODULES_H
