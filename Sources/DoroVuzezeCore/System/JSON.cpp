#include "System/JSON.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include "System/ASCII.hpp"
#include "System/Base64.hpp"
#include "System/Date.hpp"
#include "System/Errors.hpp"
#include "System/Parallel.hpp"
#include "System/UUID.hpp"
#include "System/Unicode.hpp"

namespace dorovuzeze {

namespace {

// Arrays longer than this are written a run of this many items per thread.
constexpr std::size_t itemsPerWriter = 1024;
// A writer with a sink hands its text on once it holds this much.
constexpr std::size_t sinkPieceSize = std::size_t{1} << 20;

// Bytes that need an escape or, above ASCII, the UTF-8 check.
constexpr std::array<bool, 256> specialBytes = [] {
    std::array<bool, 256> table{};
    for (std::size_t c = 0; c < 256; ++c) table[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '/';
    return table;
}();

}  // namespace

void appendJSONString(std::string& out, std::string_view text) {
    // Most texts are plain ASCII with nothing to escape: those are copied as they are.
    std::size_t first = 0;
    while (first < text.size() && !specialBytes[static_cast<unsigned char>(text[first])]) ++first;
    if (first == text.size()) {
        // Short ones are quoted on the stack and appended at once.
        char quoted[128];
        if (text.size() + 2 <= sizeof quoted) {
            quoted[0] = '"';
            std::memcpy(quoted + 1, text.data(), text.size());
            quoted[text.size() + 1] = '"';
            out.append(quoted, text.size() + 2);
        } else {
            out.push_back('"');
            out.append(text);
            out.push_back('"');
        }
        return;
    }
    // The reader refuses a file holding text that is not UTF-8, so such text is never written.
    // What comes before `first` is ASCII, so the rest alone decides.
    if (!isValidUTF8(text.substr(first))) throw EncodingError("text that is not valid UTF-8");
    out.push_back('"');
    std::size_t runStart = 0;
    for (std::size_t i = first; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!specialBytes[c] || c >= 0x80) continue;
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
    if (value == std::trunc(value) && std::fabs(value) < limit) {
        auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(value));
        out.append(buffer, result.ptr);
        return;
    }
    const double magnitude = std::fabs(value);
    const auto format =
        (magnitude >= 1e-4 && magnitude < 1e16) ? std::chars_format::fixed : std::chars_format::scientific;
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    out.append(buffer, result.ptr);
}

void JSONWriter::separate(bool comma, std::size_t depth) {
    // A comma, a line break and the indent, taken from one text in a single append.
    static const std::string lines = ",\n" + std::string(254, ' ');
    const std::size_t indent = pretty_ ? (depth_ + depth) * 2 : 0;
    const std::size_t skipped = comma ? 0 : 1;
    if (!pretty_) {
        if (comma) out_.push_back(',');
    } else if (indent + 2 <= lines.size()) {
        out_.append(lines, skipped, 2 - skipped + indent);
    } else {
        out_.append(lines, skipped, 2 - skipped);
        out_.append(indent, ' ');
    }
}

void JSONWriter::newline(std::size_t depth) { separate(false, depth); }

void JSONWriter::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (stack_.empty()) return;
    Level& level = stack_.back();
    if (level.isObject) throw std::logic_error("JSON object member written without a name.");
    separate(level.count++ > 0, stack_.size());
}

