// SPDX-License-Identifier: Apache-2.0
#include "vad/dnn/detector.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "vad/dnn/dnn_vad_print.h"
#include "vad/dnn/feature_translator.h"
#include "vad/dnn/network.h"
#include "vad/dnn/network_file.h"
#include "vad/dnn/windows_detector.h"

namespace vx_dnnvad {

namespace {

const int kMaxInputRate = 16000;
// 160 samples, 10 ms at 16 kHz: allocateRings gives the input ring this many samples per frame
// whatever the current rate, so the ring has room for 16 kHz frames even while the rate is 8 kHz.
const int kMaxFrameLength = kMaxInputRate / 100;
const int kFeaturesPerFrame = 26;
const int kMinRingFrames = 100;
// With 160 samples per frame this is 160 × 1,048,576 = 167,772,160 samples, well below 2^31.
const int kMaxRingFrames = 1 << 20;  // about 2.9 hours; keeps every ring size inside an int

// Truncates toward zero, saturating at the int range (NaN gives 0).
int toInt(float v) {
    // Only NaN compares unequal to itself.
    if (!(v == v)) return 0;
    // 2147483520 is the largest float below 2^31; it and everything above map to INT_MAX, so the
    // cast below never sees a value outside the int range.
    if (v >= 2147483520.0f) return 2147483647;
    // -2^31 is exactly representable as a float, so anything at or below it maps to INT_MIN.
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int>(v);
}

// Nulling after the delete lets mfeExit run twice (from a second mfeInit and from the destructor)
// without deleting anything twice.
template <class T>
void deleteAndNull(T*& p) {
    delete p;
    p = nullptr;
}

template <class T>
void deleteArrayAndNull(T*& p) {
    delete[] p;
    p = nullptr;
}

}  // namespace

// Defaults: 8 kHz input with 80-sample (10 ms) frames, a 200-sample analysis window shifted by 80
// samples on the 8 kHz stream, 26 features per frame and rings of 500 frames; no buffer or model
// exists until mfeInit.
CMFE::CMFE()
    : m_pPcm2Featureft(nullptr),
      m_pCMVNft(nullptr),
      m_pConcatft(nullptr),
      m_pFeatTranslator(nullptr),
      m_pDnn(nullptr),
      m_pWindowsDetector(nullptr),
      m_pVadConfiger(nullptr),
      m_nDstFtDim(0),
      m_pDstFeature(nullptr),
      m_nDstNNDim(0),
      m_pDstNN(nullptr),
      m_pAheadSamples(nullptr),
      m_pAheadFeatures(nullptr),
      m_pAheadPosteriors(nullptr),
      m_pCurFeature(nullptr),
      m_lAheadFirst(0),
      m_lAheadNext(0),
      m_lAheadEnd(0),
      m_n8kFrameLength(200),
      m_n8kFrameShift(80),
      m_nFeatDim(kFeaturesPerFrame),
      m_nMax_Speech_Pause(90),
      m_nMax_Speech_Pause_fix(90),
      m_nMax_Wait_Duration(110),
      m_nMax_Wait_Duration_fix(110),
      m_nMax_Wait_Duration_ShortSpeech(200),
      m_nMax_Wait_Duration_Begin(400),
      m_nMax_Speech_Duration(5000),
      m_nMin_Speech_Duration(25),
      m_nStartBackFrame(40),
      m_nEndBackFrame(40),
      m_nLastSpeechFrame(0),
      m_nLastVoicedFrame(-1),
      m_nLookForStart(0),
      m_fspeech_st_threshold(0.2f),
      m_fspeech_et_threshold(0.2f),
      m_nFirstFrame(0),
      m_pData(nullptr),
      m_nMaxFrameNum(500),
      m_pData8k(nullptr),
      m_pData8kbuff(nullptr),
      m_pDatabuff(nullptr),
      m_pFrameState(nullptr),
      m_nVADCurState(SILENCE),
      m_nVADLastState(SILENCE),
      m_lSample(0),
      m_lSample8k(0),
      m_lSample_process(0),
      m_lSample_left(0),
      m_lSampleStart(0),
      m_lSampleEnd(0),
      m_lVADResultStartLoc(0),
      m_lVADResultCurLoc(0),
      m_lVADStartFrame(0),
      m_lFrameCnt(0),
      m_nStartFrame(0),
      m_nEndFrame(0),
      m_nIsFinishFlag(0),
      m_bUseVAD(true),
      m_bDetectStart(true),
      m_bIsNull(false),
      m_nSampleRate(8000),
      m_nFrameLength(80),
      m_iLogLevel(0),
      m_nMaxDataLenOneTime(80 * 500),
      m_nRingFrames(500),
      m_bInitialised(false),
      m_lPendingStart(0),
      m_lPendingEnd(0),
      m_bFetchedSincePass(false),
      m_nLastFrameCode(SIL2SIL) {
    // With every pointer still null this only clears the stream counters; the feature chain,
    // detector and network are reset by the call at the end of mfeInit.
    mfeReset();
}

// mfeExit copes with an object that was never initialised, since every pointer it deletes is
// either null or owned.
CMFE::~CMFE() { mfeExit(); }

// --- life cycle ---------------------------------------------------------------

int CMFE::mfeInit(const char* dnnfile, const char* cmvn) {
    mfeExit();  // a second initialisation must not leak the first one
    m_bIsNull = false;
    if (!dnnfile || !cmvn || !*dnnfile || !*cmvn) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]NULL POINTER: dnnfile=%s,cmvn=%s\n",
                        dnnfile ? dnnfile : "(null)", cmvn ? cmvn : "(null)");
        return MFE_ERR_NULL_POINTER;
    }
    // Rings first, then models. On failure the partial allocations stay until the next mfeExit,
    // and m_bInitialised stays false, so mfeSendData refuses audio and mfeGetCallbackData hands
    // back nothing.
    int result = allocateRings();
    if (result == MFE_OK) result = buildModels(dnnfile, cmvn);
    if (result != MFE_OK) return result;
    m_bInitialised = true;
    m_nLastSpeechFrame = 0;
    // Now that the models exist, this reset also resets the feature chain, the window detector and
    // the network.
    mfeReset();
    return MFE_OK;
}

