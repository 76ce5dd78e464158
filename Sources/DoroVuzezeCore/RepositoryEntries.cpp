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
    if (in.size() < sizeof value) return false;
    std::memcpy(&value, in.data(), sizeof value);
    in.remove_prefix(sizeof value);
    return true;
}

}  // namespace

std::optional<std::string_view> SnapshotEntries::md5(std::size_t i) const {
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
    item.text = arena_.size();
    const std::string_view texts[4] = {id, path, version, md5.value_or(std::string_view())};
    for (std::size_t k = 0; k < 4; ++k) {
        if (texts[k].size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("entry text too long");
        item.lengths[k] = static_cast<std::uint32_t>(texts[k].size());
        arena_ += texts[k];
    }
    // Listings use a handful of MIME types; the last one found is usually the next one needed.
    std::size_t type = mimeTypes_.size();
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
    if (!isDirectory) {
        if (!reference || !isValidObjectReference(*reference)) throw BackupError(invalidReferenceMessage);
        item.reference = objectKey(*reference);
        item.flags |= referenceFlag;
    }
    items_.push_back(item);
}

SnapshotEntries SnapshotEntries::of(const std::vector<SnapshotEntry>& entries) {
    SnapshotEntries out;
    std::size_t bytes = 0;
    for (const SnapshotEntry& entry : entries) {
        bytes += entry.source.id.size() + entry.source.path.size() + entry.source.version.size() +
                 (entry.source.md5 ? entry.source.md5->size() : 0);
    }
    out.reserve(entries.size(), bytes);
    for (const SnapshotEntry& entry : entries) {
        const SourceEntry& s = entry.source;
        out.append(s.id, s.path, s.version, s.mimeType, s.size,
                   s.md5 ? std::optional<std::string_view>(*s.md5) : std::nullopt, s.isDirectory,
                   entry.objectHash ? std::optional<std::string_view>(*entry.objectHash) : std::nullopt,
                   entry.storedSize);
    }
    return out;
}

// Counts, the MIME types, the items as they lie in memory, then the arena.
std::string SnapshotEntries::serialized() const {
    std::string out;
    out.reserve(32 + items_.size() * sizeof(Item) + arena_.size() + mimeTypes_.size() * 32);
    put(out, static_cast<std::uint64_t>(items_.size()));
    put(out, static_cast<std::uint64_t>(arena_.size()));
    put(out, static_cast<std::uint64_t>(mimeTypes_.size()));
    for (const std::string& type : mimeTypes_) {
        put(out, static_cast<std::uint64_t>(type.size()));
        out += type;
    }
    for (const Item& item : items_) {
        put(out, item.text);
        for (std::uint32_t length : item.lengths) put(out, length);
        put(out, item.mimeType);
        put(out, item.flags);
        put(out, item.size);
        put(out, item.storedSize);
        out.append(reinterpret_cast<const char*>(item.reference.data()), item.reference.size());
    }
    out += arena_;
    return out;
}

std::optional<SnapshotEntries> SnapshotEntries::deserialized(std::string_view in) {
    SnapshotEntries out;
    std::uint64_t count = 0, arena = 0, types = 0;
    if (!take(in, count) || !take(in, arena) || !take(in, types)) return std::nullopt;
    constexpr std::size_t itemBytes = 8 + 16 + 4 + 1 + 8 + 8 + 32;
    if (types > in.size()) return std::nullopt;
    out.mimeTypes_.reserve(types);
    for (std::uint64_t k = 0; k < types; ++k) {
        std::uint64_t length = 0;
        if (!take(in, length) || length > in.size()) return std::nullopt;
        out.mimeTypes_.emplace_back(in.substr(0, length));
        in.remove_prefix(length);
    }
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
        if (end > arena || end < item.text || item.mimeType >= types || item.flags > 7 ||
            folder == static_cast<bool>(item.flags & referenceFlag)) {
            return std::nullopt;
        }
    }
    if (in.size() != arena) return std::nullopt;
    out.arena_.assign(in);
    return out;
}

}  // namespace dorovuzeze
