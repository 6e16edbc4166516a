// SPDX-License-Identifier: Apache-2.0
#include "stream_encoder.h"

#include <algorithm>
#include <cstring>

namespace vxs {
namespace codec_io {

namespace {
constexpr double kPackageSeconds = 0.16;
}

// Rounds 160 ms of 16-bit mono PCM up to whole encoder frames. At 16000 Hz that is 16000 × 0.16 ×
// 2 = 5120 bytes, which a 600-byte frame would raise to 5400. A rate too small to give a single
// byte falls back to one frame.
int packageBytesFor(AudioEncoderBase& encoder) {
    const int frame = encoder.getEncoderFrameSize_bytes();
    const int bytes = static_cast<int>(encoder.sampleRate() * kPackageSeconds * 2);
    if (bytes == 0) return frame;
    return (bytes + frame - 1) / frame * frame;
}

bool encodeInPackages(AudioEncoderBase& encoder, const int16_t* pcm, size_t samples,
                      std::vector<uint8_t>* out, long* frames, std::string* error) {
    const size_t frameBytes = static_cast<size_t>(encoder.getEncoderFrameSize_bytes());
    const size_t packageBytes = static_cast<size_t>(packageBytesFor(encoder));
    const size_t totalBytes = samples * 2;
    std::vector<uint8_t> package(packageBytes);
    std::vector<uint8_t> encoded(packageBytes + 4);
    *frames = 0;

    // The package size is a whole number of frames, so padded never exceeds packageBytes and the
    // zero fill stays inside package. With 5400-byte packages and 600-byte frames, 5401 bytes give
    // one full package and then one byte padded to 600.
    for (size_t offset = 0; offset < totalBytes; offset += packageBytes) {
        const size_t chunk = std::min(packageBytes, totalBytes - offset);
        const size_t padded = (chunk + frameBytes - 1) / frameBytes * frameBytes;
        std::memcpy(package.data(), reinterpret_cast<const uint8_t*>(pcm) + offset, chunk);
        std::memset(package.data() + chunk, 0, padded - chunk);
        const int written = encoder.encodeSamples(package.data(), static_cast<int>(padded),
                                                  encoded.data(), static_cast<int>(encoded.size()));
        if (written < 0) {
            *error = "encoder failed with " + std::to_string(written) + " at byte " +
                     std::to_string(offset);
            return false;
        }
        // `out` is appended to and never cleared. Zero samples leave it untouched with frames at
        // 0.
        out->insert(out->end(), encoded.begin(), encoded.begin() + written);
        *frames += static_cast<long>(padded / frameBytes);
    }
    return true;
}

}  // namespace codec_io
}  // namespace vxs
