// Whole backup runs: the engine over the real rclone source, against the fake Google server
// (token, Drive listings) and the fake rclone (downloads).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <set>
#include <thread>

#include "FakeGoogleServer.hpp"
#include "FakeGoogleServerDrive.hpp"
#include "FakeRclone.hpp"
#include "Google/Credentials.hpp"
#include "Google/DriveAPI.hpp"
#include "Google/GoogleAuth.hpp"
#include "Google/OAuthClient.hpp"
#include "Model/BackupSource.hpp"
#include "Model/DestinationMessages.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "MountSupport.hpp"
#include "Processes/RcloneDriveSource.hpp"
#include "Repository/BackupEngine.hpp"
#include "Repository/BackupRepository.hpp"
#include "System/Base64.hpp"
#include "System/Cancellation.hpp"
#include "System/Date.hpp"
#include "System/Errors.hpp"
#include "System/JSON.hpp"
#include "System/UUID.hpp"
#include "TestSupport.hpp"

using namespace dorovuzeze;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
namespace fs = std::filesystem;

namespace {

const std::string accountID = "account-1";
const std::string documentType = "application/vnd.google-apps.document";

class EndToEndBackup : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TAVO_DATA_DIR", folder_.path().c_str(), 1);
        const OAuthToken token{"access-1", "refresh-1", Date::now().adding(3600), GoogleScopes::drive};
        const std::string json = encodeJSON(token, false);
        AppCredentials::save(Bytes(json.begin(), json.end()), GoogleAuth::storageIdentifier(accountID));

        unit_.id = UUID::random();
        unit_.accountID = accountID;
        unit_.source = DriveLocation{"folder-1", "Folder", std::nullopt};
        fs::create_directories(destination_);
        BackupRepository(destination_, unit_.id).initialize();

        drive_.add(test::FakeDrive::folder("folder-1", "Folder", "root"));
        drive_.add(test::FakeDrive::folder("docs", "docs", "folder-1"));
    }
    void TearDown() override { ::unsetenv("TAVO_DATA_DIR"); }

    // Puts a file into Drive (or edits it) as Drive lists it, and what rclone downloads for it.
    void put(const std::string& id, const std::string& name, const std::string& parent, const std::string& content,
             const std::string& version, const std::string& mimeType = "text/plain") {
        auto item = test::FakeDrive::file(id, name, parent, std::to_string(content.size()));
        item.version = version;
        item.mimeType = mimeType;
        if (mimeType == documentType) {
            item.size.reset();  // Drive lists no size or checksum for its own documents
        } else {
            test::writeTextFile(folder_ / "md5-input", content);
            item.md5Checksum = BackupRepository::digest(folder_ / "md5-input").md5;
        }
        if (items_.insert(id).second)
            drive_.add(item);
        else
            drive_.replace(item);
        rclone_.files[id] = content;
        rclone_.write();
    }

    Snapshot run(const CancellationToken& cancel = {}) {
        RcloneDriveSource source(DriveAPI{GoogleAuth(client_, server_.endpoints()), accountID}, unit_.source,
                                 test::FakeRclone::program());
        texts_.clear();
        return engine_.run(
            unit_, destination_, source, [this](const std::string& text) { texts_.push_back(text); }, cancel);
    }

    // Files f000, f001, ... in the folder, 32 to a batch in that order.
    static std::string fileID(int i) {
        char text[16];
        std::snprintf(text, sizeof text, "f%03d", i);
        return text;
    }
    void putFiles(int count) {
        for (int i = 0; i < count; ++i) put(fileID(i), fileID(i) + ".txt", "folder-1", "content " + fileID(i), "1");
    }
    static std::string batchText(int first, int last, int total) {
        return "Downloading " + std::to_string(first) + "\u2013" + std::to_string(last) + " of " +
               std::to_string(total) + " changed files\u2026";
    }

    // The snapshot's files as restored, path -> content.
    std::map<std::string, std::string> restored(const Snapshot& snapshot) {
        const fs::path target = folder_ / ("restored-" + snapshot.id.string());
        engine_.restore(snapshot, unit_, destination_, target);
        std::map<std::string, std::string> files;
        for (const auto& path : test::listTree(target)) {
            if (!path.ends_with("/")) files[path] = test::readTextFile(target / path);
        }
        return files;
    }

    // The (id, file name) pairs of one rclone call.
    static std::vector<std::pair<std::string, std::string>> requested(const test::FakeRcloneCall& call) {
        std::vector<std::pair<std::string, std::string>> result;
        for (const auto& [id, destination] : call.pairs()) result.emplace_back(id, fs::path(destination).filename());
        return result;
    }

    std::size_t snapshotCount() const { return BackupRepository(destination_, unit_.id).snapshots().size(); }

    test::TestFolder folder_;
    fs::path destination_ = folder_ / "destination";
    test::FakeGoogleServer server_;
    test::FakeDrive& drive_ = test::FakeDrive::of(server_);
    test::FakeRclone rclone_;
    std::set<std::string> items_;
    OAuthClient client_{"client.apps.googleusercontent.com", "secret", std::nullopt};
    SyncUnit unit_;
    BackupEngine engine_;
    std::vector<std::string> texts_;
};

