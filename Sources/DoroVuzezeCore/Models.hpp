#pragma once
// The records the system stores and exchanges, their JSON forms, and the rules they obey.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Cancellation.hpp"
#include "Platform/Date.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Files.hpp"
#include "Platform/JSON.hpp"
#include "Platform/UUID.hpp"

namespace dorovuzeze {

class JSONValue;

// ---------------------------------------------------------------------------------------------
// Backup records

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

// What a backup run downloads from. Both operations may block and throw; cancellation of the
// token surfaces as CancellationError.
class BackupSource {
public:
    virtual ~BackupSource() = default;
    // Every folder and file below the source root exactly once, paths relative to the root.
    virtual std::vector<SourceEntry> inventory(const CancellationToken& cancel) = 0;
    // At most 32 file entries; on return each is a regular file at root / entry.path.
    virtual void download(const std::vector<SourceEntry>& entries, const std::filesystem::path& root,
                          const CancellationToken& cancel) = 0;
};

// ---------------------------------------------------------------------------------------------
// JSON files

namespace JSONFile {

// Writes already-encoded bytes atomically (flushed before the rename), then sets mode 0600.
void writeBytes(const std::string& bytes, const std::filesystem::path& url);

// Encodes pretty-printed with sorted members and writes atomically with mode 0600.
template <typename T>
void write(const T& value, const std::filesystem::path& url) {
    writeBytes(encodeJSON(value, true), url);
}

// Parses the whole file and hands the root to `read` (see parseJSONFile).
void readRoot(const std::filesystem::path& url, const std::function<void(const JSONValue&)>& read);

template <typename T>
T read(const std::filesystem::path& url) {
    T value{};
    readRoot(url, [&](const JSONValue& root) { fromJSON(root, value); });
    return value;
}

}  // namespace JSONFile

// ---------------------------------------------------------------------------------------------
// Path rules

namespace BackupPaths {

// Throws BackupError "Unsafe path in backup: <path>" for an empty, absolute, NUL-containing path
// or one with an empty, "." or ".." component.
void validate(const std::string& path);
// Validates every path, then refuses case/NFC collisions and files that stand where a folder is.
void validateEntries(const std::vector<SourceEntry>& entries);
// The key under which two paths collide: NFC, then lower-cased.
std::string collisionKey(std::string_view path);

}  // namespace BackupPaths

}  // namespace dorovuzeze
