// SPDX-License-Identifier: Apache-2.0
#include "asr/push_timeline.h"

#include <algorithm>

#include "core/log.h"

namespace vxs {

// Negative lengths are ignored, so _recv_audio_len only grows and later entries keep ascending
// byte ranges.
void PushTimeline::add_recv_audio_info(int64_t length, uint64_t nowUs) {
    if (length < 0) return;
    // The oldest entry goes first, which keeps the list at kMaxEntries at most; _recv_audio_len
    // keeps counting, so the entries that remain stay contiguous.
    if (_recv_audio_list.size() >= kMaxEntries) _recv_audio_list.pop_front();
    // Example: pushes of 320 then 640 bytes give [0,320] and [320,960]; each end equals the next
    // start, so find() matches a boundary position like 320 to the earlier entry.
    _recv_audio_list.push_back(Recv_audio_info{_recv_audio_len, _recv_audio_len + length, nowUs});
    _recv_audio_len += length;
}

std::deque<Recv_audio_info>::const_iterator PushTimeline::find(int64_t pos) const {
    // Entries are contiguous and ascending: the first whose end reaches pos.
    auto it = std::lower_bound(
        _recv_audio_list.begin(), _recv_audio_list.end(), pos,
        [](const Recv_audio_info& entry, int64_t value) { return entry._end_pos < value; });
    // lower_bound returns the first entry even when pos lies before its start (the list was
    // trimmed), so the start test turns that case, and an empty list, into end().
    if (it != _recv_audio_list.end() && it->_start_pos <= pos) return it;
    return _recv_audio_list.end();
}

uint64_t PushTimeline::get_recv_pack_time(int64_t pos) const {
    auto it = find(pos);
    if (it == _recv_audio_list.end()) {
        VXS_LOG_ERROR("cann't find pos:%lld, _recv_audio_list size:%d", static_cast<long long>(pos),
                      static_cast<int>(_recv_audio_list.size()));
        return 0;
    }
    return it->_recv_time;
}

void PushTimeline::remove_audio_info_before_pos(int64_t pos) {
    auto it = find(pos);
    // An unknown position, whether before the first entry or past the last push, empties the whole
    // list.
    if (it == _recv_audio_list.end()) {
        _recv_audio_list.clear();
        return;
    }
    // The entry that holds pos is kept, so its arrival time can still be looked up.
    _recv_audio_list.erase(_recv_audio_list.begin(), it);
}

}  // namespace vxs
