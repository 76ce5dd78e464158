#include "System/JSONReader.hpp"

#include <cmath>
#include <new>

#include "System/Base64.hpp"
#include "System/Date.hpp"
#include "System/Errors.hpp"
#include "System/FileReading.hpp"
#include "System/UUID.hpp"

namespace dorovuzeze {

namespace {

[[noreturn]] void fail(const std::string& detail) { throw DecodingError(detail); }

simdjson::dom::parser& threadParser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

}  // namespace

std::string_view JSONValue::stringView() const {
    std::string_view text;
    if (element_.get_string().get(text) != simdjson::SUCCESS) fail("expected a string");
    return text;
}

bool JSONValue::boolean() const {
    bool value = false;
    if (element_.get_bool().get(value) != simdjson::SUCCESS) fail("expected a Boolean");
    return value;
}

std::int64_t JSONValue::int64() const {
    switch (element_.type()) {
        case simdjson::dom::element_type::INT64: return element_.get_int64().value_unsafe();
        case simdjson::dom::element_type::UINT64: fail("integer out of range");
        case simdjson::dom::element_type::DOUBLE: {
            const double value = element_.get_double().value_unsafe();
            // 2^63 itself is out of range; every double below it converts exactly.
            if (value == std::trunc(value) && value >= -9223372036854775808.0 && value < 9223372036854775808.0) {
                return static_cast<std::int64_t>(value);
            }
            fail("expected a whole number");
        }
        default: fail("expected a number");
    }
}

std::int32_t JSONValue::int32() const {
    const std::int64_t value = int64();
    if (value < INT32_MIN || value > INT32_MAX) fail("integer out of range");
    return static_cast<std::int32_t>(value);
}

double JSONValue::number() const {
    switch (element_.type()) {
        case simdjson::dom::element_type::INT64: return static_cast<double>(element_.get_int64().value_unsafe());
        case simdjson::dom::element_type::UINT64: return static_cast<double>(element_.get_uint64().value_unsafe());
        case simdjson::dom::element_type::DOUBLE: return element_.get_double().value_unsafe();
        default: fail("expected a number");
    }
}

Date JSONValue::date() const {
    const Date value(number());
    if (!value.isRepresentable()) fail("date out of range");
    return value;
}

UUID JSONValue::uuid() const {
    auto id = UUID::parse(stringView());
    if (!id) fail("expected a UUID");
    return *id;
}

Bytes JSONValue::data() const {
    auto bytes = base64Decode(stringView());
    if (!bytes) fail("expected Base64 data");
    return std::move(*bytes);
}

JSONObject JSONValue::object() const {
    simdjson::dom::object object;
    if (element_.get_object().get(object) != simdjson::SUCCESS) fail("expected an object");
    return JSONObject(object);
}

JSONArray JSONValue::array() const {
    simdjson::dom::array array;
    if (element_.get_array().get(array) != simdjson::SUCCESS) fail("expected an array");
    return JSONArray(array);
}

std::optional<JSONValue> JSONObject::optional(std::string_view key) const {
    simdjson::dom::element element;
    if (object_.at_key(key).get(element) != simdjson::SUCCESS) return std::nullopt;
    if (element.is_null()) return std::nullopt;
    return JSONValue(element);
}

JSONValue JSONObject::required(std::string_view key) const {
    auto value = optional(key);
    if (!value) fail("missing member \"" + std::string(key) + "\"");
    return *value;
}

// The tree of a document, in the thread's parser; it holds its own copy of every string, so the
// text may go once this returns.
static simdjson::dom::element parseTree(const simdjson::padded_string_view& text) {
    simdjson::dom::parser& parser = threadParser();
    // A thread reading many files of about one size makes room for the next one at once.
    if (text.length() > parser.capacity() && parser.capacity() > 0) {
        // Should this fail, parsing tries again with what it needs and reports what it meets.
        const simdjson::error_code grown = parser.allocate(text.length() + text.length() / 8);
        (void)grown;
    }
    simdjson::dom::element root;
    const simdjson::error_code error = parser.parse(text).get(root);
    if (error == simdjson::MEMALLOC) throw std::bad_alloc();
    if (error != simdjson::SUCCESS) fail("malformed JSON");
    return root;
}

static void parsePadded(const simdjson::padded_string_view& text, const std::function<void(const JSONValue&)>& read) {
    read(JSONValue(parseTree(text)));
}

void parseJSON(std::string_view text, const std::function<void(const JSONValue&)>& read) {
    simdjson::padded_string padded(text);
    parsePadded(padded, read);
}

void parseJSONBuffer(const char* data, std::size_t length, std::size_t capacity,
                     const std::function<void(const JSONValue&)>& read) {
    parsePadded(simdjson::padded_string_view(data, length, capacity), read);
}

void parseJSONFile(const std::filesystem::path& path, std::size_t maxBytes,
                   const std::function<void(const JSONValue&)>& read) {
    // Whole files read this way are read once (a configuration, a registry): the tree of a large
    // one is freed at once, also when reading fails, rather than kept for the thread's life.
    struct FreeLargeTree {
        ~FreeLargeTree() {
            if (threadParser().capacity() > (std::size_t{4} << 20)) threadParser() = simdjson::dom::parser();
        }
    } freeLargeTree;
    try {
        simdjson::dom::element root;
        {
            // The text goes before the records are made: never both at once beside the tree.
            std::string buffer = readFile(path, FileReadOptions{maxBytes, simdjson::SIMDJSON_PADDING});
            const std::size_t length = buffer.size() - simdjson::SIMDJSON_PADDING;
            root = parseTree(simdjson::padded_string_view(buffer.data(), length, buffer.size()));
        }
        read(JSONValue(root));
    } catch (const std::bad_alloc&) {
        threadParser() = simdjson::dom::parser();
        throwOutOfMemory(path);
    }
}

void fromJSON(const JSONValue& value, std::string& out) { out = value.string(); }
void fromJSON(const JSONValue& value, bool& out) { out = value.boolean(); }
void fromJSON(const JSONValue& value, std::int32_t& out) { out = value.int32(); }
void fromJSON(const JSONValue& value, std::int64_t& out) { out = value.int64(); }
void fromJSON(const JSONValue& value, double& out) { out = value.number(); }
void fromJSON(const JSONValue& value, Date& out) { out = value.date(); }
void fromJSON(const JSONValue& value, UUID& out) { out = value.uuid(); }
void fromJSON(const JSONValue& value, Bytes& out) { out = value.data(); }

}  // namespace dorovuzeze