// The ring size is fixed here from m_nMaxFrameNum, so a later MFE_PARAM_MAX_DATA_BYTES only
// changes the rings at the next mfeInit.
int CMFE::allocateRings() {
    m_nRingFrames = m_nMaxFrameNum;
    m_nMaxDataLenOneTime = m_nFrameLength * m_nRingFrames;
    const unsigned long stateBytes = static_cast<unsigned long>(m_nRingFrames);
    // The trailing () zero-fills each buffer.
    m_pFrameState = new (std::nothrow) unsigned char[stateBytes]();
    if (!m_pFrameState) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]m_pFrameState malloc[%lu] Failed\n", stateBytes);
        return MFE_ERR_MEMORY;
    }
    // Default 500 frames: 160 × 500 = 80,000 input samples, whatever the rate.
    const unsigned long inputSamples = static_cast<unsigned long>(kMaxFrameLength) * m_nRingFrames;
    m_pDatabuff = new (std::nothrow) short[inputSamples]();
    if (!m_pDatabuff) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]m_pData malloc[%lu] Failed\n", inputSamples * sizeof(short));
        return MFE_ERR_MEMORY;
    }
    // 80 samples per frame: 40,000 for 500 frames, half the input ring, which is the output ring
    // size down_sample works with.
    const unsigned long samples8k = static_cast<unsigned long>(m_n8kFrameShift) * m_nRingFrames;
    m_pData8kbuff = new (std::nothrow) short[samples8k]();
    if (!m_pData8kbuff) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]m_pData8k malloc[%lu] Failed\n", samples8k * sizeof(short));
        return MFE_ERR_MEMORY;
    }
    chooseRingPointers();
    return MFE_OK;
}

// At 8 kHz the input needs no down-sampling, so the 8 kHz view is the input ring itself and
// m_pData8kbuff is not used. Called again when the sample rate changes after allocation.
void CMFE::chooseRingPointers() {
    m_pData = m_pDatabuff;
    m_pData8k = (m_nSampleRate == 8000) ? m_pDatabuff : m_pData8kbuff;
}

