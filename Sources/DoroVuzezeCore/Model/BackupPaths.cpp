#include "Model/BackupPaths.hpp"

#include <limits>
#include <unordered_set>

#include "Model/Snapshot.hpp"
#include "System/ASCII.hpp"
#include "System/Errors.hpp"
#include "System/Unicode.hpp"

namespace dorovuzeze {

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
