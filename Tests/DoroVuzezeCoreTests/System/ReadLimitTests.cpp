// Every reader of a stored file refuses one past its size limit before reading it, and reports a
// lack of memory as such, never as a damaged file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "Google/Credentials.hpp"
#include "Google/OAuthClient.hpp"
#include "Model/AppConfiguration.hpp"
#include "MountSupport.hpp"
#include "Mounting/SnapshotMount.hpp"
#include "Repository/BackupRepository.hpp"
#include "System/Base64.hpp"
#include "System/Errors.hpp"
#include "System/FileReading.hpp"
#include "System/Formatting.hpp"
#include "System/JSONFile.hpp"
#include "System/JSONReader.hpp"
#include "System/UUID.hpp"
#include "System/UniqueFD.hpp"
#include "TestSupport.hpp"

using namespace dorovuzeze;
namespace fs = std::filesystem;

namespace {

// A file of `size` bytes that takes no disk space: only its size is ever looked at.
void makeSparseFile(const fs::path& path, std::size_t size, mode_t mode = 0600) {
    // Creating or emptying the file first means that whatever it held is gone. The mode counts
    // only when the file is new; an existing one keeps its permissions.
    const UniqueFD fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    ASSERT_TRUE(fd);
    // Extending an empty file leaves a hole that reads as zeros. A failed assertion leaves only
    // this helper, not the test that called it.
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
}

// Builds the whole expected text, with path and limit, so a comparison tells a refusal for size
// from any other failure. The message names the limit, not the size of the file.
std::string tooLarge(const fs::path& path, std::size_t limit) {
    return "The file \u201c" + path.string() + "\u201d could not be read: it is larger than " +
           formatByteCount(static_cast<std::int64_t>(limit)) + ".";
}

// Turns the outcome into text. An action that succeeds gives "(no error)", which cannot equal a
// message from tooLarge, so a reader that accepts an oversized file fails the comparison.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

}  // namespace

