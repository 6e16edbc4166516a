// SPDX-License-Identifier: Apache-2.0
#include "audio_input.h"

#include <sndfile.h>
#include <soxr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace vxs_recognize {
namespace {

// Reads the whole file into memory and pairs bytes low then high, so bytes 0x34 0x12 become sample
// 0x1234. An odd trailing byte is dropped, because the sample count is the byte count halved.
bool readRaw(const std::string& path, std::vector<int16_t>* pcm, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = std::strerror(errno);
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = "read error";
        return false;
    }
    pcm->resize(bytes.size() / 2);
    for (size_t i = 0; i < pcm->size(); ++i) {
        const auto lo = static_cast<unsigned char>(bytes[2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
        (*pcm)[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
    }
    return true;
}

// Maps libsndfile's float range onto int16 by scaling by 32768 and clipping. 1.0 would be 32768
// and becomes 32767, -1.0 stays -32768, and 0.5 becomes 16384; other values truncate toward zero.
int16_t toSample(float value) {
    const float scaled = value * 32768.0f;
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32768.0f) return -32768;
    return static_cast<int16_t>(scaled);
}

}  // namespace

bool loadAudio(const std::string& path, bool raw, int rate, std::vector<int16_t>* pcm,
               std::string* error) {
    pcm->clear();
    // Checked up front so a missing or unreadable file reports the system's reason rather than a
    // libsndfile one.
    if (access(path.c_str(), R_OK) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    // Raw input is taken as already at `rate`, so nothing is resampled. An empty file is an error,
    // just like an empty decoded one.
    if (raw) {
        if (!readRaw(path, pcm, error)) return false;
        if (pcm->empty()) {
            *error = "no audio in the file";
            return false;
        }
        return true;
    }
    SF_INFO info;
    // SF_INFO is zeroed because libsndfile reads its format field on open and expects 0 when it is
    // to detect the format itself.
    std::memset(&info, 0, sizeof(info));
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        *error = std::string("not an audio file libsndfile reads (") + sf_strerror(nullptr) +
                 "); raw PCM needs --raw";
        return false;
    }
    if (info.channels <= 0 || info.samplerate <= 0) {
        sf_close(file);
        *error = "no audio in the file";
        return false;
    }
    std::vector<float> mono;
    // Holds 4096 interleaved frames. Each frame's channels are averaged into one mono sample, so a
    // stereo pair of 0.2 and 0.4 gives 0.3.
    std::vector<float> block(static_cast<size_t>(4096) * static_cast<size_t>(info.channels));
    for (;;) {
        const sf_count_t frames = sf_readf_float(file, block.data(), 4096);
        if (frames <= 0) break;
        for (sf_count_t f = 0; f < frames; ++f) {
            float sum = 0;
            for (int c = 0; c < info.channels; ++c)
                sum += block[static_cast<size_t>(f * info.channels + c)];
            mono.push_back(sum / static_cast<float>(info.channels));
        }
    }
    // A short read ends the loop both at end of file and on failure, so sf_error tells the two
    // apart. Its text is copied before sf_close frees the handle.
    const int decode_error = sf_error(file);
    std::string sf_text = sf_strerror(file);
    sf_close(file);
    if (decode_error != SF_ERR_NO_ERROR) {
        *error = "cannot decode the audio (" + sf_text + ")";
        return false;
    }
    if (mono.empty()) {
        *error = "no audio in the file";
        return false;
    }
    if (info.samplerate == rate) {
        pcm->resize(mono.size());
        for (size_t i = 0; i < mono.size(); ++i) (*pcm)[i] = toSample(mono[i]);
        return true;
    }
    const double ratio = static_cast<double>(rate) / info.samplerate;
    // Output room is the scaled length plus 16 samples of margin; one second at 44100 Hz going to
    // 16000 Hz gets about 16016 slots. soxr reports in `done` how many samples it wrote, and the
    // vector is cut to that.
    pcm->resize(static_cast<size_t>(static_cast<double>(mono.size()) * ratio + 16));
    size_t done = 0;
    // One channel, float samples in, int16 out, with the high-quality preset, so conversion to 16
    // bits happens in the same call.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t failed = soxr_oneshot(info.samplerate, rate, 1, mono.data(), mono.size(), nullptr,
                                       pcm->data(), pcm->size(), &done, &io, &quality, nullptr);
    if (failed) {
        *error = std::string("cannot resample the audio (") + failed + ")";
        return false;
    }
    pcm->resize(done);
    return true;
}

long StdinPcm::read(int16_t* samples, size_t max_samples, std::string* error) {
    if (max_samples == 0) return 0;
    auto* bytes = reinterpret_cast<unsigned char*>(samples);
    size_t have = 0;
    // A byte left over from the previous call goes first, so a sample split across two reads stays
    // aligned.
    if (m_has_odd) {
        bytes[0] = m_odd;
        have = 1;
        m_has_odd = false;
    }
    // Retries interrupted reads and keeps reading until at least one whole sample is in or the
    // input ends. With a carried byte, one more byte is enough.
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, bytes + have, max_samples * 2 - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = std::string("cannot read standard input: ") + std::strerror(errno);
            return -1;
        }
        have += static_cast<size_t>(n);
        if (n == 0 || have >= 2) break;
    }
    // An odd count keeps the last byte for the next call, so 5 bytes return 2 samples and hold one
    // back. At the end of input a lone held byte gives 0 and is never returned.
    if (have % 2 == 1) {
        m_odd = bytes[have - 1];
        m_has_odd = true;
        --have;
    }
    // Little-endian PCM on a little-endian machine: the bytes are the samples.
    return static_cast<long>(have / 2);
}

}  // namespace vxs_recognize
