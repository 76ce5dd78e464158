#include "Models.hpp"

#include <limits>
#include <unordered_set>

#include "Platform/ASCII.hpp"
#include "Platform/JSONReader.hpp"
#include "Platform/Parallel.hpp"
#include "Platform/Unicode.hpp"

namespace dorovuzeze {

std::string SourceEntry::fingerprint() const {
    std::string out;
    out.reserve(id.size() + version.size() + mimeType.size() + 24 + (md5 ? md5->size() : 0));
    out += id;
    out += '|';
    out += version;
    out += '|';
    out += mimeType;
    out += '|';
    out += std::to_string(size);
    out += '|';
    if (md5) out += *md5;
    return out;
}

bool SourceEntry::isExport() const {
    return !isDirectory && mimeType.starts_with("application/vnd.google-apps.");
}

void toJSON(JSONWriter& w, const SourceEntry& v) {
    w.beginObject();
    member(w, "id", v.id);
    member(w, "isDirectory", v.isDirectory);
    optionalMember(w, "md5", v.md5);
    member(w, "mimeType", v.mimeType);
    member(w, "path", v.path);
    member(w, "size", v.size);
    member(w, "version", v.version);
    w.endObject();
}

void toJSON(JSONWriter& w, const SnapshotEntry& v) {
    w.beginObject();
    optionalMember(w, "objectHash", v.objectHash);
    member(w, "source", v.source);
    member(w, "storedSize", v.storedSize);
    w.endObject();
}

void toJSON(JSONWriter& w, const RunSummary& v) {
    w.beginObject();
    member(w, "added", v.added);
    member(w, "downloadedBytes", v.downloadedBytes);
    member(w, "exported", v.exported);
    member(w, "removed", v.removed);
    member(w, "unchanged", v.unchanged);
    member(w, "updated", v.updated);
    w.endObject();
}

void toJSON(JSONWriter& w, const Snapshot& v) {
    w.reserve(w.text().size() + v.entries.size() * 420 + 512);
    w.beginObject();
    member(w, "completedAt", v.completedAt);
    member(w, "entries", v.entries);
    member(w, "id", v.id);
    member(w, "schemaVersion", v.schemaVersion);
    member(w, "startedAt", v.startedAt);
    member(w, "summary", v.summary);
    member(w, "unitID", v.unitID);
    w.endObject();
}

// Snapshot files hold these records by the hundred thousand: their members are found in one pass.
void fromJSON(const JSONValue& json, SourceEntry& v) {
    static constexpr std::array<std::string_view, 7> keys{"id", "path", "version", "mimeType",
                                                          "size", "md5", "isDirectory"};
    const auto m = json.object().members(keys);
    readFound(m[0], keys[0], v.id);
    readFound(m[1], keys[1], v.path);
    readFound(m[2], keys[2], v.version);
    readFound(m[3], keys[3], v.mimeType);
    readFound(m[4], keys[4], v.size);
    readFound(m[5], keys[5], v.md5);
    readFound(m[6], keys[6], v.isDirectory);
}

void fromJSON(const JSONValue& json, SnapshotEntry& v) {
    static constexpr std::array<std::string_view, 3> keys{"source", "objectHash", "storedSize"};
    const auto m = json.object().members(keys);
    readFound(m[0], keys[0], v.source);
    readFound(m[1], keys[1], v.objectHash);
    readFound(m[2], keys[2], v.storedSize);
}

void fromJSON(const JSONValue& json, RunSummary& v) {
    const JSONObject o = json.object();
    readMember(o, "added", v.added);
    readMember(o, "updated", v.updated);
    readMember(o, "removed", v.removed);
    readMember(o, "unchanged", v.unchanged);
    readMember(o, "exported", v.exported);
    readMember(o, "downloadedBytes", v.downloadedBytes);
}

void readSnapshotMembers(const JSONValue& json, Snapshot& v, const std::function<void(const JSONArray&)>& entries) {
    const JSONObject o = json.object();
    readMember(o, "schemaVersion", v.schemaVersion);
    readMember(o, "id", v.id);
    readMember(o, "unitID", v.unitID);
    readMember(o, "startedAt", v.startedAt);
    readMember(o, "completedAt", v.completedAt);
    entries(o.required("entries").array());
    readMember(o, "summary", v.summary);
}

void fromJSON(const JSONValue& json, Snapshot& v) {
    readSnapshotMembers(json, v, [&](const JSONArray& entries) {
        v.entries.clear();
        v.entries.reserve(entries.size());
        entries.forEach([&](const JSONValue& item) { fromJSON(item, v.entries.emplace_back()); });
    });
}

namespace JSONFile {

void writeBytes(const std::string& bytes, const std::filesystem::path& url) {
    writeFileAtomically(url, bytes, AtomicWriteOptions{0600, true});
    setMode(url, 0600);
}

void writeEncoded(const std::function<void(JSONWriter&)>& encode, const std::filesystem::path& url) {
    writeEncodedWithin(encode, url, std::numeric_limits<std::size_t>::max());
}

std::optional<std::size_t> writeEncodedWithin(const std::function<void(JSONWriter&)>& encode,
                                              const std::filesystem::path& url, std::size_t maxBytes) {
    struct TooLong {
        std::size_t length;
    };
    try {
        // The text goes to the file as it is made: a large one is never held whole in memory.
        writeFileAtomically(
            url,
            [&](const std::function<void(std::string_view)>& piece) {
                std::size_t length = 0;
                JSONWriter writer(true, [&](std::string_view text) {
                    length += text.size();
                    // Past the limit the rest is only measured; the file is given up.
                    if (length <= maxBytes) piece(text);
                });
                encode(writer);
                writer.flush();
                if (length > maxBytes) throw TooLong{length};
            },
            AtomicWriteOptions{0600, true});
    } catch (const TooLong& tooLong) {
        return tooLong.length;
    }
    setMode(url, 0600);
    return std::nullopt;
}

void readRoot(const std::filesystem::path& url, std::size_t maxBytes,
              const std::function<void(const JSONValue&)>& read) {
    parseJSONFile(url, maxBytes, read);
}

}  // namespace JSONFile

namespace BackupPaths {

void validate(std::string_view path) {
    // A path that is not UTF-8 could not be read back from the snapshot it went into; the message
    // names it with each bad byte sequence shown as U+FFFD, so it can be stored and shown itself.
    auto unsafe = [&] { throw BackupError("Unsafe path in backup: " + replacingInvalidUTF8(path)); };
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos || !isValidUTF8(path)) unsafe();
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        const std::string_view piece(path.data() + start, end - start);
        if (piece.empty() || piece == "." || piece == "..") unsafe();
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
}

std::string collisionKey(std::string_view path) { return pathKey(path); }

namespace {

// A set of keys by open addressing: one flat table, no allocation per key. Listings hold
// hundreds of thousands of paths, and every run checks several of them.
class KeySet {
public:
    explicit KeySet(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity < count * 2) capacity *= 2;
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
    }
    static std::size_t hash(std::string_view key) { return std::hash<std::string_view>()(key); }
    // Adds the key (which must outlive the set); false when it was there already.
    bool insert(std::string_view key) {
        const std::size_t h = hash(key);
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (!slot.data) {
                slot = Slot{key.data(), key.size(), h};
                return true;
            }
            if (slot.hash == h && std::string_view(slot.data, slot.size) == key) return false;
        }
    }
    bool contains(std::string_view key) const {
        const std::size_t h = hash(key);
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (!slot.data) return false;
            if (slot.hash == h && std::string_view(slot.data, slot.size) == key) return true;
        }
    }

