/*
 * Produces JSON text by appending to one output string as calls arrive, with no tree in memory.
 * JSONWriter keeps a stack with a level for each open object or array, holding its member count
 * and last name. In an object, key must come before each value and sets afterKey_, which
 * beforeValue clears; in an array, beforeValue itself adds the comma and line break. Calls out of
 * order throw logic_error, and content JSON cannot hold throws EncodingError.
 */
#include "Platform/JSON.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "Platform/ASCII.hpp"
#include "Platform/Base64.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Unicode.hpp"

namespace dorovuzeze {

// Copies unescaped stretches in one go: for a/b the slash flushes "a", adds its escape and moves
// runStart to 2, and the final append adds "b". Bytes from 0x20 up without an escape of their own,
// including multi-byte UTF-8, pass through unchanged.
void appendJSONString(std::string& out, std::string_view text) {
    // The reader refuses a file holding text that is not UTF-8, so such text is never written.
    if (!isValidUTF8(text)) throw EncodingError("text that is not valid UTF-8");
    out.push_back('"');
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const char* escape = nullptr;
        switch (c) {
            case '"': escape = "\\\""; break;
            case '\\': escape = "\\\\"; break;
            case '/': escape = "\\/"; break;
            case '\n': escape = "\\n"; break;
            case '\t': escape = "\\t"; break;
            case '\r': escape = "\\r"; break;
            case '\b': escape = "\\b"; break;
            case '\f': escape = "\\f"; break;
            default:
                if (c >= 0x20) continue;
        }
        out.append(text.data() + runStart, i - runStart);
        runStart = i + 1;
        if (escape) {
            out += escape;
        } else {
            out += "\\u00";
            ascii::appendHex(out, c);
        }
    }
    out.append(text.data() + runStart, text.size() - runStart);
    out.push_back('"');
}

void appendJSONNumber(std::string& out, double value) {
    if (!std::isfinite(value)) throw EncodingError("a number that is not finite");
    char buffer[64];
    constexpr double limit = 9007199254740992.0;  // 2^53
    // Below 2^53 a double holds every whole number exactly and the cast fits in 64 bits, so 3.0 is
    // written as 3 and -0.0 as 0.
    if (value == std::trunc(value) && std::fabs(value) < limit) {
        auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(value));
        out.append(buffer, result.ptr);
        return;
    }
    const double magnitude = std::fabs(value);
    // Keeps mid-sized values free of exponents: 0.5 stays 0.5, while 0.00005 becomes 5e-05 and
    // 1e16 becomes 1e+16. Without a precision, to_chars gives the shortest digits that read back
    // as the same double.
    const auto format = (magnitude >= 1e-4 && magnitude < 1e16) ? std::chars_format::fixed
                                                                 : std::chars_format::scientific;
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    out.append(buffer, result.ptr);
}

// Two spaces per level on top of the base depth_: with depth_ 1 and `depth` 1 the line starts with
// four.
void JSONWriter::newline(std::size_t depth) {
    out_.push_back('\n');
    out_.append((depth_ + depth) * 2, ' ');
}

void JSONWriter::beforeValue() {
    if (afterKey_) {
        // key has already written the comma and indentation for this member.
        afterKey_ = false;
        return;
    }
    if (stack_.empty()) return;
    Level& level = stack_.back();
    if (level.isObject) throw std::logic_error("JSON object member written without a name.");
    if (level.count++ > 0) out_.push_back(',');
    if (pretty_) newline(stack_.size());
}

void JSONWriter::key(std::string_view name) {
    if (stack_.empty() || !stack_.back().isObject || afterKey_) throw std::logic_error("JSON member name out of place.");
    Level& level = stack_.back();
    // Names must strictly rise in byte order, so a duplicate is refused as well, and "B" has to
    // come before "a".
    if (level.count > 0 && !(level.lastKey < name)) {
        throw std::logic_error("JSON member \"" + std::string(name) + "\" written out of order.");
    }
    level.lastKey.assign(name);
    if (level.count++ > 0) out_.push_back(',');
    if (pretty_) newline(stack_.size());
    appendJSONString(out_, name);
    out_ += pretty_ ? " : " : ":";
    afterKey_ = true;
}

void JSONWriter::beginObject() {
    beforeValue();
    out_.push_back('{');
    stack_.push_back(Level{true, 0, {}});
}

void JSONWriter::beginArray() {
    beforeValue();
    out_.push_back('[');
    stack_.push_back(Level{false, 0, {}});
}

// Callers must have checked that a level is open. It is popped first so the bracket lines up with
// the outer level; an empty container stays on one line as {} or [].
void JSONWriter::close(char bracket) {
    const bool hadMembers = stack_.back().count > 0;
    stack_.pop_back();
    if (pretty_ && hadMembers) newline(stack_.size());
    out_.push_back(bracket);
}

void JSONWriter::endObject() {
    if (stack_.empty() || !stack_.back().isObject || afterKey_) throw std::logic_error("Unbalanced JSON object.");
    close('}');
}

void JSONWriter::endArray() {
    // afterKey_ needs no check here: key refuses to run inside an array, and beginArray clears the
    // flag.
    if (stack_.empty() || stack_.back().isObject) throw std::logic_error("Unbalanced JSON array.");
    close(']');
}

void JSONWriter::string(std::string_view text) {
    beforeValue();
    appendJSONString(out_, text);
}

// Prints all 64-bit values exactly, with no detour through double.
void JSONWriter::integer(std::int64_t value) {
    beforeValue();
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
}

void JSONWriter::number(double value) {
    beforeValue();
    appendJSONNumber(out_, value);
}

void JSONWriter::boolean(bool value) {
    beforeValue();
    out_ += value ? "true" : "false";
}

void JSONWriter::null() {
    beforeValue();
    out_ += "null";
}

// Goes through string, which calls beforeValue; calling it here too would add a second comma in an
// array.
void JSONWriter::data(std::span<const std::uint8_t> bytes) { string(base64Encode(bytes)); }

void writeValue(JSONWriter& w, const std::string& v) { w.string(v); }
void writeValue(JSONWriter& w, std::string_view v) { w.string(v); }
// Without this overload a string literal would pick the bool one, since pointer to bool is a
// built-in conversion and wins over building a string.
void writeValue(JSONWriter& w, const char* v) { w.string(v); }
void writeValue(JSONWriter& w, bool v) { w.boolean(v); }
// Without this overload a 32-bit argument would be ambiguous between the bool, 64-bit and double
// ones.
void writeValue(JSONWriter& w, std::int32_t v) { w.integer(v); }
void writeValue(JSONWriter& w, std::int64_t v) { w.integer(v); }
void writeValue(JSONWriter& w, double v) { w.number(v); }
void writeValue(JSONWriter& w, Date v) { w.date(v); }
void writeValue(JSONWriter& w, const UUID& v) { w.uuid(v); }
void writeValue(JSONWriter& w, const std::vector<std::uint8_t>& v) { w.data(v); }

}  // namespace dorovuzeze
