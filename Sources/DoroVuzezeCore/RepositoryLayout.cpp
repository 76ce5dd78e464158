/*
 * Maps a backup repository's folders and object names, and guards access to them. A repository
 * lives under the destination in a folder named after its unit; initialize() creates it or hands
 * an existing one to validate(), which checks links, then identity, then folders. Objects are
 * named by 64 lower-case hexadecimal digits, which the reference functions check and convert to
 * and from 32-byte keys. The hasObject() overloads end in an ObjectFolderView, which keeps the
 * object folder open and remembers which prefix folders are links, so many lookups can share one
 * view.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "Platform/JSONReader.hpp"
#include "Repository.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

constexpr const char* identityMessage =
    "The backup destination is unavailable or its identity changed. Reconnect the original disk or NAS share.";
constexpr const char* incompleteMessage =
    "The backup repository is incomplete. Restore its missing folders before continuing.";

// The content of "Repository.json".
struct Identity {
    // validate() accepts only 1 here, the value initialize() writes.
    std::int64_t format = 1;
    UUID unitID;
};

void toJSON(JSONWriter& w, const Identity& v) {
    w.beginObject();
    member(w, "format", v.format);
    member(w, "unitID", v.unitID);
    w.endObject();
}

void fromJSON(const JSONValue& json, Identity& v) {
    const JSONObject o = json.object();
    readMember(o, "format", v.format);
    readMember(o, "unitID", v.unitID);
}

}  // namespace

namespace {

// Each byte's value as a lower-case hexadecimal digit, 16 for every other byte.
constexpr auto hexDigits = [] {
    std::array<std::uint8_t, 256> table{};
    // 16 is the lowest value with bit 4 set, and digits 0 to 15 never set it. ORing table values
    // together therefore stays below 16 exactly when every character was a digit.
    table.fill(16);
    for (int c = 0; c < 10; ++c) table['0' + c] = static_cast<std::uint8_t>(c);
    for (int c = 0; c < 6; ++c) table['a' + c] = static_cast<std::uint8_t>(10 + c);
    return table;
}();

}  // namespace

bool isValidObjectReference(std::string_view reference) {
    if (reference.size() != 64) return false;
    std::uint8_t seen = 0;
    // One bad character, such as 'A' or 'g', sets bit 4 for good, so the single test after the
    // loop covers all 64.
    for (char c : reference) seen |= hexDigits[static_cast<unsigned char>(c)];
    return seen < 16;
}

std::optional<ObjectKey> parsedObjectReference(std::string_view reference) {
    if (reference.size() != 64) return std::nullopt;
    ObjectKey key{};
    std::uint8_t seen = 0;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const std::uint8_t high = hexDigits[static_cast<unsigned char>(reference[2 * i])];
        const std::uint8_t low = hexDigits[static_cast<unsigned char>(reference[2 * i + 1])];
        seen |= high | low;
        // "a7" gives 10 << 4 | 7 = 167. A bad character leaves a meaningless byte here, but the
        // test of seen below discards the whole key.
        key[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    if (seen >= 16) return std::nullopt;
    return key;
}

// Does no checking: the reference must already be valid, since a shorter one would be read past
// its end and a bad digit would yield a wrong key.
ObjectKey objectKey(std::string_view reference) {
    ObjectKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(hexDigits[static_cast<unsigned char>(reference[2 * i])] << 4 |
                                           hexDigits[static_cast<unsigned char>(reference[2 * i + 1])]);
    }
    return key;
}

std::string referenceText(const ObjectKey& key) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text(64, '0');
    for (std::size_t i = 0; i < key.size(); ++i) {
        // The high half comes first, so 167 becomes "a7", the order parsedObjectReference() reads
        // back.
        text[2 * i] = hex[key[i] >> 4];
        text[2 * i + 1] = hex[key[i] & 15];
    }
    return text;
}

FileVersion FileVersion::of(const struct stat& info) {
    auto nanoseconds = [](const timespec& time) {
        // Widened to 64 bits before multiplying; 2 s and 5 ns become 2000000005.
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    return FileVersion{static_cast<std::uint64_t>(info.st_ino), static_cast<std::int64_t>(info.st_size),
                       nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

BackupRepository::BackupRepository(const fs::path& destination, const UUID& unitID)
    : root(destination / "DoroVuzeze" / unitID.string()), unitID(unitID) {}

void BackupRepository::rejectSymlink(const fs::path& url) {
    if (isSymbolicLink(url)) throw BackupError(symbolicLinkMessage);
}

void BackupRepository::initialize() const {
    struct stat info {};
    // An existing root is only validated, never rewritten, so a repository with another identity
    // keeps its file.
    if (::stat(root.c_str(), &info) == 0) {
        validate();
        return;
    }
    const fs::path container = root.parent_path();
    const fs::path destination = container.parent_path();
    // lstat does not follow a final link, so a destination that is itself a link fails the folder
    // test below.
    if (::lstat(destination.c_str(), &info) != 0) {
        throwFileError(errno, "The folder " + quoted(destination.string()) + " could not be opened");
    }
    if (!S_ISDIR(info.st_mode)) throw BackupError("Choose an existing destination folder.");
    rejectSymlink(container);
    createFolders(root, 0700);
    JSONFile::write(Identity{1, unitID}, root / "Repository.json");
    for (const char* name : {"Objects", "Snapshots", "Staging"}) createFolder(root / name, 0700);
}

void BackupRepository::validate() const {
    for (const fs::path& item : {root.parent_path(), root, root / "Objects", root / "Snapshots", root / "Staging",
                                 root / "Repository.json"}) {
        rejectSymlink(item);
    }
    Identity identity;
    // An unreadable or malformed identity file gets the same message as a mismatch. Identity is
    // settled before the folders are looked at, so a different disk is not reported as an
    // incomplete repository.
    try {
        identity = JSONFile::read<Identity>(root / "Repository.json");
    } catch (const std::exception&) {
        throw BackupError(identityMessage);
    }
    if (identity.format != 1 || identity.unitID != unitID) throw BackupError(identityMessage);
    for (const char* name : {"Objects", "Snapshots", "Staging"}) {
        auto status = linkStatus(root / name);
        if (!status || !S_ISDIR(status->st_mode)) throw BackupError(incompleteMessage);
    }
}

RepositoryLock BackupRepository::lock() const {
    validate();
    return RepositoryLock(root / ".lock", backupInUseMessage);
}

fs::path BackupRepository::objectURL(const std::string& reference) const {
    // Must come before any path is built: a valid reference holds no "/" or "..", so the result
    // cannot leave the object folder. A reference starting "3f" lands in Objects/3f under its full
    // name.
    if (!isValidObjectReference(reference)) throw BackupError(invalidReferenceMessage);
    const fs::path folder = root / "Objects" / reference.substr(0, 2);
    rejectSymlink(folder);
    fs::path object = folder / reference;
    rejectSymlink(object);
    return object;
}

fs::path BackupRepository::staging(const UUID& id) const {
    // Asking for the path also creates the folder.
    fs::path folder = root / "Staging" / id.string();
    createFolder(folder, 0700);
    return folder;
}

bool BackupRepository::hasObject(const SnapshotEntry& entry) const {
    // This view lasts for one call; callers testing many entries should share one through the
    // other overload.
    ObjectFolderView objects(root / "Objects");
    return hasObject(entry, objects);
}

bool BackupRepository::hasObject(const SnapshotEntry& entry, ObjectFolderView& objects) const {
    // Without a hash, only a folder counts as present, as it has no content to store.
    if (!entry.objectHash) return entry.source.isDirectory;
    if (!isValidObjectReference(*entry.objectHash)) throw BackupError(invalidReferenceMessage);
    return hasObject(*entry.objectHash, entry.storedSize, objects);
}

bool BackupRepository::hasObject(std::string_view reference, std::int64_t storedSize, ObjectFolderView& objects) {
    auto status = objects.objectStatus(reference);
    if (!status || !S_ISREG(status->st_mode)) return false;
    // Only type and size are compared; the content is not read.
    return static_cast<std::int64_t>(status->st_size) == storedSize;
}

ObjectFolderView::ObjectFolderView(const fs::path& objects) : objects_(objects) {
    // If this fails, the descriptor stays negative and objectStatus() falls back to full paths.
    descriptor_ = ::open(objects.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

ObjectFolderView::~ObjectFolderView() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

// The reference must be valid, because its first two digits index the per-prefix arrays unchecked.
std::optional<struct stat> ObjectFolderView::objectStatus(std::string_view reference) {
    // Relative to the open folder the lookup walks two components instead of the whole path.
    auto look = [this](const std::string& relative) -> std::optional<struct stat> {
        struct stat info {};
        const int result = descriptor_ >= 0 ? ::fstatat(descriptor_, relative.c_str(), &info, AT_SYMLINK_NOFOLLOW)
                                            : ::lstat((objects_ / relative).c_str(), &info);
        // Every lookup failure, not just a missing file, is reported as absent.
        if (result != 0) return std::nullopt;
        return info;
    };
    const std::string prefix(reference.substr(0, 2));
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    // "3f" gives 3 << 4 | 15 = 63, one slot for each of the 256 prefixes.
    const std::size_t key = static_cast<std::size_t>(digit(prefix[0]) << 4 | digit(prefix[1]));
    // Threads sharing the view examine each prefix once, and the others wait for the answer. It
    // holds for the view's lifetime, whereas the object itself is looked up on every call.
    std::call_once(prefixOnce_[key], [&] {
        auto status = look(prefix);
        prefixIsLink_[key] = status && S_ISLNK(status->st_mode);
    });
    if (prefixIsLink_[key]) throw BackupError(symbolicLinkMessage);
    std::string relative = prefix;
    relative += '/';
    relative += reference;
    auto status = look(relative);
    if (status && S_ISLNK(status->st_mode)) throw BackupError(symbolicLinkMessage);
    return status;
}

}  // namespace dorovuzeze
