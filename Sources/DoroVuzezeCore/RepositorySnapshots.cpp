#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "Platform/ASCII.hpp"
#include "Platform/JSONReader.hpp"
#include "Platform/Parallel.hpp"
#include "Repository.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

// At most this many snapshot files are parsed at once: each one in flight holds its text and its
// parse tree, so more threads would buy little speed for a lot of memory.
constexpr unsigned maxParsingThreads = 6;

// Answers the symbolic-link tests of object references for one listing, examining each prefix
// folder and each object path once however many snapshots refer to it. Safe across threads.
class ObjectLinkChecks {
public:
    explicit ObjectLinkChecks(const fs::path& objects) : view_(objects) {}

    // `reference` is a valid reference. Throws the symbolic-link error like rejectSymlink would
    // for the prefix folder and then the object path.
    void check(const std::string& reference) {
        Key key{};
        for (std::size_t i = 0; i < 32; ++i) {
            key[i] = static_cast<std::uint8_t>(ascii::hexValue(reference[2 * i]) << 4 | ascii::hexValue(reference[2 * i + 1]));
        }
        Shard& shard = shards_[key[0]];
        std::lock_guard guard(shard.mutex);
        auto found = shard.objects.find(key);
        if (found == shard.objects.end()) {
            bool isLink = false;
            try {
                view_.objectStatus(reference);
            } catch (const BackupError&) {
                isLink = true;
            }
            found = shard.objects.emplace(key, isLink).first;
        }
        if (found->second) throw BackupError(symbolicLinkMessage);
    }

private:
    using Key = std::array<std::uint8_t, 32>;
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept {
            std::size_t value;
            std::memcpy(&value, key.data() + 1, sizeof value);  // digest bytes are already uniform
            return value;
        }
    };
    struct Shard {
        std::mutex mutex;
        std::unordered_map<Key, bool, KeyHash> objects;  // value: a symbolic link is in the way
    };

    ObjectFolderView view_;
    std::array<Shard, 256> shards_;  // by the first digest byte, which is also the prefix folder
};

