// SPDX-License-Identifier: Apache-2.0
// The keyword module through a context: with no offline engine (every call
// fails) and with a scripted engine installed behind InterfaceSync: loading
// and its checks, scene ids, partial and final results, the end of the audio,
// and every error with the engine and command it belongs to.
#include "offline/event_manager_kws.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/common_keys.h"
#include "offline/interface_sync.h"
#include "runtime/recording_module.h"
#include "vxs/vxs_asr_keys.h"

namespace {

using vxs::MessagePtr;
using vxs::paramBase;

// An offline engine whose answers the test scripts; it records every call.
class ScriptedEngine : public vxs::OfflineEngine {
  public:
    // One scripted decode: the value KWSDecode returns and the text it copies into the result
    // buffer. In the grammar test, a result of 0 comes out as a data callback of type 1 and a
    // result of 1 as type 4.
    struct Answer {
        int result;
        std::string json;
    };

    // Return values of the other KWS calls, set before the harness is built. The failure cases set
    // initialResult to -7 and freeResult to -2 to drive the load and unload errors.
    int setParamResult = 0;
    int initialResult = 0;
    int resetResult = 0;
    int freeResult = 0;

    // Answers are consumed first in, first out, one per KWSDecode, so a test queues them in the
    // order its data packages will be decoded.
    void answer(int result, std::string json) {
        std::lock_guard<std::mutex> lock(mutex);
        answers.push_back(Answer{result, std::move(json)});
    }
    // Returns a copy taken under the lock rather than a reference to the live log.
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }

    // The value is truncated to int before logging, so a parameter of 3 appears as "KWSSetParam 4
    // 3".
    int KWSSetParam(int id, float value) override {
        record("KWSSetParam " + std::to_string(id) + " " + std::to_string(static_cast<int>(value)));
        return setParamResult;
    }
    // A null extra path is logged as "null". An empty grammar leaves two spaces after the name, as
    // in the input engine's expected "KWSInitial  <path> null 0".
    int KWSInitial(const char* grammar, const char* datPath, const char* extraPath,
                   int flags) override {
        record(std::string("KWSInitial ") + grammar + " " + datPath + " " +
               (extraPath ? extraPath : "null") + " " + std::to_string(flags));
        return initialResult;
    }
    // Ids are joined with commas, so the grammar test expects "KWSReset 0,1,2 3". A null pointer
    // with count 0 logs "KWSReset null 0".
    int KWSReset(int* sceneIds, int count) override {
        std::string ids;
        for (int i = 0; i < count; ++i) ids += (i ? "," : "") + std::to_string(sceneIds[i]);
        record("KWSReset " + (sceneIds ? ids : std::string("null")) + " " + std::to_string(count));
        return resetResult;
    }
    // Records before taking the lock because record locks the same non-recursive mutex. With no
    // answer queued it returns 0 and writes nothing into the result buffer.
    int KWSDecode(short* samples, int count, char* result, bool last) override {
        record(std::string("KWSDecode ") + (samples ? "samples" : "null") + " " +
               std::to_string(count) + (last ? " last" : ""));
        std::lock_guard<std::mutex> lock(mutex);
        if (answers.empty()) return 0;
        const Answer a = answers.front();
        answers.pop_front();
        // Writes at most kKwsResultBufferSize bytes including the terminator, so a longer scripted
        // answer is cut off.
        std::snprintf(result, vxs::kKwsResultBufferSize, "%s", a.json.c_str());
        return a.result;
    }
    int KWSFree() override {
        record("KWSFree");
        return freeResult;
    }
    // The audio segmentation, log level and wake-up entry points are not scripted and return -1 to
    // any caller.
    int AudioSegInitial(const char*, int) override { return -1; }
    int AudioSegDetect(short*, int, bool, int*, int*) override { return -1; }
    int AudioSegReset() override { return -1; }
    int AudioSegFree() override { return -1; }
    int SetLogLevel(int) override { return -1; }
    int WakeUpInitial(const char*, const char*) override { return -1; }
    int WakeUpDecode(short*, int, char*, bool) override { return -1; }
    int WakeUpFree() override { return -1; }

