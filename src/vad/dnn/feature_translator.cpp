// SPDX-License-Identifier: Apache-2.0
#include "vad/dnn/feature_translator.h"

#include <cstring>
#include <new>

#include "vad/dnn/cmvn_file.h"
#include "vad/dnn/dnn_vad_print.h"
#include "vad/dnn/filter_bank.h"

namespace vx_dnnvad {

FeatureTranslator::FeatureTranslator(int src, int dst)
    : srcDim(src), dstDim(dst), state(UNINIT), successor(nullptr) {}

FeatureTranslator::~FeatureTranslator() = default;

// The check recurses down the chain, so the head reports UNINIT if any member is UNINIT.
State FeatureTranslator::getState() {
    if (!successor) return state;
    return (successor->getState() == UNINIT || state == UNINIT) ? UNINIT : IDLE;
}

// The base class passes its input on unchanged.
int FeatureTranslator::translate(float* in, int /*inlen*/, int seq) { return passOn(in, seq); }

int FeatureTranslator::passOn(float* out, int seq) {
    return successor ? successor->translate(out, dstDim, seq) : 0;
}

int FeatureTranslator::read(float* out, int len) {
    return successor ? successor->read(out, len) : -1;
}

int FeatureTranslator::reset() { return successor ? successor->reset() : 0; }

// --- PCM -> log mel ---------------------------------------------------------

PCM2FeatureTranslator::PCM2FeatureTranslator(int src, int dst, CpuPath path)
    : FeatureTranslator(src, dst),
      feOpt(InitFEVad(path)),
      feature(new (std::nothrow) float[dst > 0 ? dst : 1]()) {
    // On allocation failure the state stays UNINIT, so getState on the chain reports UNINIT.
    if (!feature) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]init pcm2featuretranslator malloc failure! dstDim:%d\n",
                        dstDim);
        return;
    }
    // IDLE only when the front end built and its frame size and channel count equal srcDim and
    // dstDim (200 and 26 in FeatureChain).
    if (feOpt && feOpt->frameSize == srcDim && feOpt->fBankChanNum == dstDim) state = IDLE;
}

PCM2FeatureTranslator::~PCM2FeatureTranslator() {
    KillFEVad(feOpt);
    delete[] feature;
}

State PCM2FeatureTranslator::getState() { return FeatureTranslator::getState(); }

int PCM2FeatureTranslator::translate(float* in, int inlen, int seq) {
    if (state == UNINIT || inlen != srcDim) return -1;
    int outDim = 0;
    // A failing front end or an unexpected output width stops the frame before anything is passed
    // on.
    if (Wav2CepOneFrame(in, inlen, feature, outDim, feOpt) != 0 || outDim != dstDim) return -1;
    return passOn(feature, seq);
}

int PCM2FeatureTranslator::reset() { return FeatureTranslator::reset(); }

// --- mean and variance normalisation ----------------------------------------

CMVNFeatureTranslator::CMVNFeatureTranslator(int src, int dst, const char* cmvnPath)
    : FeatureTranslator(src, dst), mean(nullptr), revVar(nullptr), feature(nullptr) {
    if (srcDim != dstDim) {
        VX_DNNVAD_PRINT(
            "ERROR:[%s:%d]CMVNFeatureTranslator init srcDim:%d dstDim:%d not equal!\n\n", srcDim,
            dstDim);
        return;
    }
    // A non-positive width allocates nothing and leaves the translator UNINIT.
    if (srcDim <= 0) return;
    mean = new (std::nothrow) float[srcDim]();
    revVar = new (std::nothrow) float[srcDim]();
    feature = new (std::nothrow) float[srcDim]();
    if (!mean || !revVar || !feature) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]CMVNFeatureTranslator init srcDim:%d. memory new error!\n\n",
                        srcDim);
        return;
    }
    // The translator becomes IDLE only when loadCmvnFile returns 0 after filling both arrays of
    // srcDim values.
    if (loadCmvnFile(cmvnPath, srcDim, mean, revVar) == 0) state = IDLE;
}

CMVNFeatureTranslator::~CMVNFeatureTranslator() {
    delete[] mean;
    delete[] revVar;
    delete[] feature;
}

State CMVNFeatureTranslator::getState() { return FeatureTranslator::getState(); }

