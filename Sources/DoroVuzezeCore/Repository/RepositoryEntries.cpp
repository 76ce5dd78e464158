// Snapshot entries held compactly, and their flat form in the cache.
#include <cstring>
#include <functional>
#include <limits>

#include "Model/Snapshot.hpp"
#include "Repository/BackupRepository.hpp"
#include "Repository/ObjectKey.hpp"
#include "Repository/SnapshotEntries.hpp"
#include "System/Errors.hpp"

namespace dorovuzeze {

namespace {

// Appends and reads plain values in the machine's own byte order: the cache never leaves it.
template <typename T>
void put(std::string& out, const T& value) {
    // The object's raw bytes go out as they lie in memory, so T has to be a plain value without
    // pointers or padding that matters.
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Moves `in` past the value it read. When too few bytes are left it returns false and changes
// neither `in` nor `value`.
template <typename T>
bool take(std::string_view& in, T& value) {
    if (in.size() < sizeof value) return false;
    // Copied rather than read through a cast pointer, because the value may start at an address
    // not aligned for T.
    std::memcpy(&value, in.data(), sizeof value);
    in.remove_prefix(sizeof value);
    return true;
}

// A file entry's reference as bytes; every file entry of a stored snapshot has a valid one.
ObjectKey fileReference(const std::optional<std::string_view>& reference) {
    if (!reference || !isValidObjectReference(*reference)) throw BackupError(invalidReferenceMessage);
    return objectKey(*reference);
}

}  // namespace

// The flag tells an entry without a digest from one whose digest is empty text: both have length 0
// in the arena.
std::optional<std::string_view> SnapshotEntries::md5(std::size_t i) const {
    if (!(items_[i].flags & md5Flag)) return std::nullopt;
    return text(i, 3);
}

std::optional<ObjectKey> SnapshotEntries::reference(std::size_t i) const {
    if (!(items_[i].flags & referenceFlag)) return std::nullopt;
    return items_[i].reference;
}

// An entry's four texts lie back to back in the order id, path, version, md5, so a field starts
// after the lengths before it. With text 100 and lengths 3, 10, 2, 32, field 2 starts at 113 and
// is 2 bytes long. The view points into the arena, so an append that makes the arena grow
// invalidates it.
std::string_view SnapshotEntries::text(std::size_t i, int field) const {
    const Item& item = items_[i];
    std::uint64_t start = item.text;
    for (int k = 0; k < field; ++k) start += item.lengths[static_cast<std::size_t>(k)];
    return std::string_view(arena_).substr(start, item.lengths[static_cast<std::size_t>(field)]);
}

void SnapshotEntries::reserve(std::size_t entries, std::size_t textBytes) {
    items_.reserve(entries);
    arena_.reserve(textBytes);
}

// The item is pushed last: if a text is too long or a file's reference is invalid, the exception
// leaves no new item. Text already added then stays in the arena unused, and later items still
// start at the right place, since each takes its start from the arena's current size.
void SnapshotEntries::append(std::string_view id, std::string_view path, std::string_view version,
                             std::string_view mimeType, std::int64_t size, std::optional<std::string_view> md5,
                             bool isDirectory, std::optional<std::string_view> reference, std::int64_t storedSize) {
    Item item;
    item.text = arena_.size();
    const std::string_view texts[4] = {id, path, version, md5.value_or(std::string_view())};
    for (std::size_t k = 0; k < 4; ++k) {
        if (texts[k].size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("entry text too long");
        item.lengths[k] = static_cast<std::uint32_t>(texts[k].size());
        arena_ += texts[k];
    }
    // Listings use a handful of MIME types; the last one found is usually the next one needed.
    std::size_t type = mimeTypes_.size();
    // Counts down on an unsigned index: the test compares before decrementing, so the loop ends
    // after index 0 without wrapping. No match leaves `type` at the list's size, which is the
    // index the new type gets.
    for (std::size_t k = mimeTypes_.size(); k-- > 0;) {
        if (mimeTypes_[k] == mimeType) {
            type = k;
            break;
        }
    }
    if (type == mimeTypes_.size()) mimeTypes_.emplace_back(mimeType);
    item.mimeType = static_cast<std::uint32_t>(type);
    item.size = size;
    item.storedSize = storedSize;
    item.flags = static_cast<std::uint8_t>((isDirectory ? folderFlag : 0) | (md5 ? md5Flag : 0));
    // A folder's reference argument is ignored, so each item has either the folder flag or the
    // reference flag, a rule that reading the flat form checks.
    if (!isDirectory) {
        item.reference = fileReference(reference);
        item.flags |= referenceFlag;
    }
    items_.push_back(item);
}

// Counts, the MIME types, the items field by field, then the arena, handed on a megabyte at a
// time; the texts' places are counted first.
void SnapshotEntries::serialize(const std::vector<SnapshotEntry>& entries,
                                const std::function<void(std::string_view)>& piece) {
    constexpr std::size_t pieceSize = std::size_t{1} << 20;
    std::string out;
    // The spare 4096 bytes let the entry that crosses the piece size usually fit without a
    // reallocation.
    out.reserve(pieceSize + 4096);
    auto flush = [&](bool always) {
        if (out.size() < pieceSize && !(always && !out.empty())) return;
        // The view refers to a buffer cleared right after the call, so the receiver has to use or
        // copy the bytes before returning.
        piece(out);
        out.clear();
    };
    std::uint64_t arena = 0;
    std::vector<std::string_view> types;
    std::vector<std::uint32_t> typeOf(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SourceEntry& s = entries[i].source;
        for (std::size_t length : {s.id.size(), s.path.size(), s.version.size(), s.md5 ? s.md5->size() : 0}) {
            // Lengths are checked before the first piece is handed on. An invalid file reference
            // is found later, in the items pass, when earlier pieces may already be out.
            if (length > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("entry text too long");
            arena += length;
        }
        // Listings use a handful of MIME types; the last one found is usually the next one needed.
        std::size_t type = types.size();
        for (std::size_t k = types.size(); k-- > 0;) {
            if (types[k] == s.mimeType) {
                type = k;
                break;
            }
        }
        if (type == types.size()) types.push_back(s.mimeType);
        typeOf[i] = static_cast<std::uint32_t>(type);
    }
    put(out, static_cast<std::uint64_t>(entries.size()));
    put(out, arena);
    put(out, static_cast<std::uint64_t>(types.size()));
    for (std::string_view type : types) {
        put(out, static_cast<std::uint64_t>(type.size()));
        out += type;
    }
    std::uint64_t text = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SnapshotEntry& entry = entries[i];
        const SourceEntry& s = entry.source;
        // Positions count from the start of the arena: if the first entry's texts take 4, 6, 1 and
        // 0 bytes, it gets 0 and the second gets 11.
        put(out, text);
        for (std::size_t length : {s.id.size(), s.path.size(), s.version.size(), s.md5 ? s.md5->size() : 0}) {
            put(out, static_cast<std::uint32_t>(length));
            text += length;
        }
        put(out, typeOf[i]);
        ObjectKey reference{};
        std::uint8_t flags = static_cast<std::uint8_t>((s.isDirectory ? folderFlag : 0) | (s.md5 ? md5Flag : 0));
        if (!s.isDirectory) {
            reference =
                fileReference(entry.objectHash ? std::optional<std::string_view>(*entry.objectHash) : std::nullopt);
            flags |= referenceFlag;
        }
        put(out, flags);
        put(out, s.size);
        put(out, entry.storedSize);
        out.append(reinterpret_cast<const char*>(reference.data()), reference.size());
        flush(false);
    }
    // Entries and their texts must follow the same order as in the items pass, or the positions
    // written there would point at other texts.
    for (const SnapshotEntry& entry : entries) {
        const SourceEntry& s = entry.source;
        out += s.id;
        out += s.path;
        out += s.version;
        if (s.md5) out += *s.md5;
        flush(false);
    }
    flush(true);
}

std::optional<SnapshotEntries> SnapshotEntries::deserialized(std::string bytes, std::size_t from) {
    if (from > bytes.size()) return std::nullopt;
    std::string_view in = std::string_view(bytes).substr(from);
    SnapshotEntries out;
    std::uint64_t count = 0, arena = 0, types = 0;
    if (!take(in, count) || !take(in, arena) || !take(in, types)) return std::nullopt;
    // The bytes one item takes in the flat form, 77 in all: text position, four lengths, MIME type
    // index, flags, size, stored size and reference. It must change along with the fields written
    // by serialize.
    constexpr std::size_t itemBytes = 8 + 16 + 4 + 1 + 8 + 8 + 32;
    // Each type takes at least its 8-byte length, so a count above the bytes left is impossible;
    // refusing it here keeps a damaged count from reserving huge memory.
    if (types > in.size()) return std::nullopt;
    out.mimeTypes_.reserve(types);
    for (std::uint64_t k = 0; k < types; ++k) {
        std::uint64_t length = 0;
        if (!take(in, length) || length > in.size()) return std::nullopt;
        out.mimeTypes_.emplace_back(in.substr(0, length));
        in.remove_prefix(length);
    }
    // Dividing avoids the overflow that count * itemBytes could have. Once this holds, every read
    // in the loop below has its bytes, so the results of take need no check there.
    if (count > in.size() / itemBytes) return std::nullopt;
    out.items_.resize(count);
    for (Item& item : out.items_) {
        take(in, item.text);
        for (std::uint32_t& length : item.lengths) take(in, length);
        take(in, item.mimeType);
        take(in, item.flags);
        take(in, item.size);
        take(in, item.storedSize);
        std::memcpy(item.reference.data(), in.data(), item.reference.size());
        in.remove_prefix(item.reference.size());
        std::uint64_t end = item.text;
        for (std::uint32_t length : item.lengths) end += length;
        const bool folder = item.flags & folderFlag;
        // The four 32-bit lengths can wrap the 64-bit sum at most once, which shows as an end
        // before the start. The last test refuses an item that is both folder and referenced file,
        // or neither.
        if (end > arena || end < item.text || item.mimeType >= types || item.flags > 7 ||
            folder == static_cast<bool>(item.flags & referenceFlag)) {
            return std::nullopt;
        }
    }
    if (in.size() != arena) return std::nullopt;
    // The texts stay where they were read: at the end of the bytes, which become the arena.
    const std::uint64_t base = bytes.size() - arena;
    // Shifts positions from the arena's start to the start of all bytes: with 1000 bytes and an
    // arena of 300, position 20 becomes 720.
    for (Item& item : out.items_) item.text += base;
    out.arena_ = std::move(bytes);
    return out;
}

}  // namespace dorovuzeze