int CMFE::buildModels(const char* dnnfile, const char* cmvn) {
    m_pVadConfiger = new (std::nothrow) VadConfiger();
    if (!m_pVadConfiger || !m_pVadConfiger->load()) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]m_pVadConfiger Init Failed\n");
        return MFE_ERR_INIT;
    }
    // The window size and thresholds are copied only here, so threshold changes made with
    // mfeSetParam after mfeInit reach the detector at the next mfeInit.
    m_pVadConfiger->_winSize = 20;
    m_pVadConfiger->speech_st_threshold = m_fspeech_st_threshold;
    m_pVadConfiger->speech_et_threshold = m_fspeech_et_threshold;
    m_pWindowsDetector = new (std::nothrow) WindowsDetector(*m_pVadConfiger);
    if (!m_pWindowsDetector) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]m_pWindowsDetector Init Failed\n");
        return MFE_ERR_INIT;
    }
    m_pDnn = new (std::nothrow) DNN(m_pVadConfiger, dnnfile);
    // The network must load, and it must pass networkFitsDetector for m_nFeatDim features per
    // frame and WindowsDetector::kUnits, before its sizes are used below.
    if (!m_pDnn || m_pDnn->getState() == UNINIT ||
        !networkFitsDetector(*m_pDnn, m_nFeatDim, WindowsDetector::kUnits)) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]DNN Init Failed\n");
        return MFE_ERR_INIT;
    }
    // Row lengths come from the network: one posterior row per frame of outputSize() values and
    // one feature row of inputSize() values.
    m_nDstNNDim = m_pDnn->outputSize();
    m_pDstNN = new (std::nothrow) float[m_nDstNNDim]();
    if (!m_pDstNN) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]m_pDstNN malloc[%d] Failed\n", m_nDstNNDim);
        return MFE_ERR_MEMORY;
    }
    m_nDstFtDim = m_pDnn->inputSize();
    m_pDstFeature = new (std::nothrow) float[m_nDstFtDim]();
    if (!m_pDstFeature) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]m_pDstFeature malloc[%d] Failed\n", m_nDstFtDim);
        return MFE_ERR_MEMORY;
    }
    m_pCurFeature = m_pDstFeature;
    // One analysis window of samples, plus up to DNN::kMaxBatch feature and posterior rows, so
    // analyseAhead can run the network on a whole batch.
    m_pAheadSamples = new (std::nothrow) float[m_n8kFrameLength]();
    m_pAheadFeatures = new (std::nothrow) float[static_cast<long>(DNN::kMaxBatch) * m_nDstFtDim]();
    m_pAheadPosteriors =
        new (std::nothrow) float[static_cast<long>(DNN::kMaxBatch) * m_nDstNNDim]();
    if (!m_pAheadSamples || !m_pAheadFeatures || !m_pAheadPosteriors) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]look-ahead rows malloc[%d] Failed\n",
                        DNN::kMaxBatch * m_nDstFtDim);
        return MFE_ERR_MEMORY;
    }
    m_pPcm2Featureft = new (std::nothrow) PCM2FeatureTranslator(m_n8kFrameLength, m_nFeatDim);
    m_pCMVNft = new (std::nothrow) CMVNFeatureTranslator(m_nFeatDim, m_nFeatDim, cmvn);
    m_pConcatft = new (std::nothrow) ConcatFeatureTranslator(m_nFeatDim, m_nDstFtDim);
    if (!m_pPcm2Featureft || !m_pCMVNft || !m_pConcatft) {
        VX_DNNVAD_PRINT(
            "ERROR:[%s:%d]m_pPcm2Featureft[%p] m_pCMVNft[%p] m_pConcatft[%p] Init Failed\n",
            static_cast<void*>(m_pPcm2Featureft), static_cast<void*>(m_pCMVNft),
            static_cast<void*>(m_pConcatft));
        return MFE_ERR_INIT;
    }
    // Links the chain PCM features → CMVN → concatenation. analyseAhead feeds only the head,
    // m_pFeatTranslator; m_pConcatft is also kept on its own so forgetLookahead can rewind it.
    m_pPcm2Featureft->setSuccessor(m_pCMVNft);
    m_pCMVNft->setSuccessor(m_pConcatft);
    m_pConcatft->setSuccessor(nullptr);
    m_pFeatTranslator = m_pPcm2Featureft;
    if (m_pFeatTranslator->getState() == UNINIT) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]m_pFeatTranslator Init Failed\n");
        return MFE_ERR_INIT;
    }
    return MFE_OK;
}

// Brings the object back to its constructed state: owned buffers are deleted and nulled;
// m_pCurFeature, m_pData and m_pData8k only alias those buffers, so they are just nulled.
int CMFE::mfeExit() {
    m_bInitialised = false;
    m_pFeatTranslator = nullptr;
    deleteAndNull(m_pPcm2Featureft);
    deleteAndNull(m_pCMVNft);
    deleteAndNull(m_pConcatft);
    deleteAndNull(m_pDnn);
    deleteAndNull(m_pWindowsDetector);
    deleteAndNull(m_pVadConfiger);
    deleteArrayAndNull(m_pDstFeature);
    deleteArrayAndNull(m_pDstNN);
    deleteArrayAndNull(m_pAheadSamples);
    deleteArrayAndNull(m_pAheadFeatures);
    deleteArrayAndNull(m_pAheadPosteriors);
    m_pCurFeature = nullptr;
    deleteArrayAndNull(m_pFrameState);
    deleteArrayAndNull(m_pDatabuff);
    deleteArrayAndNull(m_pData8kbuff);
    m_pData = nullptr;
    m_pData8k = nullptr;
    return MFE_OK;
}