private:
    struct Slot {
        const char* data = nullptr;
        std::size_t size = 0;
        std::size_t hash = 0;
    };
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

}  // namespace

// `source(i)` gives the PathItem of the i-th of `count` items.
template <typename Source>
static void validateEntriesOf(std::size_t count, Source source) {
    // Every key in one buffer; the views are taken once it is complete, so it may grow meanwhile.
    // Safety is tested in list order up to the first unsafe path; a collision among the entries
    // before it is reported first, as when each entry is tested and added in turn.
    std::string arena;
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) total += source(i).path.size();
    arena.reserve(total);
    std::vector<std::size_t> ends;
    ends.reserve(count);
    std::optional<std::size_t> unsafe;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view path = source(i).path;
        try {
            validate(path);
        } catch (const BackupError&) {
            unsafe = i;
            break;
        }
        if (ascii::isASCII(path)) {
            for (char c : path) arena.push_back(ascii::lowered(c));
        } else {
            arena += collisionKey(path);
        }
        ends.push_back(arena.size());
    }
    std::vector<std::string_view> keys(ends.size());
    for (std::size_t i = 0, start = 0; i < ends.size(); start = ends[i], ++i) {
        keys[i] = std::string_view(arena).substr(start, ends[i] - start);
    }
    KeySet seen(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!seen.insert(keys[i])) {
            throw BackupError("Two Google Drive items map to \u201c" + std::string(source(i).path) +
                              "\u201d. Rename one in Drive before backing up.");
        }
    }
    if (unsafe) validate(source(*unsafe).path);  // throws its message

    std::size_t files = 0;
    for (std::size_t i = 0; i < count; ++i) files += !source(i).isDirectory;
    if (files == 0) return;
    KeySet fileKeys(files);
    for (std::size_t i = 0; i < count; ++i) {
        if (!source(i).isDirectory) fileKeys.insert(keys[i]);
    }
    std::string_view checkedParent;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view path = source(i).path;
        // Paths are validated, so there are no empty pieces to drop.
        std::size_t end = path.rfind('/');
        // Listings hold the files of one folder together: the ancestors of an entry whose parent is
        // that of the entry checked before have been checked already.
        const std::string_view parent(path.data(), end == std::string::npos ? 0 : end);
        if (!parent.empty() && parent == checkedParent) continue;
        const bool isASCII = ascii::isASCII(path);
        while (end != std::string::npos && end > 0) {
            bool conflict;
            if (isASCII) {
                // Lower-casing ASCII keeps lengths, so the ancestor's key is a prefix of the key.
                conflict = fileKeys.contains(keys[i].substr(0, end));
            } else {
                conflict = fileKeys.contains(collisionKey(path.substr(0, end)));
            }
            if (conflict) throw BackupError("A file and folder conflict at \u201c" + std::string(path) + "\u201d.");
            end = path.rfind('/', end - 1);
        }
        checkedParent = parent;
    }
}

void validateEntries(const std::vector<SourceEntry>& entries) {
    validateEntriesOf(entries.size(), [&](std::size_t i) { return PathItem{entries[i].path, entries[i].isDirectory}; });
}

void validateEntries(const std::vector<SnapshotEntry>& entries) {
    validateEntriesOf(entries.size(), [&](std::size_t i) {
        return PathItem{entries[i].source.path, entries[i].source.isDirectory};
    });
}

void validateEntries(std::size_t count, const std::function<PathItem(std::size_t)>& item) {
    validateEntriesOf(count, item);
}

}  // namespace BackupPaths

}  // namespace dorovuzeze