int CMVNFeatureTranslator::translate(float* in, int inlen, int seq) {
    if (state == UNINIT || inlen != srcDim) return -1;
    for (int i = 0; i < srcDim; ++i) feature[i] = (in[i] - mean[i]) * revVar[i];
    return passOn(feature, seq);
}

int CMVNFeatureTranslator::reset() { return FeatureTranslator::reset(); }

// --- splicing -----------------------------------------------------------------

ConcatFeatureTranslator::ConcatFeatureTranslator(int src, int dst)
    : FeatureTranslator(src, dst),
      feature(nullptr),
      m_newest(0),
      context(0),
      winBegin(0),
      winEnd(0),
      curFrame(0) {
    if (srcDim <= 0 || dstDim <= 0 || dstDim % srcDim != 0) {
        VX_DNNVAD_PRINT(
            "ERROR:[%s:%d]ConcatFeatureTranslator init dstDim:%d srcDim:%d not exact division\n\n",
            dstDim, srcDim);
        return;
    }
    // context is the number of frames spliced. For example, srcDim 26 and dstDim 130 give context
    // 5 and a buffer of 10 slots, which is 260 floats.
    context = dstDim / srcDim;
    winBegin = context;
    m_newest = context - 1;
    feature = new (std::nothrow) float[2 * dstDim]();
    if (!feature) {
        VX_DNNVAD_PRINT(
            "ERROR:[%s:%d]ConcatFeatureTranslator init srcDim:%d feature memory new failure\n\n",
            dstDim);
        return;
    }
    state = IDLE;
}

ConcatFeatureTranslator::~ConcatFeatureTranslator() { delete[] feature; }

State ConcatFeatureTranslator::getState() { return FeatureTranslator::getState(); }

int ConcatFeatureTranslator::translate(float* in, int inlen, int seq) {
    if (state == UNINIT || inlen != srcDim) return -1;
    const size_t frameBytes = srcDim * sizeof(float);
    if (curFrame == 0) {
        // The first frame is copied into every slot of both copies, so its spliced vector repeats
        // that frame context times.
        for (int i = 0; i < 2 * context; ++i) std::memcpy(slot(i), in, frameBytes);
        m_newest = context - 1;
    } else {
        // The newest slot advances modulo context, and the frame is written to that slot and to
        // its copy context slots later. With context 3 and the newest frame in slot 1, the run
        // covering slots 2 to 4 holds the frames in slots 2, 0 and 1 of the ring: oldest first,
        // newest last.
        m_newest = m_newest + 1 == context ? 0 : m_newest + 1;
        std::memcpy(slot(m_newest), in, frameBytes);
        std::memcpy(slot(m_newest + context), in, frameBytes);
    }
    ++curFrame;
    // The spliced vector is the contiguous run of context slots that starts just after the newest
    // slot.
    return passOn(feature + (m_newest + 1) * srcDim, seq);
}

int ConcatFeatureTranslator::read(float* out, int len) {
    if (state == UNINIT || len != dstDim || !out) return -1;
    std::memcpy(out, spliced(), dstDim * sizeof(float));
    return dstDim;
}

int ConcatFeatureTranslator::rewind(const float* spliced, long framesBack) {
    // framesBack must be below curFrame, so at least one frame remains counted and the next
    // translate does not refill every slot.
    if (state == UNINIT || !spliced || framesBack < 0 || framesBack >= curFrame) return -1;
    // Writing the vector into both copies with the newest slot at context - 1 makes both halves
    // equal it, so the ring order resumes from that frame.
    std::memcpy(slot(0), spliced, dstDim * sizeof(float));
    std::memcpy(slot(context), spliced, dstDim * sizeof(float));
    m_newest = context - 1;
    curFrame -= framesBack;
    return 0;
}

int ConcatFeatureTranslator::reset() {
    // Zeroing the buffer and setting curFrame to 0 makes the next translate fill every slot from
    // its frame.
    if (feature) std::memset(feature, 0, 2 * dstDim * sizeof(float));
    m_newest = context > 0 ? context - 1 : 0;
    winEnd = 0;
    curFrame = 0;
    return FeatureTranslator::reset();
}

}  // namespace vx_dnnvad
