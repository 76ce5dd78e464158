// The disk-image helper's answers: a small reader of XML property lists and the two readings
// the component makes of them.
#include <cctype>
#include <cstdint>
#include <map>
#include <memory>

#include <unistd.h>

#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "Mounting/MountSystem.hpp"
#include "Mounting/PathForms.hpp"
#include "Mounting/SnapshotMount.hpp"
#include "Processes/ProcessRunner.hpp"
#include "System/ASCII.hpp"
#include "System/Bundle.hpp"
#include "System/Calendar.hpp"
#include "System/Cancellation.hpp"
#include "System/Errors.hpp"
#include "System/Formatting.hpp"
#include "System/JSON.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

// Turns the disk-image helper's property lists into attachments and mount points, and runs the
// tools the mount code relies on. PlistReader parses the text in one forward pass into a tree of
// PlistValue, which parse reads for the list of images and attachPoint for the answer to a single
// attach. inspect joins running the helper and parsing, and the decisions to delete files rest on
// its result. For that reason an answer that is malformed, incomplete or too deep raises an error
// instead of looking like an empty list.
struct PlistMember;

// One type serves all kinds, and the kind tells which field counts: items for arrays, members for
// dictionaries, text for the rest. Numbers, dates and data stay as their raw text, and a boolean
// holds "true" or "false".
struct PlistValue {
    enum class Kind { string, integer, real, boolean, date, data, array, dictionary };
    Kind kind = Kind::string;
    std::string text;
    std::vector<PlistValue> items;
    // A vector of a type declared but not yet defined: a std::pair would need PlistValue whole here.
    std::vector<PlistMember> members;

    const PlistValue* member(std::string_view key) const;
    // An empty array passes, so a list of no images is a valid answer and not an ambiguous one.
    bool isArrayOfDictionaries() const {
        if (kind != Kind::array) return false;
        for (const auto& item : items) {
            if (item.kind != Kind::dictionary) return false;
        }
        return true;
    }
};

struct PlistMember {
    std::string key;
    PlistValue value;
};

// Of two equal keys the later counts.
const PlistValue* PlistValue::member(std::string_view key) const {
    // The result points into this value's own members, so it is usable only while the tree lives
    // unchanged; callers keep the root in a local variable.
    const PlistValue* found = nullptr;
    for (const PlistMember& item : members) {
        if (item.key == key) found = &item.value;
    }
    return found;
}

// Nesting deeper than any answer of the helper has: refused before the reader's recursion could
// exhaust the stack.
struct PlistTooDeep {};
// The root value has depth 1, so 64 levels are read and the 65th is refused.
constexpr std::size_t maximumPlistDepth = 64;

// Reads the XML form of a property list; anything else is the platform's decoding error, and
// nesting past maximumPlistDepth throws PlistTooDeep.
class PlistReader {
public:
    explicit PlistReader(std::string_view text) : text_(text) {}

    // Requires exactly one value between the plist tags and nothing but whitespace, comments and
    // the like after them, so a truncated answer or one with output appended is refused.
    PlistValue document() {
        skipMisc();
        if (!consume("<plist")) fail();
        skipAttributes();
        // A self-closed plist element has no root value.
        if (consume("/>")) fail();
        if (!consume(">")) fail();
        skipMisc();
        PlistValue root = value();
        skipMisc();
        if (!consume("</plist>")) fail();
        skipMisc();
        if (position_ != text_.size()) fail();
        return root;
    }

private:
    [[noreturn]] static void fail() { throw DecodingError("not a property list"); }

    // Moves forward only on a match, so callers can try one alternative after another from the
    // same place. position_ must not pass the end of the text, or substr would throw.
    bool consume(std::string_view word) {
        if (text_.substr(position_).starts_with(word)) {
            position_ += word.size();
            return true;
        }
        return false;
    }

