// SPDX-License-Identifier: Apache-2.0
#include "vxs/vxs_sdk_message.h"

#include <cstring>
#include <new>

#include "core/log.h"
#include "core/shared_ptr.h"
#include "interface/vxs_sdk_message_impl.h"

namespace vxs {
namespace {

// The bag's only failure is memory exhaustion; it must not leave the library
// as an exception, so every public call funnels through here.
template <class Result, class Body>
Result without_throwing(const char* operation, Result fallback, Body body) {
    // Runs the body and hands back its result. The catch-all also turns any other exception the
    // body throws into the fallback and one error line naming the operation, so a caller cannot
    // tell a failure from a genuine fallback value.
    try {
        return body();
    } catch (...) {
        VXS_LOG_ERROR("VXSSDKMessage::%s failed: out of memory", operation);
        return fallback;
    }
}

// Collects the keys in the map's iteration order, which for the std::map members is ascending key
// order. Reserving first means the loop never regrows the vector.
template <class Map>
std::vector<std::string> keys_of(const Map& map) {
    std::vector<std::string> keys;
    keys.reserve(map.size());
    for (const auto& entry : map) keys.push_back(entry.first);
    return keys;
}

// operator[] inserts or overwrites, so setting a key twice keeps the last value. Each type has its
// own map, so one key may be held in several maps at once.
template <class Map, class Value>
void store(Map& map, const std::string& key, const Value& value) {
    map[key] = value;
}

// On a miss the output is left untouched and false is returned; the caller's old value survives.
template <class Map, class Value>
bool load(const Map& map, const std::string& key, Value& value) {
    const auto found = map.find(key);
    if (found == map.end()) return false;
    value = found->second;
    return true;
}

}  // namespace

// The nothrow allocation may leave _impl null. Every setter and getter checks for that and does
// nothing, or returns false or an empty list.
VXSSDKMessage::VXSSDKMessage() : _impl(new (std::nothrow) VXSSDKMessageImpl()) {}

// Copying the name can allocate, so it is guarded too. The bag then keeps its storage but has an
// empty name.
VXSSDKMessage::VXSSDKMessage(const std::string& messageName)
    : _impl(new (std::nothrow) VXSSDKMessageImpl()) {
    without_throwing("VXSSDKMessage", 0, [&] {
        name = messageName;
        return 0;
    });
}

// _impl starts null so that a throwing allocation leaves a bag without storage rather than an
// uninitialised pointer. A source without storage yields a copy with fresh empty storage.
VXSSDKMessage::VXSSDKMessage(const VXSSDKMessage& other) : _impl(nullptr) {
    without_throwing("VXSSDKMessage", 0, [&] {
        name = other.name;
        _impl = other._impl ? new VXSSDKMessageImpl(*other._impl) : new VXSSDKMessageImpl();
        return 0;
    });
}

VXSSDKMessage& VXSSDKMessage::operator=(const VXSSDKMessage& other) {
    // Self-assignment would otherwise copy from storage that is then deleted.
    if (this == &other) return *this;
    // Build the copy first: on failure this bag keeps its old contents.
    without_throwing("operator=", 0, [&] {
        std::string newName = other.name;
        VXSSDKMessageImpl* copy =
            other._impl ? new VXSSDKMessageImpl(*other._impl) : new VXSSDKMessageImpl();
        // The old storage is freed only after the copy exists, and swap cannot throw, so the name
        // and the storage change together.
        delete _impl;
        _impl = copy;
        name.swap(newName);
        return 0;
    });
    return *this;
}

VXSSDKMessage::~VXSSDKMessage() { delete _impl; }

// There is no return value: a missing storage or a failed insertion drops the value silently. The
// same holds for the int, float and vector setters.
void VXSSDKMessage::set_parameter(const std::string& key, const std::string& value) {
    if (!_impl) return;
    without_throwing("set_parameter", 0, [&] {
        store(_impl->_string_parameter_map, key, value);
        return 0;
    });
}

void VXSSDKMessage::set_parameter(const std::string& key, int value) {
    if (!_impl) return;
    without_throwing("set_parameter", 0, [&] {
        store(_impl->_int_parameter_map, key, value);
        return 0;
    });
}

void VXSSDKMessage::set_parameter(const std::string& key, float value) {
    if (!_impl) return;
    without_throwing("set_parameter", 0, [&] {
        store(_impl->_float_parameter_map, key, value);
        return 0;
    });
}

void VXSSDKMessage::set_parameter(const std::string& key, const std::vector<std::string>& value) {
    if (!_impl) return;
    without_throwing("set_parameter", 0, [&] {
        store(_impl->_vector_parameter_map, key, value);
        return 0;
    });
}

// Rejects a negative length, and a null pointer with a positive length, before allocating. A null
// pointer with length 0 is accepted and stores an empty array.
bool VXSSDKMessage::set_parameter(const std::string& key, const char* data, int length) {
    if (!_impl) return false;
    if (length < 0 || (data == nullptr && length > 0)) {
        VXS_LOG_ERROR("set_parameter %s: invalid byte array (length %d)", key.c_str(), length);
        return false;
    }
    return without_throwing("set_parameter", false, [&] {
        Memory::vxs_shared_ptr<char> buffer =
            Memory::vxs_make_array<char>(static_cast<size_t>(length));
        // The bytes are copied into a buffer the bag owns, so the caller may free its data
        // afterwards. memcpy is skipped for length 0, so a null data pointer never reaches it.
        if (length > 0) std::memcpy(buffer.getPTR(), data, static_cast<size_t>(length));
        store(_impl->_char_array_parameter_map, key, ByteArray(buffer, length));
        return true;
    });
}

// String and vector loads are guarded because assigning them can allocate. The int and float loads
// below copy scalars and need no guard.
bool VXSSDKMessage::get_parameter(const std::string& key, std::string& value) const {
    return _impl && without_throwing("get_parameter", false, [&] {
               return load(_impl->_string_parameter_map, key, value);
           });
}

bool VXSSDKMessage::get_parameter(const std::string& key, int& value) const {
    return _impl && load(_impl->_int_parameter_map, key, value);
}

bool VXSSDKMessage::get_parameter(const std::string& key, float& value) const {
    return _impl && load(_impl->_float_parameter_map, key, value);
}

bool VXSSDKMessage::get_parameter(const std::string& key, std::vector<std::string>& value) const {
    return _impl && without_throwing("get_parameter", false, [&] {
               return load(_impl->_vector_parameter_map, key, value);
           });
}

// Returns a pointer into the stored buffer, not a copy. It stays usable at least while this bag
// keeps that entry.
bool VXSSDKMessage::get_parameter(const std::string& key, const char*& data, int& length) const {
    if (!_impl) return false;
    const auto found = _impl->_char_array_parameter_map.find(key);
    if (found == _impl->_char_array_parameter_map.end()) return false;
    data = found->second.first.getPTR();
    length = found->second.second;
    return true;
}

// An empty list means no keys, no storage or a failed copy; these cases look alike.
std::vector<std::string> VXSSDKMessage::string_param_keys() const {
    if (!_impl) return {};
    return without_throwing("string_param_keys", std::vector<std::string>(),
                            [&] { return keys_of(_impl->_string_parameter_map); });
}

std::vector<std::string> VXSSDKMessage::int_param_keys() const {
    if (!_impl) return {};
    return without_throwing("int_param_keys", std::vector<std::string>(),
                            [&] { return keys_of(_impl->_int_parameter_map); });
}

std::vector<std::string> VXSSDKMessage::float_param_keys() const {
    if (!_impl) return {};
    return without_throwing("float_param_keys", std::vector<std::string>(),
                            [&] { return keys_of(_impl->_float_parameter_map); });
}

std::vector<std::string> VXSSDKMessage::char_param_keys() const {
    if (!_impl) return {};
    return without_throwing("char_param_keys", std::vector<std::string>(),
                            [&] { return keys_of(_impl->_char_array_parameter_map); });
}

std::vector<std::string> VXSSDKMessage::vector_param_keys() const {
    if (!_impl) return {};
    return without_throwing("vector_param_keys", std::vector<std::string>(),
                            [&] { return keys_of(_impl->_vector_parameter_map); });
}

}  // namespace vxs
