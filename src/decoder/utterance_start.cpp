// SPDX-License-Identifier: Apache-2.0
#include "decoder/utterance_start.h"

#include <new>

#include "audio/audio_encoder_factory.h"
#include "core/common_keys.h"
#include "core/error_code.h"
#include "decoder/decoder_message_keys.h"
#include "decoder/request_keys.h"

namespace vxs {

using DecoderMessageKeys::kDescription;
using DecoderMessageKeys::kError;
using DecoderMessageKeys::kFrameSize;
using DecoderMessageKeys::kLog;
using DecoderMessageKeys::kPackageSize;

// Only an explicit "net.int" of 0 fails; a missing key passes. `error` is written only on the
// failing path, so it must point to a DecoderError.
bool checkNetwork(const StartSettings& settings, DecoderError* error) {
    if (!settings.networkUnavailable()) return true;
    *error =
        DecoderError{DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_NET_UNAVAILABLE, "Network unavailable"};
    return false;
}

bool prepareUtterance(const StartSettings& settings, PackageEncoder* prepared,
                      DecoderError* error) {
    // The length is checked before anything is created, so an oversized package never reaches
    // packageBytes or the buffer allocation.
    if (settings.packageTooLong()) {
        *error = DecoderError{
            DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_INVALID_PARAMETER,
            "Invalid audio package length: " + std::to_string(settings.packageMs) + " ms"};
        return false;
    }
    prepared->encoder = createAudioEncoder(settings.encoding, settings.sampleRateHz);
    // An empty encoder pointer is reported as an exception-class error. On any false return,
    // `prepared` keeps whatever the earlier steps already stored.
    if (!prepared->encoder) {
        *error = DecoderError{DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_EXCEPTION,
                              "Failed to create audio encoder"};
        return false;
    }
    // The frame size has to be read before packageBytes, which rounds the package up to whole
    // frames of this size.
    prepared->frameBytes = prepared->encoder->getEncoderFrameSize_bytes();
    prepared->packageBytes = settings.packageBytes(prepared->frameBytes);
    // For example, a 5120-byte package gives a buffer of 5120 + kAudioEncoderHeaderBytes.
    prepared->outputCapacity = prepared->packageBytes + kAudioEncoderHeaderBytes;
    // A failed allocation is reported, not thrown.
    uint8_t* buffer = new (std::nothrow) uint8_t[static_cast<size_t>(prepared->outputCapacity)]();
    // The pointer is wrapped even when the allocation failed, so the single check on `output`
    // below catches it. The array destructor matches the new[] above.
    prepared->output = Memory::vxs_shared_ptr<uint8_t>(buffer);
    prepared->output.setCustomDestructor(&Memory::vxs_shared_ptr<uint8_t>::arrayDestructor);
    if (!prepared->output) {
        *error = DecoderError{DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_EXCEPTION,
                              "Failed to allocate buffers"};
        return false;
    }
    return true;
}

// This reads the sizes prepareUtterance stored, so it is meaningful only after prepareUtterance
// returned true.
MessagePtr makeBeginEvent(const PackageEncoder& prepared) {
    MessagePtr begin = Message::make(DEC_CALLBACK_BEGIN);
    (*begin->params)[kPackageSize] = paramBase::box<int>(prepared.packageBytes);
    (*begin->params)[kFrameSize] = paramBase::box<int>(prepared.frameBytes);
    return begin;
}

// Domain and code travel as one int32 built by encode_error, with the text under the description
// key.
MessagePtr makeFinishEvent(const DecoderError& error) {
    MessagePtr finish = Message::make(DEC_CALLBACK_FINISH);
    (*finish->params)[kError] = paramBase::box<int32_t>(encode_error(error.domain, error.code));
    (*finish->params)[kDescription] = paramBase::box<std::string>(error.text);
    return finish;
}

MessagePtr makeLogEvent(const std::string& text) {
    MessagePtr log = Message::make(DEC_CALLBACK_LOG);
    (*log->params)[kLog] = paramBase::box<std::string>(text);
    return log;
}

}  // namespace vxs