// Starts a new stream: rings, models and parameters stay. The working pause and wait come back
// from their _fix copies, and the look-ahead window is emptied without a rewind because the
// feature chain is reset here too.
int CMFE::mfeReset() {
    m_bIsNull = false;
    m_nLastSpeechFrame = 0;
    m_nLastVoicedFrame = -1;
    m_nFirstFrame = 0;
    m_nVADCurState = SILENCE;
    m_nVADLastState = SILENCE;
    m_lSample = m_lSample8k = m_lSample_process = m_lSample_left = 0;
    m_lSampleStart = m_lSampleEnd = 0;
    m_lVADResultStartLoc = m_lVADResultCurLoc = 0;
    m_lFrameCnt = 0;
    m_nStartFrame = m_nEndFrame = 0;
    m_nLookForStart = 0;
    m_nIsFinishFlag = 0;
    m_lPendingStart = m_lPendingEnd = 0;
    m_bFetchedSincePass = false;
    m_vecVadInfo.clear();
    m_nMax_Speech_Pause = m_nMax_Speech_Pause_fix;
    m_nMax_Wait_Duration = m_nMax_Wait_Duration_fix;
    m_lAheadFirst = m_lAheadNext = m_lAheadEnd = 0;
    if (m_pDstFeature) m_pCurFeature = m_pDstFeature;
    if (m_pFeatTranslator) m_pFeatTranslator->reset();
    if (m_pWindowsDetector) m_pWindowsDetector->reset();
    if (m_pDnn) m_pDnn->reset();
    m_downSampler.reset();
    return MFE_OK;
}

// --- audio intake ---------------------------------------------------------------

int CMFE::maxPushSamples() const {
    // Half the ring's frames of input per call: 80 × 500 / 2 = 20,000 samples at 8 kHz by default.
    // It uses the live ring size once initialised and the configured one before.
    const int frames = m_bInitialised ? m_nRingFrames : m_nMaxFrameNum;
    return m_nFrameLength * frames / 2;
}

int CMFE::mfeSendData(const short* pDataIn, int iLen) {
    // A null pointer with zero length marks the end of the input. With VAD this forces
    // SPEECH_TO_SILENCE, so the next hand-back closes the utterance; without VAD it sets
    // m_bIsNull.
    if (!pDataIn && iLen == 0) {
        m_nIsFinishFlag = 1;
        if (m_bUseVAD) {
            m_nVADLastState = m_nVADCurState;
            m_nVADCurState = SPEECH_TO_SILENCE;
        } else {
            m_bIsNull = true;
        }
        return MFE_OK;
    }
    if (!pDataIn || iLen < 0) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]NULL POINTER: pDataIn=%p,iLen=%d\n",
                        static_cast<const void*>(pDataIn), iLen);
        return MFE_ERR_NULL_POINTER;
    }
    if (!m_bInitialised) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]audio pushed before a successful mfeInit\n");
        return MFE_ERR_INIT;
    }
    if (iLen > maxPushSamples()) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]iLen*2[%d] > MaxDataLenOneTime[%d]\n", iLen * 2,
                        m_nFrameLength * m_nRingFrames);
        return MFE_ERR_TOO_MUCH_DATA;
    }
    // Without VAD every sample counts as speech: the push is stored and m_lSampleEnd moves to its
    // end, so the whole push is handed back.
    if (!m_bUseVAD) {
        storeInput(pDataIn, iLen);
        m_lSample += iLen;
        m_lSampleEnd = m_lSample;
        m_nVADLastState = m_nVADCurState;
        m_nVADCurState = SILENCE_TO_SPEECH;
        return MFE_OK;
    }
    storeInput(pDataIn, iLen);
    // At 16 kHz only whole down-sampler blocks enter m_lSample; the remainder, under
    // DownSampler::kBlock samples, waits in m_lSample_left until later pushes complete a block.
    // Starting at 0, m_lSample thus stays a multiple of kBlock.
    if (m_nSampleRate == kMaxInputRate) {
        const int64_t oldSample = m_lSample;
        const int64_t end = m_lSample + m_lSample_left + iLen;
        m_lSample_left = end % DownSampler::kBlock;
        m_lSample = end - m_lSample_left;
        downSampleNewBlocks(oldSample);
        // Down-sampling by two halves the count of 8 kHz samples.
        m_lSample8k = m_lSample / 2;
    } else {
        m_lSample += iLen;
        m_lSample8k = m_lSample;
    }
    // Only the previous state is recorded here; the current state is left unchanged.
    m_nVADLastState = m_nVADCurState;
    return MFE_OK;
}

// Writes after everything received so far (including samples still waiting
// to be down-sampled).
void CMFE::storeInput(const short* samples, int count) {
    const int capacity = inputRingCapacity();
    // The write position is the stream index of the next sample, reduced modulo the ring size;
    // older samples are overwritten.
    int64_t position = m_lSample + (m_bUseVAD ? m_lSample_left : 0);
    int done = 0;
    while (done < count) {
        const int index = static_cast<int>(position % capacity);
        int run = capacity - index;
        // Splits the copy at the ring's end: with capacity 80,000, position 79,900 and 300
        // samples, 100 go to index 79,900 and 200 to index 0.
        if (run > count - done) run = count - done;
        std::memcpy(m_pData + index, samples + done, run * sizeof(short));
        done += run;
        position += run;
    }
}

