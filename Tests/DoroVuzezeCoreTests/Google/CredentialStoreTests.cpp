// The credential file store: layout, checks, damaged files, locking and durable rewrites.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "Google/Credentials.hpp"
#include "System/BackupExclusion.hpp"
#include "System/Base64.hpp"
#include "System/Errors.hpp"
#include "System/FileLock.hpp"
#include "System/Files.hpp"
#include "TestSupport.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {
namespace {

// The tests compare these messages whole, and the first four tell which item was refused: the data
// directory, the Credentials folder, the file or the lock. A case that expects one of them
// therefore also shows which check fired, not merely that the call failed.
const std::string parentMessage = "Credential storage parent is unsafe. Credentials were not accessed.";
const std::string folderMessage = "Credential storage permissions are unsafe. Credentials were not accessed.";
const std::string fileMessage = "Credential file identity or permissions are unsafe. Credentials were not accessed.";
const std::string lockMessage = "Credential lock identity or permissions are unsafe. Credentials were not accessed.";
const std::string damagedMessage = "The credential file is unreadable or damaged. It was left unchanged.";
const std::string versionMessage = "The credential file version is unsupported. It was left unchanged.";
const std::string invalidMessage = "Invalid credential identifier.";
const std::string notSavedMessage = "Credentials could not be saved; existing credentials are unchanged.";

// Serves as an owner other than the user running the tests, both for chown and as the user named
// in ACL entries. Giving an item to it needs root, an ACL entry for it does not.
constexpr uid_t otherUser = 65534;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Most refusals are BackupError, so that is the default. A test expecting FileError or
// LockBusyError must name the type.
template <typename Error = BackupError>
std::string errorOf(const std::function<void()>& action) {
    return test::errorOf<Error>(action);
}

// ASSERT_EQ may stand only in a function returning void, and a failure ends this helper alone: the
// calling test carries on with its next line.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Items of the folder other than the store's own (temporary files would show here).
std::vector<std::string> strayItems(const fs::path& folder) {
    // An empty result means that no temporary file was left behind. It does not show that the
    // store's own two files exist, so tests check those separately.
    std::vector<std::string> stray;
    for (const auto& name : test::listTree(folder)) {
        if (name != "credentials.json" && name != "credentials.lock") stray.push_back(name);
    }
    return stray;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own temporary root
// and no Credentials folder. The folder is left for the store to make, except where a test needs
// to prepare its contents by hand.
class CredentialStore : public ::testing::Test {
public:
    void SetUp() override {
        data = root / "data";
        fs::create_directory(data);
        // The mode is set outright because create_directory follows the umask. With a umask of 002
        // the directory would be 0775, which the store refuses as an unsafe parent, and every
        // later access would fail.
        fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
    }

    // The file's bytes and status, to show a refusal left it as it was.
    std::string snapshot(const fs::path& path) const {
        // The status is that of the item itself. For a symbolic link or a folder only mode, link
        // count and owner are recorded, since content is added just for a regular file.
        const auto info = linkStatus(path);
        if (!info) return "(missing)";
        std::string text = std::to_string(info->st_mode) + "/" + std::to_string(info->st_nlink) + "/" +
                           std::to_string(info->st_uid) + ":";
        if (S_ISREG(info->st_mode)) text += test::readTextFile(path);
        return text;
    }

    test::TestFolder root;
    fs::path data;
    fs::path folder() const { return data / "Credentials"; }
    fs::path file() const { return folder() / "credentials.json"; }
    fs::path lock() const { return folder() / "credentials.lock"; }
    // Built before SetUp runs, so the path is formed from root rather than from data, which is
    // still empty then. It must stay declared after root, because members are initialised in order
    // of declaration.
    CredentialFileStore store{root / "data" / "Credentials"};
};

TEST_F(CredentialStore, FirstAccessMakesAPrivateFolderAndLockButNoFile) {
    // Reading an unknown identifier gives nullopt rather than an error, yet it still has to create
    // the folder and the lock, because the lock is taken for reads too.
    EXPECT_EQ(store.read("google.123"), std::nullopt);
    EXPECT_EQ(test::modeOf(folder()), 0700u);
    EXPECT_EQ(test::modeOf(lock()), 0600u);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(fs::file_size(lock()), 0u);

    // Wherever this file system takes a mark at all, the folder carries one.
    fs::create_directory(root / "probe");
    // The probe folder shows whether this file system can hold the mark. Where it cannot, the
    // expectation is skipped, so the test also passes there.
    if (markExcludedFromBackup(root / "probe")) {
        EXPECT_TRUE(isExcludedFromBackup(folder()));
    }

    // Removing an identifier that was never saved still writes the file, with an empty set of
    // values.
    store.remove("google.123");
    EXPECT_EQ(test::readTextFile(file()), R"({"values":{},"version":1})");
    EXPECT_EQ(test::modeOf(file()), 0600u);
}

TEST_F(CredentialStore, AMissingDataDirectoryIsNotCreated) {
    // The store makes its own last folder but not the parents above it. A mistyped data directory
    // thus gives an error instead of a new, empty store.
    const CredentialFileStore missing(root / "absent" / "Credentials");
    const std::string message = errorOf<FileError>([&] { missing.read("google.1"); });
    EXPECT_NE(message.find("could not be created: No such file or directory."), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(root / "absent"));
}

TEST_F(CredentialStore, SavesReadsReplacesAndRemovesThroughTheDataDirectory) {
    ::setenv("TAVO_DATA_DIR", (data.string() + "/sub/..").c_str(), 1);
    // The variable contains "sub/..", and the expected directory has no trace of it, so the path
    // must be normalised before "Credentials" is appended or compared.
    fs::create_directory(data / "sub");
    EXPECT_EQ(AppCredentials::store().directory(), folder());

    AppCredentials::save(bytes("first"), "google.1");
    AppCredentials::save(bytes("other"), "google.2");
    EXPECT_EQ(AppCredentials::read("google.1"), bytes("first"));
    AppCredentials::save(bytes("second/+"), "google.1");
    EXPECT_EQ(AppCredentials::read("google.1"), bytes("second/+"));
    EXPECT_TRUE(AppCredentials::contains("google.1"));
    // Identifiers are compared with regard to case, so "Google.1" is not found although "google.1"
    // is stored.
    EXPECT_FALSE(AppCredentials::contains("Google.1"));
    // The file is compact JSON with its members in sorted order and the values in padded Base64.
    // The eight bytes of "second/+" become "c2Vjb25kLys=", and the first value of google.1 is
    // gone.
    EXPECT_EQ(test::readTextFile(file()),
              R"({"values":{"google.1":"c2Vjb25kLys=","google.2":"b3RoZXI="},"version":1})");

    AppCredentials::remove("google.1");
    EXPECT_FALSE(AppCredentials::contains("google.1"));
    EXPECT_EQ(AppCredentials::read("google.2"), bytes("other"));
    EXPECT_EQ(strayItems(folder()), std::vector<std::string>{});
    ::unsetenv("TAVO_DATA_DIR");
}

TEST_F(CredentialStore, ARelativeDataDirectoryIsTakenFromTheWorkingFolder) {
    // The working folder belongs to the whole process, so it is remembered here and put back at
    // the end. Otherwise later tests would start inside this test's temporary folder.
    const fs::path previous = fs::current_path();
    fs::create_directory(data / "sub");
    fs::current_path(data);
    // Taken from current_path after the change, not from data, because the system reports the
    // folder with symbolic links resolved. If the temporary root lies behind a link, the two
    // spellings would differ.
    const fs::path expected = fs::current_path() / "Credentials";
    for (const char* relative : {".", "./", "sub/.."}) {
        SCOPED_TRACE(relative);
        ::setenv("TAVO_DATA_DIR", relative, 1);
        EXPECT_EQ(AppCredentials::store().directory(), expected);
        // The value saved is the spelling under test, so each read proves that this turn's save
        // arrived and not one from the turn before.
        EXPECT_NO_THROW(AppCredentials::save(bytes(relative), "google.1"));
        EXPECT_EQ(AppCredentials::read("google.1"), bytes(relative));
    }
    ::unsetenv("TAVO_DATA_DIR");
    fs::current_path(previous);
}

TEST_F(CredentialStore, ReadsAnyMemberOrderAndEscapes) {
    // The folder and file are made by hand here, so they need the private modes the store insists
    // on. Without them the permission checks would refuse before any parsing.
    fs::create_directory(folder());
    fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::replace);
    // The escapes decode to the key "google.1" and the text "a/8=". In Base64 that is 26, 63, 60,
    // or the bits 011010 111111 111100, which give the bytes 6B and FF. The unknown member "extra"
    // is ignored and 1.0 counts as version 1.
    test::writeTextFile(file(), R"({ "extra": [1], "values" : {"google.\u0031":"a\/8="}, "version":1.0 })");
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    EXPECT_EQ(store.read("google.1"), (Bytes{0x6B, 0xFF}));
}

TEST_F(CredentialStore, IdentifiersFollowTheRule) {
    // The upper bound is inclusive: 200 characters pass and 201 are refused below. Letters of both
    // cases, digits, dot, underscore and hyphen are accepted, while an empty text, a space, a
    // slash and non-ASCII bytes are not.
    EXPECT_NO_THROW(store.save(bytes("x"), std::string(200, 'a')));
    EXPECT_NO_THROW(store.save(bytes("x"), "Az09._-"));
    for (const std::string& identifier : {std::string(201, 'a'), std::string(), std::string("google 1"),
                                          std::string("google/1"), std::string("google.\xC3\xA9")}) {
        EXPECT_EQ(errorOf([&] { store.read(identifier); }), invalidMessage) << identifier;
        EXPECT_EQ(errorOf([&] { store.save(bytes("x"), identifier); }), invalidMessage) << identifier;
    }
}

TEST_F(CredentialStore, UnsafeItemsAreRefusedAndLeftAsTheyWere) {
    // Within this test the name hides the fixture's temporary folder, so paths are built from data
    // and the accessors instead.
    const bool root = ::getuid() == 0;
    // Each case spoils one property of a store that otherwise works. The message is held by
    // reference to a constant of this file, which outlives the table.
    struct Case {
        const char* name;
        std::function<void(const CredentialStore&)> spoil;
        const std::string& message;
        bool needsRoot = false;
    } cases[] = {
        {"data directory 0775", [](auto& t) { ::chmod(t.data.c_str(), 0775); }, parentMessage},
        {"data directory other's", [](auto& t) { ASSERT_EQ(::chown(t.data.c_str(), otherUser, -1), 0); }, parentMessage,
         true},
        {"folder 0755", [](auto& t) { ::chmod(t.folder().c_str(), 0755); }, folderMessage},
        {"folder other's", [](auto& t) { ASSERT_EQ(::chown(t.folder().c_str(), otherUser, -1), 0); }, folderMessage,
         true},
        {"folder a symbolic link",
         [](auto& t) {
             // The real folder keeps its owner and mode and stays reachable through the link, so
             // being a link is the only thing wrong with it. The two other link cases work the
             // same way.
             fs::rename(t.folder(), t.data / "real");
             fs::create_directory_symlink("real", t.folder());
         },
         folderMessage},
        {"file 0644", [](auto& t) { ::chmod(t.file().c_str(), 0644); }, fileMessage},
        {"file with a second link", [](auto& t) { fs::create_hard_link(t.file(), t.data / "copy"); }, fileMessage},
        {"file a symbolic link",
         [](auto& t) {
             fs::rename(t.file(), t.data / "real.json");
             fs::create_symlink(t.data / "real.json", t.file());
         },
         fileMessage},
        {"file other's", [](auto& t) { ASSERT_EQ(::chown(t.file().c_str(), otherUser, -1), 0); }, fileMessage, true},
        {"file a folder",
         [](auto& t) {
             fs::remove(t.file());
             fs::create_directory(t.file());
         },
         fileMessage},
        {"lock 0644", [](auto& t) { ::chmod(t.lock().c_str(), 0644); }, lockMessage},
        {"lock with a second link", [](auto& t) { fs::create_hard_link(t.lock(), t.data / "lock"); }, lockMessage},
        {"lock a symbolic link",
         [](auto& t) {
             fs::rename(t.lock(), t.data / "real.lock");
             fs::create_symlink(t.data / "real.lock", t.lock());
         },
         lockMessage},
    };
    for (const auto& c : cases) {
        if (c.needsRoot && !root) continue;
        SCOPED_TRACE(c.name);
        // Undoes the previous case before anything is saved: a spoiled parent, folder or lock
        // would make the save below fail. If the folder is a symbolic link, remove_all takes away
        // the link and not its target. The hard links lie outside the folder and need their own
        // removal.
        fs::remove_all(folder());
        fs::remove(data / "copy");
        fs::remove(data / "lock");
        ::chmod(data.c_str(), 0700);
        ASSERT_EQ(::chown(data.c_str(), ::getuid(), -1), 0);
        store.save(bytes("token"), "google.1");
        c.spoil(*this);
        // Taken after the spoiling, so the comparison also shows that a refused call does not
        // repair anything, such as resetting a mode of 0644.
        const std::string before = snapshot(file()) + snapshot(lock());
        for (const auto& action : std::vector<std::function<void()>>{[&] { store.read("google.1"); },
                                                                     [&] { store.save(bytes("new"), "google.1"); },
                                                                     [&] { store.remove("google.1"); }}) {
            EXPECT_EQ(errorOf(action), c.message);
        }
        EXPECT_EQ(snapshot(file()) + snapshot(lock()), before);
    }
}

TEST_F(CredentialStore, ExtendedAccessEntriesAreRefused) {
    store.save(bytes("token"), "google.1");
    const std::string user = std::to_string(otherUser);
    // The first, third and fourth commands add an entry for a named user. The second adds a
    // default entry, which affects items created in the folder later and not the folder itself,
    // yet it is refused too. Option -b clears extended entries and -k the default ones.
    struct Case {
        std::string command;
        std::string undo;
        const std::string& message;
    } cases[] = {
        {"setfacl -m u:" + user + ":--- " + folder().string(), "setfacl -b " + folder().string(), folderMessage},
        {"setfacl -d -m u:" + user + ":rwx " + folder().string(), "setfacl -k " + folder().string(), folderMessage},
        {"setfacl -m u:" + user + ":--- " + file().string(), "setfacl -b " + file().string(), fileMessage},
        {"setfacl -m u:" + user + ":--- " + lock().string(), "setfacl -b " + lock().string(), lockMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        run(c.command);
        // The entry grants nothing and leaves the permission bits alone: only the ACL check sees it.
        EXPECT_EQ(test::modeOf(folder()), 0700u);
        EXPECT_EQ(test::modeOf(file()), 0600u);
        const std::string before = snapshot(file());
        EXPECT_EQ(errorOf([&] { store.read("google.1"); }), c.message);
        EXPECT_EQ(errorOf([&] { store.save(bytes("new"), "google.1"); }), c.message);
        EXPECT_EQ(snapshot(file()), before);
        run(c.undo);
        // The same store object works again once the entry is gone, so the check is made on each
        // access and its outcome is not remembered.
        EXPECT_EQ(store.read("google.1"), bytes("token"));
    }
}

TEST_F(CredentialStore, AccessRulesThatCannotBeQueriedAreReported) {
    test::writeTextFile(data / "plain", "x");
    // Three outcomes must stay apart: no entries, some entries, and a query that failed. The
    // vanished file has to raise an error, since answering false would pass for a file without
    // extra entries.
    EXPECT_FALSE(CredentialFileStore::hasACL(data / "plain"));
    run("setfacl -m u:" + std::to_string(otherUser) + ":r " + (data / "plain").string());
    EXPECT_TRUE(CredentialFileStore::hasACL(data / "plain"));
    EXPECT_EQ(errorOf([&] { CredentialFileStore::hasACL(data / "vanished"); }),
              "Credential access rules could not be verified.");
}

TEST_F(CredentialStore, DamagedOrUnknownFilesAreReportedAndKeptByteForByte) {
    store.read("google.1");  // makes the folder
    // Covers text that does not parse, a missing or wrongly typed member, bad Base64 and trailing
    // text. "aGk" lacks its padding; with it, "aGk=" would decode to "hi". A well-formed file of
    // version 2 gets its own message.
    struct Case {
        const char* content;
        const std::string& message;
    } cases[] = {
        {"{not json", damagedMessage},
        {R"({"version":1})", damagedMessage},
        {R"({"version":1,"values":{"google.1":"not base64!"}})", damagedMessage},
        {R"({"version":1,"values":{"google.1":"aGk"}})", damagedMessage},
        {R"({"version":"1","values":{}})", damagedMessage},
        {R"({"values":{}})", damagedMessage},
        {R"([1])", damagedMessage},
        {R"({"version":1,"values":{}} x)", damagedMessage},
        {R"({"version":2,"values":{}})", versionMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        test::writeTextFile(file(), c.content);
        ::chmod(file().c_str(), 0600);
        EXPECT_EQ(errorOf([&] { store.read("google.1"); }), c.message);
        // Saving and removing rewrite the whole file, so they must parse it first and stop.
        // Starting from an empty set instead would wipe out whatever could still be rescued by
        // hand.
        EXPECT_EQ(errorOf([&] { store.save(bytes("x"), "google.1"); }), c.message);
        EXPECT_EQ(errorOf([&] { store.remove("google.1"); }), c.message);
        // The file is read before the identifier is checked.
        EXPECT_EQ(errorOf([&] { store.read("bad id"); }), c.message);
        EXPECT_EQ(test::readTextFile(file()), c.content);
        EXPECT_EQ(strayItems(folder()), std::vector<std::string>{});
    }
}

TEST_F(CredentialStore, AnotherProcessHoldingTheLockGivesTheBusyMessageAtOnce) {
    // Creates the folder and the lock for the child to open, but no credential file, so the later
    // check can show that the refused save wrote nothing.
    store.read("google.1");
    // The child reports through ready that it holds the lock. The parent ends the wait by closing
    // its side of release.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const std::string lockPath = lock().string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(release[1]);
        // A flock lock belongs to the open file description, so the child opens the path itself.
        // Its copy of release[1] is closed first, or the parent's close would not produce the end
        // of file the child waits for.
        const int fd = ::open(lockPath.c_str(), O_RDWR);
        const char ok = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        // Nothing is ever written to this pipe: read returns when the parent closes its end. The
        // child then leaves by _exit, which skips the test framework's cleanup and lets the kernel
        // drop the lock.
        char byte;
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char ok = 0;
    // Waits until the child holds the lock; without this the read below could come first and
    // succeed. The parent has closed its own write end, so a child that died early gives 0 here
    // instead of a hang.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf<LockBusyError>([&] { store.read("google.1"); }), backupInUseMessage);
    EXPECT_EQ(errorOf<LockBusyError>([&] { store.save(bytes("x"), "google.1"); }), backupInUseMessage);
    // One second for both refusals together shows that neither waits for the lock or retries for
    // long.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(fs::exists(file()));

    ::close(release[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    store.save(bytes("x"), "google.1");  // free again once the other process is gone
    EXPECT_EQ(store.read("google.1"), bytes("x"));
}

TEST_F(CredentialStore, ConcurrentSavesKeepEveryValue) {
    // Every save reads the whole file, changes one value and writes it back, so two overlapping
    // saves could lose one of them. An exception leaving either thread would end the program, so
    // threads of one process must wait for each other instead of getting the busy error.
    const auto saveMany = [&](const std::string& prefix) {
        for (int i = 0; i < 100; ++i) store.save(bytes(prefix + std::to_string(i)), prefix + std::to_string(i));
    };
    std::thread first(saveMany, "google.a");
    std::thread second(saveMany, "google.b");
    first.join();
    second.join();
    for (const char* prefix : {"google.a", "google.b"}) {
        for (int i = 0; i < 100; ++i) {
            // The value equals its identifier, so a value stored under the wrong name would be
            // noticed as well as a lost one.
            const std::string identifier = prefix + std::to_string(i);
            ASSERT_EQ(store.read(identifier), bytes(identifier));
        }
    }
    EXPECT_EQ(strayItems(folder()), std::vector<std::string>{});
}

TEST_F(CredentialStore, AFailedWriteKeepsTheOldFileAndNoTemporary) {
    store.save(bytes("old"), "google.1");
    const std::string before = test::readTextFile(file());

    // A file-size limit makes the rewrite fail part-way, as a full disk would.
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    // The limit leaves room for eight bytes more than the old file, while 4096 bytes take 5464
    // characters in Base64. Only the soft limit is lowered, so it can be raised again without
    // privileges. SIGXFSZ is ignored because its default action would kill the process instead of
    // letting the write fail.
    limited.rlim_cur = before.size() + 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The message is kept and compared later, once the limit and the signal handler are restored,
    // so that the checks and any output run under normal conditions.
    const std::string message = errorOf([&] { store.save(Bytes(4096, 'x'), "google.2"); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(message, notSavedMessage);
    EXPECT_EQ(test::readTextFile(file()), before);
    EXPECT_EQ(strayItems(folder()), std::vector<std::string>{});
    EXPECT_EQ(store.read("google.2"), std::nullopt);
}

}  // namespace
}  // namespace dorovuzeze