    void skipSpace() {
        while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t' ||
                                            text_[position_] == '\n' || text_[position_] == '\r')) {
            ++position_;
        }
    }

    // Stops just behind the end marker; a marker that is missing makes the whole document
    // unreadable.
    void skipUntil(std::string_view end) {
        const std::size_t at = text_.find(end, position_);
        if (at == std::string_view::npos) fail();
        position_ = at + end.size();
    }

    // Whitespace, the XML declaration, a document type and comments.
    void skipMisc() {
        for (;;) {
            skipSpace();
            if (consume("<?")) {
                skipUntil("?>");
            } else if (consume("<!--")) {
                skipUntil("-->");
            } else if (consume("<!DOCTYPE")) {
                skipUntil(">");
            } else {
                return;
            }
        }
    }

    void skipAttributes() {
        while (position_ < text_.size() && text_[position_] != '>' && text_[position_] != '/') {
            // A quoted value is skipped as a whole, so the "/" in version="a/b" does not end the
            // tag early. The attributes themselves are not kept.
            if (text_[position_] == '"' || text_[position_] == '\'') {
                const char quote = text_[position_++];
                const std::size_t end = text_.find(quote, position_);
                if (end == std::string_view::npos) fail();
                position_ = end + 1;
            } else {
                ++position_;
            }
        }
    }

    static void appendUTF8(std::string& out, std::uint32_t code) {
        // Zero, the surrogate range and values above 0x10FFFF are not characters that may stand
        // here. The branches below then choose one to four bytes: 0xE9 falls in the second and
        // becomes 0xC3 0xA9.
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) fail();
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    // Character data up to the closing tag, entities decoded.
    std::string characters(std::string_view closing) {
        std::string out;
        for (;;) {
            if (position_ >= text_.size()) fail();
            // Tested before anything else, because the closing tag also starts with "<", and a "<"
            // that opens neither CDATA nor a comment is an error below.
            if (consume(closing)) return out;
            const char c = text_[position_];
            if (c == '<') {
                if (consume("<![CDATA[")) {
                    const std::size_t end = text_.find("]]>", position_);
                    if (end == std::string_view::npos) fail();
                    // CDATA is copied as it stands; "&amp;" inside it remains five characters.
                    out.append(text_.substr(position_, end - position_));
                    position_ = end + 3;
                    continue;
                }
                // A comment vanishes from the text, and the parts on both sides of it are joined.
                if (consume("<!--")) {
                    skipUntil("-->");
                    continue;
                }
                fail();
            }
            if (c != '&') {
                out.push_back(c);
                ++position_;
                continue;
            }
            const std::size_t end = text_.find(';', position_);
            // Limits the search, so a stray "&" does not pair with a semicolon far away. At most
            // 11 characters may stand between the two; "&#x1F600;" has a distance of 8 and passes.
            if (end == std::string_view::npos || end - position_ > 12) fail();
            const std::string_view entity = text_.substr(position_ + 1, end - position_ - 1);
            position_ = end + 1;
            if (entity == "amp") {
                out.push_back('&');
            } else if (entity == "lt") {
                out.push_back('<');
            } else if (entity == "gt") {
                out.push_back('>');
            } else if (entity == "quot") {
                out.push_back('"');
            } else if (entity == "apos") {
                out.push_back('\'');
            } else if (entity.size() > 1 && entity[0] == '#') {
                // "#x41" is read in base 16 after two characters and "#65" in base 10 after one;
                // both give "A".
                const bool hex = entity[1] == 'x';
                const std::string digits(entity.substr(hex ? 2 : 1));
                // Checked before the conversion, because stoul would also accept a sign or leading
                // blanks.
                if (digits.empty() ||
                    digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) {
                    fail();
                }
                appendUTF8(out, static_cast<std::uint32_t>(std::stoul(digits, nullptr, hex ? 16 : 10)));
            } else {
                fail();
            }
        }
    }

    // Ends at the first character that is not a letter or digit, so the name stops before a blank,
    // "/" or ">". An empty name is an error, which also refuses a closing tag where a value is
    // expected.
    std::string tagName() {
        const std::size_t start = position_;
        while (position_ < text_.size() && std::isalnum(static_cast<unsigned char>(text_[position_]))) ++position_;
        if (position_ == start) fail();
        return std::string(text_.substr(start, position_ - start));
    }

    PlistValue value() {
        if (++depth_ > maximumPlistDepth) throw PlistTooDeep{};
        // value calls itself for array items and dictionary members. This guard lowers the depth
        // again on each return, so siblings do not add up and only true nesting counts.
        struct Leave {
            std::size_t& depth;
            ~Leave() { --depth; }
        } leave{depth_};
        if (!consume("<")) fail();
        const std::string name = tagName();
        skipAttributes();
        const bool empty = consume("/>");
        if (!empty && !consume(">")) fail();
        // The element must close under its own name, written without blanks, as in "</dict>".
        const std::string closing = "</" + name + ">";
        PlistValue out;
        if (name == "dict") {
            out.kind = PlistValue::Kind::dictionary;
            if (empty) return out;
            for (;;) {
                skipMisc();
                if (consume(closing)) return out;
                // Keys and values must alternate. A key without a value fails in the nested call,
                // which finds the closing tag instead of a name.
                if (!consume("<key>")) fail();
                std::string key = characters("</key>");
                skipMisc();
                // Order and repeated keys are preserved here; member settles which of them counts.
                out.members.push_back(PlistMember{std::move(key), value()});
            }
        }
        if (name == "array") {
            out.kind = PlistValue::Kind::array;
            if (empty) return out;
            for (;;) {
                skipMisc();
                if (consume(closing)) return out;
                out.items.push_back(value());
            }
        }
        if (name == "true" || name == "false") {
            out.kind = PlistValue::Kind::boolean;
            out.text = name;
            // Both the short form <true/> and an opening tag followed by its closing tag are
            // accepted.
            if (!empty) {
                skipSpace();
                if (!consume(closing)) fail();
            }
            return out;
        }
        static const std::map<std::string, PlistValue::Kind, std::less<>> scalars = {
            {"string", PlistValue::Kind::string},
            {"integer", PlistValue::Kind::integer},
            {"real", PlistValue::Kind::real},
            {"date", PlistValue::Kind::date},
            {"data", PlistValue::Kind::data}};
        const auto kind = scalars.find(name);
        // Any other element name is refused rather than skipped, so nothing in the answer is
        // silently ignored.
        if (kind == scalars.end()) fail();
        out.kind = kind->second;
        // A self-closed scalar such as <string/> keeps an empty text.
        if (!empty) out.text = characters(closing);
        return out;
    }

    std::string_view text_;
    std::size_t position_ = 0;
    std::size_t depth_ = 0;
};

