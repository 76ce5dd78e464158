/*
 * Checks how RcloneDriveSource turns Drive entries into rclone runs and staged files, and which
 * error each kind of failure gives. The fixture stores a token under the test's data directory,
 * makes the staging root and holds a fake Google server and a fake rclone; source() joins them
 * into the object under test. A test that expects a download fills the fake's files and calls
 * write() first, then compares the returned paths with the calls the fake recorded. Two tests run
 * a real rclone and two mount a tmpfs, and these are skipped where that is not possible.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "FakeGoogleServer.hpp"
#include "FakeGoogleServerDrive.hpp"
#include "FakeRclone.hpp"
#include "Google/Credentials.hpp"
#include "Google/DriveAPI.hpp"
#include "Google/GoogleAuth.hpp"
#include "Google/OAuthClient.hpp"
#include "Model/DestinationMessages.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "MountSupport.hpp"
#include "Processes/RcloneDriveSource.hpp"
#include "System/Base64.hpp"
#include "System/Date.hpp"
#include "System/Errors.hpp"
#include "System/JSON.hpp"
#include "TestSupport.hpp"

using namespace dorovuzeze;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

namespace {

// storeToken() saves under "google." plus this id and source() passes the same id to DriveAPI, so
// the two must agree for the token to be found.
const std::string accountID = "1234567890";
const OAuthClient clientWithSecret{"abc.apps.googleusercontent.com", "secret-1", std::nullopt};

// The size is 5 whatever content a test gives the fake rclone. Several tests download the single
// byte "x" under it without an error.
SourceEntry file(const std::string& id, const std::string& path) {
    return SourceEntry{id, path, "1", "text/plain", 5, std::nullopt, false};
}
SourceEntry folder(const std::string& id, const std::string& path) {
    return SourceEntry{id, path, "directory", "application/vnd.google-apps.folder", 0, std::nullopt, true};
}

// Whether a destination is "<root>/batch-XXXXXX/<name>" with a name of letters, digits, "_" and "-".
::testing::AssertionResult isStagedName(const std::filesystem::path& destination, const std::filesystem::path& root,
                                        const std::string& name) {
    const std::string batch = destination.parent_path().filename().string();
    // "batch-" has 6 characters, so a length of 12 leaves exactly 6 for the part that differs
    // between batches; which characters these are is not checked. The root is compared as a path,
    // without looking at the disk, so a relative and an absolute form of the same folder do not
    // match.
    if (destination.parent_path().parent_path() != root || !batch.starts_with("batch-") || batch.size() != 12) {
        return ::testing::AssertionFailure() << destination << " is not in a batch folder of " << root;
    }
    if (destination.filename() != name) return ::testing::AssertionFailure() << destination << " is not named " << name;
    return ::testing::AssertionSuccess();
}

// A data directory with the account's token in its credential store, the fake Google server
// and the fake rclone.
class RcloneSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TAVO_DATA_DIR", folder_.path().c_str(), 1);
        // Stored after TAVO_DATA_DIR is set, so that the token lands in the test's own directory.
        // With an hour left it is used as it stands; the batch test stores one with 30 seconds
        // left to force a refresh.
        storeToken(Date::now().adding(3600));
        // The staging folder the engine makes before any download.
        std::filesystem::create_directory(root());
    }
    void TearDown() override { ::unsetenv("TAVO_DATA_DIR"); }

    // A second call for the account replaces the token from SetUp, which is how a test chooses
    // another expiry.
    void storeToken(Date expiry) {
        const OAuthToken token{"stored-access", "stored-refresh", expiry, GoogleScopes::drive};
        const std::string json = encodeJSON(token, false);
        AppCredentials::save(Bytes(json.begin(), json.end()), "google." + accountID);
    }

    // The location is the folder id "folder-1" in every case; client, shared drive and program can
    // be replaced. Tests that run a wrapper or the real rclone pass its path as the last argument.
    RcloneDriveSource source(const OAuthClient& client = clientWithSecret,
                             std::optional<std::string> sharedDriveID = std::nullopt,
                             std::filesystem::path executable = test::FakeRclone::program()) {
        return RcloneDriveSource(DriveAPI{GoogleAuth(client, server_.endpoints()), accountID},
                                 DriveLocation{"folder-1", "Folder", sharedDriveID}, std::move(executable));
    }

    // The endpoint is a full address, while the fake server files its replies and requests by
    // path, so the origin at the front is cut off.
    std::string tokenPath() const { return server_.endpoints().token.substr(server_.origin().size()); }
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

TEST_F(RcloneSourceTest, DownloadsInBatchesOf32WithAFreshTokenEach) {
    // The stored token is about to expire, so every batch refreshes it.
    storeToken(Date::now().adding(30));
    // The first refreshed token lasts only 60 seconds, which again counts as about to expire when
    // the second batch starts. That is why the second reply is used as well.
    server_.enqueue("POST", tokenPath(),
                    {test::FakeReply::json(R"({"access_token":"access-1","expires_in":60})"),
                     test::FakeReply::json(R"({"access_token":"access-2","expires_in":60})")});
    std::vector<SourceEntry> entries;
    // One file more than a batch holds, so the last one has to go into a second run.
    for (int i = 0; i < 33; ++i) {
        const std::string id = "id" + std::to_string(i);
        entries.push_back(file(id, "Sub/file" + std::to_string(i) + ".txt"));
        rclone_.files[id] = "content " + id;
    }
    // Batches count entries; folders take part in a batch but add no pairs.
    entries.push_back(folder("f1", "Sub"));
    entries.push_back(folder("f2", "Empty"));
    rclone_.write();

    // The 35 entries make two batches: positions 0 to 31 are files, positions 32 to 34 are one
    // file and two folders. The second run therefore gets a single pair.
    const auto files = source().download(entries, root(), {});

    const auto calls = rclone_.calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) EXPECT_THAT(call.problems, IsEmpty());
    ASSERT_EQ(calls[0].pairs().size(), 32u);
    ASSERT_EQ(calls[1].pairs().size(), 1u);
    // There is one path for each entry, at the same position, so a caller can match results to
    // entries by index. Folder entries have an empty path there.
    ASSERT_EQ(files.size(), entries.size());
    // Each batch has a folder of its own; the files are named by their place in it and their id.
    EXPECT_EQ(calls[0].pairs()[0], std::make_pair(std::string("id0"), files[0].string()));
    EXPECT_EQ(calls[0].pairs()[31], std::make_pair(std::string("id31"), files[31].string()));
    EXPECT_EQ(calls[1].pairs()[0], std::make_pair(std::string("id32"), files[32].string()));
    EXPECT_TRUE(isStagedName(files[0], root(), "0-id0"));
    EXPECT_TRUE(isStagedName(files[31], root(), "31-id31"));
    // The number starts again at 0 in each batch: entry 32 becomes "0-id32". Names from different
    // batches are kept apart by their batch folders, not by the number.
    EXPECT_TRUE(isStagedName(files[32], root(), "0-id32"));
    EXPECT_NE(files[32].parent_path(), files[0].parent_path());
    EXPECT_EQ(files[33], std::filesystem::path());  // the folder entries
    EXPECT_EQ(files[34], std::filesystem::path());
    EXPECT_EQ(test::readTextFile(files[32]), "content id32");
    EXPECT_THAT(calls[0].environment.at("RCLONE_CONFIG_TAVO_TOKEN"),
                ::testing::HasSubstr(R"("access_token":"access-1")"));
    EXPECT_THAT(calls[1].environment.at("RCLONE_CONFIG_TAVO_TOKEN"),
                ::testing::HasSubstr(R"("access_token":"access-2")"));
    // One request for each batch, and none beyond that.
    EXPECT_EQ(server_.requests("POST", tokenPath()).size(), 2u);
    // No folder of the listing is made: the engine makes folders itself, and only in a restore.
    EXPECT_FALSE(std::filesystem::exists(root() / "Empty"));
    EXPECT_FALSE(std::filesystem::exists(root() / "Sub"));
}

TEST_F(RcloneSourceTest, EnvironmentDescribesTheRemoteAndTheToken) {
    // The fraction has to disappear from the token text: 05.75 seconds are expected as "05Z"
    // below, so they are cut and not rounded up to 06.
    const Date expiry = Date::fromUnix(1893553445.75);  // 2030-01-02T03:04:05.75Z
    storeToken(expiry);
    ::setenv("RCLONE_CONFIG_TAVO_ROOT_FOLDER_ID", "inherited", 1);
    rclone_.files["id1"] = "x";
    rclone_.write();
    const OAuthClient withoutSecret{"def.apps.googleusercontent.com", std::nullopt, std::nullopt};
    source(clientWithSecret).download({file("id1", "a.txt")}, root(), {});
    source(withoutSecret, "shared-9").download({file("id1", "a.txt")}, root(), {});
    ::unsetenv("RCLONE_CONFIG_TAVO_ROOT_FOLDER_ID");

    const std::string token =
        R"({"access_token":"stored-access","expiry":"2030-01-02T03:04:05Z","refresh_token":"stored-refresh","token_type":"Bearer"})";
    const auto calls = rclone_.calls();
    ASSERT_EQ(calls.size(), 2u);
    // The list is exact, so the ROOT_FOLDER_ID set in this process must not come through to
    // rclone. An inherited setting could otherwise change what the remote points at.
    EXPECT_THAT(calls[0].environment,
                ElementsAre(Pair("RCLONE_CONFIG_TAVO_CLIENT_ID", "abc.apps.googleusercontent.com"),
                            Pair("RCLONE_CONFIG_TAVO_CLIENT_SECRET", "secret-1"),
                            Pair("RCLONE_CONFIG_TAVO_SCOPE", "drive.readonly"), Pair("RCLONE_CONFIG_TAVO_TOKEN", token),
                            Pair("RCLONE_CONFIG_TAVO_TYPE", "drive")));
    // A client without a secret leaves the variable out instead of setting it empty. TEAM_DRIVE
    // appears only here, because only this source was given a shared drive.
    EXPECT_THAT(calls[1].environment,
                ElementsAre(Pair("RCLONE_CONFIG_TAVO_CLIENT_ID", "def.apps.googleusercontent.com"),
                            Pair("RCLONE_CONFIG_TAVO_SCOPE", "drive.readonly"),
                            Pair("RCLONE_CONFIG_TAVO_TEAM_DRIVE", "shared-9"), Pair("RCLONE_CONFIG_TAVO_TOKEN", token),
                            Pair("RCLONE_CONFIG_TAVO_TYPE", "drive")));
    for (const auto& call : calls) {
        EXPECT_THAT(call.problems, IsEmpty());
        // There are 20 fixed arguments up to and including "--", then one id and one destination.
        // The wrapper script in TheRealRcloneWritesEveryStagedNameAsGiven drops the same 20 with
        // "shift 20", so the two must change together. The "--" ends the options, so an id that
        // starts with "-" is not read as one.
        ASSERT_EQ(call.arguments.size(), 22u);
        // The last argument is left out because its batch folder has a new name in each run;
        // isStagedName checks it instead.
        EXPECT_THAT(std::vector(call.arguments.begin(), call.arguments.end() - 1),
                    ElementsAre("backend", "copyid", "tavo:", "--config", "/dev/null", "--drive-export-formats",
                                "docx,xlsx,pptx,svg", "--retries", "3", "--low-level-retries", "5", "--contimeout",
                                "20s", "--timeout", "5m", "--log-level", "ERROR", "--stats", "0", "--", "id1"));
        EXPECT_TRUE(isStagedName(call.arguments.back(), root(), "0-id1"));
    }
}

TEST_F(RcloneSourceTest, InventoryIsTheDriveListingOfTheLocation) {
    auto& drive = test::FakeDrive::of(server_);
    drive.add(test::FakeDrive::folder("folder-1", "Folder", "root"));
    drive.add(test::FakeDrive::folder("sub", "Sub", "folder-1"));
    drive.add(test::FakeDrive::file("f1", "a.txt", "sub", "5"));
    // Lies beside the location's folder, not in it, so it must be missing from the listing.
    drive.add(test::FakeDrive::file("f2", "outside.txt", "root", "5"));
    const auto entries = source().inventory({});
    std::vector<std::string> paths;
    for (const auto& entry : entries) paths.push_back(entry.path);
    // Paths start below the location's folder, so "Folder" itself is not part of them, and a
    // folder comes before what it holds.
    EXPECT_THAT(paths, ElementsAre("Sub", "Sub/a.txt"));
    EXPECT_EQ(entries, source().api.inventory(DriveLocation{"folder-1", "Folder", std::nullopt}, {}));
}

TEST_F(RcloneSourceTest, UsersNamesNeverReachRclone) {
    // Names rclone would rewrite ("‛" is its own escape character), names FAT, exFAT and NTFS
    // refuse, escapes of portable names, and ids that are not Drive's letters and digits.
    const std::vector<std::pair<SourceEntry, std::string>> cases = {
        {file("plain", "Docs/a%2Fb.docx"), "0-plain"},        {file("quote", "x\u201by.txt"), "1-quote"},
        {file("colon", "Q3: plan?.txt"), "2-colon"},          {file("marks", "a<b>|\\\"*.txt"), "3-marks"},
        {file("control", "tab\tbell\a.txt"), "4-control"},    {file("../up", "up.txt"), "5-___up"},
        {file("sp ace/x\u00e9", "same.txt"), "6-sp_ace_x__"}, {file("plain", "twice/the same id.docx"), "7-plain"},
    };
    std::vector<SourceEntry> entries;
    for (const auto& [entry, name] : cases) {
        entries.push_back(entry);
        // For the repeated id "plain" the later content replaces the earlier, so both staged files
        // hold the text of the second path. The check below therefore looks the content up by id.
        rclone_.files[entry.id] = "content of " + entry.path;
    }
    rclone_.write();
    const auto files = source().download(entries, root(), {});
    const auto calls = rclone_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_THAT(calls[0].problems, IsEmpty());
    ASSERT_EQ(calls[0].pairs().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first.path);
        // rclone must receive the id unchanged, since that is what it fetches by. Only the name of
        // the destination has characters replaced.
        EXPECT_EQ(calls[0].pairs()[i], std::make_pair(cases[i].first.id, files[i].string()));
        EXPECT_TRUE(isStagedName(files[i], root(), cases[i].second));
        EXPECT_EQ(test::readTextFile(files[i]), rclone_.files.at(cases[i].first.id));
    }
    EXPECT_EQ(test::listTree(root()).size(), 1 + cases.size());  // the batch folder and its files
}

TEST_F(RcloneSourceTest, TheRealRcloneWritesEveryStagedNameAsGiven) {
    // Debian's rclone, writing to local paths as it does for copyid, rewrites "‛" in a name it is
    // given (it is its own escape character) whatever --local-encoding says.
    const std::filesystem::path real = "/usr/bin/rclone";
    // locate() with a single candidate serves as the test for an installed, executable program.
    if (!RcloneDriveSource::locate({real})) GTEST_SKIP() << "Debian's rclone is not installed at " << real;
    const std::filesystem::path wrapper = folder_ / "rclone-local";
    // The wrapper stands in for "backend copyid", which would need Google. It drops the 20 fixed
    // arguments, then takes the rest two at a time as id and destination, and has the real rclone
    // copy the local item named by the id. A failed copy ends it with rclone's own status.
    test::writeTextFile(wrapper,
                        "#!/bin/sh\n"
                        "# copyid's pairs, fetched with the real rclone from local copies of the items\n"
                        "shift 20\n"
                        "while [ $# -ge 2 ]; do\n"
                        "  " +
                            real.string() +
                            " copyto --config /dev/null \"$FIXTURE_ITEMS/$1\" \"$2\" || exit $?\n"
                            "  shift 2\n"
                            "done\n");
    std::filesystem::permissions(wrapper, std::filesystem::perms(0755));
    const std::filesystem::path items = folder_ / "items";
    // The items are named by id, as the wrapper looks them up. The contents differ, so a swapped
    // pair would be noticed.
    test::writeTree(items, {{"q1", "quoted"}, {"q2", "marked"}});
    ::setenv("FIXTURE_ITEMS", items.c_str(), 1);
    const auto files = source(clientWithSecret, std::nullopt, wrapper)
                           .download({file("q1", "x\u201by.txt"), file("q2", "Q3: plan?\u201b")}, root(), {});
    ::unsetenv("FIXTURE_ITEMS");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(test::readTextFile(files[0]), "quoted");
    EXPECT_EQ(test::readTextFile(files[1]), "marked");

    // What a user's name would have become.
    const std::filesystem::path userNamed = root() / "x\u201by.txt";
    // A control run that hands rclone the user's name directly. It reports success with status 0,
    // yet the file appears with the escape character doubled, so code looking for the requested
    // name would not find it.
    const auto copied =
        test::runProgram(real, {"copyto", "--config", "/dev/null", (items / "q1").string(), userNamed.string()});
    EXPECT_EQ(copied.status, 0) << copied.output;
    EXPECT_FALSE(std::filesystem::exists(userNamed));
    EXPECT_TRUE(std::filesystem::exists(root() / "x\u201b\u201by.txt"));
}

TEST_F(RcloneSourceTest, RelativeRootIsGivenAsAnAbsolutePath) {
    // rclone reads a destination whose first piece holds a colon as the name of a remote.
    rclone_.files["id1"] = "x";
    rclone_.write();
    // The working directory belongs to the whole process and has to be put back, or later tests
    // would start inside this test's folder.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
    std::filesystem::create_directories("backups:2024/staging");
    // An exception is turned into a recorded failure here, so that the line restoring the working
    // directory is still reached.
    try {
        source().download({file("id1", "a.txt")}, "backups:2024/staging", {});
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    std::filesystem::current_path(previous);
    const auto calls = rclone_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_THAT(calls[0].problems, IsEmpty());
    ASSERT_EQ(calls[0].pairs().size(), 1u);
    EXPECT_EQ(calls[0].pairs()[0].first, "id1");
    // The root was passed relative to the working directory, yet the destination must start with
    // the test folder's full path, which puts a slash before the piece holding the colon.
    EXPECT_TRUE(isStagedName(calls[0].pairs()[0].second, folder_ / "backups:2024/staging", "0-id1"));
}

TEST_F(RcloneSourceTest, AFileWhereTheRootShouldBeFailsBeforeTheRun) {
    // remove() deletes a directory only when it is empty, which the root still is at this point.
    // The file then takes over the same name.
    std::filesystem::remove(root());
    test::writeTextFile(root(), "a file");
    try {
        source().download({file("doc", "Docs/a.txt")}, root(), {});
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.what(), "The folder " + quoted(root().string()) + " could not be written: Not a directory.");
    }
    // An empty record shows that the error arose before rclone was started, not from a failed run.
    EXPECT_THAT(rclone_.calls(), IsEmpty());
}

TEST_F(RcloneSourceTest, ARootThatIsGoneIsNeverMade) {
    // The staging folder, or the repository holding it, removed or unplugged during a run.
    rclone_.files["id1"] = "x";
    rclone_.write();
    // In the first round the root itself is missing. In the second, the root would lie two levels
    // below a "repository" folder that was never there, so a download that made missing parents
    // would be caught.
    for (const std::filesystem::path& gone : {root(), root().parent_path() / "repository"}) {
        SCOPED_TRACE(gone);
        std::filesystem::remove_all(root());
        const std::filesystem::path staging = gone == root() ? root() : gone / "Staging" / "run";
        EXPECT_EQ(test::errorOf<BackupError>([&] { source().download({file("id1", "a.txt")}, staging, {}); }),
                  "The backup destination is unavailable or its identity changed. Reconnect the original disk or NAS "
                  "share.");
        // The topmost missing folder is checked, so even a partly made path would show.
        EXPECT_FALSE(std::filesystem::exists(gone));
    }
    EXPECT_THAT(rclone_.calls(), IsEmpty());
}

TEST_F(RcloneSourceTest, FailuresBeforeTheRunAreToldByTheirKind) {
    // A gone root is the destination unplugged, which the application tells apart from a disk
    // that refuses writes by the kind alone.
    rclone_.files["id1"] = "x";
    rclone_.write();
    struct Case {
        const char* name;
        std::function<std::filesystem::path()> prepare;  // returns the root to download into
        ErrorKind kind;
    };
    // Each prepare step starts from what the case before left behind and clears the root first. On
    // the second case remove_all finds nothing, which is not an error, and the file is then
    // written in its place.
    const std::vector<Case> cases = {
        {"root gone",
         [&] {
             std::filesystem::remove_all(root());
             return root();
         },
         ErrorKind::destinationUnavailable},
        {"file where the root should be",
         [&] {
             std::filesystem::remove_all(root());
             test::writeTextFile(root(), "a file");
             return root();
         },
         ErrorKind::platform},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path staging = c.prepare();
        const auto failure = test::caughtFailure([&] { source().download({file("id1", "a.txt")}, staging, {}); });
        // Has to stop the test, because the next line reads through the result.
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, c.kind);
    }
    EXPECT_THAT(rclone_.calls(), IsEmpty());
}

TEST_F(RcloneSourceTest, UnsafePathFailsBeforeAnyRun) {
    rclone_.files["id1"] = "x";
    rclone_.write();
    const std::string absolute = (folder_ / "absolute/x.txt").string();
    // The paths cover "..", "." and empty pieces, a leading slash, an empty path, a file path
    // ending in a slash, and a null character. Folder entries are included although a download
    // makes no folder for them. The last string is given its length of 3, since a plain literal
    // would end at the null and become just "a".
    const std::vector<SourceEntry> unsafe = {folder("f", "../outside"),
                                             folder("f", "a/./b"),
                                             folder("f", "/etc"),
                                             folder("f", "a//b"),
                                             folder("f", ""),
                                             file("id1", "../outside/x.txt"),
                                             file("id1", "a/../../outside/y.txt"),
                                             file("id1", absolute),
                                             file("id1", "a/"),
                                             file("id1", std::string("a\0b", 3))};
    for (const SourceEntry& entry : unsafe) {
        try {
            // A good entry comes first, so the check has to go through the whole list before any
            // run. Checking each entry only when its turn came could already have fetched
            // "ok.txt".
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

TEST_F(RcloneSourceTest, FailedBatchStopsTheDownload) {
    std::vector<SourceEntry> entries;
    // 40 entries need two batches, 32 and 8, so a second run would follow if the failure of the
    // first did not end the download. The single recorded call below shows that it did.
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

TEST_F(RcloneSourceTest, AFailedBatchNamesItsCause) {
    struct Case {
        const char* name;
        std::function<void(test::FakeRclone&)> prepare;
        std::string message;
    };
    // An exit status and a signal lead to different messages, which rests on the runner reporting
    // the two apart. SIGTERM is also what a cancelled call sends to its child, but no token is
    // cancelled here, so it must be told as a failed batch and not as a cancellation. In the last
    // case rclone reports success, so the missing file is only found by looking for each one after
    // the run, and it is named by the user's path and not its staged name.
    const std::vector<Case> cases = {
        {"an exit status", [](test::FakeRclone& r) { r.exitStatus = 9; },
         "rclone could not download this batch (exit 9). Check connectivity, download permissions, and Google export "
         "limits. Earlier backups are safe."},
        {"killed", [](test::FakeRclone& r) { r.killSignal = SIGKILL; },
         "rclone was stopped by the signal SIGKILL (9) before this batch was downloaded. Earlier backups are safe."},
        {"terminated by someone else", [](test::FakeRclone& r) { r.killSignal = SIGTERM; },
         "rclone was stopped by the signal SIGTERM (15) before this batch was downloaded. Earlier backups are safe."},
        {"a success without one of the files", [](test::FakeRclone& r) { r.skipIds = {"id2"}; },
         "A downloaded file is missing: Docs/b.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each case keeps the settings of one out of the next, and lets the check
        // at the end expect exactly one call.
        test::FakeRclone rclone;
        rclone.files = {{"id1", "a"}, {"id2", "b"}};
        c.prepare(rclone);
        rclone.write();
        EXPECT_EQ(
            test::errorOf<BackupError>([&] {
                source().download({file("id1", "a.txt"), folder("f", "Docs"), file("id2", "Docs/b.txt")}, root(), {});
            }),
            c.message);
        EXPECT_EQ(rclone.calls().size(), 1u);
    }
}

TEST_F(RcloneSourceTest, ADestinationThatFillsUpIsReportedFull) {
    // A small disk of its own, which the download fills.
    test::MountSandbox sandbox;
    const std::filesystem::path disk = sandbox / "disk";
    std::filesystem::create_directory(disk);
    // Mounting needs rights that not every machine grants to a test, so a refusal skips the test
    // instead of failing it.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
        GTEST_SKIP() << "a small tmpfs cannot be mounted here: " << std::strerror(errno);
    }
    const std::filesystem::path staging = disk / "staging";
    std::filesystem::create_directory(staging);
    // The second file has 1 << 20 = 1048576 bytes, sixteen times the 65536 of the disk, while the
    // first fits easily. The disk therefore fills up in the middle of a run and not before it.
    rclone_.files = {{"id1", "a"}, {"big", std::string(1 << 20, 'x')}};
    rclone_.write();
    try {
        source().download({file("id1", "a.txt"), file("big", "big.bin")}, staging, {});
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        // The full disk is told as a system error with its own code, where the general message
        // about a failed batch would hide the cause. The text names the staging folder that was
        // passed in, not the file being written.
        EXPECT_EQ(error.code().value(), ENOSPC);
        EXPECT_STREQ(
            error.what(),
            ("The folder " + quoted(staging.string()) + " could not be written: No space left on device.").c_str());
    }
}

// A share unmounted while rclone writes into it (its connection dropped): whether rclone then
// fails or says it wrote everything, the cause told is the destination gone.
TEST_F(RcloneSourceTest, ADestinationUnmountedDuringTheBatchIsNamed) {
    for (const bool failing : {true, false}) {
        SCOPED_TRACE(failing ? "rclone fails" : "rclone says it succeeded");
        test::MountSandbox sandbox;
        const std::filesystem::path share = sandbox / "share";
        std::filesystem::create_directory(share);
        if (::mount("tmpfs", share.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
            GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
        }
        const std::filesystem::path staging = share / "staging";
        std::filesystem::create_directory(staging);
        test::FakeRclone rclone;
        rclone.files = {{"id1", "a"}, {"id2", "b"}};
        // Keeps the fake rclone busy with the second file for 0.3 seconds, so that the unmount
        // falls inside the run. Without the delay the batch could be over before the share is
        // gone.
        rclone.delays["id2"] = 0.3;
        // Either the fake fails at the second file, or it leaves that file out and still reports
        // success. Both rounds must give the same message, so the state of the destination has to
        // be looked at before rclone's own result or a missing file is blamed.
        if (failing)
            rclone.failures["id2"] = 1;
        else
            rclone.skipIds = {"id2"};
        rclone.write();
        // Waits until the fake has recorded its call, so the share is still there when the
        // download prepares its batch folder. MNT_DETACH takes the mount out of the tree at once
        // even while files on it are in use, where a plain unmount would be refused as busy.
        std::jthread drop([&] {
            if (rclone.waitForCalls(1)) ::umount2(share.c_str(), MNT_DETACH);
        });
        EXPECT_EQ(test::errorOf<BackupError>([&] {
                      source().download({file("id1", "a.txt"), file("id2", "b.txt")}, staging, {});
                  }),
                  destinationWentAwayMessage);
        // The unmount has to be finished before the tree is listed. From then on the path shows
        // the plain local directory that lay under the mount.
        drop.join();
        // rclone makes the folders on its way anew on the local disk; no file it wrote stays there.
        for (const auto& item : test::listTree(share)) EXPECT_TRUE(item.ends_with("/")) << item;
    }
}

TEST(RcloneLocate, TakesTheFirstRegularExecutableCandidate) {
    test::TestFolder folder;
    // A name that ends in a slash makes a directory, so "dir/rclone" is a folder with the
    // program's name.
    test::writeTree(folder.path(), {{"helpers/rclone", "#!/bin/sh\n"},
                                    {"brew/rclone", "#!/bin/sh\n"},
                                    {"plain/rclone", "not executable"},
                                    {"dir/rclone/", ""}});
    // The directory gets the same mode as the programs, so its execute bits alone must not make it
    // a match. "plain/rclone" is left out and stays a regular file that cannot be run.
    for (const char* program : {"helpers/rclone", "brew/rclone", "dir/rclone"}) {
        std::filesystem::permissions(folder / program, std::filesystem::perms(0755));
    }
    std::filesystem::create_symlink(folder / "brew/rclone", folder / "link");
    const auto at = [&](const char* name) { return folder / name; };
    using Paths = std::vector<std::filesystem::path>;
    EXPECT_EQ(RcloneDriveSource::locate(Paths{at("helpers/rclone"), at("brew/rclone")}), at("helpers/rclone"));
    EXPECT_EQ(RcloneDriveSource::locate(Paths{at("plain/rclone"), at("dir/rclone"), at("brew/rclone")}),
              at("brew/rclone"));
    // A link to an executable file counts, and the answer is the path of the link itself, not its
    // target.
    EXPECT_EQ(RcloneDriveSource::locate(Paths{at("missing"), at("link")}), at("link"));
    EXPECT_EQ(RcloneDriveSource::locate(Paths{at("missing"), at("plain/rclone")}), std::nullopt);

    const auto candidates = RcloneDriveSource::candidates();
    ASSERT_EQ(candidates.size(), 4u);
    // Only the name of the first candidate is checked, since its folder is not one of the fixed
    // ones. The other three are compared in order, because the first match wins.
    EXPECT_EQ(candidates[0].filename(), "rclone");
    EXPECT_THAT(std::vector(candidates.begin() + 1, candidates.end()),
                ElementsAre("/opt/homebrew/bin/rclone", "/usr/local/bin/rclone", "/usr/bin/rclone"));
}

// A port on 127.0.0.1 that refuses connections.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0 from the initialisation, so bind picks a free one and getsockname reads
    // back which. The socket never listens and is closed again, so connections to that port are
    // refused. The number is stored in network byte order, hence the ntohs on return.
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
    // variables are then removed, since an exception listed there would let requests go past the
    // proxy.
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
        ::setenv(name, proxy.c_str(), 1);
    ::unsetenv("NO_PROXY");
    ::unsetenv("no_proxy");
    try {
        // The run is expected to fail. What counts is how far rclone gets: it must accept the
        // arguments and the remote from the environment, and stop only at the network. The stored
        // token has an hour left, so no refresh is needed first.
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
