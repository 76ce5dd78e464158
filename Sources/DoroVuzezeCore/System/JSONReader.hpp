#pragma once
// Strict typed reading of JSON over simdjson's DOM. Every mismatch throws DecodingError: an
// integer field takes only a whole number in range (12.0 is 12; 1.9, "1" and 1e30 fail), `null`
// is an absent optional, unknown members are ignored, Base64 must be canonical and padded.
#include <simdjson.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "System/Base64.hpp"
#include "System/Date.hpp"
#include "System/Errors.hpp"
#include "System/Parallel.hpp"
#include "System/UUID.hpp"

namespace dorovuzeze {

class JSONObject;
class JSONArray;

class JSONValue {
public:
    explicit JSONValue(simdjson::dom::element element) : element_(element) {}

    bool isNull() const { return element_.is_null(); }
    bool isString() const { return element_.is_string(); }
    bool isObject() const { return element_.is_object(); }

    std::string_view stringView() const;
    std::string string() const { return std::string(stringView()); }
    bool boolean() const;
    std::int64_t int64() const;
    std::int32_t int32() const;
    double number() const;
    Date date() const;  // a number of seconds the system clock can hold (Date::isRepresentable)
    UUID uuid() const;
    Bytes data() const;
    JSONObject object() const;
    JSONArray array() const;

    const simdjson::dom::element& element() const { return element_; }

private:
    simdjson::dom::element element_;
};

class JSONObject {
public:
    explicit JSONObject(simdjson::dom::object object) : object_(object) {}

    // The member's value; absent when missing or null.
    std::optional<JSONValue> optional(std::string_view key) const;
    // The member's value; a missing or null member throws DecodingError.
    JSONValue required(std::string_view key) const;

    simdjson::dom::object raw() const { return object_; }

    // Several members found in one pass over the object (lookups by key scan it each time): for
    // each key the value of its first occurrence, absent when missing or null.
    template <std::size_t N>
    std::array<std::optional<JSONValue>, N> members(const std::array<std::string_view, N>& keys) const {
        std::array<std::optional<JSONValue>, N> found;
        std::array<bool, N> seen{};
        for (const simdjson::dom::key_value_pair field : object_) {
            for (std::size_t i = 0; i < N; ++i) {
                if (!seen[i] && field.key == keys[i]) {
                    seen[i] = true;
                    if (!field.value.is_null()) found[i].emplace(field.value);
                    break;
                }
            }
        }
        return found;
    }

private:
    simdjson::dom::object object_;
};

class JSONArray {
public:
    explicit JSONArray(simdjson::dom::array array) : array_(array) {}
    std::size_t size() const { return array_.size(); }
    template <typename F>
    void forEach(F&& function) const {
        for (simdjson::dom::element element : array_) function(JSONValue(element));
    }

private:
    simdjson::dom::array array_;
};

// Parses a whole document and hands its root to `read` while the parse tree lives. The tree is
// freed when this returns. A document with trailing content fails; one the parser has no memory
// for throws std::bad_alloc.
void parseJSON(std::string_view text, const std::function<void(const JSONValue&)>& read);
// Parses the first `length` bytes of a caller's buffer of `capacity` bytes, which must be at least
// `length` + simdjson::SIMDJSON_PADDING, so a caller reading many files can reuse one buffer.
void parseJSONBuffer(const char* data, std::size_t length, std::size_t capacity,
                     const std::function<void(const JSONValue&)>& read);
// Loads a file straight into a padded buffer and parses it. A missing or unreadable file throws
// the platform's FileError; a malformed one DecodingError; one larger than `maxBytes`, or one whose
// records do not fit in memory, ReadLimitError.
void parseJSONFile(const std::filesystem::path& path, std::size_t maxBytes,
                   const std::function<void(const JSONValue&)>& read);

// Typed reading through `fromJSON(const JSONValue&, T&)` overloads, found by argument lookup.
void fromJSON(const JSONValue& value, std::string& out);
void fromJSON(const JSONValue& value, bool& out);
void fromJSON(const JSONValue& value, std::int32_t& out);
void fromJSON(const JSONValue& value, std::int64_t& out);
void fromJSON(const JSONValue& value, double& out);
void fromJSON(const JSONValue& value, Date& out);
void fromJSON(const JSONValue& value, UUID& out);
void fromJSON(const JSONValue& value, Bytes& out);

// A long list is read on several threads, failing with what the first bad item throws.
template <typename T>
void fromJSON(const JSONValue& value, std::vector<T>& out) {
    constexpr std::size_t itemsPerThread = 1024;
    const JSONArray array = value.array();
    out.clear();
    if (array.size() <= itemsPerThread) {
        out.reserve(array.size());
        array.forEach([&](const JSONValue& item) {
            T element{};
            fromJSON(item, element);
            out.push_back(std::move(element));
        });
        return;
    }
    std::vector<JSONValue> items;
    items.reserve(array.size());
    array.forEach([&](const JSONValue& item) { items.push_back(item); });
    out.resize(items.size());
    forEachInParallel(
        items.size(), [&](std::size_t i) { fromJSON(items[i], out[i]); }, itemsPerThread);
}

template <typename T>
T decodeValue(const JSONValue& value) {
    T out{};
    fromJSON(value, out);
    return out;
}

// Reads a required member.
template <typename T>
void readMember(const JSONObject& object, std::string_view key, T& out) {
    fromJSON(object.required(key), out);
}

// Reads a value found by JSONObject::members: required, so absent fails.
template <typename T>
void readFound(const std::optional<JSONValue>& value, std::string_view key, T& out) {
    if (!value) throw DecodingError("missing member \"" + std::string(key) + "\"");
    fromJSON(*value, out);
}

template <typename T>
void readFound(const std::optional<JSONValue>& value, std::string_view, std::optional<T>& out) {
    if (value) {
        T element{};
        fromJSON(*value, element);
        out = std::move(element);
    } else {
        out.reset();
    }
}

// Reads an optional member: missing or null gives nothing.
template <typename T>
void readMember(const JSONObject& object, std::string_view key, std::optional<T>& out) {
    readFound(object.optional(key), key, out);
}

// Reads a member that keeps its default when missing or null.
template <typename T>
void readMemberOr(const JSONObject& object, std::string_view key, T& out) {
    if (auto value = object.optional(key)) fromJSON(*value, out);
}

template <typename T>
T decodeJSON(std::string_view text) {
    T out{};
    parseJSON(text, [&](const JSONValue& root) { fromJSON(root, out); });
    return out;
}

template <typename T>
T decodeJSONFile(const std::filesystem::path& path, std::size_t maxBytes) {
    T out{};
    parseJSONFile(path, maxBytes, [&](const JSONValue& root) { fromJSON(root, out); });
    return out;
}

}  // namespace dorovuzeze
