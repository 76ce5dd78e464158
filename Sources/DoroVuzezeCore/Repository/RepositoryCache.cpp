// The catalog of a repository's snapshots and its cache in the user's cache folder.
//
// For each snapshot file that passed the checks the cache keeps its record (id, times, summary,
// full size) under the file's version (inode, size, modification and status-change times), and
// one table for the whole history: for each distinct object (reference and recorded size) the
// snapshots that refer to it, as runs of consecutive slots. A slot is handed to each snapshot
// when it is first read, in order of completion, so an object kept from one day to the next is
// one run however long the history. Removing a snapshot only frees its slot; nothing has to be
// read for that. A second file holds the latest snapshot's entries, for the next run; a token in
// both files binds them.
//
// The cache is only ever a shortcut: a file whose version differs from the record is read and
// checked again, a record whose file is gone is forgotten, and a cache that is missing, damaged
// (its checksum covers every byte), of another format, another repository or another identity file
// is set aside and built anew.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>
#include <unordered_map>

#include "Model/Snapshot.hpp"
#include "Repository/BackupRepository.hpp"
#include "Repository/FileVersion.hpp"
#include "Repository/ObjectKey.hpp"
#include "Repository/SnapshotCatalog.hpp"
#include "Repository/SnapshotEntries.hpp"
#include "Repository/SnapshotFiles.hpp"
#include "Repository/StorageUsage.hpp"
#include "System/Base64.hpp"
#include "System/Cancellation.hpp"
#include "System/DataDirectory.hpp"
#include "System/Date.hpp"
#include "System/Digest.hpp"
#include "System/Files.hpp"
#include "System/UUID.hpp"
#include "System/UniqueFD.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

constexpr char historyMagic[8] = {'D', 'V', 'Z', 'h', 'i', 's', 't', '1'};
constexpr char latestMagic[8] = {'D', 'V', 'Z', 'l', 'a', 's', 't', '1'};
constexpr std::uint32_t cacheFormat = 1;
constexpr std::uint32_t byteOrder = 0x01020304;
constexpr std::uint32_t noSlot = std::numeric_limits<std::uint32_t>::max();

// Slots of one object: every snapshot in [first, last] that still exists refers to it.
struct Interval {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

struct Row {
    ObjectUse use;
    std::uint32_t start = 0;  // its intervals, in ascending order
    std::uint32_t count = 0;
};
// Both are stored as they lie in memory.
static_assert(sizeof(Interval) == 8 && sizeof(Row) == 48 && std::is_trivially_copyable_v<Row>);

using Token = std::array<std::uint8_t, 16>;

struct Entry {
    SnapshotRecord record;
    std::uint32_t slot = 0;
    Token latest{};            // names the latest-entries file that holds this snapshot's entries
    std::size_t position = 0;  // in this opening's folder listing; not stored
};

// Plain values in the machine's own byte order: a cache never leaves its machine.
class Writer {
public:
    template <typename T>
    void put(const T& value) {
        out_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void bytes(std::string_view text) {
        put(static_cast<std::uint64_t>(text.size()));
        out_ += text;
    }
    void header(const char (&magic)[8], const BackupRepository& repository, const FileVersion& identity) {
        out_.append(magic, 8);
        put(cacheFormat);
        put(byteOrder);
        out_.append(reinterpret_cast<const char*>(repository.unitID.bytes.data()), repository.unitID.bytes.size());
        bytes(repository.root.string());
        version(identity);
    }
    void version(const FileVersion& v) {
        put(v.inode);
        put(v.size);
        put(v.modified);
        put(v.changed);
    }
    void uuid(const UUID& id) { out_.append(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()); }
    std::string& text() { return out_; }

private:
    std::string out_;
};

class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    template <typename T>
    T get() {
        T value{};
        if (in_.size() < sizeof value) {
            ok_ = false;
            return value;
        }
        std::memcpy(&value, in_.data(), sizeof value);
        in_.remove_prefix(sizeof value);
        return value;
    }
    std::string_view bytes(std::size_t count) {
        if (in_.size() < count) {
            ok_ = false;
            return {};
        }
        const std::string_view out = in_.substr(0, count);
        in_.remove_prefix(count);
        return out;
    }
    std::string_view text() { return bytes(get<std::uint64_t>()); }
    bool header(const char (&magic)[8], const BackupRepository& repository, const FileVersion& identity) {
        if (bytes(8) != std::string_view(magic, 8) || get<std::uint32_t>() != cacheFormat ||
            get<std::uint32_t>() != byteOrder || uuid() != repository.unitID || text() != repository.root.string()) {
            return false;
        }
        return ok_ && version() == identity;
    }
    FileVersion version() {
        FileVersion v;
        v.inode = get<std::uint64_t>();
        v.size = get<std::int64_t>();
        v.modified = get<std::int64_t>();
        v.changed = get<std::int64_t>();
        return v;
    }
    UUID uuid() {
        UUID id;
        const std::string_view raw = bytes(id.bytes.size());
        if (ok_) std::memcpy(id.bytes.data(), raw.data(), id.bytes.size());
        return id;
    }
    bool ok() const { return ok_; }
    bool atEnd() const { return ok_ && in_.empty(); }
    std::size_t left() const { return in_.size(); }

private:
    std::string_view in_;
    bool ok_ = true;
};

// A cache file's content; nothing for a file that is missing or not a regular file of this user's.
std::optional<std::string> readCacheFile(const fs::path& path) {
    UniqueFD fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        return std::nullopt;
    }
    // Read whole at its size; a file that grew meanwhile is being replaced and not taken.
    if (info.st_size < 32 || info.st_size > (std::int64_t{1} << 32)) return std::nullopt;
    std::string content(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
        const ssize_t n =
            ::pread(fd.get(), content.data() + filled, content.size() - filled, static_cast<off_t>(filled));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        filled += static_cast<std::size_t>(n);
    }
    return content;
}

