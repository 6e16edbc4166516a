// SPDX-License-Identifier: Apache-2.0
#include "vad/dnn/feature_chain.h"

#include <new>

#include "vad/dnn/dnn_vad_print.h"
#include "vad/dnn/feature_translator.h"

namespace vx_dnnvad {

namespace {
// At 8000 Hz a frame of 200 samples spans 25 ms and the shift of 80 samples is 10 ms, so
// consecutive frames share 120 samples.
const int kFrameLength = 200;
const int kFrameShift = 80;
}  // namespace

FeatureChain::FeatureChain(int sampleRate, const char* cmvnPath, int spliceFrames, CpuPath path)
    : m_sampleRate(sampleRate),
      m_ok(false),
      m_pcm(nullptr),
      m_cmvn(nullptr),
      m_concat(nullptr),
      m_downSampler(path),
      m_frame(kFrameLength),
      m_frameIndex(0) {
    if (sampleRate != 8000 && sampleRate != 16000) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]SampleRate = %d, should be 8000 or 16000\n", sampleRate);
        return;
    }
    m_pcm = new (std::nothrow) PCM2FeatureTranslator(kFrameLength, kFeatures, path);
    if (!m_pcm) return;
    if (cmvnPath) {
        // With a normalisation file but spliceFrames below 1, the constructor returns with m_ok
        // false, because the splice width must be a positive multiple of kFeatures.
        if (spliceFrames < 1) return;
        m_cmvn = new (std::nothrow) CMVNFeatureTranslator(kFeatures, kFeatures, cmvnPath);
        m_concat = new (std::nothrow) ConcatFeatureTranslator(kFeatures, kFeatures * spliceFrames);
        if (!m_cmvn || !m_concat) return;
        m_pcm->setSuccessor(m_cmvn);
        m_cmvn->setSuccessor(m_concat);
    }
    // getState on the head asks every successor, so m_ok is true only when every translator that
    // was linked in initialised.
    m_ok = m_pcm->getState() != UNINIT;
    // m_window never holds more than kFrameLength samples, so this capacity keeps push_back from
    // reallocating.
    m_window.reserve(kFrameLength + 2 * DownSampler::kBlock);
}

FeatureChain::~FeatureChain() {
    delete m_pcm;
    delete m_cmvn;
    delete m_concat;
}

// The down-sampler restarts its history and the splicer refills all its slots from the next frame,
// because the head's reset runs down the chain.
void FeatureChain::reset() {
    m_downSampler.reset();
    m_pending16k.clear();
    m_window.clear();
    m_frameIndex = 0;
    if (m_pcm) m_pcm->reset();
}

int FeatureChain::push(const int16_t* pcm, int count, FrameSink* sink) {
    if (!m_ok || count < 0 || (!pcm && count > 0) || !sink) return -1;
    if (m_sampleRate == 8000) {
        feed8k(pcm, count, sink);
        return 0;
    }
    // 16 kHz input collects in m_pending16k until 80 samples make a block, which yields 40 samples
    // at 8 kHz. For example, pushing 100 samples filters one block and leaves 20 pending for the
    // next call.
    int16_t decimated[DownSampler::kBlockOut];
    for (int i = 0; i < count; ++i) {
        m_pending16k.push_back(pcm[i]);
        if (static_cast<int>(m_pending16k.size()) == DownSampler::kBlock) {
            m_downSampler.processBlock(m_pending16k.data(), decimated);
            m_pending16k.clear();
            feed8k(decimated, DownSampler::kBlockOut, sink);
        }
    }
    return 0;
}

void FeatureChain::feed8k(const int16_t* samples, int count, FrameSink* sink) {
    for (int i = 0; i < count; ++i) {
        m_window.push_back(samples[i]);
        // The first frame needs 200 samples; dropping 80 keeps 120, so every further frame follows
        // 80 samples later.
        if (static_cast<int>(m_window.size()) == kFrameLength) {
            emitFrame(sink);
            m_window.erase(m_window.begin(), m_window.begin() + kFrameShift);
        }
    }
}

void FeatureChain::emitFrame(FrameSink* sink) {
    for (int i = 0; i < kFrameLength; ++i) m_frame[i] = m_window[i];
    // translate runs the whole chain in one call. Its result is not checked here: each stage's
    // output buffer is read afterwards.
    m_pcm->translate(m_frame.data(), kFrameLength, static_cast<int>(m_frameIndex));
    FrameFeatures features;
    features.frame = m_frameIndex++;
    // These pointers reference buffers owned by the translators and are overwritten by the next
    // frame.
    features.logMel = m_pcm->output();
    features.normalised = m_cmvn ? m_cmvn->output() : nullptr;
    features.spliced = m_concat ? m_concat->output() : nullptr;
    features.splicedDim = m_concat ? m_concat->getDstDim() : 0;
    sink->onFrame(features);
}

}  // namespace vx_dnnvad
