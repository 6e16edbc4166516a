// SPDX-License-Identifier: Apache-2.0
#include "offline/event_manager_kws.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common_keys.h"
#include "core/error_code.h"
#include "core/json_util.h"
#include "core/log.h"
#include "offline/interface_sync.h"
#include "vxs/vxs_asr_keys.h"

namespace vxs {

namespace {

// Descriptions paired with the error codes below, sent in "finish" reports by post_error_message.
const char* const KWS_ERROR_DESC_SET_PARAMS_FAILED = "[KWS] set params failed.";
const char* const KWS_ERROR_DESC_NOT_INITIALIZED = "[KWS] has not initialized.";
const char* const KWS_ERROR_DESC_DAT_FILE_INVALID = "[KWS] dat file invalid.";
const char* const KWS_ERROR_DESC_GRAMMER_FILE_INVALID = "[KWS] grammer file invalid.";
const char* const KWS_ERROR_DESC_ENGINE_RESET_FAILED = "[KWS] engine reset failed.";
const char* const KWS_ERROR_DESC_ENGINE_INITIALIZE_FAILED = "[KWS] engine initialize failed.";
const char* const KWS_ERROR_DESC_ENGINE_FREE_FAILED = "[KWS] engine free failed.";
const char* const KWS_ERROR_DESC_RECOG_FAILED = "[KWS] failed to recognition.";

// Local codes that post_error_message combines with KWS_ERROR_CODE_CLASS through encode_error.
constexpr int16_t kErrorSetParams = 4;
constexpr int16_t kErrorNotInitialized = 5;
constexpr int16_t kErrorDatFile = 6;
constexpr int16_t kErrorGrammar = 7;
constexpr int16_t kErrorReset = 8;
constexpr int16_t kErrorInitialize = 9;
constexpr int16_t kErrorFree = 10;
constexpr int16_t kErrorRecognition = 12;

// Read only when the engine type is the grammar engine.
const char* const kGrammarRulesKey = "grammar_rules";
const char* const kLastKey = "last.bool";
const char* const kErrorKey = "error.int32_t";
const char* const kDescriptionKey = "desc.string";
const char* const kContentKey = "content.string";
const char* const kTypeKey = "type.int";
const char* const kPackageSizeKey = "audio_package_size.int";
const char* const kFrameSizeKey = "encoder_frame_size.int";
// Counted in the grammar rules by calculate_scences to find how many scenes to reset.
const char* const kSceneMarker = "_SCENE_ID_";

// Parameter numbers given to KWSSetParam in load_engine, for the engine type and the protocol.
constexpr int kEngineTypeParam = 6;
constexpr int kProtocolParam = 4;
// Sent to the owner in the begin report of each session.
constexpr int kAudioPackageSize = 5120;
constexpr int kEncoderFrameSize = 640;
// A data report carries the partial type for interim results and the resource type for the final
// one.
constexpr int kResultTypePartial = 1;   // EVR_RESULT_TYPE_PARTIAL
constexpr int kResultTypeResource = 4;  // EVR_RESULT_TYPE_RESOURCE

// Missing params or a missing key both read as false.
bool readBool(const ParamMap* params, const char* key) {
    if (!params) return false;
    const paramBase* value = findParam(*params, key);
    return value && value->valueBool();
}

// The answer as one line of JSON text; "" when it cannot be printed.
std::string unformatted(const cJSON* tree) {
    // The printed text is allocated by cJSON, so it is copied into the string and then released
    // with cJSON_free.
    char* text = cJSON_PrintUnformatted(tree);
    std::string out = text ? text : "";
    cJSON_free(text);
    return out;
}

}  // namespace

EventManagerKWSPtr EventManagerKWS::newEventManager(Memory::vxs_weak_ptr<Context> context,
                                                    EventManagerWeakPtr callback) {
    return adoptModule(new EventManagerKWS(context, callback));
}

// One result buffer of kKwsResultBufferSize bytes is made here and reused by every data call.
EventManagerKWS::EventManagerKWS(const Memory::vxs_weak_ptr<Context>& context,
                                 const EventManagerWeakPtr& callback)
    : EMOfflineEngineBase(context, callback), m_resultBuffer(kKwsResultBufferSize, 0) {}

EventManagerKWS::~EventManagerKWS() = default;

// The command name is recorded before dispatch so that any error report from the handler names it;
// unknown names are recorded too but do nothing.
void EventManagerKWS::send(MessagePtr& message) {
    if (!message) return;
    const std::string& name = message->name;
    VXS_LOG_TRACE("----[kws] %s", name.c_str());
    m_currentCommand = name;
    if (name == KWS_CMD_DATA) {
        data(message);
    } else if (name == KWS_CMD_START) {
        start();
    } else if (name == KWS_CMD_STOP) {
        stop();
    } else if (name == KWS_CMD_LOAD_ENGINE) {
        load_engine(message);
    } else if (name == KWS_CMD_UNLOAD_ENGINE) {
        unload_engine(message);
    }
}

// Clears the per-load settings before each load so values from an earlier load never carry over;
// m_has_initialized is left alone.
void EventManagerKWS::reset() {
    m_is_running = false;
    m_cur_engine_type = EVR_OFFLINE_ENGINE_GRAMMER;
    m_protocol = -1;
    m_dat_filepath.clear();
    m_grammer_rules.clear();
}

// Only keys present override the values set by reset; the type is read first, so the grammar-rules
// check uses the new type.
void EventManagerKWS::config_params(const ParamMap& params) {
    if (const paramBase* type = findParam(params, ASR_PARAM_KEY_OFFLINE_ENGINE_TYPE.c_str()))
        m_cur_engine_type = type->valueInt();
    if (const paramBase* path =
            findParam(params, ASR_PARAM_KEY_OFFLINE_ENGINE_DAT_FILE_PATH.c_str()))
        m_dat_filepath = path->valueString();
    if (const paramBase* protocol =
            findParam(params, ASR_PARAM_KEY_OFFLINE_ENGINE_PROTOCOL.c_str()))
        m_protocol = protocol->valueInt();
    if (m_cur_engine_type == EVR_OFFLINE_ENGINE_GRAMMER) {
        if (const paramBase* rules = findParam(params, kGrammarRulesKey))
            m_grammer_rules = rules->valueString();
    }
}

int EventManagerKWS::check_params(const ParamMap& params) {
    config_params(params);
    // The data file is checked by opening it for reading; an empty path skips the open and fails
    // the same way.
    FILE* file = m_dat_filepath.empty() ? nullptr : std::fopen(m_dat_filepath.c_str(), "rb");
    if (!file) {
        post_error_message(kErrorDatFile, KWS_ERROR_DESC_DAT_FILE_INVALID);
        return -1;
    }
    std::fclose(file);
    // The grammar engine cannot start without rules; other engine types need none.
    if (m_cur_engine_type == EVR_OFFLINE_ENGINE_GRAMMER && m_grammer_rules.empty()) {
        post_error_message(kErrorGrammar, KWS_ERROR_DESC_GRAMMER_FILE_INVALID);
        return -1;
    }
    return 0;
}

void EventManagerKWS::load_engine(MessagePtr& message) {
    // A load while loaded is ignored without a report; unload_engine must come first.
    if (m_has_initialized) return;
    reset();
    const ParamMap empty;
    // A null message or missing params gives an empty map, which then fails the data-file check
    // because the path is empty.
    const ParamMap& params = message && message->params ? *message->params : empty;
    if (check_params(params) != 0) return;

    const bool grammar = m_cur_engine_type == EVR_OFFLINE_ENGINE_GRAMMER;
    if (InterfaceSync::KWSSetParam(kEngineTypeParam, grammar ? 0.0f : 1.0f) != 0) {
        post_error_message(kErrorSetParams, KWS_ERROR_DESC_SET_PARAMS_FAILED);
        return;
    }
    // The protocol is set only for the grammar engine and only when positive; reset leaves it at
    // -1, so an absent key means it is never set.
    if (grammar && m_protocol > 0 &&
        InterfaceSync::KWSSetParam(kProtocolParam, static_cast<float>(m_protocol)) != 0) {
        post_error_message(kErrorSetParams, KWS_ERROR_DESC_SET_PARAMS_FAILED);
        return;
    }
    // A non-grammar engine gets the empty rules string; a failure code is appended to the
    // description, e.g. ", detail:-3".
    const int result =
        InterfaceSync::KWSInitial(m_grammer_rules.c_str(), m_dat_filepath.c_str(), nullptr, 0);
    if (result != 0) {
        post_error_message(kErrorInitialize, std::string(KWS_ERROR_DESC_ENGINE_INITIALIZE_FAILED) +
                                                 ", detail:" + std::to_string(result));
        return;
    }
    // reset_kws_engine has already reported its failure; the loaded flag stays false, so a later
    // load tries again.
    if (reset_kws_engine() != 0) return;
    m_has_initialized = true;
    post(m_callback, Message::make(KWS_CALLBACK_LOADED), 0);
}

// The search starts at index 1, so a marker at the very start is not counted, and markers never
// overlap. Example: "_SCENE_ID_a_SCENE_ID_b" gives 1.
int EventManagerKWS::calculate_scences() const {
    int count = 0;
    const size_t markerLength = std::strlen(kSceneMarker);
    for (size_t at = m_grammer_rules.find(kSceneMarker, 1); at != std::string::npos;
         at = m_grammer_rules.find(kSceneMarker, at + markerLength)) {
        ++count;
    }
    return count;
}

int EventManagerKWS::reset_kws_engine() {
    const int count = calculate_scences();
    // Rules without counted markers need no reset, which counts as success.
    if (count == 0) return 0;
    std::vector<int> scenes(static_cast<size_t>(count));
    // Scene numbers run from 0 to count-1, e.g. 3 markers give {0, 1, 2}.
    for (int i = 0; i < count; ++i) scenes[static_cast<size_t>(i)] = i;
    if (InterfaceSync::KWSReset(scenes.data(), count) != 0) {
        post_error_message(kErrorReset, KWS_ERROR_DESC_ENGINE_RESET_FAILED);
        return -1;
    }
    return 0;
}

void EventManagerKWS::start() {
    if (!m_has_initialized) {
        VXS_LOG_ERROR("%s", KWS_ERROR_DESC_NOT_INITIALIZED);
        post_error_message(kErrorNotInitialized, KWS_ERROR_DESC_NOT_INITIALIZED);
        return;
    }
    // A second start while running is only logged; the owner gets no report.
    if (m_is_running) {
        VXS_LOG_ERROR("[KWS] engine is busy.");
        return;
    }
    // The grammar engine resets its counted scenes; other engine types reset with an empty list.
    if (m_cur_engine_type == EVR_OFFLINE_ENGINE_GRAMMER) {
        if (reset_kws_engine() != 0) return;
    } else if (InterfaceSync::KWSReset(nullptr, 0) != 0) {
        post_error_message(kErrorReset, KWS_ERROR_DESC_ENGINE_RESET_FAILED);
        return;
    }
    // Cleared so the final-result check in data sees only this session's results.
    m_latest_result.clear();
    m_is_running = true;
    MessagePtr begin = Message::make(KWS_CALLBACK_BEGIN);
    (*begin->params)[kPackageSizeKey] = paramBase(static_cast<int32_t>(kAudioPackageSize));
    (*begin->params)[kFrameSizeKey] = paramBase(static_cast<int32_t>(kEncoderFrameSize));
    post(m_callback, begin, 0);
}

void EventManagerKWS::data(MessagePtr& message) {
    // Chunks are dropped unless a session is running; stop and any error report end the session.
    if (!m_is_running || !message) return;
    const bool last = readBool(message->params.getPTR(), kLastKey);
    // Zeroed so the answer is empty text when the engine writes nothing.
    std::memset(m_resultBuffer.data(), 0, m_resultBuffer.size());
    char* answer = m_resultBuffer.data();
    const char* payload = message->data.getPTR();
    // Samples are 16-bit, so an odd trailing byte is dropped: 641 bytes give 320 samples.
    const int count = payload ? static_cast<int>(message->length / 2) : 0;

    bool final = false;
    if (count > 0) {
        // Copied: the payload need not be aligned for samples, and the engine
        // takes a writable buffer.
        m_samples.resize(static_cast<size_t>(count));
        std::memcpy(m_samples.data(), payload + message->offset,
                    static_cast<size_t>(count) * sizeof(short));
        // A positive engine result or the last chunk makes this the final result.
        const int result = InterfaceSync::KWSDecode(m_samples.data(), count, answer, last);
        // Forces a terminator even when the engine fills the whole buffer.
        answer[kKwsResultBufferSize - 1] = '\0';
        parse_result(answer);
        final = result > 0 || last;
    } else if (last) {
        InterfaceSync::KWSDecode(nullptr, 0, answer, true);
        answer[kKwsResultBufferSize - 1] = '\0';
        parse_result(answer);
        final = true;
    } else {
        // No audio and not last: the zeroed buffer is parsed as empty text, and unless that yields
        // a tree m_latest_result keeps its earlier value.
        parse_result(answer);
    }

    int type = kResultTypePartial;
    if (final) {
        // A final result with nothing recognised in the whole session becomes a recognition error
        // instead, which also ends the session.
        if (m_latest_result.empty()) {
            post_error_message(kErrorRecognition, KWS_ERROR_DESC_RECOG_FAILED);
            return;
        }
        type = kResultTypeResource;
    }
    // Reported only when the result is longer than one character; since m_latest_result persists,
    // a partial report may repeat an earlier result.
    if (m_latest_result.size() > 1) {
        MessagePtr result = Message::make(KWS_CALLBACK_DATA);
        (*result->params)[kContentKey] = paramBase(m_latest_result);
        (*result->params)[kTypeKey] = paramBase(static_cast<int32_t>(type));
        post(m_callback, result, 0);
        VXS_LOG_TRACE("[KWS]result: %s", m_latest_result.c_str());
    }
}

// Builds {"results_recognition": [...], "origin_result": <engine answer>}: the grammar engine's
// content.item array, or other engines' raw_text wrapped in a one-element array; an empty array
// when neither is found.
void EventManagerKWS::parse_result(const char* answer) {
    cJSON* root = read_json(answer);
    if (!root) {
        VXS_LOG_ERROR("[KWS::parse_result] parse json failed");
        return;
    }
    cJSON* items = nullptr;
    if (m_cur_engine_type == EVR_OFFLINE_ENGINE_GRAMMER) {
        const cJSON* item = get_json_item(get_json_item(root, "content"), "item");
        if (cJSON_IsArray(item)) {
            // Duplicated because the item stays inside root, which is attached to the document as
            // well.
            items = cJSON_Duplicate(item, 1);
        } else {
            VXS_LOG_INFO("[KWS::parse_result] content item not found: %s",
                         unformatted(root).c_str());
        }
    } else {
        const cJSON* rawText = get_json_item(root, "raw_text");
        if (cJSON_IsString(rawText)) {
            items = cJSON_CreateArray();
            if (items) cJSON_AddItemToArray(items, cJSON_Duplicate(rawText, 1));
        } else {
            VXS_LOG_INFO("[KWS::parse_result] raw_text not found: %s", unformatted(root).c_str());
        }
    }
    if (!items) items = cJSON_CreateArray();
    cJSON* document = cJSON_CreateObject();
    // If allocation fails, everything is freed and m_latest_result keeps its earlier value.
    if (!document || !items) {
        cJSON_Delete(items);
        cJSON_Delete(document);
        cJSON_Delete(root);
        return;
    }
    cJSON_AddItemToObject(document, "results_recognition", items);
    cJSON_AddItemToObject(document, "origin_result", root);  // the document owns it now
    m_latest_result = unformatted(document);
    cJSON_Delete(document);
}

// Only clears the flag; no final decode is asked for, and later data chunks are dropped.
void EventManagerKWS::stop() { m_is_running = false; }

// Stops first; unloading an engine that is not loaded does nothing and sends no report.
void EventManagerKWS::unload_engine(MessagePtr& /*message*/) {
    stop();
    if (!m_has_initialized) return;
    m_has_initialized = false;
    m_grammer_rules.clear();
    m_latest_result.clear();
    // State is cleared before the free, so the module counts as unloaded even when the free fails;
    // false keeps post_error_message from calling KWSFree a second time.
    if (InterfaceSync::KWSFree() != 0) {
        post_error_message(kErrorFree, KWS_ERROR_DESC_ENGINE_FREE_FAILED, false);
        return;
    }
    post(m_callback, Message::make(KWS_CALLBACK_UNLOADED), 0);
}

// Sends a "finish" report tagged with the encoded code, description, engine name and current
// command, then ends the session.
void EventManagerKWS::post_error_message(int16_t code, const std::string& description,
                                         bool freeEngine) {
    MessagePtr finish = Message::make(KWS_CALLBACK_FINISH);
    (*finish->params)[kErrorKey] =
        paramBase(static_cast<int32_t>(encode_error(KWS_ERROR_CODE_CLASS, code)));
    (*finish->params)[kDescriptionKey] = paramBase(description);
    (*finish->params)[kEngineNameKey] = paramBase(std::string(kKwsEngineName));
    (*finish->params)[kEngineCommandKey] = paramBase(m_currentCommand);
    post(m_callback, finish, 0);
    m_is_running = false;
    // The engine is freed here only when it is not loaded, which releases whatever a failed load
    // left set up.
    if (!m_has_initialized && freeEngine) InterfaceSync::KWSFree();
}

}  // namespace vxs
