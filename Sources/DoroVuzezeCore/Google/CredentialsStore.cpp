// The credential file store: checks, locking, reading and the durable rewrite.
#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "Google/Credentials.hpp"
#include "System/ASCII.hpp"
#include "System/BackupExclusion.hpp"
#include "System/Base64.hpp"
#include "System/DataDirectory.hpp"
#include "System/Errors.hpp"
#include "System/FileLock.hpp"
#include "System/FileReading.hpp"
#include "System/Files.hpp"
#include "System/JSON.hpp"
#include "System/JSONReader.hpp"
#include "System/UUID.hpp"
#include "System/UniqueFD.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

// Several of these sentences promise that stored data is unchanged. That holds because load never
// writes, and save and remove call load before write, so a file that cannot be read is not
// replaced.
constexpr const char* parentUnsafe = "Credential storage parent is unsafe. Credentials were not accessed.";
constexpr const char* folderUnsafe = "Credential storage permissions are unsafe. Credentials were not accessed.";
constexpr const char* fileUnsafe = "Credential file identity or permissions are unsafe. Credentials were not accessed.";
constexpr const char* lockUnsafe = "Credential lock identity or permissions are unsafe. Credentials were not accessed.";
constexpr const char* rulesUnverified = "Credential access rules could not be verified.";
constexpr const char* identityUnverified = "Credential file identity could not be verified.";
constexpr const char* fileDamaged = "The credential file is unreadable or damaged. It was left unchanged.";
constexpr const char* versionUnsupported = "The credential file version is unsupported. It was left unchanged.";
constexpr const char* notSaved = "Credentials could not be saved; existing credentials are unchanged.";
constexpr const char* notSavedSafely = "Credentials could not be saved safely; existing credentials are unchanged.";
// Used only after the rename, when the new content is already in place; it must not be swapped for
// one of the "could not be saved" messages.
constexpr const char* notDurable = "Credentials were saved but durability could not be confirmed.";
constexpr const char* invalidIdentifier = "Invalid credential identifier.";

constexpr const char* fileName = "credentials.json";
// A file of its own, because each rewrite replaces credentials.json by rename, and a lock held on
// the replaced file would no longer exclude anyone opening the new one.
constexpr const char* lockName = "credentials.lock";

// One lock for every access of the process, whatever its folder; never destroyed.
std::mutex& processLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// An exact comparison, not an upper limit: 0400 fails against 0600 just as 0644 does.
bool permissionBits(const struct stat& info, mode_t expected) { return (info.st_mode & 0777) == expected; }

// A regular file of the user's with one link and mode 0600.
bool isPrivateFile(const struct stat& info) {
    // A second hard link would make the same content reachable under another name, possibly
    // outside the checked folder.
    return S_ISREG(info.st_mode) && info.st_uid == ::getuid() && info.st_nlink == 1 && permissionBits(info, 0600);
}

// libacl answers 1 for access entries beyond owner/group/other or a default ACL on a folder.
bool extendedACLResult(int result) {
    // Any failure other than missing ACL support throws, so an unanswered question is not taken as
    // "no ACL". The caller must clear errno and pass the result on directly, since errno is read
    // here.
    if (result == 1) return true;
    if (result == 0) return false;
    if (errno == ENOTSUP || errno == EOPNOTSUPP) return false;  // no ACL support, so no ACL
    throw BackupError(rulesUnverified);
}

void checkFile(const fs::path& path, const char* message) {
    const auto info = linkStatus(path);
    if (!info) return;  // a missing file is not checked
    // The order matters: acl_extended_file follows symbolic links, so the ACL is queried only once
    // the item is known to be a regular file.
    if (!isPrivateFile(*info) || CredentialFileStore::hasACL(path)) throw BackupError(message);
}

// Does not judge the version, which load does afterwards. Parse errors leave here as they are and
// are given their user sentence by load.
CredentialFileStore::Document decodeDocument(std::string_view text) {
    CredentialFileStore::Document document;
    parseJSON(text, [&](const JSONValue& root) {
        const JSONObject object = root.object();
        readMember(object, "version", document.version);
        const JSONObject values = object.required("values").object();
        for (auto [key, element] : values.raw()) {
            document.values[std::string(key)] = JSONValue(element).data();
        }
    });
    return document;
}