// Where the runs back up to: a local folder, or a folder on a NAS share as sshfs mounts it (new
// inode numbers at every mount, no rename that refuses to replace, locks only in this kernel).
enum class Place { localDisk, share };
void PrintTo(Place place, std::ostream* out) { *out << (place == Place::share ? "a share" : "a local disk"); }

class EndToEndBackupOn : public EndToEndBackup, public ::testing::WithParamInterface<Place> {
protected:
    void SetUp() override {
        if (GetParam() == Place::share) {
            share_.emplace(sandbox_ / "nas");
            if (auto reason = share_->unavailableReason()) GTEST_SKIP() << "FUSE cannot be used here: " << *reason;
            destination_ = share_->mountPoint() / "Backups";
        }
        EndToEndBackup::SetUp();
    }

    // The destination goes away as an unmounted share or an unplugged disk does, and comes back.
    void dropDestination() {
        if (share_)
            share_->dropConnection();
        else
            fs::rename(destination_, folder_ / "unplugged");
    }
    void bringDestinationBack() {
        if (share_) {
            share_->mount();  // over whatever rclone made at its mount point
        } else {
            fs::remove_all(destination_);
            fs::rename(folder_ / "unplugged", destination_);
        }
    }

    test::MountSandbox sandbox_;
    std::optional<test::FUSEShare> share_;
};

INSTANTIATE_TEST_SUITE_P(Destinations, EndToEndBackupOn, ::testing::Values(Place::localDisk, Place::share),
                         [](const ::testing::TestParamInfo<Place>& info) {
                             return info.param == Place::share ? "OnAShare" : "OnALocalDisk";
                         });

TEST_P(EndToEndBackupOn, PublishesReusesAndDownloadsOnlyWhatChanged) {
    put("a", "a.txt", "folder-1", "alpha", "1");
    put("b", "b.txt", "docs", "bravo!", "1");
    put("plan", "Plan", "docs", "exported plan", "7", documentType);

    const Snapshot first = run();
    auto calls = rclone_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_THAT(calls[0].problems, IsEmpty());
    EXPECT_EQ(calls[0].pairs().size(), 3u);
    EXPECT_EQ(first.summary.added, 3);
    EXPECT_EQ(first.summary.exported, 1);
    EXPECT_THAT(restored(first), ElementsAre(Pair("a.txt", "alpha"), Pair("docs/Plan.docx", "exported plan"),
                                             Pair("docs/b.txt", "bravo!")));

    // Nothing changed in Drive: everything is reused and rclone is not started.
    const Snapshot second = run();
    EXPECT_EQ(rclone_.calls().size(), 1u);
    EXPECT_EQ(second.summary.unchanged, 3);
    EXPECT_EQ(second.summary.downloadedBytes, 0);
    EXPECT_EQ(snapshotCount(), 2u);

    put("b", "b.txt", "docs", "bravo, edited", "2");
    const Snapshot third = run();
    calls = rclone_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_THAT(requested(calls[1]), ElementsAre(Pair("b", "0-b")));
    EXPECT_EQ(third.summary.updated, 1);
    EXPECT_EQ(third.summary.unchanged, 2);
    EXPECT_THAT(restored(third), ElementsAre(Pair("a.txt", "alpha"), Pair("docs/Plan.docx", "exported plan"),
                                             Pair("docs/b.txt", "bravo, edited")));
}

