// SPDX-License-Identifier: Apache-2.0
// Test harness of the VAD module: a context with the module and a recording
// module in the place of the ASR session, the shipped model, recordings of
// the pocketsphinx test data, and helpers that push audio the way the session
// does and read back the sentences the module handed out.
#ifndef VXS_TESTS_VAD_VAD_MODULE_HARNESS_H
#define VXS_TESTS_VAD_VAD_MODULE_HARNESS_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/common_keys.h"
#include "core/message.h"
#include "runtime/context.h"
#include "runtime/recording_module.h"
#include "vad/asr_stream_counters.h"
#include "vad/event_manager_vad.h"
#include "vad/vad_param_keys.h"

namespace vadtest {

const std::string kDnn = std::string(VXS_MODELS_DIR) + "/vxs_easr_mfe_dnn.dat";
const std::string kCmvn = std::string(VXS_MODELS_DIR) + "/vxs_easr_mfe_cmvn.dat";

// Where the speech of the two recordings lies, ms (see tests/vad_model).
struct Speech {
    const char* file;
    int64_t startMs;
    int64_t endMs;
};
const Speech kGoForward{"goforward.raw", 490, 2195};
const Speech kNumbers{"numbers.raw", 510, 3255};

// A 16 kHz raw recording; at 8000 Hz every other sample (the recordings hold
// nothing above 4 kHz worth keeping for these tests).
inline std::vector<int16_t> recording(const Speech& speech, int rate) {
    std::ifstream in(std::string(VXS_POCKETSPHINX_DATA) + "/" + speech.file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> pcm(bytes.size() / 2);
    if (!pcm.empty()) std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    if (rate == 16000) return pcm;
    std::vector<int16_t> out;
    for (size_t i = 0; i < pcm.size(); i += 2) out.push_back(pcm[i]);
    return out;
}

// Quiet room noise (amplitude 3), deterministic.
inline std::vector<int16_t> quiet(int64_t ms, int rate, uint32_t seed = 7) {
    std::vector<int16_t> out(static_cast<size_t>(ms * rate / 1000));
    for (int16_t& s : out) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int>(seed >> 16) % 7 - 3);
    }
    return out;
}

inline void append(std::vector<int16_t>* to, const std::vector<int16_t>& more) {
    to->insert(to->end(), more.begin(), more.end());
}

struct StartOptions {
    int strategy = vxs::VAD_CONFIG_STRTEGY_SINGLE_SENTENCE;
    int rate = 16000;
    bool longSpeech = false;
    bool detection = true;
    int libType = vxs::VAD_LIB_MFE;
    std::string dnn = kDnn;
};

// "vad.start" as the session builds it (fetches of 40 x 80 ms).
inline vxs::MessagePtr startMessage(const StartOptions& o) {
    vxs::MessagePtr m = vxs::Message::make(vxs::VAD_CMD_START);
    vxs::ParamMap& p = *m->params;
    p[vxs::VAD_PARAM_KEY_LIB_TYPE_INT] = vxs::paramBase(static_cast<int32_t>(o.libType));
    p[vxs::VAD_PARAM_KEY_ENABLE_VAD_BOOL] = vxs::paramBase(o.detection);
    p[vxs::VAD_PARAM_KEY_RECORD_BUFF_LEN_INT] =
        vxs::paramBase(static_cast<int32_t>(o.rate / 100 * 16));
    p[vxs::VAD_PARAM_KEY_CONFIG_STRATEGY_INT] = vxs::paramBase(static_cast<int32_t>(o.strategy));
    p[vxs::VAD_PARAM_KEY_SAMPLE_RATE_INT] = vxs::paramBase(static_cast<int32_t>(o.rate));
    p[vxs::VAD_PARAM_KEY_MFE_DNN_DAT_STRING] = vxs::paramBase(o.dnn);
    p[vxs::VAD_PARAM_KEY_MFE_CMVN_DAT_STRING] = vxs::paramBase(kCmvn);
    p[vxs::VAD_PARAM_KEY_ENABLE_LONG_SPEECH] = vxs::paramBase(o.longSpeech);
    return m;
}

