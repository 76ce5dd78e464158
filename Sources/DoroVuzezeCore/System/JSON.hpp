#pragma once
// The JSON writer: byte-exact with the stored files. Pretty form: two-space indent,
// `"name" : value`, "/" written as `\/`, non-ASCII as raw UTF-8, `[]` and `{}` when empty,
// no newline at the end. The compact form has no spaces. Callers write the members of an object
// in ascending order of name; the writer checks that order.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "System/Date.hpp"
#include "System/UUID.hpp"

namespace dorovuzeze {

class JSONWriter {
public:
    using Sink = std::function<void(std::string_view)>;

    explicit JSONWriter(bool pretty = true) : pretty_(pretty) {}
    // Writes a value that will stand `depth` levels deep in a larger document, indented so.
    JSONWriter(bool pretty, std::size_t depth) : pretty_(pretty), depth_(depth) {}
    // Hands the text to `sink` piece by piece as it is made rather than keeping it all; flush()
    // hands on the rest.
    JSONWriter(bool pretty, Sink sink) : pretty_(pretty), sink_(std::move(sink)) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // Names the next member; names of one object must come in ascending order.
    void key(std::string_view name);

    void string(std::string_view text);  // text that is not valid UTF-8 throws EncodingError
    void integer(std::int64_t value);
    void number(double value);  // NaN and infinity throw EncodingError
    void boolean(bool value);
    void null();
    void date(Date value) { number(value.secondsSinceReferenceDate); }
    void uuid(const UUID& value);
    void data(std::span<const std::uint8_t> bytes);
    // An array of `count` items, item i written by `item(writer, i)`. A long one is written on
    // several threads, each run of items on a writer of its own, so `item` must be safe to call
    // concurrently; the text is the same as that of the items written here in order.
    void array(std::size_t count, const std::function<void(JSONWriter&, std::size_t)>& item);

    // The text not yet handed to the sink (all of it when there is none).
    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }
    void reserve(std::size_t bytes) {
        if (!sink_) out_.reserve(bytes);
    }
    void flush();

private:
    struct Level {
        bool isObject;
        std::size_t count = 0;
        std::string lastKey;
    };
    void beforeValue();
    // What comes before an item at `depth`: a comma when `comma`, then in the pretty form a line
    // break and the indent.
    void separate(bool comma, std::size_t depth);
    void newline(std::size_t depth);
    void close(char bracket);
    void append(std::string&& piece);

    bool pretty_;
    std::size_t depth_ = 0;
    bool afterKey_ = false;
    std::vector<Level> stack_;
    std::string out_;
    Sink sink_;
    bool withinRun_ = false;  // writes a run of a list's items on one of several threads
};

// Escapes and appends `text` as a JSON string (with quotes) in the platform encoder's way.
void appendJSONString(std::string& out, std::string_view text);
// Appends a number in the platform encoder's way (whole numbers below 2^53 as plain digits).
void appendJSONNumber(std::string& out, double value);

// Member helpers for record writers; `optionalMember` leaves an absent value out.
template <typename T>
void member(JSONWriter& writer, std::string_view name, const T& value);

void writeValue(JSONWriter& w, const std::string& v);
void writeValue(JSONWriter& w, std::string_view v);
void writeValue(JSONWriter& w, const char* v);
void writeValue(JSONWriter& w, bool v);
void writeValue(JSONWriter& w, std::int32_t v);
void writeValue(JSONWriter& w, std::int64_t v);
void writeValue(JSONWriter& w, double v);
void writeValue(JSONWriter& w, Date v);
void writeValue(JSONWriter& w, const UUID& v);
void writeValue(JSONWriter& w, const std::vector<std::uint8_t>& v);

template <typename T>
void writeValue(JSONWriter& w, const std::vector<T>& list) {
    w.array(list.size(), [&list](JSONWriter& writer, std::size_t i) { writeValue(writer, list[i]); });
}

// Records provide `void toJSON(JSONWriter&, const Record&)`; this routes nested records to it.
template <typename T>
requires requires(JSONWriter& w, const T& v) { toJSON(w, v); }
void writeValue(JSONWriter& w, const T& value) { toJSON(w, value); }

template <typename T>
void member(JSONWriter& writer, std::string_view name, const T& value) {
    writer.key(name);
    writeValue(writer, value);
}

template <typename T>
void optionalMember(JSONWriter& writer, std::string_view name, const std::optional<T>& value) {
    if (!value) return;
    writer.key(name);
    writeValue(writer, *value);
}

// Encodes a record to text.
template <typename T>
std::string encodeJSON(const T& value, bool pretty = true) {
    JSONWriter writer(pretty);
    writeValue(writer, value);
    return writer.take();
}

}  // namespace dorovuzeze
