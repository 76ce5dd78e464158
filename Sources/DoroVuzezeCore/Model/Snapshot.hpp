#pragma once
// The records of a snapshot: its entries and its run summary, with their JSON forms.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "System/Date.hpp"
#include "System/JSON.hpp"
#include "System/UUID.hpp"

namespace dorovuzeze {

class JSONValue;
class JSONArray;

// One item (file or folder) of a source listing.
struct SourceEntry {
    std::string id;
    std::string path;     // relative to the source root, "/"-separated, portable form
    std::string version;  // "directory" for folders
    std::string mimeType;
    std::int64_t size = 0;  // -1 when the source reports none, 0 for folders
    std::optional<std::string> md5;
    bool isDirectory = false;

    // The change key: id|version|mimeType|size|md5 (md5 empty when absent). The path is not in it.
    std::string fingerprint() const;
    // A Google-native document exported into an ordinary format on download.
    bool isExport() const;

    bool operator==(const SourceEntry&) const = default;
};

struct SnapshotEntry {
    SourceEntry source;
    std::optional<std::string> objectHash;  // SHA-256, 64 lower-case hex digits; absent for folders
    std::int64_t storedSize = 0;

    bool operator==(const SnapshotEntry&) const = default;
};

struct RunSummary {
    std::int64_t added = 0;
    std::int64_t updated = 0;
    std::int64_t removed = 0;
    std::int64_t unchanged = 0;
    std::int64_t exported = 0;
    std::int64_t downloadedBytes = 0;

    std::int64_t changed() const { return added + updated + removed; }
    bool operator==(const RunSummary&) const = default;
};

struct Snapshot {
    std::int64_t schemaVersion = 1;
    UUID id;
    UUID unitID;
    Date startedAt;
    Date completedAt;
    std::vector<SnapshotEntry> entries;
    RunSummary summary;

    Snapshot() = default;
    Snapshot(UUID id, UUID unitID, Date startedAt, Date completedAt, std::vector<SnapshotEntry> entries,
             RunSummary summary)
        : id(id), unitID(unitID), startedAt(startedAt), completedAt(completedAt), entries(std::move(entries)),
          summary(summary) {}

    bool operator==(const Snapshot&) const = default;
};

void toJSON(JSONWriter& w, const SourceEntry& v);
void toJSON(JSONWriter& w, const SnapshotEntry& v);
void toJSON(JSONWriter& w, const RunSummary& v);
void toJSON(JSONWriter& w, const Snapshot& v);
void fromJSON(const JSONValue& json, SourceEntry& v);
void fromJSON(const JSONValue& json, SnapshotEntry& v);
void fromJSON(const JSONValue& json, RunSummary& v);
void fromJSON(const JSONValue& json, Snapshot& v);
// Reads every member of a snapshot but its entries, whose array goes to `entries` instead.
void readSnapshotMembers(const JSONValue& json, Snapshot& v, const std::function<void(const JSONArray&)>& entries);

}  // namespace dorovuzeze