// One worker's file buffer, kept across the files it reads so its pages are faulted in once.
class FileBuffer {
public:
    void read(const fs::path& path) {
        struct stat info {};
        const UniqueFD fd = openRegularFile(path, info);
        if (static_cast<std::size_t>(info.st_size) > snapshotFileSizeLimit) throwFileTooLarge(path, snapshotFileSizeLimit);
        size_ = 0;
        size_ = readToEnd(fd.get(), path, snapshotFileSizeLimit, [&](std::size_t filled) {
            size_ = filled;
            if (filled == 0) reserve(static_cast<std::size_t>(info.st_size) + 1);
            else if (filled == capacity_ - padding) reserve(capacity_ * 2);
            return std::span<char>(data_.data, capacity_ - padding);
        });
        std::memset(data_.data + size_, 0, padding);
    }
    const char* data() const { return data_.data; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }

private:
    static constexpr std::size_t padding = simdjson::SIMDJSON_PADDING;
    void reserve(std::size_t bytes) {
        if (bytes + padding <= capacity_) return;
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

Snapshot readSnapshotFile(const fs::path& folder, const FolderEntry& file, const UUID& unitID,
                          ObjectLinkChecks& links, FileBuffer& buffer, bool spreadChecks) {
    const fs::path path = folder / file.name;
    if (file.type == DT_LNK || (file.type == DT_UNKNOWN && isSymbolicLink(path))) {
        throw BackupError(symbolicLinkMessage);
    }
    Snapshot snapshot;
    buffer.read(path);
    try {
        parseJSONBuffer(buffer.data(), buffer.size(), buffer.capacity(),
                        [&](const JSONValue& root) { fromJSON(root, snapshot); });
    } catch (const std::bad_alloc&) {
        throwOutOfMemory(path);
    }
    const std::string stem = file.name.substr(0, file.name.size() - 5);
    if (snapshot.schemaVersion != 1 || snapshot.unitID != unitID || stem != snapshot.id.string()) {
        throw BackupError("An unsupported or mismatched snapshot was found. No history will be removed.");
    }
    BackupPaths::validateEntries(snapshot.entries);
    auto check = [&](std::size_t i) {
        const SnapshotEntry& entry = snapshot.entries[i];
        if (entry.source.isDirectory) return;
        if (!entry.objectHash) throw BackupError("A snapshot is missing a file reference.");
        if (!isValidObjectReference(*entry.objectHash)) throw BackupError(invalidReferenceMessage);
        links.check(*entry.objectHash);
    };
    if (spreadChecks) {
        forEachInParallel(snapshot.entries.size(), check);
    } else {
        for (std::size_t i = 0; i < snapshot.entries.size(); ++i) check(i);
    }
    return snapshot;
}

// The listing's snapshot files in listing order: names whose extension is exactly "json".
std::vector<FolderEntry> listSnapshotFiles(const fs::path& folder) {
    std::vector<FolderEntry> files = listFolder(folder);
    std::erase_if(files, [](const FolderEntry& item) { return fs::path(item.name).extension() != ".json"; });
    return files;
}

}  // namespace

std::vector<Snapshot> BackupRepository::snapshots() const {
    validate();
    const fs::path folder = root / "Snapshots";
    const std::vector<FolderEntry> files = listSnapshotFiles(folder);
    if (files.empty()) return {};

    ObjectLinkChecks links(root / "Objects");
    std::vector<std::optional<Snapshot>> read(files.size());
    std::vector<std::exception_ptr> errors(files.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> firstFailure{files.size()};
    // A single file has the machine to itself: its object checks are spread across threads too.
    const bool spreadChecks = files.size() == 1;
    auto work = [&] {
        FileBuffer buffer;
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= files.size()) return;
            // A later file cannot change the outcome once an earlier one has failed.
            if (i > firstFailure.load()) continue;
            try {
                read[i] = readSnapshotFile(folder, files[i], unitID, links, buffer, spreadChecks);
            } catch (...) {
                errors[i] = std::current_exception();
                std::size_t current = firstFailure.load();
                while (i < current && !firstFailure.compare_exchange_weak(current, i)) {
                }
            }
        }
    };
    // Always parse on threads of our own: their parse trees die with them, so nothing of a large
    // file stays allocated on the caller's thread.
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t count = std::min<std::size_t>({files.size(), hardware, maxParsingThreads});
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (std::size_t t = 0; t < count; ++t) threads.emplace_back(work);
    threads.clear();  // joins

    if (firstFailure.load() < files.size()) std::rethrow_exception(errors[firstFailure.load()]);
    std::vector<Snapshot> out;
    out.reserve(files.size());
    for (auto& snapshot : read) out.push_back(std::move(*snapshot));
    std::stable_sort(out.begin(), out.end(),
                     [](const Snapshot& a, const Snapshot& b) { return a.completedAt < b.completedAt; });
    return out;
}

SnapshotHistory BackupRepository::history() const {
    std::vector<Snapshot> list = snapshots();
    SnapshotHistory history;
    history.usage = BackupStorageUsage::measure(list);
    for (Snapshot& snapshot : list) std::vector<SnapshotEntry>().swap(snapshot.entries);
    history.snapshots = std::move(list);
    return history;
}

std::optional<Snapshot> BackupRepository::snapshot(const UUID& id) const {
    validate();
    const fs::path folder = root / "Snapshots";
    const std::string name = id.string() + ".json";
    const auto info = linkStatus(folder / name);
    if (!info) return std::nullopt;
    const FolderEntry file{name, static_cast<unsigned char>(S_ISLNK(info->st_mode) ? DT_LNK : DT_UNKNOWN)};
    ObjectLinkChecks links(root / "Objects");
    FileBuffer buffer;
    return readSnapshotFile(folder, file, unitID, links, buffer, true);
}

}  // namespace dorovuzeze
