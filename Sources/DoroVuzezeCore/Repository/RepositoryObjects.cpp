#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "Model/BackupPaths.hpp"
#include "Model/DestinationMessages.hpp"
#include "Model/Snapshot.hpp"
#include "Repository/BackupRepository.hpp"
#include "Repository/FileDigest.hpp"
#include "Repository/FileVersion.hpp"
#include "Repository/ObjectFolderView.hpp"
#include "Repository/ObjectImporter.hpp"
#include "Repository/ObjectKey.hpp"
#include "System/ASCII.hpp"
#include "System/Cancellation.hpp"
#include "System/Digest.hpp"
#include "System/Errors.hpp"
#include "System/Files.hpp"
#include "System/JSONFile.hpp"
#include "System/Parallel.hpp"
#include "System/Unicode.hpp"
#include "System/UniqueFD.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

constexpr std::size_t chunkSize = 1 << 20;
constexpr std::size_t smallChunkSize = 64 << 10;
constexpr const char* missingBackupFileMessage = "A backup file is missing. The snapshot was not published.";

// The lock of a content's object among imports running at once, one of a few by its reference.
std::mutex& storingLock(const std::string& reference) {
    static std::array<std::mutex, 64> locks;
    return locks[std::hash<std::string>()(reference) % locks.size()];
}

// A commit's last steps: every object present at its size, then the file written (flushed before
// its rename) and its folder flushed.
FileVersion publish(const BackupRepository& repository, const Snapshot& snapshot) {
    ObjectFolderView objects(repository.root / "Objects");
    forEachInParallel(snapshot.entries.size(), [&](std::size_t i) {
        const SnapshotEntry& entry = snapshot.entries[i];
        if (!entry.objectHash) {
            if (entry.source.isDirectory) return;
            throw BackupError(missingBackupFileMessage);
        }
        if (!isValidObjectReference(*entry.objectHash)) throw BackupError(invalidReferenceMessage);
        auto status = objects.objectStatus(*entry.objectHash);
        if (!status || !S_ISREG(status->st_mode) || static_cast<std::int64_t>(status->st_size) != entry.storedSize) {
            throw BackupError(missingBackupFileMessage);
        }
    });
    const fs::path file = repository.root / "Snapshots" / (snapshot.id.string() + ".json");
    if (linkStatus(file)) throw BackupError("Snapshot already exists.");
    JSONFile::write(snapshot, file);
    syncFolder(file.parent_path());
    const auto written = linkStatus(file);
    return written ? FileVersion::of(*written) : FileVersion{};
}

}  // namespace

FileDigest readDigest(int fd, const struct stat& info, const fs::path& pathForErrors, const CancellationToken& cancel,
                      bool withMD5, const std::function<void(std::string_view)>& chunk) {
    // A small file is read through the stack in one pass; only a larger one is worth the advice.
    unsigned char small[smallChunkSize];
    const bool isSmall = info.st_size <= static_cast<off_t>(smallChunkSize);
    if (!isSmall) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    thread_local std::unique_ptr<unsigned char[]> large;
    if (!isSmall && !large) large.reset(new unsigned char[chunkSize]);
    unsigned char* const buffer = isSmall ? small : large.get();
    const std::size_t bufferSize = isSmall ? smallChunkSize : chunkSize;
    Digest sha256(Digest::Algorithm::sha256);
    std::optional<Digest> md5;
    if (withMD5) md5.emplace(Digest::Algorithm::md5);
    std::int64_t size = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, bufferSize);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwFileError(errno, "The file " + quoted(pathForErrors.string()) + " could not be read");
        }
        if (n == 0) break;
        cancel.check();
        sha256.update(buffer, static_cast<std::size_t>(n));
        if (md5) md5->update(buffer, static_cast<std::size_t>(n));
        if (chunk) chunk(std::string_view(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n)));
        size += n;
    }
    return FileDigest{hexLower(sha256.finish()), md5 ? hexLower(md5->finish()) : std::string(), size};
}

FileDigest readDigest(int fd, const fs::path& pathForErrors, const CancellationToken& cancel, bool withMD5,
                      const std::function<void(std::string_view)>& chunk) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) info.st_size = std::numeric_limits<off_t>::max();  // read as a large file
    return readDigest(fd, info, pathForErrors, cancel, withMD5, chunk);
}