TEST_F(EndToEndBackup, AnExFATDiskTakesUsersNamesItCouldNotHoldItself) {
    test::MountSandbox sandbox;
    test::ExFATDisk disk(sandbox.path());
    if (auto reason = disk.unavailableReason()) GTEST_SKIP() << "no exFAT disk here: " << *reason;
    // Names such a disk refuses, and one Debian's rclone would rewrite.
    const std::vector<std::string> names = {"Q3: plan?.txt", "a<b>|c*.txt", "say \"hi\".txt", "x\u201by.txt"};
    const int refused = ::open((disk.mountPoint() / names[0]).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_LT(refused, 0);  // the disk cannot hold the name itself
    if (refused >= 0) ::close(refused);
    destination_ = disk.mountPoint() / "Backups";
    fs::create_directories(destination_);
    BackupRepository(destination_, unit_.id).initialize();
    for (std::size_t i = 0; i < names.size(); ++i) {
        put("n" + std::to_string(i), names[i], i % 2 ? "docs" : "folder-1", "content " + std::to_string(i), "1");
    }
    const Snapshot first = run();
    EXPECT_EQ(first.summary.added, 4);
    put("n0", names[0], "folder-1", "content 0, edited", "2");
    const Snapshot second = run();
    EXPECT_EQ(second.summary.updated, 1);
    EXPECT_EQ(second.summary.unchanged, 3);
    unit_.retentionDays = 1;
    BackupRepository(destination_, unit_.id).prune(Date::now().adding(1));
    EXPECT_EQ(snapshotCount(), 1u);
    // The portable name escapes the colon; "?" and the rest stay as Drive has them.
    EXPECT_THAT(restored(second),
                ElementsAre(Pair("Q3%3A plan?.txt", "content 0, edited"), Pair("docs/a<b>|c*.txt", "content 1"),
                            Pair("docs/x\u201by.txt", "content 3"), Pair("say \"hi\".txt", "content 2")));
    EXPECT_TRUE(fs::is_empty(BackupRepository(destination_, unit_.id).root / "Staging"));
}

TEST_P(EndToEndBackupOn, BatchesDownloadFourAtATimeAndTheEarliestFailureIsReported) {
    putFiles(128);
    // Four batches, all started at once: the second fails late, the third soon, the fourth would
    // wait for good.
    rclone_.delays[fileID(40)] = 1.0;
    rclone_.failures[fileID(40)] = 3;
    rclone_.delays[fileID(70)] = 0.3;
    rclone_.failures[fileID(70)] = 4;
    rclone_.waitForTermIds = {fileID(100)};
    rclone_.write();
    try {
        run();
        FAIL() << "no error";
    } catch (const BackupError& error) {
        EXPECT_EQ(error.message(),
                  "rclone could not download this batch (exit 3). Check connectivity, download permissions, and Google "
                  "export limits. Earlier backups are safe.");
    }
    // The fourth batch was ended by the third's failure, before or after its child started.
    const auto calls = rclone_.calls();
    std::set<std::string> firsts;
    std::vector<pid_t> ended;
    for (const auto& call : calls) {
        firsts.insert(call.pairs().front().first);
        if (call.pairs().front().first == fileID(96)) ended.push_back(call.pid);
    }
    firsts.insert(fileID(96));
    EXPECT_EQ(firsts, (std::set<std::string>{fileID(0), fileID(32), fileID(64), fileID(96)}));
    EXPECT_EQ(rclone_.terminated(), ended);
    EXPECT_EQ(texts_,
              (std::vector<std::string>{"Reading Google Drive\u2026", batchText(1, 32, 128), batchText(33, 64, 128),
                                        batchText(65, 96, 128), batchText(97, 128, 128)}));
    EXPECT_EQ(snapshotCount(), 0u);
    EXPECT_TRUE(fs::is_empty(BackupRepository(destination_, unit_.id).root / "Staging"));

    // Without failures every batch of seven is stored; each started as a slot came free.
    putFiles(200);
    rclone_.delays.clear();
    rclone_.failures.clear();
    rclone_.waitForTermIds.clear();
    rclone_.write();
    const Snapshot snapshot = run();
    EXPECT_EQ(snapshot.summary.added, 200);
    EXPECT_EQ(texts_.size(), 1u + 7u + 1u);
    EXPECT_EQ(texts_[7], batchText(193, 200, 200));
    const auto files = restored(snapshot);
    ASSERT_EQ(files.size(), 200u);
    EXPECT_EQ(files.at("f123.txt"), "content f123");
}

// A destination that goes away while rclone writes into it (a share whose connection dropped),
// whether rclone then fails or, making its way anew on the local disk, writes there: the cause told
// is the destination gone, a run while it is away says it is unavailable and makes no backup of
// what rclone left, and once it is back the next run is clean. Under the umask of a desktop user
// with a group of their own, which leaves rclone's folders open to that group.
TEST_P(EndToEndBackupOn, ADestinationThatGoesAwayDuringADownloadIsNamed) {
    const test::ScopedUmask groupOpen(0002);
    putFiles(3);
    std::vector<Snapshot> published = {run()};
    for (const bool rcloneFails : {true, false}) {
        SCOPED_TRACE(rcloneFails ? "rclone fails" : "rclone writes on the local disk");
        const std::string edit = rcloneFails ? "edited" : "edited again";
        put(fileID(1), fileID(1) + ".txt", "folder-1", edit, rcloneFails ? "2" : "3");
        rclone_.delays[fileID(1)] = 0.5;
        if (rcloneFails) rclone_.failures[fileID(1)] = 1;
        rclone_.write();
        std::jthread drop([&, calls = rclone_.calls().size()] {
            if (rclone_.waitForCalls(calls + 1)) dropDestination();
        });
        EXPECT_EQ(test::errorOf<BackupError>([&] { run(); }), destinationWentAwayMessage);
        drop.join();
        EXPECT_EQ(test::errorOf<std::exception>([&] { run(); }), destinationUnavailableMessage);
        EXPECT_FALSE(fs::exists(BackupRepository(destination_, unit_.id).root / "Repository.json"));
        // What stands where the destination was holds no file: only rclone's folders on its way.
        const fs::path where = share_ ? share_->mountPoint() : destination_;
        if (fs::exists(where)) {
            for (const auto& item : test::listTree(where)) EXPECT_TRUE(item.ends_with("/")) << item;
        }

        bringDestinationBack();
        rclone_.delays.clear();
        rclone_.failures.clear();
        rclone_.write();
        published.push_back(run());
        EXPECT_EQ(published.back().summary.updated, 1);
        EXPECT_EQ(restored(published.back()).at("f001.txt"), edit);
    }
    EXPECT_EQ(snapshotCount(), 3u);
    EXPECT_EQ(restored(published.front()).at("f001.txt"), "content f001");
    EXPECT_TRUE(fs::is_empty(BackupRepository(destination_, unit_.id).root / "Staging"));
}

TEST_P(EndToEndBackupOn, CancellingADownloadEndsEveryRcloneChild) {
    putFiles(200);
    rclone_.waitForTerm = true;
    rclone_.write();
    CancellationSource cancel;
    std::exception_ptr error;
    std::thread running([&] {
        try {
            run(cancel.token());
        } catch (...) {
            error = std::current_exception();
        }
    });
    // Four children at once, none of which ends on its own.
    ASSERT_TRUE(rclone_.waitForCalls(4));
    cancel.cancel();
    running.join();
    EXPECT_THROW(std::rethrow_exception(error), CancellationError);
    const auto calls = rclone_.calls();
    ASSERT_EQ(calls.size(), 4u);
    std::set<pid_t> started, ended;
    for (const auto& call : calls) started.insert(call.pid);
    for (const pid_t pid : rclone_.terminated()) ended.insert(pid);
    EXPECT_EQ(ended, started);
    EXPECT_EQ(snapshotCount(), 0u);
    EXPECT_TRUE(fs::is_empty(BackupRepository(destination_, unit_.id).root / "Staging"));
}

// A source that fetches one batch at a time and, before the second, lets the test take away part of
// the destination, as a user removing a folder or unplugging the disk would.
class SourceLosingItsDestination : public BackupSource {
public:
    SourceLosingItsDestination(BackupSource& source, fs::path gone) : source_(source), gone_(std::move(gone)) {}
    std::vector<SourceEntry> inventory(const CancellationToken& cancel) override { return source_.inventory(cancel); }
    std::vector<fs::path> download(const std::vector<SourceEntry>& entries, const fs::path& root,
                                   const CancellationToken& cancel) override {
        if (++downloads_ == 2) fs::remove_all(gone_);
        return source_.download(entries, root, cancel);
    }

private:
    BackupSource& source_;
    fs::path gone_;
    int downloads_ = 0;
};

TEST_F(EndToEndBackup, ARepositoryRemovedDuringARunIsNotMadeAgain) {
    putFiles(40);
    const fs::path root = BackupRepository(destination_, unit_.id).root;
    for (const fs::path& gone : {root, root.parent_path()}) {
        SCOPED_TRACE(gone);
        BackupRepository(destination_, unit_.id).initialize();
        RcloneDriveSource rclone(DriveAPI{GoogleAuth(client_, server_.endpoints()), accountID}, unit_.source,
                                 test::FakeRclone::program());
        SourceLosingItsDestination source(rclone, gone);
        EXPECT_EQ(
            test::errorOf<std::exception>([&] { engine_.run(unit_, destination_, source, [](const std::string&) {}); }),
            destinationWentAwayMessage);
        EXPECT_FALSE(fs::exists(gone));
    }
}

TEST_P(EndToEndBackupOn, WrongDownloadedContentPublishesNothing) {
    put("a", "a.txt", "folder-1", "alpha", "1");
    run();
    put("a", "a.txt", "folder-1", "alpha, edited", "2");
    rclone_.files["a"] = "alpha, EDITED";  // the size Drive lists, another checksum
    rclone_.write();
    try {
        run();
        FAIL() << "no error";
    } catch (const BackupError& error) {
        EXPECT_EQ(error.message(), "Checksum verification failed for \u201ca.txt\u201d.");
    }
    EXPECT_EQ(rclone_.calls().size(), 2u);
    EXPECT_EQ(snapshotCount(), 1u);
    EXPECT_TRUE(fs::is_empty(BackupRepository(destination_, unit_.id).root / "Staging"));
}

}  // namespace
