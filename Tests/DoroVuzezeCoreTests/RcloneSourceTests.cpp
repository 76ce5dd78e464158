/*
 * Drives RcloneDriveSource against a fake Google server and a fake rclone program, and checks how
 * the program was started and what it wrote. The fixture saves a token under the account's
 * credential name, source() builds a source that talks to server_, and a download goes from path
 * checks and a token request to runs of rclone, whose arguments and environment rclone_ reports
 * back. Tests that expect files fill rclone_.files and call write() before they download. The last
 * tests leave the fakes aside: one checks the search for the program, the other starts an
 * installed rclone with its network cut off.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "Credentials.hpp"
#include "DriveAPI.hpp"
#include "FakeGoogleServer.hpp"
#include "FakeGoogleServerDrive.hpp"
#include "FakeRclone.hpp"
#include "GoogleOAuth.hpp"
#include "Processes.hpp"
#include "TestSupport.hpp"

using namespace dorovuzeze;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

namespace {

// The same id forms the credential name "google.1234567890" and is handed to DriveAPI, so the
// source finds the token that storeToken saved.
const std::string accountID = "1234567890";
const OAuthClient clientWithSecret{"abc.apps.googleusercontent.com", "secret-1", std::nullopt};

// The size of 5 is fixed and does not fit the contents served later: "content id0" has 11 bytes.
// The downloads still succeed, so comparing sizes is not part of download().
SourceEntry file(const std::string& id, const std::string& path) {
    return SourceEntry{id, path, "1", "text/plain", 5, std::nullopt, false};
}
SourceEntry folder(const std::string& id, const std::string& path) {
    return SourceEntry{id, path, "directory", "application/vnd.google-apps.folder", 0, std::nullopt, true};
}

// A data directory with the account's token in its credential store, the fake Google server
// and the fake rclone.
class RcloneSourceTest : public ::testing::Test {
protected:
    // The variable has to be set before the token is stored, so that the credential lands in this
    // test's own folder.
    void SetUp() override {
        ::setenv("TAVO_DATA_DIR", folder_.path().c_str(), 1);
        // One hour of validity lets a test that stores no other token run without a refresh
        // request.
        storeToken(Date::now().adding(3600));
    }
    // The folder is deleted along with the fixture, so the variable must not outlive it in a
    // process that runs further tests.
    void TearDown() override { ::unsetenv("TAVO_DATA_DIR"); }

    // Saving again under the same name replaces the token from SetUp, which is how tests choose
    // another expiry.
    void storeToken(Date expiry) {
        const OAuthToken token{"stored-access", "stored-refresh", expiry, GoogleScopes::drive};
        const std::string json = encodeJSON(token, false);
        AppCredentials::save(Bytes(json.begin(), json.end()), "google." + accountID);
    }

    // Builds a new source per call. The defaults give a client with a secret, a location outside a
    // shared drive and the fake program; a test overrides just what it is about.
    RcloneDriveSource source(const OAuthClient& client = clientWithSecret,
                             std::optional<std::string> sharedDriveID = std::nullopt,
                             std::filesystem::path executable = test::FakeRclone::program()) {
        return RcloneDriveSource(DriveAPI{GoogleAuth(client, server_.endpoints()), accountID}, DriveLocation{"folder-1", "Folder", sharedDriveID},
                                 std::move(executable));
    }

    std::string tokenPath() const { return server_.endpoints().token.substr(server_.origin().size()); }
    // The fixture does not create this folder, so a test that finds files in it also shows that
    // the download made the folders on the way.
    std::filesystem::path root() const { return folder_ / "staging"; }

    test::TestFolder folder_;
    test::FakeGoogleServer server_;
    test::FakeRclone rclone_;
};

TEST_F(RcloneSourceTest, NoEntriesRequestNoTokenAndRunNothing) {
    AppCredentials::remove("google." + accountID);  // a token request would fail
    EXPECT_NO_THROW(source().download({}, root(), {}));
    EXPECT_THAT(rclone_.calls(), IsEmpty());
}

// There are 35 entries, 33 files and 2 folders. The first batch takes entries 0 to 31, all of them
// files; the second takes file 32 and both folders, which leaves one pair for rclone.
TEST_F(RcloneSourceTest, DownloadsInBatchesOf32WithAFreshTokenEach) {
    // The stored token is about to expire, so every batch refreshes it.
    storeToken(Date::now().adding(30));
    // A token with 60 seconds left counts as about to expire, so the one fetched for the first
    // batch is not kept for the second. With a longer life the second reply would stay unused and
    // the count of two requests below would fail.
    server_.enqueue("POST", tokenPath(),
                    {test::FakeReply::json(R"({"access_token":"access-1","expires_in":60})"),
                     test::FakeReply::json(R"({"access_token":"access-2","expires_in":60})")});
    std::vector<SourceEntry> entries;
    for (int i = 0; i < 33; ++i) {
        const std::string id = "id" + std::to_string(i);
        entries.push_back(file(id, "Sub/file" + std::to_string(i) + ".txt"));
        rclone_.files[id] = "content " + id;
    }
    // Batches count entries; folders take part in a batch but add no pairs.
    entries.push_back(folder("f1", "Sub"));
    entries.push_back(folder("f2", "Empty"));
    rclone_.write();

    source().download(entries, root(), {});

    const auto calls = rclone_.calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) EXPECT_THAT(call.problems, IsEmpty());
    ASSERT_EQ(calls[0].pairs().size(), 32u);
    ASSERT_EQ(calls[1].pairs().size(), 1u);
    EXPECT_EQ(calls[0].pairs()[0], std::make_pair(std::string("id0"), (root() / "Sub/file0.txt").string()));
    EXPECT_EQ(calls[1].pairs()[0], std::make_pair(std::string("id32"), (root() / "Sub/file32.txt").string()));
    // The two replies carry different tokens, which shows that the second run received the new one
    // and not a copy of the first.
    EXPECT_THAT(calls[0].environment.at("RCLONE_CONFIG_TAVO_TOKEN"), ::testing::HasSubstr(R"("access_token":"access-1")"));
    EXPECT_THAT(calls[1].environment.at("RCLONE_CONFIG_TAVO_TOKEN"), ::testing::HasSubstr(R"("access_token":"access-2")"));
    EXPECT_EQ(server_.requests("POST", tokenPath()).size(), 2u);
    EXPECT_EQ(test::readTextFile(root() / "Sub/file32.txt"), "content id32");
    // A folder entry creates nothing: the engine makes folders itself.
    EXPECT_FALSE(std::filesystem::exists(root() / "Empty"));
}

// A variable of the same prefix is set in the parent process beforehand. The exact lists below
// have no place for it, so the test fails if rclone inherits settings that the source did not make
// itself.
TEST_F(RcloneSourceTest, EnvironmentDescribesTheRemoteAndTheToken) {
    const Date expiry = Date::fromUnix(1893553445.75);  // 2030-01-02T03:04:05.75Z
    storeToken(expiry);
    ::setenv("RCLONE_CONFIG_TAVO_ROOT_FOLDER_ID", "inherited", 1);
    rclone_.files["id1"] = "x";
    rclone_.write();
    const OAuthClient withoutSecret{"def.apps.googleusercontent.com", std::nullopt, std::nullopt};
    source(clientWithSecret).download({file("id1", "a.txt")}, root(), {});
    source(withoutSecret, "shared-9").download({file("id1", "a.txt")}, root(), {});
    ::unsetenv("RCLONE_CONFIG_TAVO_ROOT_FOLDER_ID");

    // The fraction of the expiry is cut off, not rounded: 05.75 seconds become 05.
    const std::string token =
        R"({"access_token":"stored-access","expiry":"2030-01-02T03:04:05Z","refresh_token":"stored-refresh","token_type":"Bearer"})";
    const auto calls = rclone_.calls();
    ASSERT_EQ(calls.size(), 2u);
    // The client secret and the shared drive are optional, and a missing value must leave its
    // variable out instead of setting it empty: the first run has no TEAM_DRIVE, the second no
    // CLIENT_SECRET.
    EXPECT_THAT(calls[0].environment,
                ElementsAre(Pair("RCLONE_CONFIG_TAVO_CLIENT_ID", "abc.apps.googleusercontent.com"),
                            Pair("RCLONE_CONFIG_TAVO_CLIENT_SECRET", "secret-1"),
                            Pair("RCLONE_CONFIG_TAVO_SCOPE", "drive.readonly"), Pair("RCLONE_CONFIG_TAVO_TOKEN", token),
                            Pair("RCLONE_CONFIG_TAVO_TYPE", "drive")));
    EXPECT_THAT(calls[1].environment,
                ElementsAre(Pair("RCLONE_CONFIG_TAVO_CLIENT_ID", "def.apps.googleusercontent.com"),
                            Pair("RCLONE_CONFIG_TAVO_SCOPE", "drive.readonly"),
                            Pair("RCLONE_CONFIG_TAVO_TEAM_DRIVE", "shared-9"), Pair("RCLONE_CONFIG_TAVO_TOKEN", token),
                            Pair("RCLONE_CONFIG_TAVO_TYPE", "drive")));
    for (const auto& call : calls) {
        EXPECT_THAT(call.problems, IsEmpty());
        // With /dev/null as configuration file, the remote "tavo:" is described by the environment
        // alone. The "--" ends the options, so an id or a path that begins with a dash is still
        // read as an operand.
        EXPECT_THAT(call.arguments,
                    ElementsAre("backend", "copyid", "tavo:", "--config", "/dev/null", "--drive-export-formats",
                                "docx,xlsx,pptx,svg", "--retries", "3", "--low-level-retries", "5", "--contimeout",
                                "20s", "--timeout", "5m", "--log-level", "ERROR", "--stats", "0", "--", "id1",
                                (root() / "a.txt").string()));
    }
}

// "outside.txt" lies beside the folder of the location and must not be listed. Paths are relative
// to that folder, so its own name "Folder" does not appear in them.
TEST_F(RcloneSourceTest, InventoryIsTheDriveListingOfTheLocation) {
    auto& drive = test::FakeDrive::of(server_);
    drive.add(test::FakeDrive::folder("folder-1", "Folder", "root"));
    drive.add(test::FakeDrive::folder("sub", "Sub", "folder-1"));
    drive.add(test::FakeDrive::file("f1", "a.txt", "sub", "5"));
    drive.add(test::FakeDrive::file("f2", "outside.txt", "root", "5"));
    const auto entries = source().inventory({});
    std::vector<std::string> paths;
    for (const auto& entry : entries) paths.push_back(entry.path);
    EXPECT_THAT(paths, ElementsAre("Sub", "Sub/a.txt"));
    EXPECT_EQ(entries, source().api.inventory(DriveLocation{"folder-1", "Folder", std::nullopt}, {}));
}

// "%2F" stands for a slash inside a name. Decoding it on the way to the disk would turn one file
// into a folder "a" holding "b.docx".
TEST_F(RcloneSourceTest, EscapedNamesAreWrittenAsTheyStand) {
    rclone_.files["doc"] = "document";
    rclone_.write();
    source().download({file("doc", "Docs/a%2Fb.docx")}, root(), {});
    EXPECT_THAT(test::listTree(root()), ElementsAre("Docs/", "Docs/a%2Fb.docx"));
    EXPECT_EQ(test::readTextFile(root() / "Docs/a%2Fb.docx"), "document");
}

TEST_F(RcloneSourceTest, RelativeRootIsGivenAsAnAbsolutePath) {
    // rclone reads a destination whose first piece holds a colon as the name of a remote.
    rclone_.files["id1"] = "x";
    rclone_.write();
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
    // An error is caught here so that the working directory is put back in any case; the tests
    // that follow share it.
    try {
        source().download({file("id1", "a.txt")}, "backups:2024/staging", {});
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    std::filesystem::current_path(previous);
    const auto calls = rclone_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_THAT(calls[0].problems, IsEmpty());
    EXPECT_THAT(calls[0].pairs(), ElementsAre(Pair("id1", (folder_ / "backups:2024/staging/a.txt").string())));
}

// The parent folders of the files are made before rclone starts. A plain file named "Docs" makes
// that step fail, so the error is about the folder and no run is recorded.
TEST_F(RcloneSourceTest, FileWhereAFolderIsNeededFailsBeforeTheRun) {
    test::writeTextFile(root() / "Docs", "a file");
    try {
        source().download({file("doc", "Docs/a.txt")}, root(), {});
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_THAT(error.what(), ::testing::StartsWith("The folder " + quoted((root() / "Docs").string()) +
                                                        " could not be created: "));
    }
    EXPECT_THAT(rclone_.calls(), IsEmpty());
}

TEST_F(RcloneSourceTest, UnsafePathFailsBeforeAnyRun) {
    rclone_.files["id1"] = "x";
    rclone_.write();
    const std::string absolute = (folder_ / "absolute/x.txt").string();
    // These are parent steps, "." and empty pieces, absolute and empty paths, a file path ending
    // in a slash, and a NUL byte. The explicit length of 3 keeps the NUL in the string; without it
    // the text would end at "a" and be a valid path.
    const std::vector<SourceEntry> unsafe = {
        folder("f", "../outside"), folder("f", "a/./b"), folder("f", "/etc"), folder("f", "a//b"), folder("f", ""),
        file("id1", "../outside/x.txt"), file("id1", "a/../../outside/y.txt"), file("id1", absolute),
        file("id1", "a/"), file("id1", std::string("a\0b", 3))};
    for (const SourceEntry& entry : unsafe) {
        try {
            // The bad entry stands behind a good one, so the whole list has to be checked before
            // the first file is fetched.
            source().download({file("id1", "ok.txt"), entry}, root(), {});
            ADD_FAILURE() << "no error for " << entry.path;
        } catch (const BackupError& error) {
            EXPECT_EQ(error.message(), "Unsafe path in backup: " + entry.path);
        }
    }
    EXPECT_THAT(rclone_.calls(), IsEmpty());
    // Nothing was made outside the root for a hostile file path.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "outside"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "absolute"));
}

// Forty files make two batches, of 32 and 8. The first run exits with 2, so the second must not
// start, and one call is recorded.
TEST_F(RcloneSourceTest, FailedBatchStopsTheDownload) {
    std::vector<SourceEntry> entries;
    for (int i = 0; i < 40; ++i) {
        entries.push_back(file("id" + std::to_string(i), "f" + std::to_string(i)));
        rclone_.files["id" + std::to_string(i)] = "x";
    }
    rclone_.exitStatus = 2;
    rclone_.write();
    try {
        source().download(entries, root(), {});
        FAIL() << "no error";
    } catch (const BackupError& error) {
        EXPECT_EQ(error.message(),
                  "rclone could not download this batch (exit 2). Check connectivity, download permissions, and "
                  "Google export limits. Earlier backups are safe.");
    }
    EXPECT_EQ(rclone_.calls().size(), 1u);
}

TEST(RcloneLocate, TakesTheFirstRegularExecutableCandidate) {
    test::TestFolder folder;
    test::writeTree(folder.path(), {{"helpers/rclone", "#!/bin/sh\n"},
                                    {"brew/rclone", "#!/bin/sh\n"},
                                    {"plain/rclone", "not executable"},
                                    {"dir/rclone/", ""}});
    // The folder gets the same mode as the programs, so that it is turned down for being a folder
    // and not for a missing execute bit.
    for (const char* program : {"helpers/rclone", "brew/rclone", "dir/rclone"}) {
        std::filesystem::permissions(folder / program, std::filesystem::perms(0755));
    }
    std::filesystem::create_symlink(folder / "brew/rclone", folder / "link");
    const auto at = [&](const char* name) { return folder / name; };
    using Paths = std::vector<std::filesystem::path>;
    EXPECT_EQ(RcloneDriveSource::locate(Paths{at("helpers/rclone"), at("brew/rclone")}), at("helpers/rclone"));
    EXPECT_EQ(RcloneDriveSource::locate(Paths{at("plain/rclone"), at("dir/rclone"), at("brew/rclone")}),
              at("brew/rclone"));
    // A link to a program counts as a candidate and is returned by its own path, not by that of
    // its target.
    EXPECT_EQ(RcloneDriveSource::locate(Paths{at("missing"), at("link")}), at("link"));
    EXPECT_EQ(RcloneDriveSource::locate(Paths{at("missing"), at("plain/rclone")}), std::nullopt);

    // The first candidate is checked by name alone, while the other three are fixed places and
    // their order decides which one wins.
    const auto candidates = RcloneDriveSource::candidates();
    ASSERT_EQ(candidates.size(), 4u);
    EXPECT_EQ(candidates[0].filename(), "rclone");
    EXPECT_THAT(std::vector(candidates.begin() + 1, candidates.end()),
                ElementsAre("/opt/homebrew/bin/rclone", "/usr/local/bin/rclone", "/usr/bin/rclone"));
}

// A port on 127.0.0.1 that refuses connections.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so bind lets the kernel choose a free one, which getsockname then reads
    // back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST_F(RcloneSourceTest, RealRcloneAcceptsTheCommandLine) {
    const std::filesystem::path real = "/usr/bin/rclone";
    if (!RcloneDriveSource::locate({real})) GTEST_SKIP() << "Debian's rclone is not installed at " << real;
    // Every request goes to a proxy that refuses connections, so nothing leaves the machine.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(closedPort());
    // Both spellings are set because programs differ in which one they read. The NO_PROXY
    // variables are removed afterwards, since they could exempt a host from the proxy.
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) ::setenv(name, proxy.c_str(), 1);
    ::unsetenv("NO_PROXY");
    ::unsetenv("no_proxy");
    try {
        source(clientWithSecret, std::nullopt, real).download({file("1AbCdEfGhIjK", "Docs/a.txt")}, root(), {});
        FAIL() << "no error";
    } catch (const BackupError& error) {
        // rclone's status 5 is a temporary (network) failure; a command line or configuration it
        // refuses gives 1.
        EXPECT_THAT(error.message(), ::testing::StartsWith("rclone could not download this batch (exit 5)."));
    }
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) ::unsetenv(name);
}

}  // namespace
