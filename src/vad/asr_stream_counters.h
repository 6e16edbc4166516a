// SPDX-License-Identifier: Apache-2.0
// AsrStreamCounters: the two byte counters of the pushed audio stream that the
// ASR session owns and the VAD module keeps up to date. The session creates
// one, keeps it for its life and hands it to the VAD module it creates
// (EventManagerVad::newEventManager); both then read and write the same
// object.
//
//   procLen            bytes of pushed audio the VAD module has taken in so
//                      far (the session's processed length); every data
//                      message adds its payload length before the audio is
//                      analysed, so "start_pos.int" of a delivery is this
//                      count before the audio it came from.
//   curSentenceEndPos  the stream position where the current sentence ends as
//                      far as is known: procLen after every data message (and
//                      procLen itself at the end of the input).
//
// Positions are 64-bit so that a long-lived instance never wraps them.
//
// Threading: no lock. The session and the VAD module run on the instance's
// one serial queue, so the counters are never touched concurrently.
// Lock order: no locks.
#ifndef VXS_VAD_ASR_STREAM_COUNTERS_H
#define VXS_VAD_ASR_STREAM_COUNTERS_H

#include <cstdint>

#include "core/shared_ptr.h"

namespace vxs {

struct AsrStreamCounters {
    int64_t procLen = 0;
    int64_t curSentenceEndPos = 0;
};

typedef Memory::vxs_shared_ptr<AsrStreamCounters> AsrStreamCountersPtr;

}  // namespace vxs

#endif  // VXS_VAD_ASR_STREAM_COUNTERS_H