std::string encodeDocument(const CredentialFileStore::Document& document) {
    JSONWriter w(false);
    w.beginObject();
    w.key("values");
    w.beginObject();
    // The map iterates in key order, so the identifiers are written in the same order whatever the
    // order of the saves.
    for (const auto& [identifier, value] : document.values) member(w, identifier, value);
    w.endObject();
    member(w, "version", document.version);
    w.endObject();
    return w.take();
}

}  // namespace

bool CredentialFileStore::hasACL(const fs::path& item) {
    // Cleared so that a leftover ENOTSUP from an earlier call cannot be read as this call's
    // answer.
    errno = 0;
    return extendedACLResult(::acl_extended_file(item.c_str()));
}

// Returns its own argument, which lets callers validate and look up in one expression; the
// reference lives only as long as the caller's string. Length is counted in bytes.
const std::string& CredentialFileStore::validated(const std::string& identifier) {
    if (identifier.empty() || identifier.size() > 200) throw BackupError(invalidIdentifier);
    for (const char c : identifier) {
        const bool allowed = ascii::isAlphanumeric(c) || c == '.' || c == '_' || c == '-';
        if (!allowed) throw BackupError(invalidIdentifier);
    }
    return identifier;
}

void CredentialFileStore::validateDirectory() const {
    const auto parent = linkStatus(directory_.parent_path());
    // Whoever can write to the parent could rename the folder away and put another in its place.
    // Hence the 022 mask: 0755 passes, while 0775 leaves 020 and is refused.
    if (!parent || !S_ISDIR(parent->st_mode) || parent->st_uid != ::getuid() || (parent->st_mode & 022) != 0) {
        throw BackupError(parentUnsafe);
    }
    const auto folder = linkStatus(directory_);
    // The folder must be exactly 0700, which is stricter than the rule for its parent.
    if (!folder || !S_ISDIR(folder->st_mode) || folder->st_uid != ::getuid() || !permissionBits(*folder, 0700)) {
        throw BackupError(folderUnsafe);
    }
    if (hasACL(directory_)) throw BackupError(folderUnsafe);
    checkFile(directory_ / fileName, fileUnsafe);
    checkFile(directory_ / lockName, lockUnsafe);
}

void CredentialFileStore::prepareDirectory() const {
    // Only a missing folder is created. An existing one with other permissions is refused below,
    // not repaired.
    if (!linkStatus(directory_)) createFolder(directory_, 0700);
    validateDirectory();
    markExcludedFromBackup(directory_);
}

void CredentialFileStore::access(const std::function<void()>& body) const {
    // Waits for other threads of this process. The file lock is declared later and so is released
    // first, before the next thread can go on to take it.
    std::lock_guard process(processLock());
    prepareDirectory();
    RepositoryLock lock(directory_ / lockName, backupInUseMessage);
    // Checked again under the lock, because the folder may have changed since the first check and
    // the lock file may not have existed then.
    validateDirectory();
    body();
}

CredentialFileStore::Document CredentialFileStore::load() const {
    const fs::path path = directory_ / fileName;
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0) {
        // A missing file counts as an empty store, which lets the first save create it. Any other
        // error must throw: treated as empty, it would let save replace the existing values.
        if (errno == ENOENT) return Document{};
        throw BackupError(identityUnverified);
    }
    Document document;
    try {
        // O_NONBLOCK: an item swapped for a FIFO after the lstat must not hang the open.
        UniqueFD fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) throw BackupError(fileDamaged);
        struct stat opened {};
        // Device and inode must match the earlier lstat, which proves that the opened file is the
        // one looked at. From here on the content is read through the descriptor, not the path.
        if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != before.st_dev || opened.st_ino != before.st_ino ||
            !isPrivateFile(opened)) {
            throw BackupError(fileDamaged);
        }
        document = decodeDocument(readAll(fd.get(), path, fileSizeLimit));
    } catch (const BackupError&) {
        // The first matching handler wins, so the specific ones must stay above std::exception,
        // which would otherwise report a memory shortage as a damaged file.
        throw;
    } catch (const ReadLimitError&) {
        throw;  // too large or no memory: not damage
    } catch (const std::bad_alloc&) {
        throwOutOfMemory(path);
    } catch (const std::exception&) {
        throw BackupError(fileDamaged);
    }
    if (document.version != 1) throw BackupError(versionUnsupported);
    return document;
}

