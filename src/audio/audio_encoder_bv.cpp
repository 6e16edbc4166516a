// SPDX-License-Identifier: Apache-2.0
#include "audio/audio_encoder_bv.h"

#include <cstdio>
#include <cstring>
#include <new>

#ifdef VXS_HAVE_BV32
#include "audio/codec/bv32/bv32.h"
#endif

namespace vxs {

namespace {
constexpr int kBvFrameSamples = 80;
// Samples are 16-bit, so each frame is 160 bytes of PCM; the base class checks input lengths
// against this value.
constexpr int kBvFrameBytes = kBvFrameSamples * 2;
constexpr int kBvPackedBytes = 20;
}  // namespace

// Each call returns a separate encoder. Its codec state is created later, in encoderInit.
Memory::vxs_shared_ptr<AudioEncoderBase> AudioEncoderBV::createEncoder(int sampleRate) {
    if (!isSupportedEncoderSampleRate(sampleRate))
        return Memory::vxs_shared_ptr<AudioEncoderBase>();
    return Memory::vxs_shared_ptr<AudioEncoderBase>(new AudioEncoderBV(sampleRate));
}

AudioEncoderBV::AudioEncoderBV(int sampleRate)
    : AudioEncoderBase(sampleRate, kBvFrameBytes),
      m_BV32EncoderState(nullptr),
      m_frameSamples(),
      m_BV32bitStream() {}

#ifdef VXS_HAVE_BV32

AudioEncoderBV::~AudioEncoderBV() { delete m_BV32EncoderState; }

int AudioEncoderBV::encoderInit() {
    // A state kept from an earlier init is reused and only reset. new(nothrow) yields null instead
    // of throwing when allocation fails.
    if (m_BV32EncoderState == nullptr) {
        m_BV32EncoderState = new (std::nothrow) bv32::Encoder();
        if (m_BV32EncoderState == nullptr) return AUDIO_ENCODER_INIT_FAILED;
    }
    m_BV32EncoderState->reset();
    m_isInitialized = true;
    m_waitingFirstAudio = true;
    return 0;
}

void AudioEncoderBV::encodeFrame(const uint8_t* frame) {
    // Copying into the 16-bit member array gives the codec aligned samples, because src is only a
    // byte pointer.
    std::memcpy(m_frameSamples, frame, kBvFrameBytes);
    m_BV32EncoderState->encodeFrame(m_frameSamples, m_BV32bitStream);
}

#else  // The codec archive is not part of this build: every init fails.

AudioEncoderBV::~AudioEncoderBV() = default;

int AudioEncoderBV::encoderInit() { return AUDIO_ENCODER_INIT_FAILED; }

void AudioEncoderBV::encodeFrame(const uint8_t*) {}

#endif

void AudioEncoderBV::encoderExit() { m_isInitialized = false; }

int AudioEncoderBV::encodeSamples(const uint8_t* src, int src_len, uint8_t* dst, int dst_len) {
    // Initialisation comes before the empty-input test, so even an empty call arms the header.
    // When the codec is not built in, every call returns -1 here.
    if (!m_isInitialized) {
        const int rc = encoderInit();
        if (rc != 0) return rc;
    }
    if (src == nullptr || src_len == 0 || dst == nullptr || dst_len == 0) return 0;
    if (!isWholeFrames(src_len)) {
        fprintf(stderr, "src_len: %d, nSegNum: %d, frsz: %d\n", src_len,
                src_len / m_frameSize_Bytes, m_frameSize_Bytes);
        return AUDIO_ENCODER_BAD_LENGTH;
    }
    if (dst_len < kAudioEncoderHeaderBytes) return AUDIO_ENCODER_NO_ROOM;

    int written = 0;
    if (m_waitingFirstAudio) {
        writeHeader(dst, m_sampleRate == 16000 ? 4 : 0);
        written = kAudioEncoderHeaderBytes;
    }
    // With the header pending, dst_len 45 fits two frames (24 and 44, each at most 44), and the
    // third stops at 64. dst_len 44 fits only one.
    for (int offset = 0; offset < src_len; offset += m_frameSize_Bytes) {
        // The last byte of the destination is never written: a frame that
        // would reach it ends the stream.
        if (written + kBvPackedBytes > dst_len - 1) {
            // Frames encoded earlier in this call stay in dst. Deinitialising makes the next call
            // reset the codec and write a new header.
            encoderExit();
            return AUDIO_ENCODER_NO_ROOM;
        }
        encodeFrame(src + offset);
        std::memcpy(dst + written, m_BV32bitStream, kBvPackedBytes);
        written += kBvPackedBytes;
    }
    return written;
}

}  // namespace vxs
