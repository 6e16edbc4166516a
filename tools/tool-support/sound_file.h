// SPDX-License-Identifier: Apache-2.0
// Audio files for the command-line programs through libsndfile: reading any
// format it knows (WAV, FLAC, OGG, MP3, ...) as 16-bit mono samples (several
// channels are mixed), and writing 16-bit mono WAV.
//
// Threading: no shared state. Lock order: none.
#ifndef VXS_TOOLS_TOOL_SUPPORT_SOUND_FILE_H
#define VXS_TOOLS_TOOL_SUPPORT_SOUND_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace vxs_tools {

struct SoundFile {
    int rate = 0;
    int channels = 0;  // in the file, before mixing
    std::vector<int16_t> samples;
};

enum class SoundFileResult { kRead, kNotSoundFile, kFailed };

// kNotSoundFile when libsndfile does not know the format (raw PCM, text,
// an encoded stream); kFailed with `error` when the file is missing or
// broken.
SoundFileResult readSoundFile(const std::string& path, SoundFile* file, std::string* error);

// True when `bytes` open a RIFF/WAVE file.
bool looksLikeWav(const uint8_t* bytes, size_t size);

// Writes `samples` as a 16-bit mono WAV file.
bool writeWavFile(const std::string& path, const std::vector<int16_t>& samples, int rate,
                  std::string* error);

}  // namespace vxs_tools

#endif  // VXS_TOOLS_TOOL_SUPPORT_SOUND_FILE_H