// "vad.data" as the audio input module sends it (offset = length, which the
// module must not read).
inline vxs::MessagePtr dataMessage(const int16_t* pcm, size_t samples, bool last) {
    vxs::MessagePtr m = vxs::Message::make(vxs::VAD_CMD_DATA);
    (*m->params)["last.bool"] = vxs::paramBase(last);
    if (samples > 0) {
        vxs::Memory::vxs_shared_ptr<char> buffer(new char[samples * 2]);
        buffer.setCustomDestructor(&vxs::Memory::vxs_shared_ptr<char>::arrayDestructor);
        std::memcpy(buffer.getPTR(), pcm, samples * 2);
        m->data = buffer;
        m->length = static_cast<uint32_t>(samples * 2);
        m->offset = m->length;
    }
    return m;
}

// One sentence as the module handed it out.
struct Sentence {
    std::vector<char> audio;
    bool closed = false;  // its last data arrived
};

class VadHarness {
  public:
    VadHarness()
        : context(vxs::Context::newContext()),
          asr(vxs_test::RecordingModule::create(context, &journal, "asr")),
          counters(new vxs::AsrStreamCounters()),
          vad(vxs::EventManagerVad::newEventManager(context, asr->getSelfPtr(), counters)) {}

    ~VadHarness() {
        settle();
        vad = vxs::EventManagerVadPtr();
        asr = vxs_test::RecordingModulePtr();
        context = vxs::ContextPtr();
    }

    void post(const vxs::MessagePtr& message) { asr->post(vad->getSelfPtr(), message, 0); }
    void start(const StartOptions& options) { post(startMessage(options)); }
    void command(const std::string& name) { post(vxs::Message::make(name)); }

    // Pushes `pcm` in pieces of `pieceSamples` (0: one push), then, with
    // `endOfInput`, the empty last push.
    void push(const std::vector<int16_t>& pcm, size_t pieceSamples, bool endOfInput) {
        if (pieceSamples == 0) pieceSamples = std::max<size_t>(pcm.size(), 1);
        for (size_t at = 0; at < pcm.size(); at += pieceSamples)
            post(dataMessage(pcm.data() + at, std::min(pieceSamples, pcm.size() - at), false));
        if (endOfInput) post(dataMessage(nullptr, 0, true));
    }

    // Everything posted so far has been handled, and what that posted too.
    bool settle() { return vxs_test::drainContext(asr, journal); }

    std::vector<std::string> names() const { return journal.names(); }
    std::vector<vxs_test::Received> events() const {
        std::vector<vxs_test::Received> out;
        for (const vxs_test::Received& r : journal.entries())
            if (r.name.compare(0, 5, "test.") != 0) out.push_back(r);
        return out;
    }
    size_t count(const std::string& name) const {
        const std::vector<std::string> all = names();
        return static_cast<size_t>(std::count(all.begin(), all.end(), name));
    }

    // The audio of the data events, one entry per sentence.
    std::vector<Sentence> sentences() const {
        std::vector<Sentence> out;
        bool open = false;
        for (const vxs_test::Received& r : events()) {
            if (r.name != vxs::VAD_CALLBACK_DATA) continue;
            if (!open) out.emplace_back();
            open = true;
            const char* bytes = r.message->data.getPTR();
            if (bytes)
                out.back().audio.insert(out.back().audio.end(), bytes, bytes + r.message->length);
            const vxs::paramBase* last = vxs::findParam(*r.message->params, "last.bool");
            if (last && last->valueBool()) {
                out.back().closed = true;
                open = false;
            }
        }
        return out;
    }

    vxs_test::Journal journal;
    vxs::ContextPtr context;
    vxs_test::RecordingModulePtr asr;
    vxs::AsrStreamCountersPtr counters;
    vxs::EventManagerVadPtr vad;
};

// The sample offset in `input` at which `audio` is an exact copy, or -1.
inline int64_t sliceOffset(const std::vector<int16_t>& input, const std::vector<char>& audio) {
    if (audio.empty() || audio.size() % 2 != 0) return -1;
    const size_t samples = audio.size() / 2;
    if (samples > input.size()) return -1;
    std::vector<int16_t> wanted(samples);
    std::memcpy(wanted.data(), audio.data(), audio.size());
    const size_t probe = std::min<size_t>(samples, 400);
    auto at = input.begin();
    while (true) {
        at = std::search(at, input.end(), wanted.begin(), wanted.begin() + probe);
        if (at == input.end()) return -1;
        const size_t offset = static_cast<size_t>(at - input.begin());
        if (offset + samples <= input.size() &&
            std::equal(wanted.begin(), wanted.end(), input.begin() + offset))
            return static_cast<int64_t>(offset);
        ++at;
    }
}

}  // namespace vadtest

#endif  // VXS_TESTS_VAD_VAD_MODULE_HARNESS_H