  private:
    // Every KWS entry point logs through here, so the log keeps the order in which the module made
    // its calls.
    void record(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(call);
    }

    // One mutex guards both the log and the answers, so the test thread can queue answers and read
    // the log while the module calls in through InterfaceSync.
    mutable std::mutex mutex;
    std::vector<std::string> log;
    std::deque<Answer> answers;
};

// A readable resource file for the load checks.
class ResourceFile {
  public:
    // mkstemp replaces the X's with a unique suffix and creates an empty file. The descriptor is
    // closed at once because only the path is handed to the module.
    ResourceFile() {
        char pattern[] = "/tmp/kws_resource_XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0) close(fd);
        path = pattern;
    }
    ~ResourceFile() { std::remove(path.c_str()); }
    std::string path;
};

class KwsHarness {
  public:
    // The engine is installed after the context and both modules exist. Passing nullptr runs the
    // module with no engine, as in the KwsWithoutEngine test.
    explicit KwsHarness(vxs::OfflineEngine* engine)
        : context(vxs::Context::newContext()),
          asr(vxs_test::RecordingModule::create(context, &journal, "asr")),
          kws(vxs::EventManagerKWS::newEventManager(context, asr->getSelfPtr())) {
        vxs::InterfaceSync::installEngine(engine);
    }
    // Drains pending messages first, then drops the keyword module, the recording module and the
    // context in that order. The engine is uninstalled last, so it stays installed while the
    // modules are released.
    ~KwsHarness() {
        settle();
        kws = vxs::EventManagerKWSPtr();
        asr = vxs_test::RecordingModulePtr();
        context = vxs::ContextPtr();
        vxs::InterfaceSync::installEngine(nullptr);
    }

    // Every message goes from the recording module to the keyword module, so the module's replies
    // land in the journal.
    void post(const MessagePtr& message) { asr->post(kws->getSelfPtr(), message, 0); }
    void command(const std::string& name) { post(vxs::Message::make(name)); }
    // With the default protocol of -1 the key is left out, and no "KWSSetParam 4" call is then
    // expected, as in the input engine test.
    void load(const std::string& path, int type, const std::string& grammar, int protocol = -1) {
        MessagePtr m = vxs::Message::make(vxs::KWS_CMD_LOAD_ENGINE);
        (*m->params)[vxs::ASR_PARAM_KEY_OFFLINE_ENGINE_DAT_FILE_PATH] = paramBase(path);
        (*m->params)[vxs::ASR_PARAM_KEY_OFFLINE_ENGINE_TYPE] =
            paramBase(static_cast<int32_t>(type));
        (*m->params)["grammar_rules"] = paramBase(grammar);
        if (protocol >= 0)
            (*m->params)[vxs::ASR_PARAM_KEY_OFFLINE_ENGINE_PROTOCOL] =
                paramBase(static_cast<int32_t>(protocol));
        post(m);
    }
    // Each sample takes two zero bytes, so data(640, false) attaches 1280 bytes and the engine
    // logs "KWSDecode samples 640". With zero samples no buffer is attached and the engine logs
    // "KWSDecode null 0".
    void data(size_t samples, bool last) {
        MessagePtr m = vxs::Message::make(vxs::KWS_CMD_DATA);
        (*m->params)["last.bool"] = paramBase(last);
        if (samples > 0) {
            vxs::Memory::vxs_shared_ptr<char> buffer(new char[samples * 2]());
            // Set so the shared pointer frees the buffer with the array form that matches new[].
            buffer.setCustomDestructor(&vxs::Memory::vxs_shared_ptr<char>::arrayDestructor);
            m->data = buffer;
            m->length = static_cast<uint32_t>(samples * 2);
        }
        post(m);
    }
    bool settle() { return vxs_test::drainContext(asr, journal); }
    std::vector<std::string> names() const { return journal.names(); }
    // Drops journal entries whose names start with "test.", so the tests can index the module's
    // callbacks by position.
    std::vector<vxs_test::Received> events() const {
        std::vector<vxs_test::Received> out;
        for (const vxs_test::Received& r : journal.entries())
            if (r.name.compare(0, 5, "test.") != 0) out.push_back(r);
        return out;
    }

