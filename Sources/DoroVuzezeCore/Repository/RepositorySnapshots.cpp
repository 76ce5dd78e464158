#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "Model/BackupPaths.hpp"
#include "Model/Snapshot.hpp"
#include "Repository/BackupRepository.hpp"
#include "Repository/FileVersion.hpp"
#include "Repository/ObjectKey.hpp"
#include "Repository/SnapshotCatalog.hpp"
#include "Repository/SnapshotEntries.hpp"
#include "Repository/SnapshotFiles.hpp"
#include "System/Cancellation.hpp"
#include "System/Errors.hpp"
#include "System/FileReading.hpp"
#include "System/Files.hpp"
#include "System/JSONReader.hpp"
#include "System/Parallel.hpp"
#include "System/UUID.hpp"
#include "System/UniqueFD.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

// At most this many snapshot files are parsed at once: each one in flight holds its text and its
// parse tree (together about two and a half times the file's size), so more threads would buy
// little speed for a lot of memory.
constexpr unsigned maxParsingThreads = 6;

// Answers the symbolic-link tests of object references for one listing, as rejectSymlink would
// for the prefix folder and then the object path. Each prefix folder is examined once, its own
// type and then one listing of it, whose types name the items that are symbolic links (usually
// none); a reference is then looked up only among those. Safe across threads.
class ObjectLinkChecks {
public:
    explicit ObjectLinkChecks(const fs::path& objects) : objects_(objects) {}

    void check(const ObjectKey& key) {
        Prefix& prefix = prefixes_[key[0]];
        std::call_once(prefix.once, [&] { examine(prefix, objects_ / referenceText(key).substr(0, 2)); });
        if (prefix.isLink) throw BackupError(symbolicLinkMessage);
        if (prefix.unlisted) {
            const std::string reference = referenceText(key);
            if (isSymbolicLink(objects_ / reference.substr(0, 2) / reference)) throw BackupError(symbolicLinkMessage);
        } else if (!prefix.links.empty() && prefix.links.count(referenceText(key))) {
            throw BackupError(symbolicLinkMessage);
        }
    }

private:
    struct Prefix {
        std::once_flag once;
        bool isLink = false;
        bool unlisted = false;  // its listing failed: each object is examined itself
        std::unordered_set<std::string> links;
    };

    static void examine(Prefix& prefix, const fs::path& folder) {
        const auto status = linkStatus(folder);
        // Missing, or not a folder: nothing inside it can be a link.
        if (!status) return;
        prefix.isLink = S_ISLNK(status->st_mode);
        if (!S_ISDIR(status->st_mode)) return;
        try {
            for (const FolderEntry& item : listFolder(folder)) {
                if (item.type == DT_LNK || (item.type == DT_UNKNOWN && isSymbolicLink(folder / item.name))) {
                    prefix.links.insert(item.name);
                }
            }
        } catch (const std::exception&) {
            prefix.unlisted = true;
        }
    }

    fs::path objects_;
    std::array<Prefix, 256> prefixes_;
};

