// SPDX-License-Identifier: Apache-2.0
#include "audio/audio_encoder_factory.h"

#include "audio/audio_encoder_amr.h"
#include "audio/audio_encoder_bv.h"
#include "audio/audio_encoder_pcm.h"

namespace vxs {

// Dispatches on the compression type only. Each encoder's createEncoder rejects rates other than
// 8000 and 16000 Hz, and an unknown type gives an empty pointer without looking at the rate.
Memory::vxs_shared_ptr<AudioEncoderBase> createAudioEncoder(int compressionType, int sampleRate) {
    switch (compressionType) {
        case EVR_AUDIO_COMPRESSION_PCM:
            return AudioEncoderPCM::createEncoder(sampleRate);
        case EVR_AUDIO_COMPRESSION_BV32:
            return AudioEncoderBV::createEncoder(sampleRate);
        case EVR_AUDIO_COMPRESSION_AMR:
            return AudioEncoderAMR::createEncoder(sampleRate);
        default:
            return Memory::vxs_shared_ptr<AudioEncoderBase>();
    }
}

}  // namespace vxs
