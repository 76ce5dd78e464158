/*
 * Turns backup records into JSON and back, builds the change key of a source entry, and checks
 * that a listing's paths can stand side by side on disk. The snapshot overloads handle the outer
 * record and name the entry and summary members, whose types have overloads of their own here. The
 * path check runs in two passes over the listing: the first validates each path and records its
 * collision key, the second uses those keys to look for a file standing where another entry needs
 * a folder. A problem in either pass ends the check with a BackupError, so the second pass can
 * rely on well-formed paths and distinct keys.
 */
#include "Models.hpp"

#include <unordered_set>

#include "Platform/JSONReader.hpp"
#include "Platform/Unicode.hpp"

namespace dorovuzeze {

std::string SourceEntry::fingerprint() const {
    std::string out;
    // The 24 covers the four separators and the longest 64-bit number, 20 characters with its
    // sign.
    out.reserve(id.size() + version.size() + mimeType.size() + 24 + (md5 ? md5->size() : 0));
    out += id;
    out += '|';
    out += version;
    out += '|';
    out += mimeType;
    out += '|';
    out += std::to_string(size);
    out += '|';
    // The last separator stays even without a hash, so id "a", version "7", type "text/plain" and
    // size 12 give "a|7|text/plain|12|".
    if (md5) out += *md5;
    return out;
}

bool SourceEntry::isExport() const {
    // Drive gives folders a type with this same prefix, so the directory test is what keeps them
    // from counting as exports.
    return !isDirectory && mimeType.starts_with("application/vnd.google-apps.");
}

void toJSON(JSONWriter& w, const SourceEntry& v) {
    w.beginObject();
    // The members are named in alphabetical order here and in the overloads below; a new one
    // belongs in its sorted place.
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
    // Counts on top of the text already held: 1,000 entries ask for 420,512 bytes more.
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

void fromJSON(const JSONValue& json, SourceEntry& v) {
    const JSONObject o = json.object();
    readMember(o, "id", v.id);
    readMember(o, "path", v.path);
    readMember(o, "version", v.version);
    readMember(o, "mimeType", v.mimeType);
    readMember(o, "size", v.size);
    readMember(o, "md5", v.md5);
    readMember(o, "isDirectory", v.isDirectory);
}

void fromJSON(const JSONValue& json, SnapshotEntry& v) {
    const JSONObject o = json.object();
    readMember(o, "source", v.source);
    readMember(o, "objectHash", v.objectHash);
    readMember(o, "storedSize", v.storedSize);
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

void fromJSON(const JSONValue& json, Snapshot& v) {
    const JSONObject o = json.object();
    readMember(o, "schemaVersion", v.schemaVersion);
    readMember(o, "id", v.id);
    readMember(o, "unitID", v.unitID);
    readMember(o, "startedAt", v.startedAt);
    readMember(o, "completedAt", v.completedAt);
    readMember(o, "entries", v.entries);
    readMember(o, "summary", v.summary);
}

namespace JSONFile {

void writeBytes(const std::string& bytes, const std::filesystem::path& url) {
    writeFileAtomically(url, bytes, AtomicWriteOptions{0600, true});
    setMode(url, 0600);
}

void readRoot(const std::filesystem::path& url, const std::function<void(const JSONValue&)>& read) {
    parseJSONFile(url, read);
}

}  // namespace JSONFile

namespace BackupPaths {

void validate(const std::string& path) {
    // Throws, so a call to it also leaves validate.
    auto unsafe = [&] { throw BackupError("Unsafe path in backup: " + path); };
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) unsafe();
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        const std::string_view piece(path.data() + start, end - start);
        // A trailing slash is caught here too: for "a/" the second round starts at 2, the end of
        // the text, and yields an empty piece.
        if (piece.empty() || piece == "." || piece == "..") unsafe();
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
}

std::string collisionKey(std::string_view path) { return pathKey(path); }

static bool isASCII(std::string_view text) {
    // Read as unsigned, because with a signed char the bytes from 0x80 up would be negative and
    // pass the test.
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

template <typename Entry, typename Source>
static void validateEntriesOf(const std::vector<Entry>& entries, Source source) {
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(entries.size() * 2);
    // `keys` never reallocates (reserved above), so the sets can hold views of its strings.
    for (const auto& item : entries) {
        const SourceEntry& entry = source(item);
        validate(entry.path);
        // Exactly one key is added per entry, so keys[i] belongs to entries[i] in the second pass.
        keys.push_back(collisionKey(entry.path));
        // Folders take part as well, so "Docs/A.txt" collides with "docs/a.txt" whichever of them
        // is a folder.
        if (!seen.insert(keys.back()).second) {
            throw BackupError("Two Google Drive items map to \u201c" + entry.path +
                              "\u201d. Rename one in Drive before backing up.");
        }
    }
    std::unordered_set<std::string_view> fileKeys;
    fileKeys.reserve(entries.size() * 2);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Only files can block a path; a folder found among an entry's ancestors is expected.
        if (!source(entries[i]).isDirectory) fileKeys.insert(keys[i]);
    }
    if (fileKeys.empty()) return;
    std::string_view checkedParent;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& path = source(entries[i]).path;
        // Paths are validated, so there are no empty pieces to drop.
        std::size_t end = path.rfind('/');
        // Listings hold the files of one folder together: the ancestors of an entry whose parent is
        // that of the entry checked before have been checked already.
        const std::string_view parent(path.data(), end == std::string::npos ? 0 : end);
        // The match is on exact bytes, so a listing in another order only repeats lookups and
        // misses no conflict. Top-level entries have an empty parent and pass through the loop
        // below without a round.
        if (!parent.empty() && parent == checkedParent) continue;
        const bool ascii = isASCII(path);
        // For "a/b/c.txt" this looks up "a/b", then "a", then stops. The test for zero keeps end -
        // 1 from wrapping around.
        while (end != std::string::npos && end > 0) {
            bool conflict;
            if (ascii) {
                // Lower-casing ASCII keeps lengths, so the ancestor's key is a prefix of the key.
                conflict = fileKeys.count(std::string_view(keys[i]).substr(0, end)) > 0;
            } else {
                // Normalizing can change the length: an "e" with a combining acute takes three
                // bytes, the composed letter two. An offset in the path may therefore not fit the
                // full key, and the ancestor gets a key of its own.
                const std::string key = collisionKey(std::string_view(path).substr(0, end));
                conflict = fileKeys.count(key) > 0;
            }
            // The message names the entry below the file: with files "a" and "A/b.txt" it shows
            // "A/b.txt".
            if (conflict) throw BackupError("A file and folder conflict at \u201c" + path + "\u201d.");
            end = path.rfind('/', end - 1);
        }
        checkedParent = parent;
    }
}

void validateEntries(const std::vector<SourceEntry>& entries) {
    // The return type is spelled out because a plain lambda would return a copy of every entry.
    validateEntriesOf(entries, [](const SourceEntry& entry) -> const SourceEntry& { return entry; });
}

void validateEntries(const std::vector<SnapshotEntry>& entries) {
    validateEntriesOf(entries, [](const SnapshotEntry& entry) -> const SourceEntry& { return entry.source; });
}

}  // namespace BackupPaths

}  // namespace dorovuzeze
