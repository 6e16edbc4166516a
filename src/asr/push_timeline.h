// SPDX-License-Identifier: Apache-2.0
// When each byte of the pushed stream arrived: one entry per pushed buffer
// with its byte range and its arrival time, so that a result can be related
// to the moment its sentence's audio was pushed (the statistics line of each
// final result). Positions count bytes since the session was made, in 64
// bits.
//
// The list is trimmed as sentences end (removeBefore) and emptied at the end
// of every recognition; it never holds more than kMaxEntries entries (the
// oldest go first), so pushes while idle or recognitions without speech
// cannot make it grow for good.
//
// Threading: none inside; the session uses it from its own queue. Lock
// order: none.
#ifndef VXS_ASR_PUSH_TIMELINE_H
#define VXS_ASR_PUSH_TIMELINE_H

#include <cstddef>
#include <cstdint>
#include <deque>

namespace vxs {

struct Recv_audio_info {
    int64_t _start_pos;
    int64_t _end_pos;
    uint64_t _recv_time;  // microseconds
};

class PushTimeline {
  public:
    static constexpr size_t kMaxEntries = 1 << 16;

    // Records a push of `length` bytes at `nowUs`.
    void add_recv_audio_info(int64_t length, uint64_t nowUs);
    // The arrival time of the push holding `pos`, or 0 (with an error line)
    // when no entry holds it.
    uint64_t get_recv_pack_time(int64_t pos) const;
    // Drops the entries before the one holding `pos`; all of them when none
    // holds it.
    void remove_audio_info_before_pos(int64_t pos);
    void clear() { _recv_audio_list.clear(); }

    int64_t receivedBytes() const { return _recv_audio_len; }
    size_t size() const { return _recv_audio_list.size(); }

  private:
    // The first entry with start <= pos <= end, or end().
    std::deque<Recv_audio_info>::const_iterator find(int64_t pos) const;

    std::deque<Recv_audio_info> _recv_audio_list;
    int64_t _recv_audio_len = 0;
};

}  // namespace vxs

#endif  // VXS_ASR_PUSH_TIMELINE_H
