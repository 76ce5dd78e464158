// The application killed with SIGKILL in the middle of a backup and started again: the run is
// shown interrupted, the repository holds nothing a snapshot misses, and the next run succeeds,
// whatever the moment of the kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>

#include <QListView>
#include <QProcess>

#include "BackupTestSupport.hpp"
#include "FakeGoogleServerAuth.hpp"
#include "Kit/DisclosureSection.hpp"
#include "Model/RunRecord.hpp"
#include "Model/Snapshot.hpp"
#include "OpenHold.hpp"
#include "Repository/BackupRepository.hpp"
#include "Shell/ViewShellSupport.hpp"
#include "System/Date.hpp"
#include "Window/Sidebar.hpp"
#include "Window/UnitDetailView.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;

namespace {

constexpr const char* interruptedText =
    "The app stopped before this snapshot finished. Any previously completed snapshots remain available.";

std::vector<std::string> folderItems(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
    return names;
}

// Every stored object with its inode: an object found in place again by a later run keeps it.
std::map<std::string, ino_t> storedObjects(const BackupRepository& repository) {
    std::map<std::string, ino_t> objects;
    const fs::path root = repository.root / "Objects";
    if (!fs::exists(root)) return objects;
    for (const auto& prefix : fs::directory_iterator(root)) {
        for (const auto& object : fs::directory_iterator(prefix.path())) {
            struct stat info {};
            if (::lstat(object.path().c_str(), &info) == 0) objects[object.path().filename().string()] = info.st_ino;
        }
    }
    return objects;
}

// Starts the program on the scene's configuration with its unit due, so its first tick backs it
// up, with the application's own client as an installed copy without a bundled one has it.
std::unique_ptr<QProcess> launchWithBackupDue(BackupScene& scene, const PrivateSessionBus& bus) {
    scene.configuration.usesImportedClient = true;
    scene.configuration.units.front().nextRun = Date::now().adding(-60);
    scene.env.writeConfiguration(scene.configuration);
    writeTextFile(scene.env.dataDirectory / "GoogleOAuth.json",
                  AppTestEnvironment::clientDocument("app.apps.googleusercontent.com", "project"));
    storeToken(scene.account);
    return launchApplication(
        TEST_HOST_EXECUTABLE, scene.env.dataDirectory, bus.address(), {},
        {QString::fromStdString(scene.server.origin()), QString::fromStdString(FakeRclone::program().string())});
}

}  // namespace