TEST(ReadLimits, EachStoredFileHasItsOwnLimit) {
    test::TestFolder folder;
    ::setenv("TAVO_DATA_DIR", (folder / "data").c_str(), 1);
    fs::create_directories(folder / "data" / "Credentials");
    // Replacing rather than adding permissions also removes whatever the umask had left to group
    // and others.
    fs::permissions(folder / "data", fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(folder / "data" / "Credentials", fs::perms::owner_all, fs::perm_options::replace);
    const UUID unit = UUID::random();
    const BackupRepository repository(folder / "dest", unit);
    fs::create_directories(folder / "dest");
    // Has to run before the cases: makeSparseFile creates no folders, so those under the
    // repository root must already exist.
    repository.initialize();
    SnapshotMount mount(folder / "mounts");
    SnapshotMountTestAccess::ensureDirectories(mount);

    // Pairs a reader with the file it looks at and the limit it should apply. The readers capture
    // the fixtures above by reference, so they are usable only within this test.
    struct Case {
        std::string name;
        fs::path file;
        std::size_t limit;
        std::function<void()> read;
    };
    // The name is a fresh UUID that is passed to no reader; snapshots() has to come across the
    // file while listing the folder.
    const fs::path snapshot = repository.root / "Snapshots" / (UUID::random().string() + ".json");
    const std::vector<Case> cases = {
        {"configuration", folder / "Configuration.json", JSONFile::defaultSizeLimit,
         [&] { JSONFile::read<AppConfiguration>(folder / "Configuration.json"); }},
        {"credential file", folder / "data" / "Credentials" / "credentials.json", CredentialFileStore::fileSizeLimit,
         [&] { AppCredentials::read("google.1"); }},
        {"client file", folder / "GoogleOAuth.json", OAuthClient::fileSizeLimit,
         [&] { OAuthClient::load(folder / "GoogleOAuth.json"); }},
        {"mount registry", mount.registryURL(), SnapshotMount::registrySizeLimit,
         [&] { SnapshotMountTestAccess::load(mount); }},
        {"repository identity", repository.root / "Repository.json", repositoryIdentitySizeLimit,
         [&] { repository.validate(); }},
        {"snapshot file", snapshot, snapshotFileSizeLimit, [&] { repository.snapshots(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the present content so that it can be put back afterwards. The repository identity
        // needs this: the snapshot case runs after it on the same repository and should not meet a
        // file of zeros there.
        const std::optional<std::string> before =
            fs::exists(c.file) ? std::optional(test::readTextFile(c.file)) : std::nullopt;
        // One byte past the limit is the smallest size that must be refused.
        makeSparseFile(c.file, c.limit + 1);
        EXPECT_EQ(messageOf(c.read), tooLarge(c.file, c.limit));
        // Within the limit the file is read: these zeros are no JSON and fail otherwise.
        makeSparseFile(c.file, std::min<std::size_t>(c.limit, 8'000'000));
        // The size is held to 8,000,000 bytes, so a larger limit is not tried right at its edge;
        // the next test covers the exact boundary on a small file.
        EXPECT_NE(messageOf(c.read), tooLarge(c.file, c.limit));
        if (before)
            test::writeTextFile(c.file, *before);
        else
            fs::remove(c.file);
    }
    ::unsetenv("TAVO_DATA_DIR");
}

TEST(ReadLimits, AFileOfExactlyTheLimitIsReadAndOfNoReportedSizeIsHeldToItToo) {
    test::TestFolder folder;
    test::writeTextFile(folder / "ten", "0123456789");
    EXPECT_EQ(readFile(folder / "ten", {.maxBytes = 10}), "0123456789");
    // Padding adds zero bytes behind the content and does not count towards the limit: 10 bytes
    // read plus 3 make 13, and still pass a limit of 10. The explicit length keeps those zeros in
    // the expected string.
    EXPECT_EQ(readFile(folder / "ten", {.maxBytes = 10, .padding = 3}), std::string("0123456789\0\0\0", 13));
    EXPECT_EQ(messageOf([&] { readFile(folder / "ten", {.maxBytes = 9}); }), tooLarge(folder / "ten", 9));
    // Files under /proc report a size of 0, so checking the size beforehand would let this one
    // through. The limit must also hold for the bytes as they arrive.
    EXPECT_EQ(messageOf([] { readFile("/proc/self/maps", {.maxBytes = 10}); }), tooLarge("/proc/self/maps", 10));
    EXPECT_NO_THROW(readFile("/proc/self/maps", {.maxBytes = 100'000'000}));
}

TEST(ReadLimits, WantOfMemoryIsReportedAsSuchAndNotAsDamage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit this test sets";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit this test sets";
#endif
#endif
    // Run in a child with a small address space, so only it runs out of memory.
    test::TestFolder folder;
    const fs::path file = folder / "Configuration.json";
    {
        // A valid document of 40 MB whose parse tree is many times its size.
        std::string text = "[0";
        // The loop stops at 39,999,998 characters and the bracket makes 39,999,999, so the
        // reserved space is never outgrown. That is 19,999,999 zeros in the array.
        text.reserve(40'000'000);
        while (text.size() < 40'000'000 - 3) text += ",0";
        text += "]";
        test::writeTextFile(file, text);
    }
    const std::string said = test::answerOfChild([&] {
        const std::string status = readFile("/proc/self/status");
        const std::size_t at = status.find("VmSize:");
        // The 7 skips "VmSize:"; stoull passes over the blanks and stops at the unit. The figure
        // is in units of 1024 bytes, so 12000 would become 12,288,000.
        const rlim_t used = std::stoull(status.substr(at + 7)) * 1024;
        // Allows 104,857,600 bytes beyond what the child already uses. The text of 40 MB fits into
        // that, but the numbers alone, at 8 bytes each, would need about 160 MB.
        const struct rlimit limit { used + (100u << 20), used + (100u << 20) };
        ::setrlimit(RLIMIT_AS, &limit);
        try {
            JSONFile::read<std::vector<std::int64_t>>(file);
        } catch (const ReadLimitError& error) {
            // Only this type is turned into an answer, so the comparison below checks the kind of
            // error as well as its wording.
            return std::string(error.what());
        }
        return std::string("(no error of its limits)");
    });
    EXPECT_EQ(said, "The file \u201c" + file.string() + "\u201d could not be read: Cannot allocate memory.");
}

TEST(ReadLimits, TheCredentialStorePassesLimitsOnInsteadOfCallingTheFileDamaged) {
    test::TestFolder folder;
    ::setenv("TAVO_DATA_DIR", folder.path().c_str(), 1);
    fs::permissions(folder.path(), fs::perms::owner_all, fs::perm_options::replace);
    // Saves a real entry first, so the store and its folder exist and the later read asks for a
    // name that was once valid.
    AppCredentials::save(Bytes{1, 2, 3}, "google.1");
    const fs::path file = folder / "Credentials" / "credentials.json";
    // Overwrites the saved store with zeros one byte past the limit. Both its size and its content
    // are now wrong, and the size must be what gets reported.
    makeSparseFile(file, CredentialFileStore::fileSizeLimit + 1);
    EXPECT_EQ(messageOf([] { AppCredentials::read("google.1"); }), tooLarge(file, CredentialFileStore::fileSizeLimit));
    // Nothing was rewritten on the way.
    EXPECT_EQ(fs::file_size(file), CredentialFileStore::fileSizeLimit + 1);
    ::unsetenv("TAVO_DATA_DIR");
}
