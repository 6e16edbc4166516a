// SPDX-License-Identifier: Apache-2.0
#include "audio_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sound_file.h"

namespace vxs_vad_tool {

namespace {

// Appends the whole file to *bytes in 64 KiB reads; it returns false when the file cannot be
// opened or a read fails, and closes the file in both cases.
bool readWhole(const std::string& path, std::vector<unsigned char>* bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes->insert(bytes->end(), chunk, chunk + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

}  // namespace

bool readAudioFile(const std::string& path, int requestedRate, Audio* audio, std::string* error) {
    vxs_tools::SoundFile sound;
    // On kFailed this function returns false at once without setting *error itself.
    switch (vxs_tools::readSoundFile(path, &sound, error)) {
        case vxs_tools::SoundFileResult::kFailed:
            return false;
        case vxs_tools::SoundFileResult::kRead:
            // A non-zero --rate must match the header: --rate 8000 on a 16000 Hz file fails.
            if (requestedRate != 0 && requestedRate != sound.rate) {
                *error = "--rate " + std::to_string(requestedRate) + " contradicts the " +
                         std::to_string(sound.rate) + " Hz of " + path + "'s header";
                return false;
            }
            if (sound.rate != 8000 && sound.rate != 16000) {
                *error = path + " is at " + std::to_string(sound.rate) +
                         " Hz; the detector takes 8000 or 16000 Hz (resample it, for example "
                         "with sox FILE -r 16000 OUT.wav)";
                return false;
            }
            audio->sampleRate = sound.rate;
            audio->samples.assign(sound.samples.begin(), sound.samples.end());
            break;
        // Not a sound file, so it is treated as raw PCM, which is possible only with a given rate.
        case vxs_tools::SoundFileResult::kNotSoundFile: {
            if (requestedRate == 0) {
                *error = path +
                         " is not an audio file libsndfile reads; raw 16-bit mono PCM needs "
                         "--rate 8000 or --rate 16000";
                return false;
            }
            std::vector<unsigned char> bytes;
            if (!readWhole(path, &bytes)) {
                *error = "cannot read " + path;
                return false;
            }
            audio->sampleRate = requestedRate;
            // Two bytes per sample, low byte first, and an odd last byte is dropped: bytes 0x34
            // 0x12 give 0x1234, and 0xFF 0xFF give -1 through the uint16_t cast.
            audio->samples.resize(bytes.size() / 2);
            for (size_t i = 0; i < audio->samples.size(); ++i)
                audio->samples[i] = static_cast<short>(
                    static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
            break;
        }
    }
    // Both paths end here, so an empty file, or a raw file of a single byte, is refused.
    if (audio->samples.empty()) {
        *error = path + " holds no audio";
        return false;
    }
    return true;
}

}  // namespace vxs_vad_tool