TEST(ViewCrashRecovery, AKilledRunIsShownInterruptedLeavesNoSnapshotShortOfAnObjectAndTheNextRunSucceeds) {
    PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "no private session bus: " << bus.failure;
    BackupScene scene;
    // Two batches of downloads, then the listing that checks nothing changed meanwhile: the
    // application is killed while it waits for that one, with every object of the run stored
    // and the snapshot not yet published.
    scene.putFiles(scene.unit, 40);
    Gate verification;
    Gate restartedListing;
    std::atomic<int> listings{0};
    const std::string folderQuery = "'" + scene.folderOf(scene.unit) + "' in parents";
    scene.server.route("GET", "/drive/v3/files", [&](const FakeRequest& request) {
        if (request.parameter("q").value_or("").starts_with(folderQuery)) {
            const int listing = ++listings;
            if (listing == 2) verification.pass();
            if (listing == 3) restartedListing.pass();
        }
        return scene.drive.handle(request);
    });
    const BackupRepository repository(scene.destinationOf(scene.unit), scene.unit.id);
    auto process = launchWithBackupDue(scene, bus);
    ASSERT_TRUE(waitUntil([&] { return verification.arrived() == 1; }, std::chrono::seconds(30)))
        << process->readAll().toStdString() << scene.env.configurationText();
    ASSERT_EQ(scene.rclone.calls().size(), 2u);
    ::kill(static_cast<pid_t>(process->processId()), SIGKILL);
    ASSERT_TRUE(waitForExit(*process));
    EXPECT_EQ(process->exitStatus(), QProcess::CrashExit);
    verification.open();

    // What the kill left: the record says running, the objects are stored, nothing is published,
    // the run's staging folder is still there.
    const auto killed = scene.env.storedConfiguration().runs;
    ASSERT_EQ(killed.size(), 1u);
    EXPECT_EQ(killed.front().outcome, RunOutcome::running);
    EXPECT_TRUE(repository.snapshots().empty());
    EXPECT_EQ(folderItems(repository.root / "Staging").size(), 1u);
    std::size_t stored = 0;
    for (const auto& prefix : fs::directory_iterator(repository.root / "Objects"))
        stored += folderItems(prefix.path()).size();
    EXPECT_EQ(stored, 40u);

    // Started again, as on the next login: the run that was going is interrupted, and the
    // missed run starts at once.
    scene.env.clock->set(Date::now());
    ShellHarness shell(scene.env);
    shell.start();
    ASSERT_TRUE(waitUntil([&] { return restartedListing.arrived() == 1; }, std::chrono::seconds(20)));
    const auto& runs = shell.store().configuration().runs;
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs.back().id, killed.front().id);
    EXPECT_EQ(runs.back().outcome, RunOutcome::interrupted);
    EXPECT_EQ(runs.back().detail, interruptedText);
    EXPECT_EQ(runs.front().outcome, RunOutcome::running);
    // The sidebar shows the backup running again, its pane the interrupted run in its history.
    const QModelIndex row = shell.window().content()->sidebar()->list()->model()->index(0, 0);
    EXPECT_TRUE(waitUntil([&] { return row.data(SidebarRole::running).toBool(); }));
    auto* pane = qobject_cast<UnitDetailView*>(shell.window().content()->detail());
    ASSERT_NE(pane, nullptr);
    const QStringList history = labelTexts(pane->history()->content());
    EXPECT_TRUE(history.contains("Interrupted")) << history.join(" | ").toStdString();
    EXPECT_TRUE(history.contains(interruptedText)) << history.join(" | ").toStdString();
    // The pane draws on its own turn of the event loop, which may come after the sidebar's.
    EXPECT_TRUE(waitUntil([&] { return pane->statusTitleLabel()->text() == "Backing up your files."; }))
        << pane->statusTitleLabel()->text().toStdString();
    saveScreenshot(shell.window(), "CrashRecovery-Restarted");
    restartedListing.open();

    ASSERT_TRUE(waitUntil([&] { return !shell.store().activeUnitID() && !shell.store().hasBackupTask(); },
                          std::chrono::seconds(30)));
    const RunRecord& next = shell.store().configuration().runs.front();
    EXPECT_EQ(next.outcome, RunOutcome::succeeded) << next.detail.value_or("");
    const auto published = repository.snapshots();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(next.snapshotID, published.front().id);
    EXPECT_EQ(published.front().entries.size(), 40u);
    EXPECT_EQ(missingObjects(repository), std::vector<std::string>());
    EXPECT_TRUE(folderItems(repository.root / "Staging").empty());
    ASSERT_TRUE(waitUntil([&] { return shell.store().snapshots().size() == 1; }));
    saveScreenshot(shell.window(), "CrashRecovery-NextRun");
}