void CMFE::downSampleNewBlocks(int64_t oldSample) {
    int outLen = 0;
    // Converts exactly the blocks newly added to m_lSample; their output starts at stream position
    // oldSample / 2 of the 8 kHz ring. The returned length is not used, because the caller sets
    // m_lSample8k itself.
    down_sample(m_pData, oldSample, static_cast<int>(m_lSample - oldSample), m_pData8k,
                oldSample / 2, &outLen, inputRingCapacity());
}

int CMFE::down_sample(const short* inRing, int64_t inStart, int inLen, short* outRing,
                      int64_t outStart, int* outLen, int inRingSize) {
    // The output ring is half the input ring, matching the two-to-one decimation.
    const int outRingSize = inRingSize / 2;
    int16_t block[DownSampler::kBlock];
    int16_t decimated[DownSampler::kBlockOut];
    int in = static_cast<int>(inStart % inRingSize);
    int out = static_cast<int>(outStart % outRingSize);
    // Only whole blocks are processed; a trailing partial block would be skipped, but the caller
    // passes a multiple of kBlock.
    for (int done = 0; done + DownSampler::kBlock <= inLen; done += DownSampler::kBlock) {
        // Gathers a block that may straddle the input ring's end.
        copyFromRing(inRing, inRingSize, in, DownSampler::kBlock, block);
        in = (in + DownSampler::kBlock) % inRingSize;
        m_downSampler.processBlock(block, decimated);
        // Splits the decimated block at the output ring's end; when it fits, the second copy moves
        // zero samples.
        const int first = std::min(DownSampler::kBlockOut, outRingSize - out);
        std::memcpy(outRing + out, decimated, first * sizeof(short));
        std::memcpy(outRing, decimated + first, (DownSampler::kBlockOut - first) * sizeof(short));
        out = (out + DownSampler::kBlockOut) % outRingSize;
    }
    if (outLen) *outLen = inLen / 2;
    return 0;
}

// --- frame decision -------------------------------------------------------------

int CMFE::mfeVADOneFrame(int64_t frameIdx, bool /*unused*/) {
    // The batch is reused only when frames come in order and frameIdx lies inside it. Otherwise
    // undecided rows are rewound and a new batch starts at frameIdx.
    if (frameIdx != m_lAheadNext || frameIdx >= m_lAheadEnd) {
        forgetLookahead();
        const int code = analyseAhead(frameIdx);
        if (code != MFE_OK) return code;
    }
    const long row = static_cast<long>(frameIdx - m_lAheadFirst);
    // m_pCurFeature points into the batch buffer and stays valid only until the next analyseAhead
    // overwrites it.
    m_pCurFeature = m_pAheadFeatures + row * m_nDstFtDim;
    std::memcpy(m_pDstNN, m_pAheadPosteriors + row * m_nDstNNDim, m_nDstNNDim * sizeof(float));
    m_lAheadNext = frameIdx + 1;
    // The window detector gets one posterior row per frame, in frame order.
    const int code = m_pWindowsDetector->SmoothDetectorOneFrame(m_pDstNN, m_nDstNNDim,
                                                                static_cast<long>(frameIdx));
    const bool windowSaysSpeech = code == SPEECH2SPEECH || code == SPEECH2SIL || code == SIL2SPEECH;
    // The last voiced frame moves only when the window reports speech and its newest frame is
    // voiced.
    if (windowSaysSpeech && m_pWindowsDetector->lastFrameVoiced()) m_nLastVoicedFrame = frameIdx;
    return code;
}

int64_t CMFE::completeFrames8k() const {
    // With 1,000 samples at 8 kHz: (1000 − 200) / 80 + 1 = 11 frames, the last covering samples
    // 800 to 999.
    return m_lSample8k < m_n8kFrameLength ? 0
                                          : (m_lSample8k - m_n8kFrameLength) / m_n8kFrameShift + 1;
}