void JSONWriter::key(std::string_view name) {
    if (stack_.empty() || !stack_.back().isObject || afterKey_)
        throw std::logic_error("JSON member name out of place.");
    Level& level = stack_.back();
    if (level.count > 0 && !(level.lastKey < name)) {
        throw std::logic_error("JSON member \"" + std::string(name) + "\" written out of order.");
    }
    level.lastKey.assign(name);
    separate(level.count++ > 0, stack_.size());
    appendJSONString(out_, name);
    out_.append(pretty_ ? " : " : ":");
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

void JSONWriter::close(char bracket) {
    const bool hadMembers = stack_.back().count > 0;
    stack_.pop_back();
    if (pretty_ && hadMembers) newline(stack_.size());
    out_.push_back(bracket);
    if (sink_ && out_.size() >= sinkPieceSize) flush();
}

void JSONWriter::flush() {
    if (!sink_ || out_.empty()) return;
    sink_(out_);
    out_.clear();
}

void JSONWriter::append(std::string&& piece) {
    if (sink_) {
        flush();
        sink_(piece);
    } else {
        out_ += piece;
    }
    std::string().swap(piece);
}

void JSONWriter::array(std::size_t count, const std::function<void(JSONWriter&, std::size_t)>& item) {
    beginArray();
    // Lists within the items of a list written on threads are written where they stand.
    if (count <= itemsPerWriter || withinRun_) {
        for (std::size_t i = 0; i < count; ++i) item(*this, i);
        endArray();
        return;
    }
    // Each run of items goes to a writer standing where this array's items stand, as if the items
    // before had been written there; a round of runs at a time, so that a sink never waits for all.
    const std::size_t depth = depth_ + stack_.size() - 1;
    constexpr std::size_t writersAtOnce = 8;
    constexpr std::size_t round = itemsPerWriter * writersAtOnce;
    auto writeRound = [&](std::size_t start) {
        const std::size_t end = std::min(count, start + round);
        std::vector<std::string> runs((end - start + itemsPerWriter - 1) / itemsPerWriter);
        forEachInParallel(
            runs.size(),
            [&](std::size_t r) {
                const std::size_t first = start + r * itemsPerWriter, last = std::min(end, first + itemsPerWriter);
                JSONWriter writer(pretty_, depth);
                writer.withinRun_ = true;
                writer.stack_.push_back(Level{false, first, {}});
                for (std::size_t i = first; i < last; ++i) item(writer, i);
                runs[r] = writer.take();
            },
            1);
        return runs;
    };
    std::vector<std::string> ready = writeRound(0);
    for (std::size_t start = round;; start += round) {
        // The next round is written while this one is handed on.
        std::vector<std::string> next;
        std::exception_ptr failure;
        {
            std::jthread ahead;
            if (start < count) {
                ahead = std::jthread([&] {
                    try {
                        next = writeRound(start);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                });
            }
            for (std::string& run : ready) append(std::move(run));
        }
        if (failure) std::rethrow_exception(failure);
        if (start >= count) break;
        ready = std::move(next);
    }
    stack_.back().count = count;
    endArray();
}

void JSONWriter::endObject() {
    if (stack_.empty() || !stack_.back().isObject || afterKey_) throw std::logic_error("Unbalanced JSON object.");
    close('}');
}

void JSONWriter::endArray() {
    if (stack_.empty() || stack_.back().isObject) throw std::logic_error("Unbalanced JSON array.");
    close(']');
}

void JSONWriter::string(std::string_view text) {
    beforeValue();
    appendJSONString(out_, text);
}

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

void JSONWriter::uuid(const UUID& value) {
    beforeValue();
    const auto characters = value.characters();
    char quoted[characters.size() + 2];
    quoted[0] = '"';
    std::memcpy(quoted + 1, characters.data(), characters.size());
    quoted[characters.size() + 1] = '"';
    out_.append(quoted, sizeof quoted);
}

void JSONWriter::null() {
    beforeValue();
    out_ += "null";
}

void JSONWriter::data(std::span<const std::uint8_t> bytes) { string(base64Encode(bytes)); }

void writeValue(JSONWriter& w, const std::string& v) { w.string(v); }
void writeValue(JSONWriter& w, std::string_view v) { w.string(v); }
void writeValue(JSONWriter& w, const char* v) { w.string(v); }
void writeValue(JSONWriter& w, bool v) { w.boolean(v); }
void writeValue(JSONWriter& w, std::int32_t v) { w.integer(v); }
void writeValue(JSONWriter& w, std::int64_t v) { w.integer(v); }
void writeValue(JSONWriter& w, double v) { w.number(v); }
void writeValue(JSONWriter& w, Date v) { w.date(v); }
void writeValue(JSONWriter& w, const UUID& v) { w.uuid(v); }
void writeValue(JSONWriter& w, const std::vector<std::uint8_t>& v) { w.data(v); }

}  // namespace dorovuzeze