TEST(ViewCrashRecovery, KilledAtEachMomentOfARunItShowsInterruptedAuditsCleanAndTheNextRunReusesWhatWasStored) {
    PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "no private session bus: " << bus.failure;
    if (auto reason = OpenHold::unavailableReason()) GTEST_SKIP() << *reason;

    // Where the program writes, and which process it is; the pickers see each open it makes.
    struct Places {
        fs::path snapshots, staging, data, cache;
        std::shared_ptr<std::atomic<pid_t>> program;
        bool ours(const OpenHold::Open& open) const { return open.pid == program->load(); }
    };
    const auto temporary = [](const fs::path& path) {
        const std::string name = path.filename().string();
        return name.starts_with(".") && name.find(".tmp-") != std::string::npos;
    };
    // After the snapshot's file was begun: a picker for what comes then.
    const auto afterSnapshotFile = [temporary](const Places& at, std::function<bool(const fs::path&)> then) {
        return [at, temporary, then, begun = false](const OpenHold::Open& open) mutable {
            if (!at.ours(open)) return false;
            if (open.path.parent_path() == at.snapshots && temporary(open.path)) begun = true;
            return begun && then(open.path);
        };
    };
    struct Moment {
        std::string name;
        // The opens the program is held at; none: it is killed while rclone downloads.
        std::function<OpenHold::Picker(const Places&)> picker;
        bool published;  // the killed run's snapshot is in place
    };
    const std::vector<Moment> moments = {
        {"during downloads, a batch's rclone still running", {}, false},
        {"while objects are stored",
         [](const Places& at) -> OpenHold::Picker {
             // Each download is opened once, to be checked before it is moved into place. From the
             // 98th on every such open waits: at least one batch is checked whole and stored, while
             // the batches of the files held are stopped in their checks.
             return [at, opened = 0](const OpenHold::Open& open) mutable {
                 return at.ours(open) && open.path.parent_path().parent_path().parent_path() == at.staging &&
                        ++opened >= 98;
             };
         },
         false},
        {"while the snapshot's file is written",
         [temporary](const Places& at) -> OpenHold::Picker {
             return [at, temporary](const OpenHold::Open& open) {
                 return at.ours(open) && open.path.parent_path() == at.snapshots && temporary(open.path);
             };
         },
         false},
        {"once the snapshot is in place, while its folder is flushed",
         [afterSnapshotFile](const Places& at) -> OpenHold::Picker {
             return afterSnapshotFile(at, [at](const fs::path& path) { return path == at.snapshots; });
         },
         true},
        {"while the cache is saved",
         [afterSnapshotFile, temporary](const Places& at) -> OpenHold::Picker {
             return afterSnapshotFile(at, [at, temporary](const fs::path& path) {
                 return path.string().starts_with(at.cache.string() + "/") && temporary(path);
             });
         },
         true},
        {"while the run record is saved",
         [afterSnapshotFile](const Places& at) -> OpenHold::Picker {
             return afterSnapshotFile(at, [at](const fs::path& path) {
                 return path.parent_path() == at.data &&
                        path.filename().string().starts_with(".Configuration.json.tmp-");
             });
         },
         true},
    };

    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        BackupScene scene;
        // Four batches of downloads, stored as each arrives.
        constexpr int files = 100;
        scene.putFiles(scene.unit, files);
        const std::string slowFile = scene.unit.name + "-file-70";
        if (!moment.picker) {
            scene.rclone.waitForTermIds = {slowFile};
            scene.rclone.write();
        }
        const BackupRepository repository(scene.destinationOf(scene.unit), scene.unit.id);
        const char* cacheHome = std::getenv("XDG_CACHE_HOME");
        ASSERT_TRUE(cacheHome);
        const Places places{repository.root / "Snapshots", repository.root / "Staging", scene.env.dataDirectory,
                            fs::path(cacheHome) / "DoroVuzeze", std::make_shared<std::atomic<pid_t>>(0)};
        std::unique_ptr<OpenHold> hold;
        if (moment.picker)
            hold = std::make_unique<OpenHold>(std::vector<fs::path>{scene.env.folder.path(), cacheHome},
                                              moment.picker(places));

        auto process = launchWithBackupDue(scene, bus);
        places.program->store(static_cast<pid_t>(process->processId()));
        if (hold) {
            ASSERT_TRUE(waitUntil([&] { return !hold->held().empty(); }, std::chrono::seconds(60)))
                << process->readAll().toStdString();
            // What is checked is stored before the kill, though other files of the run are held.
            EXPECT_TRUE(waitUntil([&] { return !storedObjects(repository).empty(); }, std::chrono::seconds(10)));
        } else {
            // Killed while the slow batch downloads, the others stored or being stored.
            const auto slowCall = [&] {
                for (const auto& call : scene.rclone.calls()) {
                    for (const auto& [id, to] : call.pairs())
                        if (id == slowFile) return call.pid;
                }
                return pid_t(0);
            };
            ASSERT_TRUE(waitUntil([&] { return slowCall() != 0; }, std::chrono::seconds(60)))
                << process->readAll().toStdString();
            waitUntil([&] { return storedObjects(repository).size() >= files - 32; }, std::chrono::seconds(10));
        }
        ::kill(static_cast<pid_t>(process->processId()), SIGKILL);
        ASSERT_TRUE(waitForExit(*process));
        EXPECT_EQ(process->exitStatus(), QProcess::CrashExit);
        hold.reset();
        // The batch still downloading would go on by itself; it ends here.
        for (const auto& call : scene.rclone.calls()) {
            for (const auto& [id, to] : call.pairs()) {
                if (id == slowFile && !moment.picker) ::kill(call.pid, SIGTERM);
            }
        }
        if (!moment.picker) {
            ASSERT_TRUE(waitUntil([&] { return scene.rclone.terminated().size() == 1; }));
            scene.rclone.waitForTermIds.clear();
            scene.rclone.write();
        }

        // What the kill left: the record says running; whatever is published is whole.
        const auto killed = scene.env.storedConfiguration().runs;
        ASSERT_EQ(killed.size(), 1u);
        EXPECT_EQ(killed.front().outcome, RunOutcome::running);
        EXPECT_EQ(repository.snapshots().size(), moment.published ? 1u : 0u);
        EXPECT_EQ(missingObjects(repository), std::vector<std::string>());
        const std::map<std::string, ino_t> stored = storedObjects(repository);
        EXPECT_FALSE(stored.empty());
        const std::size_t downloadsBefore = scene.rclone.calls().size();

        // Started again: the run that was going is interrupted, the missed one runs at once.
        scene.env.clock->set(Date::now());
        scene.store = scene.env.makeStore();
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto& runs = scene.store->configuration().runs;
                return runs.size() == 2 && runs.front().outcome != RunOutcome::running && scene.idle();
            },
            std::chrono::seconds(60)));
        const auto& runs = scene.store->configuration().runs;
        EXPECT_EQ(runs.back().id, killed.front().id);
        EXPECT_EQ(runs.back().outcome, RunOutcome::interrupted);
        EXPECT_EQ(runs.back().detail, interruptedText);
        const RunRecord& next = runs.front();
        EXPECT_EQ(next.outcome, RunOutcome::succeeded) << next.detail.value_or("");

        const auto published = repository.snapshots();
        ASSERT_EQ(published.size(), moment.published ? 2u : 1u);
        EXPECT_TRUE(std::any_of(published.begin(), published.end(),
                                [&](const Snapshot& snapshot) { return snapshot.id == next.snapshotID; }));
        EXPECT_EQ(missingObjects(repository), std::vector<std::string>());
        EXPECT_TRUE(folderItems(repository.root / "Staging").empty());
        // A save of the configuration cut short leaves nothing behind once started again.
        for (const std::string& item : folderItems(scene.env.dataDirectory)) {
            EXPECT_FALSE(item.starts_with(".Configuration.json.tmp-")) << item;
        }
        // Every object stored before the kill is the one the next run uses: none was stored again.
        const std::map<std::string, ino_t> after = storedObjects(repository);
        EXPECT_EQ(after.size(), static_cast<std::size_t>(files));
        for (const auto& [name, inode] : stored) {
            EXPECT_EQ(after.contains(name) ? after.at(name) : 0, inode) << name;
        }
        // A snapshot in place leaves nothing to download.
        if (moment.published) {
            EXPECT_EQ(scene.rclone.calls().size(), downloadsBefore);
        }
        scene.store.reset();
    }
}