// Every frame's samples come from the 8 kHz ring.
int CMFE::analyseAhead(int64_t f) {
    // Frame f is always attempted, even if its samples are not complete; later frames join only
    // while complete and within kMaxBatch. With 11 complete frames and f = 9, end is 11 when
    // kMaxBatch is at least 2.
    const int64_t end = std::max(f + 1, std::min<int64_t>(f + DNN::kMaxBatch, completeFrames8k()));
    const int capacity = ring8kCapacity();
    int rows = 0;
    for (int64_t k = f; k < end; ++k) {
        // Frame k starts at sample 80·k of the 8 kHz stream; its window may wrap the ring and is
        // copied out whole.
        const int index = static_cast<int>(static_cast<int64_t>(m_n8kFrameShift) * k % capacity);
        copyFromRing(m_pData8k, capacity, index, m_n8kFrameLength, m_pAheadSamples);
        m_pFeatTranslator->translate(m_pAheadSamples, m_n8kFrameLength, static_cast<int>(k));
        const int got = m_pFeatTranslator->read(
            m_pAheadFeatures + static_cast<long>(rows) * m_nDstFtDim, m_nDstFtDim);
        // Every row must be full. A short first row ends the call: -2 from read gives NOTBEGIN and
        // anything else INVALID. A later short row ends the batch early.
        if (got != m_nDstFtDim) {
            if (rows == 0) return got == -2 ? NOTBEGIN : INVALID;
            break;  // frame k is analysed again when it comes up
        }
        ++rows;
    }
    // The batch now covers frames [f, f + rows), none decided yet.
    m_lAheadFirst = m_lAheadNext = f;
    m_lAheadEnd = f + rows;
    // One network pass serves the whole batch.
    if (m_pDnn->forwardBatch(m_pAheadFeatures, rows, m_nDstFtDim, m_pAheadPosteriors) != 0) {
        // Marking frame f as decided makes forgetLookahead rewind only the rows after it.
        m_lAheadNext = f + 1;  // frame f was spliced; the rest is taken back
        forgetLookahead();
        return INVALID;
    }
    return MFE_OK;
}

void CMFE::forgetLookahead() {
    // Rows from m_lAheadNext to m_lAheadEnd went through the concatenation stage but were never
    // decided. Rewind gets the last decided row and the count to take back: first 10, next 13, end
    // 16 gives row 2 and 3 rows. When no row or every row was decided, nothing is rewound.
    if (m_lAheadNext < m_lAheadEnd && m_lAheadNext > m_lAheadFirst) {
        const long lastDecided = static_cast<long>(m_lAheadNext - 1 - m_lAheadFirst);
        m_pConcatft->rewind(m_pAheadFeatures + lastDecided * m_nDstFtDim,
                            static_cast<long>(m_lAheadEnd - m_lAheadNext));
    }
    m_lAheadFirst = m_lAheadNext = m_lAheadEnd = 0;
}

// --- hand-back --------------------------------------------------------------------

void CMFE::selectHandBackRange(int64_t* start, int64_t* end) {
    // Chooses the sample range to hand back for the current and previous states, then moves
    // m_lSampleStart past it.
    const int cur = m_nVADCurState;
    const int last = m_nVADLastState;
    if (m_bUseVAD && m_bDetectStart) {
        const bool quiet = cur == NO_SPEECH || cur == SILENCE ||
                           (cur == SPEECH_PAUSE && last == SPEECH_PAUSE) ||
                           (cur == SPEECH_TO_SILENCE && (last == SILENCE || last == SPEECH_PAUSE));
        // Nothing is handed back and the start catches up with the end, so this silence is never
        // handed back later.
        if (quiet) {
            m_lSampleStart = m_lSampleEnd;
            *start = *end = m_lSampleEnd;
            return;
        }
        // At a speech start after silence or a pause, the range begins at the latest utterance's
        // start frame: utt_s 120 with 80-sample frames is sample 9,600, and it runs up to the
        // processed samples.
        if (cur == SILENCE_TO_SPEECH && (last == SILENCE || last == SPEECH_PAUSE) &&
            !m_vecVadInfo.empty()) {
            *start = m_vecVadInfo.back().utt_s * m_nFrameLength;
            *end = m_lSample_process;
            m_lSampleEnd = *end;
        } else {
            *start = m_lSampleStart;
            *end = m_lSampleEnd;
        }
        if (cur == SPEECH_PAUSE)
            m_lSampleEnd = m_lSample_process;  // skips the closed utterance's silence
    } else {
        // Without VAD or start detection, everything counted in m_lSample since the last hand-back
        // goes out; at 16 kHz that excludes samples still waiting for a whole block.
        m_lSampleEnd = m_lSample;
        *start = m_lSampleStart;
        *end = m_lSample;
    }
    // The next range starts where this one ended.
    m_lSampleStart = m_lSampleEnd;
}