// One worker's file buffer, kept across the files it reads so its pages are faulted in once.
class FileBuffer {
public:
    // Returns the version of the file read, or a version no file has when it changed meanwhile.
    FileVersion read(const fs::path& path) {
        struct stat info {};
        const UniqueFD fd = openRegularFile(path, info);
        if (static_cast<std::size_t>(info.st_size) > snapshotFileSizeLimit)
            throwFileTooLarge(path, snapshotFileSizeLimit);
        size_ = 0;
        size_ = readToEnd(fd.get(), path, snapshotFileSizeLimit, [&](std::size_t filled) {
            size_ = filled;
            if (filled == 0)
                reserve(static_cast<std::size_t>(info.st_size) + 1);
            else if (filled == capacity_ - padding)
                reserve(capacity_ * 2);
            return std::span<char>(data_.data, capacity_ - padding);
        });
        std::memset(data_.data + size_, 0, padding);
        struct stat after {};
        if (::fstat(fd.get(), &after) != 0 || !(FileVersion::of(after) == FileVersion::of(info))) return FileVersion{};
        return FileVersion::of(info);
    }
    const char* data() const { return data_.data; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    // Gives the text's pages back while the buffer stays reserved: the parse tree holds copies
    // of every string, so a thread busy with checks holds no second copy of the file.
    void release() { ::madvise(data_.data, size_ + padding, MADV_DONTNEED); }

private:
    static constexpr std::size_t padding = simdjson::SIMDJSON_PADDING;
    void reserve(std::size_t bytes) {
        if (bytes + padding <= capacity_) return;
        // Room to spare: the files of one history differ a little in size, and a buffer made anew
        // for each slightly larger one would cost its pages again.
        bytes += capacity_ ? bytes / 8 : 0;
        const std::size_t capacity = (bytes + padding + hugePage - 1) / hugePage * hugePage;
        void* memory = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::bad_alloc();
        // Large pages make filling a big buffer cost a few faults instead of thousands.
        ::madvise(memory, capacity, MADV_HUGEPAGE);
        Mapping grown(static_cast<char*>(memory), capacity);
        if (size_) std::memcpy(grown.data, data_.data, size_);
        swap(data_, grown);
        capacity_ = capacity;
    }
    static constexpr std::size_t hugePage = std::size_t{2} << 20;
    struct Mapping {
        char* data = nullptr;
        std::size_t length = 0;
        Mapping() = default;
        Mapping(char* data, std::size_t length) : data(data), length(length) {}
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;
        friend void swap(Mapping& a, Mapping& b) noexcept {
            std::swap(a.data, b.data);
            std::swap(a.length, b.length);
        }
        ~Mapping() {
            if (data) ::munmap(data, length);
        }
    };
    Mapping data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// One entry as a snapshot file holds it, its texts viewed in the parse tree.
struct EntryView {
    std::string_view id, path, version, mimeType, md5, objectHash;
    std::int64_t size = 0;
    std::int64_t storedSize = 0;
    bool hasMD5 = false;
    bool hasObjectHash = false;
    bool isDirectory = false;
    bool validReference = false;  // the object hash is a valid reference, whose bytes are `key`
    ObjectKey key{};

    std::optional<std::string_view> md5IfAny() const { return hasMD5 ? std::optional(md5) : std::nullopt; }
    std::optional<std::string_view> hashIfAny() const {
        return hasObjectHash ? std::optional(objectHash) : std::nullopt;
    }
};

// What one snapshot file holds while its parse tree lives.
struct SnapshotContent {
    Snapshot header;  // without entries
    std::vector<EntryView> entries;
    FileVersion file;
};

const JSONValue& present(const std::optional<JSONValue>& value, std::string_view key) {
    if (!value) throw DecodingError("missing member \"" + std::string(key) + "\"");
    return *value;
}

// Reads an entry exactly as the records' own decoding does, keeping views of its texts.
void readEntryView(const JSONValue& json, EntryView& v) {
    static constexpr std::array<std::string_view, 3> keys{"source", "objectHash", "storedSize"};
    static constexpr std::array<std::string_view, 7> sourceKeys{"id",   "path", "version",    "mimeType",
                                                                "size", "md5",  "isDirectory"};
    const auto m = json.object().members(keys);
    const auto s = present(m[0], keys[0]).object().members(sourceKeys);
    v.id = present(s[0], sourceKeys[0]).stringView();
    v.path = present(s[1], sourceKeys[1]).stringView();
    v.version = present(s[2], sourceKeys[2]).stringView();
    v.mimeType = present(s[3], sourceKeys[3]).stringView();
    v.size = present(s[4], sourceKeys[4]).int64();
    v.hasMD5 = s[5].has_value();
    if (v.hasMD5) v.md5 = s[5]->stringView();
    v.isDirectory = present(s[6], sourceKeys[6]).boolean();
    v.hasObjectHash = m[1].has_value();
    v.validReference = false;
    if (v.hasObjectHash) {
        v.objectHash = m[1]->stringView();
        // Read once, while the text is at hand.
        if (const auto key = parsedObjectReference(v.objectHash)) v.key = *key, v.validReference = true;
    }
    v.storedSize = present(m[2], keys[2]).int64();
}

void readContent(const JSONValue& root, SnapshotContent& content) {
    readSnapshotMembers(root, content.header, [&](const JSONArray& entries) {
        content.entries.clear();
        content.entries.reserve(entries.size());
        entries.forEach([&](const JSONValue& item) { readEntryView(item, content.entries.emplace_back()); });
    });
}

// The checks every snapshot file passes before anything of it is used.
void checkContent(std::string_view stem, const SnapshotContent& content, const UUID& unitID, ObjectLinkChecks& links,
                  bool spreadChecks) {
    const Snapshot& header = content.header;
    const std::vector<EntryView>& entries = content.entries;
    if (header.schemaVersion != 1 || header.unitID != unitID || stem != header.id.string()) {
        throw BackupError("An unsupported or mismatched snapshot was found. No history will be removed.");
    }
    BackupPaths::validateEntries(entries.size(), [&](std::size_t i) {
        return BackupPaths::PathItem{entries[i].path, entries[i].isDirectory};
    });
    auto check = [&](std::size_t i) {
        const EntryView& entry = entries[i];
        if (entry.isDirectory) return;
        if (!entry.hasObjectHash) throw BackupError("A snapshot is missing a file reference.");
        if (!entry.validReference) throw BackupError(invalidReferenceMessage);
        links.check(entry.key);
    };
    if (spreadChecks) {
        forEachInParallel(entries.size(), check);
    } else {
        for (std::size_t i = 0; i < entries.size(); ++i) check(i);
    }
}

// Reads one snapshot file and hands its content to `use` while the parse tree lives. The checks
// run unless `checked` is the version read: a file that passed them once and is unchanged since.
template <typename Use>
void readSnapshotFile(const fs::path& folder, const FolderEntry& file, const UUID& unitID, ObjectLinkChecks& links,
                      FileBuffer& buffer, bool spreadChecks, const std::optional<FileVersion>& checked, Use&& use) {
    const fs::path path = folder / file.name;
    if (file.type == DT_LNK || (file.type == DT_UNKNOWN && isSymbolicLink(path))) {
        throw BackupError(symbolicLinkMessage);
    }
    // Kept by the reading thread, so the room for the views is made once.
    thread_local SnapshotContent content;
    content.file = buffer.read(path);
    try {
        parseJSONBuffer(buffer.data(), buffer.size(), buffer.capacity(), [&](const JSONValue& root) {
            buffer.release();
            readContent(root, content);
            if (!checked || !(*checked == content.file) || content.file == FileVersion{}) {
                checkContent(std::string_view(file.name).substr(0, file.name.size() - 5), content, unitID, links,
                             spreadChecks);
            }
            use(content);
        });
    } catch (const std::bad_alloc&) {
        content.entries = {};
        throwOutOfMemory(path);
    }
    content.entries.clear();
}

Snapshot wholeSnapshot(const SnapshotContent& content) {
    Snapshot snapshot = content.header;
    snapshot.entries.reserve(content.entries.size());
    for (const EntryView& v : content.entries) {
        SnapshotEntry& entry = snapshot.entries.emplace_back();
        entry.source = SourceEntry{std::string(v.id),
                                   std::string(v.path),
                                   std::string(v.version),
                                   std::string(v.mimeType),
                                   v.size,
                                   v.hasMD5 ? std::optional(std::string(v.md5)) : std::nullopt,
                                   v.isDirectory};
        if (v.hasObjectHash) entry.objectHash = std::string(v.objectHash);
        entry.storedSize = v.storedSize;
    }
    return snapshot;
}

SnapshotEntries compactEntries(const SnapshotContent& content) {
    SnapshotEntries out;
    std::size_t bytes = 0;
    for (const EntryView& v : content.entries) bytes += v.id.size() + v.path.size() + v.version.size() + v.md5.size();
    out.reserve(content.entries.size(), bytes);
    for (const EntryView& v : content.entries) {
        out.append(v.id, v.path, v.version, v.mimeType, v.size, v.md5IfAny(), v.isDirectory, v.hashIfAny(),
                   v.storedSize);
    }
    return out;
}

// What the storage figures and the cache need of a snapshot, as BackupStorageUsage::measure
// counts it: every file entry's stored size and each distinct object once.
SnapshotFileSummary summarize(const SnapshotContent& content, bool keepEntries) {
    SnapshotFileSummary summary;
    SnapshotRecord& record = summary.record;
    record.snapshot = content.header;
    record.file = content.file;
    summary.uses.reserve(content.entries.size());
    for (const EntryView& v : content.entries) {
        if (v.isDirectory) {
            record.folderReferences |= v.hasObjectHash;
            continue;
        }
        if (v.storedSize < 0 || __builtin_add_overflow(record.logicalBytes, v.storedSize, &record.logicalBytes)) {
            record.sizesKnown = false;
        }
        if (!v.validReference) throw BackupError(invalidReferenceMessage);
        summary.uses.push_back(ObjectUse{v.key, v.storedSize});
    }
    std::sort(summary.uses.begin(), summary.uses.end());
    summary.uses.erase(std::unique(summary.uses.begin(), summary.uses.end()), summary.uses.end());
    if (keepEntries) summary.entries = compactEntries(content);
    return summary;
}

// Reads `files` on up to `threads` threads of their own, taking them in the order given, and
// hands what `produce` makes of each to `take` in that same order, one at a time. The first
// failure by listing position is thrown once every file before it has been read; files after a
// known failure are skipped. Cancellation skips the files not begun and throws once those begun
// are done.
template <typename Product, typename Produce, typename Take>
void readSnapshotFiles(const BackupRepository& repository, const std::vector<SnapshotFileToRead>& files,
                       unsigned threads, Produce&& produce, Take&& take, const CancellationToken& cancel = {}) {
    if (files.empty()) return;
    const fs::path folder = repository.root / "Snapshots";
    ObjectLinkChecks links(repository.root / "Objects");
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable turn;
    std::size_t taken = 0;  // files handed to `take` or passed over, in order
    std::atomic<std::size_t> firstFailure{SIZE_MAX};
    std::exception_ptr error;
    auto fail = [&](std::size_t position) {
        std::lock_guard guard(mutex);
        if (position < firstFailure.load()) {
            firstFailure.store(position);
            error = std::current_exception();
        }
    };
    // A single file has the machine to itself: its object checks are spread across threads too.
    const bool spreadChecks = files.size() == 1;
    auto work = [&] {
        FileBuffer buffer;
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= files.size()) return;
            const SnapshotFileToRead& file = files[i];
            std::optional<Product> product;
            // A later file cannot change the outcome once an earlier one has failed.
            if (file.position < firstFailure.load() && !cancel.isCancelled()) {
                try {
                    readSnapshotFile(folder, FolderEntry{file.name, file.type}, repository.unitID, links, buffer,
                                     spreadChecks, file.checked,
                                     [&](const SnapshotContent& content) { product.emplace(produce(file, content)); });
                } catch (...) {
                    fail(file.position);
                }
            }
            std::unique_lock lock(mutex);
            turn.wait(lock, [&] { return taken == i; });
            if (product) {
                try {
                    take(i, *product);
                } catch (...) {
                    lock.unlock();
                    fail(file.position);
                    lock.lock();
                }
            }
            ++taken;
            turn.notify_all();
        }
    };
    // Always parse on threads of our own: their parse trees die with them, so nothing of a large
    // file stays allocated on the caller's thread.
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t count = std::min<std::size_t>({files.size(), hardware, threads});
    {
        std::vector<std::jthread> pool;
        pool.reserve(count);
        for (std::size_t t = 0; t < count; ++t) pool.emplace_back(work);
    }
    cancel.check();
    if (error) std::rethrow_exception(error);
}

