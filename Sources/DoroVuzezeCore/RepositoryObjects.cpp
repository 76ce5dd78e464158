#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/ASCII.hpp"
#include "Platform/Digest.hpp"
#include "Platform/Parallel.hpp"
#include "Repository.hpp"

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

FileDigest readDigest(int fd, const fs::path& pathForErrors, const CancellationToken& cancel, bool withMD5,
                      const std::function<void(std::string_view)>& chunk) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // A small file is read through the stack: the threads that store a batch live only as long as
    // it, and a chunk buffer of their own would be mapped and unmapped with each of them.
    unsigned char small[smallChunkSize];
    struct stat info {};
    const bool isSmall = ::fstat(fd, &info) == 0 && info.st_size <= static_cast<off_t>(smallChunkSize);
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

FileDigest BackupRepository::digest(const fs::path& url, const CancellationToken& cancel) {
    UniqueFD fd(::open(url.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throwFileError(errno, "The file " + quoted(url.string()) + " could not be opened");
    return readDigest(fd.get(), url, cancel, true, {});
}

SnapshotEntry BackupRepository::importFile(const fs::path& at, const SourceEntry& source, const CancellationToken& cancel,
                                           PendingFolderFlushes* flushes) const {
    rejectSymlink(at);
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0) {
        throwFileError(errno, "The file " + quoted(at.string()) + " could not be read");
    }
    if (!S_ISREG(info.st_mode)) throw BackupError("A downloaded file is missing: " + source.path);
    const FileDigest content = digest(at, cancel);
    if (!source.isExport() && source.size >= 0 && source.size != content.size) {
        throw BackupError("Size verification failed for " + quoted(source.path) + ".");
    }
    if (source.md5 && ascii::lowercased(*source.md5) != content.md5) {
        throw BackupError("Checksum verification failed for " + quoted(source.path) + ".");
    }
    const fs::path object = objectURL(content.sha256);
    const fs::path prefix = object.parent_path();
    createRepositoryFolder(prefix);
    std::optional<struct stat> existing;
    bool stored = false;
    {
        // Imports of one content on other threads wait here: where the disk cannot move without
        // replacing, the move looks for an existing object first.
        std::lock_guard lock(storingLock(content.sha256));
        existing = linkStatus(object);
        if (!existing) stored = moveWithoutReplacing(at, object);
    }
    // The object's entries reach stable storage before a snapshot names it, an object found in
    // place included: a run killed before its flush may have left it there.
    PendingFolderFlushes now;
    PendingFolderFlushes& pending = flushes ? *flushes : now;
    pending.add(prefix.parent_path());
    pending.add(prefix);
    if (stored) {
        setMode(object, 0600);
        flushFile(object);
    } else {
        if (!existing) existing = linkStatus(object);
        // Only a regular file can hold the content; anything else in its place (a named pipe would
        // keep the digest waiting for good) is a damaged object, left as it is.
        if ((existing && !S_ISREG(existing->st_mode)) || digest(object, cancel).sha256 != content.sha256) {
            throw BackupError("An existing backup object is damaged. No snapshot was published.");
        }
    }
    now.flush();
    return SnapshotEntry{source, content.sha256, content.size};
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