    // Declared first so it is built before, and destroyed after, the recording module that writes
    // into it.
    vxs_test::Journal journal;
    vxs::ContextPtr context;
    vxs_test::RecordingModulePtr asr;
    vxs::EventManagerKWSPtr kws;
};

// Missing keys read as "<absent>" and -12345, so an absent field fails the comparison instead of
// matching a default.
std::string text(const MessagePtr& m, const char* key) {
    const paramBase* value = vxs::findParam(*m->params, key);
    return value ? value->valueString() : std::string("<absent>");
}
int number(const MessagePtr& m, const char* key) {
    const paramBase* value = vxs::findParam(*m->params, key);
    return value ? value->valueInt() : -12345;
}

// A finish report: encoded error, description, engine and command.
void expectFinish(const MessagePtr& m, int16_t code, const std::string& description,
                  const std::string& command) {
    EXPECT_EQ(m->name, vxs::KWS_CALLBACK_FINISH);
    // The code sits in the low 16 bits below 34; for example, code 4 gives 34 * 65536 + 4 =
    // 2228228.
    EXPECT_EQ(number(m, "error.int32_t"), 34 * 65536 + code);
    EXPECT_EQ(text(m, "desc.string"), description);
    EXPECT_EQ(text(m, "engine.string"), "kws");
    EXPECT_EQ(text(m, "command.string"), command);
}

constexpr int kGrammar = vxs::EVR_OFFLINE_ENGINE_GRAMMER;
constexpr int kInput = vxs::EVR_OFFLINE_ENGINE_INPUT;

// Without an engine a load that passes the checks fails on its first engine
// call, and a start after it finds the module not loaded.
TEST(KwsWithoutEngine, LoadFailsOnSetParamsAndStartFindsNothingLoaded) {
    // The resource exists, so the load passes its checks and fails at setting parameters, the
    // first engine call.
    ResourceFile resource;
    KwsHarness h(nullptr);
    h.load(resource.path, kGrammar, "$rule = go;");
    h.command(vxs::KWS_CMD_START);
    // This package adds no callback: only two finish reports are expected, one for the load and
    // one for the start.
    h.data(160, true);
    ASSERT_TRUE(h.journal.waitForName(vxs::KWS_CALLBACK_FINISH, 2));
    ASSERT_TRUE(h.settle());
    const std::vector<vxs_test::Received> events = h.events();
    ASSERT_EQ(events.size(), 2u);
    expectFinish(events[0].message, 4, "[KWS] set params failed.", "engine.load");
    expectFinish(events[1].message, 5, "[KWS] has not initialized.", "engine.start");
}