// The listing's snapshot files in listing order: names whose extension is exactly "json".
std::vector<FolderEntry> listSnapshotFiles(const fs::path& folder) {
    std::vector<FolderEntry> files = listFolder(folder);
    std::erase_if(files, [](const FolderEntry& item) { return fs::path(item.name).extension() != ".json"; });
    return files;
}

// Reads the one snapshot file with this id, or gives nothing when there is none.
template <typename Product, typename Produce>
std::optional<Product> readOneSnapshot(const BackupRepository& repository, const UUID& id,
                                       const std::optional<FileVersion>& checked, Produce&& produce) {
    const std::string name = id.string() + ".json";
    const auto info = linkStatus(repository.root / "Snapshots" / name);
    if (!info) return std::nullopt;
    const SnapshotFileToRead file{name, static_cast<unsigned char>(S_ISLNK(info->st_mode) ? DT_LNK : DT_UNKNOWN), 0,
                                  false, checked};
    std::optional<Product> out;
    readSnapshotFiles<Product>(repository, {file}, 1, produce,
                               [&](std::size_t, Product& product) { out = std::move(product); });
    return out;
}

[[noreturn]] void throwGone(const BackupRepository& repository, const UUID& id) {
    const fs::path file = repository.root / "Snapshots" / (id.string() + ".json");
    throwFileError(ENOENT, "The file " + quoted(file.string()) + " could not be read");
}

}  // namespace

