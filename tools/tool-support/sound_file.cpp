// SPDX-License-Identifier: Apache-2.0
#include "sound_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vxs_tools {

SoundFileResult readSoundFile(const std::string& path, SoundFile* file, std::string* error) {
    // Checked before sf_open because a null from sf_open is taken as an unknown format, so a
    // missing or unreadable file must be told apart first, with its errno text.
    if (access(path.c_str(), R_OK) != 0) {
        *error = path + ": " + std::strerror(errno);
        return SoundFileResult::kFailed;
    }
    SF_INFO info;
    // libsndfile expects a zeroed format field when opening for reading.
    std::memset(&info, 0, sizeof(info));
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (sf == nullptr) return SoundFileResult::kNotSoundFile;
    // Rate and channels are set before the channel check, so they hold the file's values even when
    // the read then fails.
    file->rate = info.samplerate;
    file->channels = info.channels;
    file->samples.clear();
    if (info.channels <= 0) {
        sf_close(sf);
        *error = path + ": no audio channel";
        return SoundFileResult::kFailed;
    }
    std::vector<int> block(static_cast<size_t>(4096) * static_cast<size_t>(info.channels));
    for (;;) {
        const sf_count_t frames = sf_readf_int(sf, block.data(), 4096);
        if (frames <= 0) break;
        for (sf_count_t f = 0; f < frames; ++f) {
            // sf_readf_int scales samples to the full 32-bit range; >> 16 brings each back to 16
            // bits and the channels are averaged, so 1000 and -3000 give -1000.
            int64_t sum = 0;
            for (int c = 0; c < info.channels; ++c)
                sum += block[static_cast<size_t>(f * info.channels + c)] >> 16;
            file->samples.push_back(static_cast<int16_t>(sum / info.channels));
        }
    }
    // The loop also stops on a decode error, so sf_error tells end of file from failure; its text
    // is read before sf_close frees the handle.
    const int failed = sf_error(sf);
    const std::string text = sf_strerror(sf);
    sf_close(sf);
    if (failed != SF_ERR_NO_ERROR) {
        *error = path + ": cannot decode the audio (" + text + ")";
        return SoundFileResult::kFailed;
    }
    return SoundFileResult::kRead;
}

bool looksLikeWav(const uint8_t* bytes, size_t size) {
    // Bytes 4 to 7, the RIFF size, are not checked.
    return size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 &&
           std::memcmp(bytes + 8, "WAVE", 4) == 0;
}

bool writeWavFile(const std::string& path, const std::vector<int16_t>& samples, int rate,
                  std::string* error) {
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    // With a null handle sf_strerror reports why the last sf_open failed.
    if (sf == nullptr) {
        *error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    const sf_count_t written =
        sf_write_short(sf, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(sf);
    // A short write leaves the partial file in place.
    if (written != static_cast<sf_count_t>(samples.size())) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace vxs_tools