int CMFE::mfeGetCallbackData(char* pDataOut, int* iLen, int iMaxLen) {
    if (!pDataOut || !iLen) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]NULL POINTER: pDataOut=%p,iLen=%p\n",
                        static_cast<void*>(pDataOut), static_cast<void*>(iLen));
        return MFE_ERR_NULL_POINTER;
    }
    *iLen = 0;
    // Before a successful mfeInit this returns MFE_OK with zero length.
    if (!m_bInitialised) return MFE_OK;
    int64_t start = 0;
    int64_t end = 0;
    // A range is chosen only while m_bFetchedSincePass is false; further calls drain only the
    // pending range.
    if (!m_bFetchedSincePass) selectHandBackRange(&start, &end);
    m_bFetchedSincePass = true;
    if (end > start) {
        // A new range replaces an empty pending one; otherwise only a later end extends it, and
        // its start stays.
        if (m_lPendingEnd <= m_lPendingStart) {
            m_lPendingStart = start;
            m_lPendingEnd = end;
        } else if (end > m_lPendingEnd) {
            m_lPendingEnd = end;
        }
    }
    // Only what the ring still holds can be handed out.
    const int64_t received = m_lSample + (m_bUseVAD ? m_lSample_left : 0);
    // With capacity 80,000 and 100,000 samples received, samples before 20,000 are overwritten, so
    // the start moves up to 20,000.
    if (m_lPendingStart < received - inputRingCapacity())
        m_lPendingStart = received - inputRingCapacity();
    if (m_lPendingStart < 0) m_lPendingStart = 0;
    if (m_lPendingEnd > received) m_lPendingEnd = received;
    if (m_lPendingEnd <= m_lPendingStart) return MFE_OK;
    int64_t samples = m_lPendingEnd - m_lPendingStart;
    // iMaxLen is in bytes, two per sample; zero or negative leaves no room, so nothing is copied
    // and *iLen stays 0.
    const int64_t room = iMaxLen > 0 ? iMaxLen / 2 : 0;
    if (samples > room) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]iLen[%d] > iMaxLen[%d]\n", static_cast<int>(samples * 2),
                        iMaxLen);
        samples = room;  // the oldest part now, the rest stays pending
    }
    const int capacity = inputRingCapacity();
    int index = static_cast<int>(m_lPendingStart % capacity);
    // At most two runs: up to the ring's end, then on from index 0.
    for (int64_t done = 0; done < samples;) {
        const int64_t run = std::min<int64_t>(samples - done, capacity - index);
        std::memcpy(pDataOut + 2 * done, m_pData + index, static_cast<size_t>(run) * sizeof(short));
        done += run;
        index = 0;
    }
    // The part not copied stays pending for the next call.
    m_lPendingStart += samples;
    *iLen = static_cast<int>(samples * 2);
    return MFE_OK;
}

// --- parameters -------------------------------------------------------------------

int CMFE::mfeSetParam(int type, float val) {
    // The float is truncated with saturation; the switches below use the raw float, so 0.4 turns
    // them on.
    const int v = toInt(val);
    switch (type) {
        case MFE_PARAM_MAX_WAIT_DURATION:
            m_nMax_Wait_Duration = m_nMax_Wait_Duration_fix = v;
            // Keeps the fixed pause below the fixed wait: wait 50 with pause 90 gives pause 49.
            // The working pause takes it at the next mfeReset.
            if (m_nMax_Speech_Pause_fix >= v) m_nMax_Speech_Pause_fix = v - 1;
            return MFE_OK;
        case MFE_PARAM_MAX_SPEECH_DURATION:
            m_nMax_Speech_Duration = v;
            return MFE_OK;
        case MFE_PARAM_MAX_SPEECH_PAUSE:
            m_nMax_Speech_Pause = m_nMax_Speech_Pause_fix = v;
            // The converse: a pause at or above the working wait pushes the working wait to pause
            // + 1, and the fixed wait is unchanged.
            if (v >= m_nMax_Wait_Duration) m_nMax_Wait_Duration = v + 1;
            return MFE_OK;
        case MFE_PARAM_MIN_SPEECH_DURATION:
            m_nMin_Speech_Duration = v;
            return MFE_OK;
        case MFE_PARAM_MAX_WAIT_DURATION_BEGIN:
            m_nMax_Wait_Duration_Begin = v;
            return MFE_OK;
        case MFE_PARAM_START_BACK_FRAME:
            m_nStartBackFrame = v;
            return MFE_OK;
        case MFE_PARAM_END_BACK_FRAME:
            m_nEndBackFrame = v;
            return MFE_OK;
        case MFE_PARAM_LOG_LEVEL:
            m_iLogLevel = v > 0 ? v : 0;
            return MFE_OK;
        case MFE_PARAM_MAX_DATA_BYTES: {
            // Takes effect at the next mfeInit; the rings in use keep their size.
            const int frames = v / m_nFrameLength + 1;
            m_nMaxFrameNum = std::min(std::max(frames, kMinRingFrames), kMaxRingFrames);
            return MFE_OK;
        }
        case MFE_PARAM_VAD_START_FRAME:
            m_lVADStartFrame = v;
            return MFE_OK;
        case MFE_PARAM_USE_VAD:
            m_bUseVAD = (val != 0.0f);
            return MFE_OK;
        case MFE_PARAM_DETECT_START:
            m_bDetectStart = (val != 0.0f);
            return MFE_OK;
        case MFE_PARAM_SAMPLE_RATE:
            if (v != 8000 && v != 16000) {
                VX_DNNVAD_PRINT("ERROR:[%s:%d]SampleRate = %d, should be 8000 or 16000\n", v);
                return MFE_ERR_PARAM;
            }
            m_nSampleRate = v;
            // Ten milliseconds of samples: 160 at 16 kHz, 80 at 8 kHz.
            m_nFrameLength = v / 100;
            m_nMaxDataLenOneTime =
                m_nFrameLength * (m_bInitialised ? m_nRingFrames : m_nMaxFrameNum);
            // Without rings nothing is repointed; mfeInit chooses the pointers when it allocates
            // them.
            if (m_pDatabuff) chooseRingPointers();
            return MFE_OK;
        case MFE_PARAM_MAX_WAIT_SHORT_SPEECH:
            // The short-speech wait never drops below the fixed wait.
            m_nMax_Wait_Duration_ShortSpeech =
                v > m_nMax_Wait_Duration_fix ? v : m_nMax_Wait_Duration_fix;
            return MFE_OK;
        case MFE_PARAM_SPEECH_START_THRESHOLD:
            // Only stored; buildModels copies it to the detector.
            m_fspeech_st_threshold = val;
            return MFE_OK;
        case MFE_PARAM_SPEECH_END_THRESHOLD:
            m_fspeech_et_threshold = val;
            return MFE_OK;
        default:
            return MFE_ERR_PARAM;
    }
}