// The answer's root; nesting too deep to read is the same ambiguity as a wrong shape.
PlistValue readAnswer(std::string_view plist, const char* ambiguousMessage) {
    // Only the depth error is translated; a DecodingError from malformed text passes through as it
    // is.
    try {
        return PlistReader(plist).document();
    } catch (const PlistTooDeep&) {
        throw BackupError(ambiguousMessage);
    }
}

// Entities without a mount point are passed over, since an image can list parts that are not
// mounted. If none has one, mount treats the attach as failed.
std::optional<fs::path> firstMountPoint(const PlistValue& entities) {
    for (const auto& entity : entities.items) {
        const PlistValue* point = entity.member("mount-point");
        if (point && point->kind == PlistValue::Kind::string) return fs::path(point->text);
    }
    return std::nullopt;
}

// Only an explicit boolean false makes an entity unusable. A missing key, or one of another kind,
// counts as usable.
bool isUsableEntity(const PlistValue& entity) {
    const PlistValue* usable = entity.member("usable");
    return !(usable && usable->kind == PlistValue::Kind::boolean && usable->text == "false");
}

// The first usable mount point of an image's entities, else the first one there is.
void readMountPoint(const PlistValue& entities, SnapshotMount::Attachment& attachment) {
    for (const auto& entity : entities.items) {
        const PlistValue* point = entity.member("mount-point");
        if (!point || point->kind != PlistValue::Kind::string) continue;
        const bool usable = isUsableEntity(entity);
        // With an unusable /a before a usable /b, /b replaces /a. With two unusable ones the first
        // stays, marked as not usable, and reconcile can then detach it.
        if (usable || !attachment.mountPoint) {
            attachment.mountPoint = fs::path(point->text);
            attachment.isUsable = usable;
        }
        if (usable) return;
    }
}

}  // namespace