std::vector<Snapshot> BackupRepository::snapshots() const {
    validate();
    const std::vector<FolderEntry> listed = listSnapshotFiles(root / "Snapshots");
    std::vector<SnapshotFileToRead> files;
    files.reserve(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) files.push_back({listed[i].name, listed[i].type, i, false, {}});
    std::vector<Snapshot> out(files.size());
    readSnapshotFiles<Snapshot>(
        *this, files, maxParsingThreads,
        [](const SnapshotFileToRead&, const SnapshotContent& content) { return wholeSnapshot(content); },
        [&](std::size_t i, Snapshot& snapshot) { out[i] = std::move(snapshot); });
    std::stable_sort(out.begin(), out.end(),
                     [](const Snapshot& a, const Snapshot& b) { return a.completedAt < b.completedAt; });
    return out;
}

SnapshotHistory BackupRepository::history() const {
    SnapshotCatalog catalog = SnapshotCatalog::open(*this, {});
    SnapshotHistory history;
    const std::vector<const SnapshotRecord*> records = catalog.records();
    history.snapshots.reserve(records.size());
    for (const SnapshotRecord* record : records) history.snapshots.push_back(record->snapshot);
    history.usage = catalog.usage();
    return history;
}

std::optional<Snapshot> BackupRepository::snapshot(const UUID& id) const {
    validate();
    return readOneSnapshot<Snapshot>(
        *this, id, std::nullopt, [](const SnapshotFileToRead&, const SnapshotContent& c) { return wholeSnapshot(c); });
}