FileDigest BackupRepository::digest(const fs::path& url, const CancellationToken& cancel) {
    UniqueFD fd(::open(url.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throwFileError(errno, "The file " + quoted(url.string()) + " could not be opened");
    return readDigest(fd.get(), url, cancel, true, {});
}

// ---------------------------------------------------------------------------------------------
// Storing downloaded files

namespace {

constexpr const char* damagedObjectMessage = "An existing backup object is damaged. No snapshot was published.";

// Opens an item of the repository for reading without following a final link (the link error)
// and without waiting on a named pipe; `missing` words the failure to find it.
UniqueFD openItem(const fs::path& path, struct stat& info, const char* missing) {
    UniqueFD fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        const int code = errno;
        if (code == ELOOP) throw BackupError(symbolicLinkMessage);
        throwFileError(code, "The file " + quoted(path.string()) +
                                 (code == ENOENT || code == ENOTDIR ? missing : " could not be opened"));
    }
    if (::fstat(fd.get(), &info) != 0)
        throwFileError(errno, "The file " + quoted(path.string()) + " could not be read");
    return fd;
}

// Moves a checked file to its object's place without replacing anything; false when an item is
// there already. Several batches move files from their own folders at once, so by link first. The
// prefix folder is made (one level: "Objects" stands) when the move finds it missing, which
// happens once per prefix in a repository's life.
bool moveIntoPlace(const fs::path& from, const fs::path& object) {
    try {
        return moveWithoutReplacing(from, object, true);
    } catch (const FileError& error) {
        if (error.code().value() != ENOENT) throw;
        // Another import may be making the same folder just now.
        createRepositoryFolder(object.parent_path());
        return moveWithoutReplacing(from, object, true);
    }
}

// One flush of the whole file system serves every caller whose files were written before it
// began: callers that come while one runs wait for it and share the next.
class FileSystemFlush {
public:
    void flush(int fd, const fs::path& pathForErrors) {
        std::unique_lock lock(mutex_);
        const std::uint64_t wanted = started_ + 1;  // the next one to begin covers what was written
        while (finished_ < wanted) {
            if (running_) {
                done_.wait(lock);
                continue;
            }
            running_ = true;
            const std::uint64_t number = ++started_;
            lock.unlock();
            int code = 0;
            try {
                syncFileSystem(fd, pathForErrors);
            } catch (const FileError& error) {
                code = error.code().value();
            }
            lock.lock();
            running_ = false;
            finished_ = number;
            if (code) failure_ = {number, code};
            done_.notify_all();
        }
        // A later flush failing also leaves this caller's files in doubt.
        if (failure_.first >= wanted) {
            throwFileError(failure_.second,
                           "The file " + quoted(pathForErrors.string()) + " could not be saved to disk");
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::uint64_t started_ = 0;
    std::uint64_t finished_ = 0;
    bool running_ = false;
    std::pair<std::uint64_t, int> failure_{0, 0};  // the latest failed flush and its error
};

}  // namespace

struct ObjectImporter::State {
    const BackupRepository& repository;
    PendingFolderFlushes& folders;
    ObjectFolderView objects;
    GroupFlush groupFlush;
    UniqueFD objectFolder;  // the file system to flush whole, opened when the run began
    FileSystemFlush wholeFlush;
    std::mutex movedMutex;
    std::unordered_set<std::string> moved;  // references of the objects this importer moved in place

    State(const BackupRepository& repository, PendingFolderFlushes& folders)
        : repository(repository), folders(folders), objects(repository.root / "Objects"),
          groupFlush(groupFlushFor(repository.root / "Objects")) {
        if (groupFlush == GroupFlush::wholeFileSystem) {
            objectFolder.reset(::open((repository.root / "Objects").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!objectFolder) groupFlush = GroupFlush::eachFile;
        }
    }
};

ObjectImporter::ObjectImporter(const BackupRepository& repository, PendingFolderFlushes& folders)
    : state_(std::make_unique<State>(repository, folders)) {}

ObjectImporter::~ObjectImporter() = default;

std::size_t ObjectImporter::groupsPerDownload() const {
    // One flush of the file system serves every group waiting; a flush of each file keeps the
    // group's files open until it ends.
    return state_->groupFlush == GroupFlush::wholeFileSystem ? 16 : 4;
}

namespace {

// A downloaded file read and checked, given its final mode, its write-out begun.
struct CheckedFile {
    UniqueFD fd;
    FileDigest content;
    std::exception_ptr error;
};

CheckedFile checkDownload(const fs::path& at, const SourceEntry& source, const CancellationToken& cancel,
                          bool keepOpen) {
    CheckedFile checked;
    struct stat info {};
    checked.fd = openItem(at, info, " could not be read");
    if (!S_ISREG(info.st_mode)) throw BackupError(missingDownloadMessage(source.path));
    // The disk starts on a large file while it is read from memory for its digests.
    startWriteOut(checked.fd.get());
    checked.content = readDigest(checked.fd.get(), info, at, cancel, true, {});
    if (!source.isExport() && source.size >= 0 && source.size != checked.content.size) {
        throw BackupError("Size verification failed for " + quoted(source.path) + ".");
    }
    if (source.md5 && ascii::lowercased(*source.md5) != checked.content.md5) {
        throw BackupError("Checksum verification failed for " + quoted(source.path) + ".");
    }
    // Private before it is in place, so no object is ever seen with the downloader's mode.
    if ((info.st_mode & 07777) != 0600) setMode(checked.fd.get(), at, 0600);
    if (!keepOpen) checked.fd.reset();
    return checked;
}

// The first failure among the files, or their count.
std::size_t firstFailure(const std::vector<CheckedFile>& files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].error) return i;
    }
    return files.size();
}

// Runs `step` for the first `count` files on up to `threads` of the shared workers, each failure
// kept with its file.
void forEachFile(std::vector<CheckedFile>& files, std::size_t count, unsigned threads,
                 const std::function<void(std::size_t)>& step) {
    forEachInParallel(
        count,
        [&](std::size_t i) {
            try {
                step(i);
            } catch (...) {
                files[i].error = std::current_exception();
            }
        },
        1, threads);
}

// Workers for the steps of one group that keep a core busy: many groups are stored at once.
constexpr unsigned busyThreads = 8;

}  // namespace

std::vector<SnapshotEntry> ObjectImporter::importFiles(const std::vector<fs::path>& files,
                                                       const std::vector<SourceEntry>& sources,
                                                       const CancellationToken& cancel) {
    State& state = *state_;
    const bool flushWhole = state.groupFlush == GroupFlush::wholeFileSystem;
    std::vector<CheckedFile> checked(files.size());
    // Each file is read once for all three checks and its write-out begun...
    forEachFile(checked, files.size(), busyThreads,
                [&](std::size_t i) { checked[i] = checkDownload(files[i], sources[i], cancel, !flushWhole); });
    // ...then the bytes of every file before the first failure reach stable storage together...
    std::size_t count = firstFailure(checked);
    if (count > 0 && flushWhole) {
        try {
            state.wholeFlush.flush(state.objectFolder.get(), files.front());
        } catch (...) {
            checked.front().error = std::current_exception();
        }
    } else if (count > 0) {
        // Flushes mostly wait on the disk, which takes many at once faster than a few.
        forEachFile(checked, count, static_cast<unsigned>(count),
                    [&](std::size_t i) { syncDescriptor(checked[i].fd.get(), files[i]); });
    }
    // ...and only then are they moved into place.
    count = firstFailure(checked);
    std::vector<SnapshotEntry> stored(files.size());
    forEachFile(checked, count, busyThreads, [&](std::size_t i) {
        stored[i] = store(files[i], sources[i], checked[i].content, cancel);
        checked[i].fd.reset();
    });
    count = firstFailure(checked);
    if (count < files.size()) std::rethrow_exception(checked[count].error);
    return stored;
}

SnapshotEntry ObjectImporter::store(const fs::path& at, const SourceEntry& source, const FileDigest& content,
                                    const CancellationToken& cancel) {
    State& state = *state_;
    const std::string& reference = content.sha256;
    if (state.objects.prefixIsLink(reference)) throw BackupError(symbolicLinkMessage);
    const fs::path object = state.repository.root / "Objects" / reference.substr(0, 2) / reference;
    bool moved = false;
    bool ours = false;  // moved in place by this importer, now or for an earlier file
    {
        // Imports of one content on other threads wait here: where the disk cannot move without
        // replacing, the move looks for an existing object first.
        std::lock_guard lock(storingLock(reference));
        moved = moveIntoPlace(at, object);
        std::lock_guard movedLock(state.movedMutex);
        ours = moved ? state.moved.insert(reference).second : state.moved.count(reference) > 0;
    }
    // The object's entries reach stable storage before a snapshot names it, an object found in
    // place included: a run killed before its flush may have left it there.
    state.folders.add(object.parent_path().parent_path());
    state.folders.add(object.parent_path());
    if (!moved) {
        // Only a regular file can hold the content; anything else in its place (a named pipe would
        // keep the digest waiting for good) is a damaged object, left as it is.
        struct stat info {};
        const UniqueFD found = openItem(object, info, " could not be read");
        if (!S_ISREG(info.st_mode) || readDigest(found.get(), info, object, cancel, false, {}).sha256 != reference) {
            throw BackupError(damagedObjectMessage);
        }
        // Left by an earlier program, or by a run stopped before it could finish it: made private
        // and flushed now, before a snapshot names it. One this importer moved in is both already.
        if (!ours) {
            if ((info.st_mode & 07777) != 0600 && keepsPOSIXModes(object)) setMode(found.get(), object, 0600);
            syncDescriptor(found.get(), object);
        }
    }
    return SnapshotEntry{source, reference, content.size};
}

SnapshotEntry BackupRepository::importFile(const fs::path& at, const SourceEntry& source,
                                           const CancellationToken& cancel, PendingFolderFlushes* flushes) const {
    PendingFolderFlushes now;
    ObjectImporter importer(*this, flushes ? *flushes : now);
    SnapshotEntry entry = std::move(importer.importFiles({at}, {source}, cancel).front());
    now.flush();
    return entry;
}

void BackupRepository::commit(const Snapshot& snapshot) const {
    validate();
    if (snapshot.unitID != unitID) throw BackupError("Snapshot belongs to another backup unit.");
    BackupPaths::validateEntries(snapshot.entries);
    publish(*this, snapshot);
}

FileVersion BackupRepository::commitChecked(const Snapshot& snapshot) const {
    validate();
    if (snapshot.unitID != unitID) throw BackupError("Snapshot belongs to another backup unit.");
    return publish(*this, snapshot);
}

}  // namespace dorovuzeze
