// Snapshot entries held compactly, and their flat form in the cache.
#include <cstring>
#include <limits>

#include "Repository.hpp"

namespace dorovuzeze {

namespace {

// Appends and reads plain values in the machine's own byte order: the cache never leaves it.
template <typename T>
void put(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
bool take(std::string_view& in, T& value) {
    // On short input neither `in` nor `value` is changed.
    if (in.size() < sizeof value) return false;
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

std::optional<std::string_view> SnapshotEntries::md5(std::size_t i) const {
    // The flag tells an absent MD5 from an empty one, since both have length 0 in the arena.
    if (!(items_[i].flags & md5Flag)) return std::nullopt;
    return text(i, 3);
}

std::optional<ObjectKey> SnapshotEntries::reference(std::size_t i) const {
    if (!(items_[i].flags & referenceFlag)) return std::nullopt;
    return items_[i].reference;
}

std::string_view SnapshotEntries::text(std::size_t i, int field) const {
    const Item& item = items_[i];
    std::uint64_t start = item.text;
    // Only the start is stored; later fields are found by adding the lengths before them. With
    // text 100 and lengths 3, 5, 2, 32, the version (field 2) starts at 108 and the MD5 at 110.
    // The view points into the arena, so an append that makes the arena grow invalidates it.
    for (int k = 0; k < field; ++k) start += item.lengths[static_cast<std::size_t>(k)];
    return std::string_view(arena_).substr(start, item.lengths[static_cast<std::size_t>(field)]);
}

void SnapshotEntries::reserve(std::size_t entries, std::size_t textBytes) {
    items_.reserve(entries);
    arena_.reserve(textBytes);
}

void SnapshotEntries::append(std::string_view id, std::string_view path, std::string_view version,
                             std::string_view mimeType, std::int64_t size, std::optional<std::string_view> md5,
                             bool isDirectory, std::optional<std::string_view> reference, std::int64_t storedSize) {
    Item item;
    // Taken before any text is added, as the four texts must lie back to back from this offset.
    item.text = arena_.size();
    const std::string_view texts[4] = {id, path, version, md5.value_or(std::string_view())};
    for (std::size_t k = 0; k < 4; ++k) {
        if (texts[k].size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("entry text too long");
        item.lengths[k] = static_cast<std::uint32_t>(texts[k].size());
        arena_ += texts[k];
    }
    // Listings use a handful of MIME types; the last one found is usually the next one needed.
    std::size_t type = mimeTypes_.size();
    // `type` keeps the value size() when nothing matches, which is also the index the new type
    // gets below. Types are only added at the end, so indices held by earlier items stay right.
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
    // A reference passed for a folder is ignored, so each item has exactly one of the folder and
    // reference flags; deserialized() refuses anything else.
    if (!isDirectory) {
        item.reference = fileReference(reference);
        item.flags |= referenceFlag;
    }
    items_.push_back(item);
}

// Counts, the MIME types, the items field by field, then the arena. `get(i, fields)` describes
// the i-th entry.
template <typename Get>
std::string SnapshotEntries::serializedFrom(std::size_t count, Get&& get) {
    std::string items, arena;
    items.reserve(count * 80);
    std::vector<std::string_view> types;
    // One Fields object serves every entry, so `get` must set all its members each time. The MIME
    // types are kept as views until the end, so they must point to strings that outlive the loop.
    Fields fields;
    for (std::size_t i = 0; i < count; ++i) {
        get(i, fields);
        put(items, static_cast<std::uint64_t>(arena.size()));
        for (std::string_view text : fields.texts) {
            if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("entry text too long");
            put(items, static_cast<std::uint32_t>(text.size()));
            arena += text;
        }
        std::size_t type = types.size();
        for (std::size_t k = types.size(); k-- > 0;) {
            if (types[k] == fields.mimeType) {
                type = k;
                break;
            }
        }
        if (type == types.size()) types.push_back(fields.mimeType);
        put(items, static_cast<std::uint32_t>(type));
        put(items, fields.flags);
        put(items, fields.size);
        put(items, fields.storedSize);
        items.append(reinterpret_cast<const char*>(fields.reference.data()), fields.reference.size());
    }
    std::string out;
    out.reserve(32 + types.size() * 64 + items.size() + arena.size());
    // deserialized() reads in exactly this order, so both must change together. Two entries with
    // 60 bytes of text and one 10-byte MIME type take 24 + 18 + 2 * 77 + 60 = 256 bytes.
    put(out, static_cast<std::uint64_t>(count));
    put(out, static_cast<std::uint64_t>(arena.size()));
    put(out, static_cast<std::uint64_t>(types.size()));
    for (std::string_view type : types) {
        put(out, static_cast<std::uint64_t>(type.size()));
        out += type;
    }
    out += items;
    out += arena;
    return out;
}

std::string SnapshotEntries::serialized() const {
    return serializedFrom(items_.size(), [&](std::size_t i, Fields& f) {
        const Item& item = items_[i];
        for (int k = 0; k < 4; ++k) f.texts[static_cast<std::size_t>(k)] = text(i, k);
        f.mimeType = mimeTypes_[item.mimeType];
        f.flags = item.flags;
        f.size = item.size;
        f.storedSize = item.storedSize;
        f.reference = item.reference;
    });
}

// Gives the same bytes as appending these entries one by one and serializing the result, without
// building the compact form first.
std::string SnapshotEntries::serialized(const std::vector<SnapshotEntry>& entries) {
    return serializedFrom(entries.size(), [&](std::size_t i, Fields& f) {
        const SnapshotEntry& entry = entries[i];
        const SourceEntry& s = entry.source;
        f.texts = {s.id, s.path, s.version, s.md5 ? std::string_view(*s.md5) : std::string_view()};
        f.mimeType = s.mimeType;
        f.flags = static_cast<std::uint8_t>((s.isDirectory ? folderFlag : 0) | (s.md5 ? md5Flag : 0));
        f.size = s.size;
        f.storedSize = entry.storedSize;
        // Cleared because Fields is reused: a folder would otherwise be written with the reference
        // of the file before it.
        f.reference = {};
        if (!s.isDirectory) {
            f.reference = fileReference(entry.objectHash ? std::optional<std::string_view>(*entry.objectHash) : std::nullopt);
            f.flags |= referenceFlag;
        }
    });
}

std::optional<SnapshotEntries> SnapshotEntries::deserialized(std::string_view in) {
    SnapshotEntries out;
    std::uint64_t count = 0, arena = 0, types = 0;
    if (!take(in, count) || !take(in, arena) || !take(in, types)) return std::nullopt;
    constexpr std::size_t itemBytes = 8 + 16 + 4 + 1 + 8 + 8 + 32;
    // Each type takes at least the 8 bytes of its length, so a larger count cannot be genuine;
    // checking first keeps the reservation within the size of the input.
    if (types > in.size()) return std::nullopt;
    out.mimeTypes_.reserve(types);
    for (std::uint64_t k = 0; k < types; ++k) {
        std::uint64_t length = 0;
        if (!take(in, length) || length > in.size()) return std::nullopt;
        out.mimeTypes_.emplace_back(in.substr(0, length));
        in.remove_prefix(length);
    }
    // Dividing avoids the overflow that count * itemBytes could have. With 200 bytes left, 200 /
    // 77 allows 2 items, so a count of 3 is refused before the resize. Past this check the reads
    // in the loop cannot run short, which is why their results are not looked at.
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
        // Four 32-bit lengths cannot wrap a 64-bit sum more than once, so a wrapped end shows as
        // one below the start. The MIME index is checked here because mimeType() uses it
        // unchecked, and flags above 7 have bits that no entry sets.
        if (end > arena || end < item.text || item.mimeType >= types || item.flags > 7 ||
            folder == static_cast<bool>(item.flags & referenceFlag)) {
            return std::nullopt;
        }
    }
    // The items were checked against the declared arena size, so the rest must be exactly that
    // long for text() to stay in range; missing and surplus bytes are both refused.
    if (in.size() != arena) return std::nullopt;
    out.arena_.assign(in);
    return out;
}

}  // namespace dorovuzeze
