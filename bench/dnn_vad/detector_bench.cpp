// SPDX-License-Identifier: Apache-2.0
// Speed of the neural detector on 16 kHz audio: the whole path (down-sampling,
// features, network, decision, hand-back) and its parts. The figure to read is
// x_realtime: seconds of audio processed per second of CPU (goal: 2000 or more
// on one core). The whole detector and the network passes run the shipped
// model (the network pass reports its multiply-adds per frame); the whole
// detector runs on recorded speech.
// Where libwebrtc-audio-processing-dev is installed, WebRTC's voice detection
// runs over the same audio for comparison. Run pinned to one core, e.g.
// `taskset -c 1 dnn_vad_bench --benchmark_repetitions=5`: on a shared machine
// the best of several repetitions is the figure least disturbed by others.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vad/dnn/cpu_path.h"
#include "vad/dnn/detector.h"
#include "vad/dnn/downsampler.h"
#include "vad/dnn/feature_translator.h"
#include "vad/dnn/network.h"
#ifdef VXS_HAVE_WEBRTC_APM
#include "webrtc_run.h"
#endif

namespace {

using namespace vx_dnnvad;

std::vector<short> speechLikeAudio(size_t samples) {
    std::vector<short> out(samples);
    uint32_t seed = 1;
    for (size_t i = 0; i < samples; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const bool loud = (i / 16000) % 3 != 2;  // two seconds of noise, one of near silence
        const int amplitude = loud ? 3000 : 3;
        out[i] = static_cast<short>(static_cast<int>(seed >> 16) % (2 * amplitude + 1) - amplitude);
    }
    return out;
}

void configure(CMFE* mfe) {
    mfe->mfeSetParam(MFE_PARAM_SPEECH_START_THRESHOLD, 0.15f);
    mfe->mfeSetParam(MFE_PARAM_SPEECH_END_THRESHOLD, 0.1f);
    mfe->mfeSetParam(MFE_PARAM_SAMPLE_RATE, 16000);
    mfe->mfeSetParam(MFE_PARAM_MAX_SPEECH_PAUSE, 49);
    mfe->mfeSetParam(MFE_PARAM_MAX_WAIT_DURATION, 1073741824.0f);
    mfe->mfeSetParam(MFE_PARAM_MAX_WAIT_DURATION_BEGIN, 1073741824.0f);
}

// Real speech: three recordings of the pocketsphinx test data (16 kHz), each
// followed by a second of silence, so that the detector opens and closes
// utterances and hands their audio back. Empty when the data is missing.
std::vector<short> recordedSpeech() {
    std::vector<short> audio;
    for (const char* name : {"goforward.raw", "numbers.raw", "something.raw"}) {
        FILE* file = std::fopen((std::string(VXS_SPEECH_DIR) + "/" + name).c_str(), "rb");
        if (!file) return std::vector<short>();
        short buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, sizeof(short), 4096, file)) > 0)
            audio.insert(audio.end(), buffer, buffer + got);
        std::fclose(file);
        audio.insert(audio.end(), 16000, 0);
    }
    return audio;
}

// Whole detector with the shipped model on real speech: 160 ms pushes, a pass
// and a fetch of the handed-back audio after each. x_realtime counts the
// samples actually fed (whole pushes); the run fails when no utterance opens.
void BM_Detector16k(benchmark::State& state) {
    const std::string models = VXS_MODELS_DIR;
    CMFE mfe;
    configure(&mfe);
    if (mfe.mfeInit((models + "/vxs_easr_mfe_dnn.dat").c_str(),
                    (models + "/vxs_easr_mfe_cmvn.dat").c_str()) != 0) {
        state.SkipWithError("mfeInit failed on the shipped model");
        return;
    }
    const std::vector<short> audio = recordedSpeech();
    if (audio.empty()) {
        state.SkipWithError("pocketsphinx test data not found");
        return;
    }
    const int push = 2560;
    const size_t fed = audio.size() / push * push;
    std::vector<char> out(163840);
    size_t segments = 0;
    size_t handedBack = 0;
    for (auto _ : state) {
        mfe.mfeReset();
        handedBack = 0;
        for (size_t pos = 0; pos < fed; pos += push) {
            mfe.mfeSendData(audio.data() + pos, push);
            benchmark::DoNotOptimize(mfe.mfeDNNDetect());
            int got = 0;
            mfe.mfeGetCallbackData(out.data(), &got, static_cast<int>(out.size()));
            handedBack += static_cast<size_t>(got);
        }
        segments = mfe.segments().size();
    }
    if (segments == 0) {
        state.SkipWithError("no utterance was opened: the hand-back path did not run");
        return;
    }
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["handed_back_s"] = static_cast<double>(handedBack) / 2 / 16000;
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(fed) / 16000 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Detector16k)->Unit(benchmark::kMillisecond);

