/*
 * Builds the change key of a source entry and converts snapshots and their parts to and from JSON.
 * A snapshot is read in two layers: one function reads the plain members and passes the entry
 * array to a callback, and the ordinary reader supplies a callback that fills the vector. Another
 * caller can thus process the entries without holding them all in memory. Entries are looked up
 * through key tables because of their number.
 */
#include "Model/Snapshot.hpp"

#include <limits>
#include <unordered_set>

#include "System/JSON.hpp"
#include "System/JSONReader.hpp"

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
    // Written even without an MD5, so the fields keep their places: id "a", version "7",
    // "text/plain" and size 12 give "a|7|text/plain|12|".
    out += '|';
    if (md5) out += *md5;
    return out;
}

// The directory test is needed because Google Drive folders carry a type with this same prefix.
bool SourceEntry::isExport() const { return !isDirectory && mimeType.starts_with("application/vnd.google-apps."); }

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
    // An estimate of 420 bytes per entry, added to the text already written, to avoid repeated
    // regrowth; 1000 entries reserve 420512 more.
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
    // The indexes below refer to positions in this table, so reordering it means renumbering the
    // reads.
    static constexpr std::array<std::string_view, 7> keys{"id",   "path", "version",    "mimeType",
                                                          "size", "md5",  "isDirectory"};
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
    // The array must be present. The callback runs before the summary is read, so it can rely on
    // the ids and times in `v` but not on the summary.
    entries(o.required("entries").array());
    readMember(o, "summary", v.summary);
}

void fromJSON(const JSONValue& json, Snapshot& v) {
    readSnapshotMembers(json, v, [&](const JSONArray& entries) {
        // Reading into a used snapshot replaces its entries instead of adding to them.
        v.entries.clear();
        v.entries.reserve(entries.size());
        // The entry is created in the vector first and filled in place, which saves a move per
        // item.
        entries.forEach([&](const JSONValue& item) { fromJSON(item, v.entries.emplace_back()); });
    });
}

}  // namespace dorovuzeze