void CredentialFileStore::write(const Document& document) const {
    validateDirectory();
    const std::string bytes = encodeDocument(document);
    // In the same folder as the target, because a rename is atomic only within one file system.
    // With O_EXCL an existing item of that name makes the open fail instead of being reused.
    const fs::path temporary = directory_ / (".credentials-" + UUID::random().string() + ".tmp");
    UniqueFD file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) throw BackupError(notSaved);
    // Every failure between the creation of the temporary file and the rename must call this, or a
    // file that may hold credentials stays behind.
    const auto discard = [&] {
        file.reset();
        ::unlink(temporary.c_str());
    };
    struct stat info {};
    // The mode given to open is reduced by the umask, so the result is verified before any
    // credential is written.
    if (::fstat(file.get(), &info) != 0 || info.st_uid != ::getuid() || info.st_nlink != 1 ||
        !permissionBits(info, 0600)) {
        discard();
        throw BackupError(notSavedSafely);
    }
    bool hasEntries = false;
    try {
        errno = 0;
        hasEntries = extendedACLResult(::acl_extended_fd(file.get()));
    } catch (...) {
        discard();
        throw;
    }
    if (hasEntries) {
        discard();
        throw BackupError(notSavedSafely);
    }
    try {
        // The data must reach the disk before the rename; otherwise a crash could leave the final
        // name pointing at incomplete content.
        writeAll(file.get(), bytes, temporary);
        syncDescriptor(file.get(), temporary);
        if (::rename(temporary.c_str(), (directory_ / fileName).c_str()) != 0) throw BackupError(notSaved);
    } catch (...) {
        discard();
        // The old file still has its name at this point, so the message holds. The underlying
        // error is dropped in favour of this one sentence.
        throw BackupError(notSaved);
    }
    // The rename is a change to the folder, so the folder needs its own fsync to survive a crash.
    UniqueFD folder(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder || ::fsync(folder.get()) != 0) throw BackupError(notDurable);
    validateDirectory();
}

// An identifier stored with zero bytes gives an empty value, not nothing. The value is copied out
// because the document ends with the lambda.
std::optional<Bytes> CredentialFileStore::read(const std::string& identifier) const {
    std::optional<Bytes> value;
    access([&] {
        const Document document = load();
        const auto found = document.values.find(validated(identifier));
        if (found != document.values.end()) value = found->second;
    });
    return value;
}

void CredentialFileStore::save(const Bytes& value, const std::string& identifier) const {
    // Loading, changing and writing happen under one lock, so two savers cannot overwrite each
    // other's entries. An invalid identifier throws before anything is written.
    access([&] {
        Document document = load();
        document.values[validated(identifier)] = value;
        write(document);
    });
}

void CredentialFileStore::remove(const std::string& identifier) const {
    access([&] {
        Document document = load();
        // Erasing an unknown identifier does nothing. With no file yet, the write below creates
        // one with no values.
        document.values.erase(validated(identifier));
        write(document);
    });
}

namespace AppCredentials {

// Made absolute first, so a data directory such as "." still has a parent to check.
CredentialFileStore store() {
    // With a data directory of "." and a working directory of /work, this gives /work/Credentials,
    // whose parent /work can be checked.
    return CredentialFileStore(fs::absolute(dataDirectoryPath() / "Credentials").lexically_normal());
}

// Each call builds a new store, yet they still exclude one another because the process lock is
// shared by all stores.
std::optional<Bytes> read(const std::string& identifier) { return store().read(identifier); }
// Costs as much as a read: it takes both locks and decodes the whole file.
bool contains(const std::string& identifier) { return read(identifier).has_value(); }
void save(const Bytes& value, const std::string& identifier) { store().save(value, identifier); }
void remove(const std::string& identifier) { store().remove(identifier); }

}  // namespace AppCredentials

}  // namespace dorovuzeze