#ifdef VXS_HAVE_WEBRTC_APM
// WebRTC's voice detection (default setting) over the same speech.
void BM_WebRtcVad16k(benchmark::State& state) {
    const std::vector<short> audio = recordedSpeech();
    const std::vector<int16_t> pcm(audio.begin(), audio.end());
    std::vector<uint8_t> frames;
    for (auto _ : state) {
        if (!vad_eval::runWebRtcVad(pcm, 16000, vad_eval::WebRtcSetting::Default, &frames)) {
            state.SkipWithError("WebRTC voice detection failed");
            return;
        }
        benchmark::DoNotOptimize(frames.data());
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(pcm.size()) / 16000 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WebRtcVad16k)->Unit(benchmark::kMillisecond);
#endif

// Network passes of the shipped model: one frame at a time, and the 16 frames
// of a 160 ms push at once as the detector runs them (x_realtime per frame;
// multiply_adds: the network's multiply-adds per frame).
void BM_Forward(benchmark::State& state) {
    DNN net(nullptr, (std::string(VXS_MODELS_DIR) + "/vxs_easr_mfe_dnn.dat").c_str());
    if (net.getState() != IDLE) {
        state.SkipWithError("the shipped network did not load");
        return;
    }
    const int inputs = net.inputSize();
    long multiplyAdds = 0;
    for (int i = 1; i < net.getLayerNumber(); ++i)
        multiplyAdds += static_cast<long>(net.getLayerSize(i - 1)) * net.getLayerSize(i);
    const int batch = static_cast<int>(state.range(0));
    std::vector<float> in(inputs * batch, 0.3f), out(net.outputSize() * batch);
    for (auto _ : state) {
        if (batch == 1) {
            net.forward(in.data(), inputs, out.data());
        } else {
            net.forwardBatch(in.data(), batch, inputs, out.data());
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["multiply_adds"] = static_cast<double>(multiplyAdds);
    state.counters["x_realtime"] =
        benchmark::Counter(0.01 * batch * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Forward)->Arg(1)->Arg(DNN::kMaxBatch);

// The feature kernels' CPU path: argument 0 the generic path, 1 the one
// this CPU takes (the same values either way; see cpu_path.h).
CpuPath benchPath(const benchmark::State& state) {
    return state.range(0) == 0 ? CpuPath::kGeneric : detectedCpuPath();
}

// One frame of log mel energies.
void BM_LogMelFrame(benchmark::State& state) {
    PCM2FeatureTranslator pcm(200, 26, benchPath(state));
    const std::vector<short> audio = speechLikeAudio(200);
    std::vector<float> frame(audio.begin(), audio.end());
    for (auto _ : state) benchmark::DoNotOptimize(pcm.translate(frame.data(), 200, 0));
    state.counters["x_realtime"] =
        benchmark::Counter(0.01 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LogMelFrame)->Arg(0)->Arg(1);

// Down-sampling 10 ms of 16 kHz audio (two blocks).
void BM_DownSample10ms(benchmark::State& state) {
    DownSampler ds(benchPath(state));
    const std::vector<short> audio = speechLikeAudio(160);
    int16_t out[80];
    ds.processBlock(audio.data(), out);
    for (auto _ : state) {
        ds.processBlock(audio.data(), out);
        ds.processBlock(audio.data() + 80, out + 40);
        benchmark::DoNotOptimize(out);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(0.01 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DownSample10ms)->Arg(0)->Arg(1);

}  // namespace