struct CheckCase {
    const char* name;
    bool fileExists;
    int type;
    const char* grammar;
    int16_t code;
    const char* description;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class KwsLoadChecks : public ::testing::TestWithParam<CheckCase> {};

// A load that fails its checks makes no engine call but the release of the
// partly loaded engine.
TEST_P(KwsLoadChecks, FailBeforeAnyEngineCall) {
    const CheckCase c = GetParam();
    ResourceFile resource;
    ScriptedEngine engine;
    KwsHarness h(&engine);
    // The missing case points at a path that does not exist. The empty grammar case keeps a real
    // file so only the grammar check can fail.
    h.load(c.fileExists ? resource.path : "/nonexistent/kws.dat", c.type, c.grammar);
    ASSERT_TRUE(h.journal.waitForName(vxs::KWS_CALLBACK_FINISH));
    ASSERT_TRUE(h.settle());
    ASSERT_EQ(h.events().size(), 1u);
    expectFinish(h.events()[0].message, c.code, c.description, "engine.load");
    // The lone KWSFree releases the partly loaded engine; no KWSSetParam or KWSInitial is made.
    EXPECT_EQ(engine.calls(), std::vector<std::string>{"KWSFree"});
}

INSTANTIATE_TEST_SUITE_P(Kws, KwsLoadChecks,
                         ::testing::Values(CheckCase{"missing_resource", false, kGrammar,
                                                     "$r = go;", 6, "[KWS] dat file invalid."},
                                           CheckCase{"empty_grammar", true, kGrammar, "", 7,
                                                     "[KWS] grammer file invalid."}),
                         [](const ::testing::TestParamInfo<CheckCase>& info) {
                             return std::string(info.param.name);
                         });

// A grammar engine: loaded with its parameters and scene ids (markers after
// the first character only), started, fed; partial and final documents; the
// empty last package decodes once with no samples; unloading frees it.
TEST(KwsWithEngine, GrammarRecognitionFromLoadToUnload) {
    ResourceFile resource;
    ScriptedEngine engine;
    KwsHarness h(&engine);
    // Four markers, but the one at index 0 is not counted, so the resets carry three ids, 0,1,2,
    // and a count of 3.
    const std::string grammar = "_SCENE_ID_ a; _SCENE_ID_ b; _SCENE_ID_ c; _SCENE_ID_ d;";
    h.load(resource.path, kGrammar, grammar, 3);
    // The second load must add neither a callback nor an engine call: the expected lists hold one
    // LOADED and one KWSInitial.
    h.load(resource.path, kGrammar, grammar, 3);  // already loaded: nothing happens
    h.command(vxs::KWS_CMD_START);
    // Queued before the packages are posted, so each of the first two decodes finds its answer.
    engine.answer(0, R"({"content":{"item":["go"]}})");
    engine.answer(1, R"({"content":{"item":["go","forward"]}})");
    h.data(640, false);
    h.data(640, false);
    // No samples and last set: the decode gets a null buffer and count 0, with no answer left
    // queued.
    h.data(0, true);
    h.command(vxs::KWS_CMD_UNLOAD_ENGINE);
    ASSERT_TRUE(h.journal.waitForName(vxs::KWS_CALLBACK_UNLOADED));
    ASSERT_TRUE(h.settle());

    EXPECT_EQ(h.names(),
              (std::vector<std::string>{vxs::KWS_CALLBACK_LOADED, vxs::KWS_CALLBACK_BEGIN,
                                        vxs::KWS_CALLBACK_DATA, vxs::KWS_CALLBACK_DATA,
                                        vxs::KWS_CALLBACK_DATA, vxs::KWS_CALLBACK_UNLOADED}));
    const std::vector<vxs_test::Received> e = h.events();
    // e[1] is the BEGIN callback, which carries these two sizes.
    EXPECT_EQ(number(e[1].message, "audio_package_size.int"), 5120);
    EXPECT_EQ(number(e[1].message, "encoder_frame_size.int"), 640);
    EXPECT_EQ(number(e[2].message, "type.int"), 1);
    // The engine's items become results_recognition, and the whole answer is kept under
    // origin_result.
    EXPECT_EQ(text(e[2].message, "content.string"),
              R"({"results_recognition":["go"],"origin_result":{"content":{"item":["go"]}}})");
    EXPECT_EQ(number(e[3].message, "type.int"), 4);
    EXPECT_EQ(text(e[3].message, "content.string"),
              R"({"results_recognition":["go","forward"],)"
              R"("origin_result":{"content":{"item":["go","forward"]}}})");
    // The empty last package: no new answer, the last document again, final.
    EXPECT_EQ(number(e[4].message, "type.int"), 4);
    EXPECT_EQ(text(e[4].message, "content.string"), text(e[3].message, "content.string"));

    // Two resets with the three scene ids come before the first decode. The third decode is the
    // empty last package, and UNLOAD ends with KWSFree.
    EXPECT_EQ(engine.calls(), (std::vector<std::string>{
                                  "KWSSetParam 6 0", "KWSSetParam 4 3",
                                  "KWSInitial " + grammar + " " + resource.path + " null 0",
                                  "KWSReset 0,1,2 3", "KWSReset 0,1,2 3", "KWSDecode samples 640",
                                  "KWSDecode samples 640", "KWSDecode null 0 last", "KWSFree"}));
}

// Other engine types: set up as such, reset with no scenes, and the answer's
// raw text makes the result.
TEST(KwsWithEngine, InputEngineTakesTheRawText) {
    ResourceFile resource;
    ScriptedEngine engine;
    KwsHarness h(&engine);
    // An empty grammar passes the checks for this type, unlike the empty_grammar case with the
    // grammar type.
    h.load(resource.path, kInput, "");
    h.command(vxs::KWS_CMD_START);
    engine.answer(1, R"({"raw_text":"hello"})");
    h.data(320, false);
    ASSERT_TRUE(h.journal.waitForName(vxs::KWS_CALLBACK_DATA));
    ASSERT_TRUE(h.settle());
    const std::vector<vxs_test::Received> e = h.events();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(number(e[2].message, "type.int"), 4);
    EXPECT_EQ(text(e[2].message, "content.string"),
              R"({"results_recognition":["hello"],"origin_result":{"raw_text":"hello"}})");
    // Parameter 6 carries 1 here instead of 0. No protocol parameter is set because none was
    // given, and the reset gets no scene ids.
    EXPECT_EQ(engine.calls(), (std::vector<std::string>{
                                  "KWSSetParam 6 1", "KWSInitial  " + resource.path + " null 0",
                                  "KWSReset null 0", "KWSDecode samples 320"}));
}

struct FailureCase {
    const char* name;
    int initialResult;
    int freeResult;
    // Answers of the decodes: a partial that cannot be parsed, then a final
    // that cannot be parsed either.
    bool decode;
    int16_t code;
    const char* description;
    const char* command;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class KwsEngineFailures : public ::testing::TestWithParam<FailureCase> {};

// Each engine failure is one finish report naming the command; nothing else
// comes out (an unparsable partial with no earlier result is not posted).
TEST_P(KwsEngineFailures, AreReportedWithTheirCommand) {
    const FailureCase c = GetParam();
    ResourceFile resource;
    ScriptedEngine engine;
    engine.initialResult = c.initialResult;
    engine.freeResult = c.freeResult;
    KwsHarness h(&engine);
    h.load(resource.path, kGrammar, "$r = go;");
    // In the decode case, "not json" is a partial with no earlier result and is not posted.
    // "{broken" is a final that cannot be parsed and ends the run with a finish. The other cases
    // fail at load or unload.
    if (c.decode) {
        h.command(vxs::KWS_CMD_START);
        engine.answer(0, "not json");
        engine.answer(1, "{broken");
        h.data(160, false);
        h.data(160, false);
    } else {
        h.command(vxs::KWS_CMD_UNLOAD_ENGINE);
    }
    ASSERT_TRUE(h.journal.waitForName(vxs::KWS_CALLBACK_FINISH));
    // Sent after the finish; the module is no longer running and must add no callback.
    h.data(160, true);  // not running any more: ignored
    ASSERT_TRUE(h.settle());
    std::vector<vxs_test::Received> e = h.events();
    ASSERT_FALSE(e.empty());
    // Strips the LOADED and BEGIN callbacks that precede a later failure; a failed initialize
    // emits neither.
    if (e.front().name == vxs::KWS_CALLBACK_LOADED) e.erase(e.begin());
    if (!e.empty() && e.front().name == vxs::KWS_CALLBACK_BEGIN) e.erase(e.begin());
    ASSERT_EQ(e.size(), 1u);
    expectFinish(e[0].message, c.code, c.description, c.command);
}

// The initialize description ends with the engine's return value after ", detail:".
INSTANTIATE_TEST_SUITE_P(
    Kws, KwsEngineFailures,
    ::testing::Values(FailureCase{"initialize", -7, 0, false, 9,
                                  "[KWS] engine initialize failed., detail:-7", "engine.load"},
                      FailureCase{"free", 0, -2, false, 10, "[KWS] engine free failed.",
                                  "engine.unload"},
                      FailureCase{"final_without_result", 0, 0, true, 12,
                                  "[KWS] failed to recognition.", "engine.data"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
