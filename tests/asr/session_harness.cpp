// SPDX-License-Identifier: Apache-2.0
#include "asr/session_harness.h"

#include <map>
#include <mutex>

#include "core/common_keys.h"
#include "decoder/asr_result.h"

namespace vxs_test {
namespace {

// The makers are plain functions: they find the harness being built here.
// They run on the session's queue while the test thread looks modules up.
Journal* g_journal = nullptr;
// Builds a SessionHarness: a context, a host and a probe RecordingModule sharing one Journal, and
// an EventManagerAsr whose sub-module makers create recording modules labelled mic, vad,
// dec.chunk, dec.single and kws. Commands and pushes are posted from the probe, and module reports
// from the module with the matching label, so the session sees the right sender. drain runs the
// queue until it is quiet, and the query methods read journal entries past the index set by clear.
// The mutex guards the label map, which makers fill on the session's queue while the test thread
// reads it.
std::mutex g_modulesMutex;
std::map<std::string, RecordingModulePtr>* g_modules = nullptr;

vxs::EventManagerPtr make(const std::string& label,
                          const vxs::Memory::vxs_weak_ptr<vxs::Context>& context) {
    // The new module writes into the journal of the harness now in use, so g_journal must be set
    // before the session can call a maker.
    RecordingModulePtr module = RecordingModule::create(context.getPTR(), g_journal, label);
    std::lock_guard<std::mutex> lock(g_modulesMutex);
    (*g_modules)[label] = module;
    return module;
}

// Every maker ignores the owner pointer and stream counters it is given and only uses the context
// and its label.
vxs::AsrSubModules scripted() {
    vxs::AsrSubModules modules;
    modules.makeMic = [](const vxs::Memory::vxs_weak_ptr<vxs::Context>& c,
                         const vxs::EventManagerWeakPtr&) { return make("mic", c); };
    modules.makeVad = [](const vxs::Memory::vxs_weak_ptr<vxs::Context>& c,
                         const vxs::EventManagerWeakPtr&,
                         const vxs::AsrStreamCountersPtr&) { return make("vad", c); };
    modules.makeChunkDecoder = [](const vxs::Memory::vxs_weak_ptr<vxs::Context>& c,
                                  const vxs::EventManagerWeakPtr&) { return make("dec.chunk", c); };
    modules.makeSingleDecoder = [](const vxs::Memory::vxs_weak_ptr<vxs::Context>& c,
                                   const vxs::EventManagerWeakPtr&) {
        return make("dec.single", c);
    };
    modules.makeKws = [](const vxs::Memory::vxs_weak_ptr<vxs::Context>& c,
                         const vxs::EventManagerWeakPtr&) { return make("kws", c); };
    return modules;
}

// One map for the whole process: g_modules points at it, and each harness clears it.
std::map<std::string, RecordingModulePtr>& modules() {
    static std::map<std::string, RecordingModulePtr> all;
    return all;
}

}  // namespace

SessionHarness::SessionHarness() : m_context(vxs::Context::newContext()) {
    m_host = RecordingModule::create(m_context, &m_journal, "host");
    m_probe = RecordingModule::create(m_context, &m_journal, "probe");
    // These globals are set before the session is created, since its makers read them.
    g_journal = &m_journal;
    {
        std::lock_guard<std::mutex> lock(g_modulesMutex);
        g_modules = &modules();
        modules().clear();
    }
    m_session = vxs::EventManagerAsr::newEventManager(m_context, m_host->getSelfPtr(), scripted());
}

SessionHarness::~SessionHarness() {
    // Queued work runs first, so no maker or report runs after the harness state is gone.
    drain();
    // The session is released before the module map is cleared and the journal pointer reset.
    m_session = vxs::EventManagerAsrPtr();
    std::lock_guard<std::mutex> lock(g_modulesMutex);
    modules().clear();
    g_journal = nullptr;
}

void SessionHarness::command(const std::string& name, vxs::ParamMap params) {
    vxs::ParamMapPtr map = vxs::newParamMap();
    *map = std::move(params);
    // Each command carries network status 4 unless the test gave one, which the settings table
    // treats as Wi-Fi.
    if (map->find(vxs::ASR_PARAM_KEY_NETWORK_STATUS) == map->end())
        (*map)[vxs::ASR_PARAM_KEY_NETWORK_STATUS] = vxs::paramBase(int32_t{4});
    m_probe->post(m_session->getSelfPtr(), vxs::Message::make(name, map), 0);
}

void SessionHarness::pushAudio(size_t bytes) {
    vxs::MessagePtr push = vxs::Message::make(vxs::ASR_CMD_PUSH_AUDIO);
    // At least one byte is allocated even for an empty push, while length stays at the requested
    // 0.
    push->data = vxs::Memory::vxs_make_array<char>(bytes > 0 ? bytes : 1);
    push->length = static_cast<uint32_t>(bytes);
    m_probe->post(m_session->getSelfPtr(), push, 0);
}

void SessionHarness::report(const std::string& from, const std::string& name, vxs::ParamMap params,
                            size_t bytes) {
    vxs::ParamMapPtr map = vxs::newParamMap();
    *map = std::move(params);
    vxs::MessagePtr message = vxs::Message::make(name, map);
    if (bytes > 0) {
        message->data = vxs::Memory::vxs_make_array<char>(bytes);
        // Bytes cycle from 1 to 7, so the data is never all zero.
        for (size_t i = 0; i < bytes; ++i) message->data.getPTR()[i] = static_cast<char>(1 + i % 7);
        message->length = static_cast<uint32_t>(bytes);
    }
    // Labels that no maker has created yet are posted from the probe.
    RecordingModulePtr sender = m_probe;
    {
        std::lock_guard<std::mutex> lock(g_modulesMutex);
        auto module = modules().find(from);
        if (module != modules().end()) sender = module->second;
    }
    sender->post(m_session->getSelfPtr(), message, 0);
}

void SessionHarness::decoderResult(const std::string& from, int resType, int type,
                                   const std::string& response) {
    vxs::Memory::vxs_shared_ptr<vxs::ASRResult> result(new vxs::ASRResult());
    result->_res_type = static_cast<vxs::ASR_RES_TYPE>(resType);
    result->_type = static_cast<vxs::TVXVoiceRecognitionResultType>(type);
    result->_response = response;
    report(from, vxs::DEC_CALLBACK_DATA,
           {{"result.vxs_shared_ptr<ASRResult>", vxs::paramBase::box(result)}});
}

void SessionHarness::drain() {
    // Until a round trip through the queue saw nothing else posted.
    for (;;) {
        const uint32_t before = m_context->postedCount();
        ASSERT_TRUE(drainContext(m_probe, m_journal));
        // A round trip through the probe adds two posts. Any larger growth means the session or a
        // module queued more during it, so another round is needed.
        if (m_context->postedCount() == before + 2) return;
    }
}

std::vector<vxs::MessagePtr> SessionHarness::callbacks() const {
    std::vector<vxs::MessagePtr> out;
    // Held by value: a snapshot that later posts do not change.
    const std::vector<Received> entries = m_journal.entries();
    // Only entries after the last clear count. The journal itself is never erased.
    for (size_t i = m_clearedUpTo; i < entries.size(); ++i) {
        if (entries[i].module == "host") out.push_back(entries[i].message);
    }
    return out;
}

std::vector<int> SessionHarness::statuses() const {
    std::vector<int> out;
    for (const vxs::MessagePtr& event : callbacks())
        out.push_back((*event->params)[vxs::CALLBACK_ASR_STATUS].valueInt());
    return out;
}

std::vector<std::string> SessionHarness::sent(const std::string& label) const {
    std::vector<std::string> out;
    const std::vector<Received> entries = m_journal.entries();
    for (size_t i = m_clearedUpTo; i < entries.size(); ++i) {
        if (entries[i].module == label) out.push_back(entries[i].name);
    }
    return out;
}

std::vector<vxs::MessagePtr> SessionHarness::sentMessages(const std::string& label,
                                                          const std::string& name) const {
    std::vector<vxs::MessagePtr> out;
    const std::vector<Received> entries = m_journal.entries();
    for (size_t i = m_clearedUpTo; i < entries.size(); ++i) {
        if (entries[i].module == label && entries[i].name == name)
            out.push_back(entries[i].message);
    }
    return out;
}

// Moves the start index only; earlier entries stay in the journal.
void SessionHarness::clear() { m_clearedUpTo = m_journal.entries().size(); }

}  // namespace vxs_test