// The content of a cache file ending in the SHA-256 of all before it, once that held; nothing for
// a file that is missing, not a regular file of this user's, or damaged.
std::optional<std::string> readSealed(const fs::path& path) {
    std::optional<std::string> read = readCacheFile(path);
    if (!read) return std::nullopt;
    std::string& content = *read;
    const std::string_view body(content.data(), content.size() - 32);
    const Bytes digest = sha256(body);
    if (std::memcmp(digest.data(), content.data() + body.size(), 32) != 0) return std::nullopt;
    content.resize(body.size());
    return content;
}

// Whether the item is a folder of the user's that nobody else may write to.
bool isPrivateFolder(const fs::path& folder) {
    const auto status = linkStatus(folder);
    return status && S_ISDIR(status->st_mode) && status->st_uid == ::geteuid() &&
           (status->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// This repository's cache folder, made when missing; nothing when it cannot be used. The folder
// of all caches must be the user's own, never a link: another user who could write there would
// learn of the user's backups and could feed them a cache.
std::optional<fs::path> cacheFolderOf(const BackupRepository& repository) {
    try {
        const fs::path home = userCacheFolderPath() / "DoroVuzeze";
        const std::string root = repository.root.string();
        // A cache inside the repository would travel with it; it belongs to this computer.
        if (home.string().starts_with(root + "/")) return std::nullopt;
        if (!linkStatus(home)) createFolders(home, 0700);
        if (!isPrivateFolder(home)) return std::nullopt;
        const Bytes digest = sha256(root);
        const fs::path folder = home / (repository.unitID.string() + "-" + hexLower(std::span(digest).first(8)));
        if (!linkStatus(folder)) {
            createFolder(folder, 0700);
            // Marks the folder as a cache for backup tools that honour the convention.
            const fs::path tag = home / "CACHEDIR.TAG";
            if (!linkStatus(tag)) {
                writeFileAtomically(tag,
                                    "Signature: 8a477f597d28d172789f06886806bc55\n"
                                    "# This file is a cache directory tag created by DoroVuzeze.\n",
                                    AtomicWriteOptions{0600, false});
            }
        }
        if (!isPrivateFolder(folder)) return std::nullopt;
        return folder;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The completion time a snapshot file written by this system names on its first line, to read
// new files in order of completion. Only an ordering hint: the file's own reading decides.
std::optional<double> peekCompletedAt(int folder, const std::string& name) {
    UniqueFD fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    char buffer[96];
    const ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    std::string_view text(buffer, static_cast<std::size_t>(n));
    auto skipSpace = [&] {
        while (!text.empty() &&
               (text.front() == ' ' || text.front() == '\n' || text.front() == '\t' || text.front() == '\r')) {
            text.remove_prefix(1);
        }
    };
    auto expect = [&](std::string_view word) {
        skipSpace();
        if (!text.starts_with(word)) return false;
        text.remove_prefix(word.size());
        return true;
    };
    if (!expect("{") || !expect("\"completedAt\"") || !expect(":")) return std::nullopt;
    skipSpace();
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Measuring order of the storage figures, then listing order for equal completions.
bool completesBefore(const Entry& a, const Entry& b) {
    if (a.record.snapshot.completedAt != b.record.snapshot.completedAt) {
        return a.record.snapshot.completedAt < b.record.snapshot.completedAt;
    }
    return a.position < b.position;
}

}  // namespace

struct SnapshotCatalog::State {
    explicit State(const BackupRepository& repository) : repository(repository) {}

    BackupRepository repository;
    std::optional<fs::path> folder;
    FileVersion identity;
    std::vector<Entry> entries;
    std::vector<Row> rows;  // sorted by their use
    std::vector<Interval> intervals;
    std::uint32_t slots = 0;  // handed out so far
    bool changed = false;
    Bytes tableDigest;  // of the rows and intervals as stored; empty when not worked out yet

    // The latest entries as read on the way: those of snapshot `latestID` at version `latestFile`.
    std::optional<SnapshotEntries> latest;
    UUID latestID;
    FileVersion latestFile;

    // What prepare() worked out for a snapshot about to be published, its entries written under
    // `token` to the file "latest-next", which add() puts in place.
    struct Prepared {
        SnapshotRecord record;
        std::uint32_t slot = 0;  // the table below is for a snapshot in this slot
        std::vector<Row> rows;
        std::vector<Interval> intervals;
        Bytes tableDigest;
        Token token{};
        bool written = false;
    };
    std::optional<Prepared> prepared;

    ~State() {
        if (prepared && prepared->written && folder) ::unlink((*folder / "latest-next").c_str());
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // The table once a snapshot in slot `slot`, after every other, refers to `uses`: the objects
    // of its files extend their runs.
    std::pair<std::vector<Row>, std::vector<Interval>> folded(const std::vector<ObjectUse>& uses,
                                                              std::uint32_t slot) const {
        std::vector<Row> merged;
        merged.reserve(rows.size() + uses.size() / 4 + 16);
        std::vector<Interval> runs;
        runs.reserve(intervals.size() + uses.size() / 4 + 16);
        auto copy = [&](const Row& row, bool used) {
            Row out{row.use, static_cast<std::uint32_t>(runs.size()), row.count};
            runs.insert(runs.end(), intervals.begin() + row.start, intervals.begin() + row.start + row.count);
            if (used) {
                if (runs.back().last + 1 == slot) {
                    runs.back().last = slot;
                } else {
                    runs.push_back(Interval{slot, slot});
                    ++out.count;
                }
            }
            merged.push_back(out);
        };
        std::size_t i = 0, j = 0;
        while (i < rows.size() || j < uses.size()) {
            if (j == uses.size() || (i < rows.size() && rows[i].use < uses[j])) {
                copy(rows[i++], false);
            } else if (i == rows.size() || uses[j] < rows[i].use) {
                merged.push_back(Row{uses[j++], static_cast<std::uint32_t>(runs.size()), 1});
                runs.push_back(Interval{slot, slot});
            } else {
                copy(rows[i++], true);
                ++j;
            }
        }
        return {std::move(merged), std::move(runs)};
    }

    // Adds a snapshot in a new slot after every other.
    void fold(SnapshotRecord record, const std::vector<ObjectUse>& uses, std::size_t position, Token latestToken = {}) {
        std::tie(rows, intervals) = folded(uses, slots);
        entries.push_back(Entry{std::move(record), slots++, latestToken, position});
        tableDigest.clear();
        changed = true;
    }

    // Whether each slot belongs to a snapshot that still exists.
    std::vector<bool> presentSlots() const {
        std::vector<bool> present(slots, false);
        for (const Entry& entry : entries) present[entry.slot] = true;
        return present;
    }

    // Renumbers the slots of existing snapshots 0, 1, ... and drops objects no snapshot refers to
    // any more, once freed slots make up much of the table.
    void compact() {
        const std::size_t freed = slots - entries.size();
        if (freed < 32 || freed * 2 < entries.size()) return;
        const std::vector<bool> present = presentSlots();
        std::vector<std::uint32_t> renumbered(slots + 1, 0);  // present slots before each slot
        for (std::uint32_t s = 0; s < slots; ++s) renumbered[s + 1] = renumbered[s] + (present[s] ? 1 : 0);
        std::vector<Row> kept;
        std::vector<Interval> runs;
        for (const Row& row : rows) {
            Row out{row.use, static_cast<std::uint32_t>(runs.size()), 0};
            for (std::uint32_t k = row.start; k < row.start + row.count; ++k) {
                // The existing snapshots of [first, last] are consecutive once renumbered.
                const std::uint32_t first = renumbered[intervals[k].first];
                const std::uint32_t end = renumbered[intervals[k].last + 1];
                if (first == end) continue;
                if (out.count > 0 && runs.back().last + 1 == first) {
                    runs.back().last = end - 1;
                } else {
                    runs.push_back(Interval{first, end - 1});
                    ++out.count;
                }
            }
            if (out.count > 0) kept.push_back(out);
        }
        for (Entry& entry : entries) entry.slot = renumbered[entry.slot];
        rows = std::move(kept);
        intervals = std::move(runs);
        slots = static_cast<std::uint32_t>(entries.size());
        tableDigest.clear();
    }

    using Piece = std::function<void(std::string_view)>;

    // The table as stored: rows and runs as they lie in memory with their counts. Its SHA-256
    // follows it in the file.
    static void tablePieces(const std::vector<Row>& rows, const std::vector<Interval>& intervals, const Piece& piece) {
        const std::uint64_t rowCount = rows.size(), intervalCount = intervals.size();
        piece(std::string_view(reinterpret_cast<const char*>(&rowCount), sizeof rowCount));
        piece(std::string_view(reinterpret_cast<const char*>(rows.data()), rows.size() * sizeof(Row)));
        piece(std::string_view(reinterpret_cast<const char*>(&intervalCount), sizeof intervalCount));
        piece(std::string_view(reinterpret_cast<const char*>(intervals.data()), intervals.size() * sizeof(Interval)));
    }
    static Bytes tableDigestOf(const std::vector<Row>& rows, const std::vector<Interval>& intervals) {
        Digest digest(Digest::Algorithm::sha256);
        tablePieces(rows, intervals, [&](std::string_view bytes) { digest.update(bytes); });
        return digest.finish();
    }

    // The header, the table and its digest, the records, and the SHA-256 of all but the table's
    // own bytes, which its digest stands for.
    void writeHistory(const fs::path& path) {
        if (tableDigest.empty()) tableDigest = tableDigestOf(rows, intervals);
        Writer header;
        header.header(historyMagic, repository, identity);
        Writer records;
        records.put(slots);
        records.put(static_cast<std::uint64_t>(entries.size()));
        for (const Entry& entry : entries) {
            const Snapshot& s = entry.record.snapshot;
            records.uuid(s.id);
            records.put(s.schemaVersion);
            records.put(s.startedAt.secondsSinceReferenceDate);
            records.put(s.completedAt.secondsSinceReferenceDate);
            for (std::int64_t count : {s.summary.added, s.summary.updated, s.summary.removed, s.summary.unchanged,
                                       s.summary.exported, s.summary.downloadedBytes}) {
                records.put(count);
            }
            records.version(entry.record.file);
            records.text().append(reinterpret_cast<const char*>(entry.latest.data()), entry.latest.size());
            records.put(entry.record.logicalBytes);
            records.put(entry.slot);
            records.put(static_cast<std::uint32_t>((entry.record.sizesKnown ? 1 : 0) |
                                                   (entry.record.folderReferences ? 2 : 0)));
        }
        const std::string_view digest(reinterpret_cast<const char*>(tableDigest.data()), tableDigest.size());
        const Bytes seal = historySeal(header.text(), digest, records.text());
        writeFileAtomically(
            path,
            [&](const Piece& piece) {
                piece(header.text());
                tablePieces(rows, intervals, piece);
                piece(digest);
                piece(records.text());
                piece(std::string_view(reinterpret_cast<const char*>(seal.data()), seal.size()));
            },
            AtomicWriteOptions{0600, false});
    }

    static Bytes historySeal(std::string_view header, std::string_view tableDigest, std::string_view records) {
        Digest digest(Digest::Algorithm::sha256);
        digest.update(header);
        digest.update(tableDigest);
        digest.update(records);
        return digest.finish();
    }

    // Takes the stored history when it is sound in every part; false leaves the state empty.
    bool loadHistory(std::string_view content) {
        if (content.size() < 32) return false;
        const std::string_view seal = content.substr(content.size() - 32);
        content.remove_suffix(32);
        Reader r(content);
        if (!r.header(historyMagic, repository, identity)) return false;
        const std::size_t headerSize = content.size() - r.left();

        const std::uint64_t rowCount = r.get<std::uint64_t>();
        if (!r.ok() || rowCount > r.left() / sizeof(Row)) return false;
        const std::string_view rowBytes = r.bytes(rowCount * sizeof(Row));
        const std::uint64_t intervalCount = r.get<std::uint64_t>();
        if (!r.ok() || intervalCount > r.left() / sizeof(Interval) ||
            intervalCount > std::numeric_limits<std::uint32_t>::max()) {
            return false;
        }
        const std::string_view runBytes = r.bytes(intervalCount * sizeof(Interval));
        const std::size_t tableEnd = content.size() - r.left();
        const std::string_view tableSeal = r.bytes(32);
        if (!r.ok()) return false;
        const std::size_t recordsStart = content.size() - r.left();
        const Bytes storedTable = sha256(content.substr(headerSize, tableEnd - headerSize));
        const Bytes digest = historySeal(content.substr(0, headerSize), tableSeal, content.substr(recordsStart));
        if (std::memcmp(storedTable.data(), tableSeal.data(), 32) != 0 ||
            std::memcmp(digest.data(), seal.data(), 32) != 0) {
            return false;
        }

        const std::uint32_t slotCount = r.get<std::uint32_t>();
        const std::uint64_t count = r.get<std::uint64_t>();
        if (!r.ok() || count > r.left() / 152 || count > slotCount) return false;
        std::vector<Entry> loaded(count);
        std::vector<bool> taken(slotCount, false);
        std::unordered_map<UUID, bool> ids;
        for (Entry& entry : loaded) {
            Snapshot& s = entry.record.snapshot;
            s.id = r.uuid();
            s.unitID = repository.unitID;
            s.schemaVersion = r.get<std::int64_t>();
            s.startedAt = Date(r.get<double>());
            s.completedAt = Date(r.get<double>());
            s.summary.added = r.get<std::int64_t>();
            s.summary.updated = r.get<std::int64_t>();
            s.summary.removed = r.get<std::int64_t>();
            s.summary.unchanged = r.get<std::int64_t>();
            s.summary.exported = r.get<std::int64_t>();
            s.summary.downloadedBytes = r.get<std::int64_t>();
            entry.record.file = r.version();
            const std::string_view token = r.bytes(entry.latest.size());
            if (r.ok()) std::memcpy(entry.latest.data(), token.data(), token.size());
            entry.record.logicalBytes = r.get<std::int64_t>();
            entry.slot = r.get<std::uint32_t>();
            const std::uint32_t flags = r.get<std::uint32_t>();
            entry.record.sizesKnown = flags & 1;
            entry.record.folderReferences = flags & 2;
            if (!r.ok() || entry.slot >= slotCount || taken[entry.slot] || flags > 3 ||
                !ids.emplace(s.id, true).second) {
                return false;
            }
            taken[entry.slot] = true;
        }
        if (!r.atEnd()) return false;

        std::vector<Row> loadedRows(rowCount);
        if (rowCount > 0) std::memcpy(loadedRows.data(), rowBytes.data(), rowBytes.size());
        std::vector<Interval> loadedRuns(intervalCount);
        if (intervalCount > 0) std::memcpy(loadedRuns.data(), runBytes.data(), runBytes.size());
        // Rows in strict order, each with its own consecutive runs of ascending, separate slots.
        std::uint64_t runs = 0;
        for (std::size_t k = 0; k < loadedRows.size(); ++k) {
            const Row& row = loadedRows[k];
            if (row.start != runs || row.count == 0 || row.count > intervalCount - runs ||
                (k > 0 && !(loadedRows[k - 1].use < row.use))) {
                return false;
            }
            for (std::uint32_t i = row.start; i < row.start + row.count; ++i) {
                const Interval& run = loadedRuns[i];
                if (run.first > run.last || run.last >= slotCount ||
                    (i > row.start && loadedRuns[i - 1].last >= run.first)) {
                    return false;
                }
            }
            runs += row.count;
        }
        if (runs != intervalCount) return false;
        entries = std::move(loaded);
        rows = std::move(loadedRows);
        intervals = std::move(loadedRuns);
        slots = slotCount;
        tableDigest = storedTable;
        return true;
    }

    // Header, token, the entries' flat form and the SHA-256 of all of it, written as it is made.
    void writeLatest(const fs::path& path, const Token& token, const std::vector<SnapshotEntry>& entries) const {
        Writer header;
        header.header(latestMagic, repository, identity);
        header.text().append(reinterpret_cast<const char*>(token.data()), token.size());
        writeFileAtomically(
            path,
            [&](const Piece& piece) {
                Digest digest(Digest::Algorithm::sha256);
                auto sealed = [&](std::string_view bytes) {
                    digest.update(bytes);
                    piece(bytes);
                };
                sealed(header.text());
                SnapshotEntries::serialize(entries, sealed);
                const Bytes seal = digest.finish();
                piece(std::string_view(reinterpret_cast<const char*>(seal.data()), seal.size()));
            },
            AtomicWriteOptions{0600, false});
    }

    // The stored latest entries when the file is the one named by `token`.
    std::optional<SnapshotEntries> loadLatest(const Token& token) const {
        if (!folder || token == Token{}) return std::nullopt;
        std::optional<std::string> content = readSealed(*folder / "latest");
        if (!content) return std::nullopt;
        Reader r(*content);
        if (!r.header(latestMagic, repository, identity) ||
            r.bytes(token.size()) != std::string_view(reinterpret_cast<const char*>(token.data()), token.size()) ||
            !r.ok()) {
            return std::nullopt;
        }
        const std::size_t from = content->size() - r.left();
        return SnapshotEntries::deserialized(std::move(*content), from);
    }

    std::vector<const Entry*> inOrder() const {
        std::vector<const Entry*> order;
        order.reserve(entries.size());
        for (const Entry& entry : entries) order.push_back(&entry);
        std::sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) { return completesBefore(*a, *b); });
        return order;
    }

    const Entry* find(const UUID& id) const {
        for (const Entry& entry : entries)
            if (entry.record.snapshot.id == id) return &entry;
        return nullptr;
    }
};

SnapshotCatalog::SnapshotCatalog(std::unique_ptr<State> state) : state_(std::move(state)) {}
SnapshotCatalog::~SnapshotCatalog() = default;
SnapshotCatalog::SnapshotCatalog(SnapshotCatalog&&) noexcept = default;
SnapshotCatalog& SnapshotCatalog::operator=(SnapshotCatalog&&) noexcept = default;

SnapshotCatalog SnapshotCatalog::open(const BackupRepository& repository, Options options,
                                      const CancellationToken& cancel) {
    repository.validate();
    auto state = std::make_unique<State>(repository);
    State& s = *state;
    if (const auto identity = linkStatus(repository.root / "Repository.json")) s.identity = FileVersion::of(*identity);
    s.folder = cacheFolderOf(repository);
    if (s.folder) {
        const std::optional<std::string> stored = readCacheFile(*s.folder / "history");
        if (stored) s.loadHistory(*stored);
    }
    if (s.identity == FileVersion{}) s.folder.reset();  // nothing to tell another repository by

    const fs::path snapshots = repository.root / "Snapshots";
    std::vector<FolderEntry> listed = listFolder(snapshots);
    std::erase_if(listed, [](const FolderEntry& item) { return fs::path(item.name).extension() != ".json"; });
    const UniqueFD folder(::open(snapshots.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

    // Files still as the cache saw them keep their records; every other file is read.
    std::unordered_map<UUID, std::size_t> byID;
    for (std::size_t k = 0; k < s.entries.size(); ++k) byID.emplace(s.entries[k].record.snapshot.id, k);
    std::vector<bool> seen(s.entries.size(), false);
    std::vector<SnapshotFileToRead> toRead;
    for (std::size_t position = 0; position < listed.size(); ++position) {
        const FolderEntry& file = listed[position];
        const auto id = UUID::parse(std::string_view(file.name).substr(0, file.name.size() - 5));
        const auto found = id && id->string() + ".json" == file.name ? byID.find(*id) : byID.end();
        struct stat info {};
        if (found != byID.end() && folder && file.type != DT_LNK &&
            ::fstatat(folder.get(), file.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            FileVersion::of(info) == s.entries[found->second].record.file) {
            seen[found->second] = true;
            s.entries[found->second].position = position;
            continue;
        }
        toRead.push_back(SnapshotFileToRead{file.name, file.type, position, false, std::nullopt});
    }
    for (std::size_t k = s.entries.size(); k-- > 0;) {
        if (seen[k]) continue;
        s.entries.erase(s.entries.begin() + static_cast<std::ptrdiff_t>(k));
        s.changed = true;
    }

    if (!toRead.empty()) {
        // In order of completion, so that the objects kept from one snapshot to the next extend
        // their runs; files that do not say come last.
        std::vector<std::pair<double, std::size_t>> order(toRead.size());
        for (std::size_t k = 0; k < toRead.size(); ++k) {
            order[k] = {peekCompletedAt(folder.get(), toRead[k].name).value_or(HUGE_VAL), k};
        }
        std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            return toRead[a.second].position < toRead[b.second].position;
        });
        std::vector<SnapshotFileToRead> sorted;
        sorted.reserve(toRead.size());
        for (const auto& [completedAt, k] : order) sorted.push_back(std::move(toRead[k]));
        if (options.keepLatestEntries) {
            // The file that is probably the latest keeps its entries as it is read.
            const std::vector<const Entry*> known = s.inOrder();
            const auto& [lastPeek, lastIndex] = order.back();
            const bool laterThanKnown =
                known.empty() || lastPeek > known.back()->record.snapshot.completedAt.secondsSinceReferenceDate ||
                (lastPeek == known.back()->record.snapshot.completedAt.secondsSinceReferenceDate &&
                 sorted.back().position > known.back()->position);
            if (laterThanKnown || lastPeek == HUGE_VAL) sorted.back().keepEntries = true;
            (void)lastIndex;
        }
        try {
            readSnapshotSummaries(repository, sorted, options.readingThreads, cancel,
                                  [&](std::size_t k, SnapshotFileSummary& summary) {
                                      if (summary.entries) {
                                          s.latest = std::move(summary.entries);
                                          s.latestID = summary.record.snapshot.id;
                                          s.latestFile = summary.record.file;
                                      }
                                      s.fold(std::move(summary.record), summary.uses, sorted[k].position);
                                  });
        } catch (...) {
            SnapshotCatalog partial(std::move(state));
            partial.save();
            throw;
        }
    }
    SnapshotCatalog catalog(std::move(state));
    if (catalog.state_->changed) catalog.save();
    return catalog;
}

std::vector<const SnapshotRecord*> SnapshotCatalog::records() const {
    std::vector<const SnapshotRecord*> out;
    for (const Entry* entry : state_->inOrder()) out.push_back(&entry->record);
    return out;
}

BackupStorageUsage SnapshotCatalog::usage() const {
    const State& s = *state_;
    // Ranks in measuring order; a slot of a removed snapshot has none.
    std::vector<const Entry*> order;
    for (const Entry& entry : s.entries) order.push_back(&entry);
    std::stable_sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) {
        const Snapshot& x = a->record.snapshot;
        const Snapshot& y = b->record.snapshot;
        return BackupStorageUsage::measuresBefore(x.completedAt, x.startedAt, x.id, y.completedAt, y.startedAt, y.id);
    });
    std::vector<std::uint32_t> rank(s.slots, noSlot);
    for (std::size_t r = 0; r < order.size(); ++r) {
        if (!order[r]->record.sizesKnown) return BackupStorageUsage();
        rank[order[r]->slot] = static_cast<std::uint32_t>(r);
    }
    // When ranks rise with the slots (files were read in order of completion), an object's first
    // snapshot is the first existing slot of its runs; otherwise the least rank over its runs.
    bool rising = true;
    std::uint32_t previous = 0;
    bool any = false;
    for (std::uint32_t slot = 0; slot < s.slots; ++slot) {
        if (rank[slot] == noSlot) continue;
        if (any && rank[slot] < previous) rising = false;
        previous = rank[slot];
        any = true;
    }
    std::vector<std::uint32_t> nextPresent(s.slots + 1, noSlot);
    for (std::uint32_t slot = s.slots; slot-- > 0;)
        nextPresent[slot] = rank[slot] != noSlot ? slot : nextPresent[slot + 1];
    // Least rank over any run of slots, from a table of minima over power-of-two spans.
    std::vector<std::vector<std::uint32_t>> minima;
    if (!rising) {
        minima.push_back(rank);
        for (std::size_t span = 1; span * 2 <= s.slots; span *= 2) {
            const std::vector<std::uint32_t>& below = minima.back();
            std::vector<std::uint32_t> level(s.slots - span * 2 + 1);
            for (std::size_t k = 0; k < level.size(); ++k) level[k] = std::min(below[k], below[k + span]);
            minima.push_back(std::move(level));
        }
    }
    auto leastRank = [&](const Interval& run) {
        if (rising) {
            const std::uint32_t slot = nextPresent[run.first];
            return slot <= run.last ? rank[slot] : noSlot;
        }
        const std::size_t length = run.last - run.first + 1;
        const std::size_t level = static_cast<std::size_t>(std::bit_width(length) - 1);
        return std::min(minima[level][run.first], minima[level][run.last + 1 - (std::size_t{1} << level)]);
    };

    std::vector<std::int64_t> incremental(order.size(), 0);
    std::int64_t total = 0;
    const ObjectKey* lastCounted = nullptr;
    for (const Row& row : s.rows) {
        std::uint32_t first = noSlot;
        for (std::uint32_t k = row.start; k < row.start + row.count; ++k) {
            first = std::min(first, leastRank(s.intervals[k]));
            if (rising && first != noSlot) break;
        }
        if (first == noSlot) continue;  // only removed snapshots referred to it
        // One object recorded with two sizes leaves the figures unknown.
        if (lastCounted && *lastCounted == row.use.key) return BackupStorageUsage();
        lastCounted = &row.use.key;
        if (__builtin_add_overflow(total, row.use.size, &total) ||
            __builtin_add_overflow(incremental[first], row.use.size, &incremental[first])) {
            return BackupStorageUsage();
        }
    }
    BackupStorageUsage usage;
    usage.totalRetainedBytes = total;
    for (std::size_t r = 0; r < order.size(); ++r) {
        const SnapshotRecord& record = order[r]->record;
        usage.bySnapshot[record.snapshot.id] = SnapshotStorageUsage{record.logicalBytes, incremental[r], r == 0};
    }
    if (!order.empty()) usage.latestSnapshotBytes = order.back()->record.logicalBytes;
    return usage;
}

std::optional<SnapshotEntries> SnapshotCatalog::takeLatestEntries() {
    State& s = *state_;
    const std::vector<const Entry*> order = s.inOrder();
    if (order.empty()) return std::nullopt;
    const SnapshotRecord& latest = order.back()->record;
    const UUID id = latest.snapshot.id;
    if (s.latest && s.latestID == id && s.latestFile == latest.file) return std::move(s.latest);
    if (auto stored = s.loadLatest(order.back()->latest)) return stored;
    return readSnapshotEntries(s.repository, id, latest.file);
}

std::vector<ObjectUse> SnapshotCatalog::objectsUsedBy(const std::vector<UUID>& ids) const {
    const State& s = *state_;
    std::vector<std::uint32_t> wanted(s.slots + 1, 0);  // wanted slots before each slot
    std::vector<bool> marked(s.slots, false);
    for (const UUID& id : ids) {
        if (const Entry* entry = s.find(id)) marked[entry->slot] = true;
    }
    for (std::uint32_t slot = 0; slot < s.slots; ++slot) wanted[slot + 1] = wanted[slot] + (marked[slot] ? 1 : 0);
    std::vector<ObjectUse> out;
    for (const Row& row : s.rows) {
        for (std::uint32_t k = row.start; k < row.start + row.count; ++k) {
            if (wanted[s.intervals[k].last + 1] > wanted[s.intervals[k].first]) {
                out.push_back(row.use);
                break;
            }
        }
    }
    return out;
}

bool SnapshotCatalog::hasFolderReferences(const std::vector<UUID>& ids) const {
    for (const UUID& id : ids) {
        const Entry* entry = state_->find(id);
        if (entry && entry->record.folderReferences) return true;
    }
    return false;
}

void SnapshotCatalog::prepare(const std::vector<SnapshotEntry>& entries) {
    State& s = *state_;
    State::Prepared prepared;
    SnapshotRecord& record = prepared.record;
    std::vector<ObjectUse> uses;
    uses.reserve(entries.size());
    for (const SnapshotEntry& entry : entries) {
        if (entry.source.isDirectory) {
            record.folderReferences |= entry.objectHash.has_value();
            continue;
        }
        if (entry.storedSize < 0 ||
            __builtin_add_overflow(record.logicalBytes, entry.storedSize, &record.logicalBytes)) {
            record.sizesKnown = false;
        }
        uses.push_back(ObjectUse{objectKey(*entry.objectHash), entry.storedSize});
    }
    std::sort(uses.begin(), uses.end());
    uses.erase(std::unique(uses.begin(), uses.end()), uses.end());
    prepared.slot = s.slots;
    std::tie(prepared.rows, prepared.intervals) = s.folded(uses, prepared.slot);
    prepared.tableDigest = State::tableDigestOf(prepared.rows, prepared.intervals);
    s.prepared = std::move(prepared);
    if (!s.folder) return;
    try {
        const UUID random = UUID::random();
        std::copy(random.bytes.begin(), random.bytes.end(), s.prepared->token.begin());
        s.writeLatest(*s.folder / "latest-next", s.prepared->token, entries);
        s.prepared->written = true;
    } catch (const std::exception&) {
        // Without the file the next run reads the snapshot instead.
    }
}

void SnapshotCatalog::add(const Snapshot& snapshot, const FileVersion& file) {
    State& s = *state_;
    if (!s.prepared || s.prepared->slot != s.slots) prepare(snapshot.entries);
    State::Prepared prepared = std::move(*s.prepared);
    s.prepared.reset();
    prepared.record.snapshot =
        Snapshot(snapshot.id, snapshot.unitID, snapshot.startedAt, snapshot.completedAt, {}, snapshot.summary);
    prepared.record.snapshot.schemaVersion = snapshot.schemaVersion;
    prepared.record.file = file;
    Token token{};
    if (prepared.written && ::rename((*s.folder / "latest-next").c_str(), (*s.folder / "latest").c_str()) == 0) {
        token = prepared.token;
    }
    std::size_t position = 0;
    for (const Entry& entry : s.entries) position = std::max(position, entry.position + 1);
    s.rows = std::move(prepared.rows);
    s.intervals = std::move(prepared.intervals);
    s.tableDigest = std::move(prepared.tableDigest);
    s.entries.push_back(Entry{std::move(prepared.record), s.slots++, token, position});
    s.changed = true;
    s.latest.reset();
}

void SnapshotCatalog::remove(const std::vector<UUID>& ids) {
    State& s = *state_;
    const auto before = s.entries.size();
    std::erase_if(s.entries, [&](const Entry& entry) {
        return std::find(ids.begin(), ids.end(), entry.record.snapshot.id) != ids.end();
    });
    if (s.entries.size() != before) s.changed = true;
}

void SnapshotCatalog::discard() noexcept {
    State& s = *state_;
    if (!s.folder) return;
    for (const char* name : {"history", "latest"}) ::unlink((*s.folder / name).c_str());
    s.folder.reset();
}

void SnapshotCatalog::save() noexcept {
    State& s = *state_;
    if (!s.folder) return;
    try {
        if (s.changed) {
            s.compact();
            s.writeHistory(*s.folder / "history");
            s.changed = false;
        }
    } catch (const std::exception&) {
        // A cache that could not be written only costs time at the next listing.
    }
}

}  // namespace dorovuzeze