void readSnapshotSummaries(const BackupRepository& repository, const std::vector<SnapshotFileToRead>& files,
                           unsigned threads, const CancellationToken& cancel,
                           const std::function<void(std::size_t, SnapshotFileSummary&)>& take) {
    readSnapshotFiles<SnapshotFileSummary>(
        repository, files, threads,
        [](const SnapshotFileToRead& file, const SnapshotContent& content) {
            return summarize(content, file.keepEntries);
        },
        take, cancel);
}

SnapshotEntries readSnapshotEntries(const BackupRepository& repository, const UUID& id,
                                    const std::optional<FileVersion>& checked) {
    auto entries = readOneSnapshot<SnapshotEntries>(
        repository, id, checked, [](const SnapshotFileToRead&, const SnapshotContent& c) { return compactEntries(c); });
    if (!entries) throwGone(repository, id);
    return std::move(*entries);
}

Snapshot readSnapshot(const BackupRepository& repository, const UUID& id, const std::optional<FileVersion>& checked) {
    auto snapshot = readOneSnapshot<Snapshot>(
        repository, id, checked, [](const SnapshotFileToRead&, const SnapshotContent& c) { return wholeSnapshot(c); });
    if (!snapshot) throwGone(repository, id);
    return std::move(*snapshot);
}

}  // namespace dorovuzeze