float CMFE::mfeGetParam(int type) {
    // Wait and pause report their fixed values, not the working copies.
    switch (type) {
        case MFE_PARAM_MAX_WAIT_DURATION:
            return static_cast<float>(m_nMax_Wait_Duration_fix);
        case MFE_PARAM_MAX_SPEECH_DURATION:
            return static_cast<float>(m_nMax_Speech_Duration);
        case MFE_PARAM_MAX_SPEECH_PAUSE:
            return static_cast<float>(m_nMax_Speech_Pause_fix);
        case MFE_PARAM_MIN_SPEECH_DURATION:
            return static_cast<float>(m_nMin_Speech_Duration);
        case MFE_PARAM_MAX_WAIT_DURATION_BEGIN:
            return static_cast<float>(m_nMax_Wait_Duration_Begin);
        case MFE_PARAM_START_BACK_FRAME:
            return static_cast<float>(m_nStartBackFrame);
        case MFE_PARAM_END_BACK_FRAME:
            return static_cast<float>(m_nEndBackFrame);
        case MFE_PARAM_LOG_LEVEL:
            return static_cast<float>(m_iLogLevel);
        case MFE_PARAM_MAX_DATA_BYTES:
            // Bytes from the configured frame count, not the live ring: 500 × 80 × 2 = 80,000 at 8
            // kHz.
            return static_cast<float>(m_nMaxFrameNum) * m_nFrameLength * 2;
        case MFE_PARAM_VAD_START_FRAME:
            return static_cast<float>(m_lVADStartFrame);
        case MFE_PARAM_DETECT_START:
            return m_bDetectStart ? 1.0f : 0.0f;
        case MFE_PARAM_SAMPLE_RATE:
            return static_cast<float>(m_nSampleRate);
        case MFE_PARAM_SPEECH_START_THRESHOLD:
            return m_fspeech_st_threshold;
        case MFE_PARAM_SPEECH_END_THRESHOLD:
            return m_fspeech_et_threshold;
        default:
            // Types without a case, including MFE_PARAM_USE_VAD and
            // MFE_PARAM_MAX_WAIT_SHORT_SPEECH, return the error code as a float.
            return static_cast<float>(MFE_ERR_PARAM);
    }
}

// Any non-zero level becomes 7.
void CMFE::mfeSetLogLevel(int level) { m_iLogLevel = level != 0 ? 7 : 0; }

// --- frame and sample conversions -----------------------------------------------------

int64_t CMFE::mfeGetFrame(int64_t s) const {
    // Counts the frames complete after s samples: 1,000 at 8 kHz gives (1000 − 200) / 80 + 1 = 11.
    // There is no guard for short input: s = 100 gives 0 and s = 0 gives -1, as division truncates
    // toward zero.
    if (m_nSampleRate == 8000) return (s - m_n8kFrameLength) / m_n8kFrameShift + 1;
    if (m_nSampleRate == 16000) return (s / 2 - m_n8kFrameLength) / m_n8kFrameShift + 1;
    return 0;
}

// The sample just past frame f's window: f = 10 gives 80 × 10 + 200 = 1,000 at 8 kHz and 2,000 at
// 16 kHz; mfeGetFrame of the result is f + 1. Rates other than the two accepted give 0.
int64_t CMFE::mfeGetSamplespot(int64_t f) const {
    if (m_nSampleRate == 8000) return m_n8kFrameShift * f + m_n8kFrameLength;
    if (m_nSampleRate == 16000) return 2 * (m_n8kFrameShift * f + m_n8kFrameLength);
    return 0;
}

}  // namespace vx_dnnvad
