// SPDX-License-Identifier: Apache-2.0
// The recognition session: pushed audio, the speech of each sentence, its
// packages for the engines, and long speech sentence by sentence.
#include <algorithm>
#include <cstring>

#include "asr/event_manager_asr.h"
#include "core/common_keys.h"
#include "core/log.h"
#include "core/uuid_factory.h"
#include "decoder/decoder_message_keys.h"
#include "vxs/vxs_sdk_constants.h"

namespace vxs {

void EventManagerAsr::push_audio(MessagePtr& message) {
    if (m_config.saveAudioEnabled() && message->data)
        m_saver.write(message->data.getPTR() + message->offset, message->length);
    m_timeline.add_recv_audio_info(message->length, nowMicros());
    MessagePtr forward = Message::make(MIC_CMD_PUSH_USER_AUDIO, message->params);
    forward->data = message->data;
    forward->offset = message->offset;
    forward->length = message->length;
    post(m_mic_weak, forward, 0);
}

void EventManagerAsr::process_audio_data(const MessagePtr& message) {
    const ParamMap& params = *message->params;
    const paramBase* lastBox = findParam(params, DecoderMessageKeys::kLast);
    const bool last = lastBox != nullptr && lastBox->valueBool();
    if (m_audio_sentences.empty()) {
        m_audio_sentences.push_back(PCMQueue::newQueue(0));
        VXS_LOG_TRACE("sentences-first:%d", static_cast<int>(m_audio_sentences.size()));
    }
    PCMQueuePtr& queue = m_audio_sentences.back();
    const uint8_t* data =
        message->data ? reinterpret_cast<const uint8_t*>(message->data.getPTR()) + message->offset
                      : nullptr;
    const int queued = queue ? queue->queueAudio(data, static_cast<int>(message->length)) : -1;
    if (queued < 0) {
        reportError(EVRClientErrorDomainCommon, 3,
                    "Failed to queue audio, error code: " + std::to_string(queued), true);
        return;
    }
    if (const paramBase* start = findParam(params, "start_pos.int"))
        queue->set_stc_start_pos(start->valueInt64());
    if (const paramBase* end = findParam(params, "end_pos.int"))
        queue->set_stc_end_pos(end->valueInt64());
    // Before the engine has told its package size the speech waits in its
    // queue; the sentence still closes, so that nothing of it is lost.
    if (m_audio_package_size > 0 && m_engine_is_running && m_audio_sentences.size() == 1)
        fill_engine(last);
    if (last) {
        m_audio_sentences.push_back(PCMQueue::newQueue(0));
        VXS_LOG_TRACE("sentences-last:%d", static_cast<int>(m_audio_sentences.size()));
    }
}

void EventManagerAsr::feedQueuedAudio() {
    if (m_audio_package_size <= 0 || !m_engine_is_running || m_audio_sentences.empty()) return;
    // A later queue exists once the first sentence's last audio came.
    const bool complete = m_audio_sentences.size() >= 2;
    if (complete && !m_sentence_end_sent) {
        fill_engine(true);
    } else if (!complete && m_audio_sentences.front()->haveData()) {
        fill_engine(false);
    }
}

void EventManagerAsr::fill_engine(bool last) {
    if (m_audio_sentences.empty() || m_audio_package_size <= 0 || m_engine_list.empty()) return;
    PCMQueue& queue = *m_audio_sentences.front();
    do {
        Memory::vxs_shared_ptr<char> buffer =
            Memory::vxs_make_array<char>(static_cast<size_t>(m_audio_package_size));
        int length = queue.dequeSamples(reinterpret_cast<uint8_t*>(buffer.getPTR()),
                                        m_audio_package_size, last);
        if (length <= 0 && !last) break;
        ParamMapPtr params = newParamMap();
        const bool final = last && !queue.haveData();
        if (final) {
            (*params)[DecoderMessageKeys::kLast] = paramBase(true);
            m_sentence_end_sent = true;
            VXS_LOG_TRACE("last audio package for %s", m_decoder_sn.c_str());
        }
        if (length > 0 && m_encoder_frame_size > 0 && length % m_encoder_frame_size != 0) {
            // The last package of a sentence is padded to whole encoder frames.
            const int padded = (length / m_encoder_frame_size + 1) * m_encoder_frame_size;
            Memory::vxs_shared_ptr<char> whole =
                Memory::vxs_make_array<char>(static_cast<size_t>(padded));
            std::memcpy(whole.getPTR(), buffer.getPTR(), static_cast<size_t>(length));
            std::memset(whole.getPTR() + length, 0, static_cast<size_t>(padded - length));
            buffer = whole;
            length = padded;
        }
        MessagePtr package = Message::make(DEC_CMD_DATA, params);
        package->data = buffer;
        package->length = static_cast<uint32_t>(std::max(length, 0));
        if (m_settings.strategy == EVR_STRATEGY_BOTH) {
            for (const EventManagerWeakPtr& engine : m_engine_list) post(engine, package, 0);
        } else {
            post(m_engine_list.front(), package, 0);
            if (m_engine_list.size() >= 2) m_audio_message.push_back(package);
        }
        if (final) break;
    } while (queue.haveData());
}

void EventManagerAsr::process_cached_audio() {
    if (m_engine_list.empty()) return;
    for (const MessagePtr& package : m_audio_message) post(m_engine_list.front(), package, 0);
    m_audio_message.clear();
}

void EventManagerAsr::loop(MessagePtr& message) {
    if (!m_vr_is_running || m_has_cancelled) return;
    postTo(m_dec_weak, DEC_CMD_CANCEL, message->params);
    m_engine_is_running = false;
    if (!m_audio_sentences.empty()) m_audio_sentences.erase(m_audio_sentences.begin());
    VXS_LOG_TRACE("sentences:%d", static_cast<int>(m_audio_sentences.size()));
    // After the host's stop, the recognition ends once no speech waits in any
    // sentence (an empty sentence before one with speech does not end it).
    const bool audioLeft =
        std::any_of(m_audio_sentences.begin(), m_audio_sentences.end(),
                    [](const PCMQueuePtr& queue) { return queue && queue->haveData(); });
    if (m_has_stopped && !audioLeft) {
        reportStatus(EVoiceRecognitionClientWorkStatusLongSpeechEnd, std::string(), true);
        return;
    }
    m_decoder_sn = UUIDFactory::generateUUID();
    _is_cur_sentence_first_response = true;
    // Each sentence has its own final result and its own end of speech.
    m_has_recoged_finally = false;
    m_sentence_end_sent = false;
    start_engine_helper();
    m_engine_is_running = true;
    while (m_audio_sentences.size() >= 2) {
        if (m_audio_sentences.front()->haveData()) {
            VXS_LOG_TRACE("sentences-reduce:%d", static_cast<int>(m_audio_sentences.size()));
            fill_engine(true);
            break;
        }
        m_audio_sentences.erase(m_audio_sentences.begin());
        VXS_LOG_TRACE("remove-empty-sentence:%d", static_cast<int>(m_audio_sentences.size()));
    }
    // A single queue left is the sentence still being spoken; its audio goes
    // out as it comes (or when the new request tells its package size).
    if (m_audio_sentences.size() == 1) feedQueuedAudio();
}

}  // namespace vxs