// One incomplete image spoils the whole list. Leaving it out would make an attached image look
// free, and removeOwned could go on to delete its files.
std::vector<SnapshotMount::Attachment> SnapshotMount::parse(std::string_view plist) {
    constexpr const char* ambiguous = "The system returned ambiguous disk-image state.";
    const PlistValue root = readAnswer(plist, ambiguous);
    const PlistValue* images = root.kind == PlistValue::Kind::dictionary ? root.member("images") : nullptr;
    if (!images || !images->isArrayOfDictionaries()) throw BackupError(ambiguous);
    std::vector<Attachment> attachments;
    for (const PlistValue& image : images->items) {
        const PlistValue* path = image.member("image-path");
        const PlistValue* entities = image.member("system-entities");
        if (!path || path->kind != PlistValue::Kind::string || path->text.empty() || !entities ||
            !entities->isArrayOfDictionaries()) {
            throw BackupError("The system returned an incomplete disk-image inventory.");
        }
        // An image that is attached but not mounted stays in the list without a mount point;
        // ejecting and recovery tell this state apart from an image that is not listed.
        Attachment attachment{fs::path(path->text), std::nullopt};
        readMountPoint(*entities, attachment);
        attachments.push_back(std::move(attachment));
    }
    return attachments;
}

// An unreadable answer throws, while a well-formed one without a mount point returns nothing.
std::optional<fs::path> SnapshotMount::attachPoint(std::string_view plist) {
    constexpr const char* ambiguous = "The system returned ambiguous attach state.";
    const PlistValue root = readAnswer(plist, ambiguous);
    const PlistValue* entities = root.kind == PlistValue::Kind::dictionary ? root.member("system-entities") : nullptr;
    if (!entities || !entities->isArrayOfDictionaries()) throw BackupError(ambiguous);
    return firstMountPoint(*entities);
}

// ---------------------------------------------------------------------------------------------
// Running the tools

ToolPaths ToolPaths::standard() {
    ToolPaths paths;
    paths.diskImage = Bundle::current().helpers / "dorovuzeze-diskimage";
    return paths;
}

ProcessRunner::Result LiveMountSystem::run(MountTool tool, const std::vector<std::string>& arguments,
                                           const CancellationToken& cancel) {
    // Whatever is neither the disk-image helper nor lsof runs ps, so a tool added to MountTool
    // needs its own case here.
    const fs::path& executable = tool == MountTool::diskImage ? paths_.diskImage
                                 : tool == MountTool::lsof    ? paths_.lsof
                                                              : paths_.ps;
    return ProcessRunner::run(executable, arguments, {}, cancel);
}

// Tool calls go through system_, so the object given to the constructor decides how they are
// carried out; LiveMountSystem starts real processes.
ProcessRunner::Result SnapshotMount::runTool(MountTool tool, const std::vector<std::string>& arguments,
                                             const CancellationToken& cancel) {
    return system_->run(tool, arguments, cancel);
}

std::vector<SnapshotMount::Attachment> SnapshotMount::inspect(const CancellationToken& cancel) {
    const auto listed = runTool(MountTool::diskImage, {"info", "-plist"}, cancel);
    // A failed listing must not turn into an empty one, because callers read an empty list as "not
    // attached" and may then delete files.
    if (listed.status != 0) {
        throw BackupError("The system disk-image state could not be inspected; temporary files were kept.");
    }
    return parse(listed.outputText());
}

// Links are resolved on both sides, so the path recorded at mounting and the path the system
// reports match even when one of them leads through a link.
bool SnapshotMount::isSameImage(const fs::path& a, const fs::path& b) { return resolvedPath(a) == resolvedPath(b); }

std::string SnapshotMount::name(const SyncUnit& unit, const Snapshot& snapshot, const CalendarContext& calendar) {
    std::string kept;
    // Works byte by byte and drops whatever is not allowed, "/" included; "Photos/2024" becomes
    // "Photos2024".
    for (const char c : unit.name) {
        const bool allowed = ascii::isAlphanumeric(c) || c == ' ' || c == '_' || c == '-';
        if (allowed) kept.push_back(c);
    }
    // With only single-byte characters left, the cut cannot split one. The fixed prefix and the
    // time follow outside this limit, so a long unit name cannot push the time out.
    if (kept.size() > 14) kept.resize(14);
    return "DoroVuzeze " + kept + " " + formatDatePattern(snapshot.completedAt, "MM-dd HHmm", calendar);
}

}  // namespace dorovuzeze
