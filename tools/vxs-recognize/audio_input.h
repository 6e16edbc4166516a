// SPDX-License-Identifier: Apache-2.0
// Audio for the recogniser: a file that libsndfile reads (any rate and
// channel count, mixed to mono and resampled with libsoxr), a raw 16-bit
// little-endian mono PCM file, or raw PCM arriving on standard input.
//
// Threading: no shared state; one reader per thread. Lock order: none.
#ifndef VXS_TOOLS_VXS_RECOGNIZE_AUDIO_INPUT_H
#define VXS_TOOLS_VXS_RECOGNIZE_AUDIO_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vxs_recognize {

// Reads all of `path` as 16-bit mono PCM at `rate`. With `raw` the file is
// taken as PCM at `rate` already. False with `error` saying why (a missing
// file, a format libsndfile does not know, no audio at all).
bool loadAudio(const std::string& path, bool raw, int rate, std::vector<int16_t>* pcm,
               std::string* error);

// Standard input as a stream of raw PCM: each read returns what is there
// (at least one whole sample, up to `max_samples`), 0 at the end.
class StdinPcm {
  public:
    // Blocks until data, the end or an error (-1, `error` set).
    long read(int16_t* samples, size_t max_samples, std::string* error);

  private:
    unsigned char m_odd = 0;
    bool m_has_odd = false;
};

}  // namespace vxs_recognize

#endif  // VXS_TOOLS_VXS_RECOGNIZE_AUDIO_INPUT_H
