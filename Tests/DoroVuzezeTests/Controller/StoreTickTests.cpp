// The scheduler tick: which unit is due, in which order, how many occurrences were missed, and
// that an unreadable configuration makes a tick do nothing at all.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "BackupTestSupport.hpp"
#include "Controller/LiveWorkspaceEvents.hpp"
#include "Google/Credentials.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;

namespace {

// Compared with the store's progress text character for character, ellipsis included. If the two
// differed, the nested tick in the first test would never happen and its count would stay 0.
constexpr const char* reading = "Reading Google Drive\u2026";

// The names of the units whose runs the history holds, oldest first.
std::vector<std::string> ranUnits(const AppStore& store) {
    // The history lists its newest run first, so inserting each name at the front turns the order
    // round: runs of C, B, A come back as A, B, C.
    std::vector<std::string> names;
    for (const auto& record : store.configuration().runs) names.insert(names.begin(), record.unitName);
    return names;
}

// Ticks and waits for the run the tick started, if any.
void tickAndFinish(BackupScene& scene) {
    scene.store->tick();
    EXPECT_TRUE(scene.waitIdle());
}

// Changes the scene's configuration, not a running store, so the tests call it before launch(). An
// empty date leaves the unit without a next run.
void setDue(BackupScene& scene, std::size_t index, std::optional<Date> nextRun) {
    scene.configuration.units.at(index).nextRun = nextRun;
}

}  // namespace

// The scene's clock stands at 10:00. Documents is 30 minutes overdue, Second and Third an hour
// each, so the expected order is Second, Third, Documents.
TEST(StoreTick, TheMostOverdueUnitRunsFirstOneAtATimeAndTiesKeepTheStoredOrder) {
    BackupScene scene;
    scene.addUnit("Second");
    scene.addUnit("Third");
    setDue(scene, 0, BackupScene::start.adding(-1800));  // 09:30
    setDue(scene, 1, BackupScene::start.adding(-3600));  // 09:00
    setDue(scene, 2, BackupScene::start.adding(-3600));  // 09:00, stored after Second
    // Start-up's own first tick would start one already; it runs before the test ticks.
    scene.configuration.units[0].accountID = scene.configuration.units[1].accountID =
        scene.configuration.units[2].accountID = "sub-later";
    // The account is known but has no credential yet, which is what keeps start-up's tick from
    // running the three units. Storing the token after launch() makes them eligible.
    scene.configuration.accounts.push_back(GoogleAccount{"sub-later", "later@example.com", "Later", false});
    AppStore& store = scene.launch();
    ASSERT_TRUE(store.configuration().runs.empty());
    storeToken("sub-later", "access-later", driveScope());

    // A tick while the first run reads Drive starts nothing else.
    std::size_t runsSeenDuringTick = 0;
    // Ticks from inside the run, at the moment it reports that it reads Drive. The run under way
    // is already in the history, so a count of 1 means the nested tick added none.
    QObject::connect(&store, &AppStore::progressChanged, [&] {
        if (store.progress() != reading) return;
        store.tick();
        runsSeenDuringTick = store.configuration().runs.size();
    });
    tickAndFinish(scene);
    // Has to be checked before the next tick: each later run reads Drive too and overwrites the
    // count with a larger one.
    EXPECT_EQ(runsSeenDuringTick, 1u);
    EXPECT_EQ(ranUnits(store), std::vector<std::string>{"Second"});

    // One tick starts one run, so the two units left need a tick each.
    tickAndFinish(scene);
    tickAndFinish(scene);
    EXPECT_EQ(ranUnits(store), (std::vector<std::string>{"Second", "Third", "Documents"}));
    for (const auto& record : store.configuration().runs) EXPECT_EQ(record.outcome, RunOutcome::succeeded);

    // Each is next due tomorrow at 03:00: nothing more to do today.
    tickAndFinish(scene);
    EXPECT_EQ(store.configuration().runs.size(), 3u);
    // 17 hours after 10:00 is 03:00 the next day.
    for (const auto& unit : store.configuration().units) EXPECT_EQ(unit.nextRun, BackupScene::start.adding(17 * 3600));
}

// Each unit but the first fails a single condition. Where a unit must be skipped for something
// other than its time, it is made two hours overdue, so the date cannot be what holds it back.
TEST(StoreTick, OnlyScheduledUnitsDueByNowWithStoredCredentialsStart) {
    BackupScene scene;
    scene.configuration.units[0].name = "Due now";
    // Due at exactly the current time, which counts as due; "Not yet" lies one second on the other
    // side of that limit.
    setDue(scene, 0, BackupScene::start);
    SyncUnit manual = scene.addUnit("Manual");
    scene.configuration.units[1].schedule.frequency = ScheduleFrequency::manual;
    setDue(scene, 1, BackupScene::start.adding(-7200));
    scene.addUnit("Never due");
    setDue(scene, 2, std::nullopt);
    scene.addUnit("Not yet");
    setDue(scene, 3, BackupScene::start.adding(1));
    scene.addUnit("No token");
    scene.configuration.units[4].accountID = "sub-bob";
    setDue(scene, 4, BackupScene::start.adding(-7200));
    scene.configuration.accounts.push_back(bob());
    scene.addUnit("No account");
    scene.configuration.units[5].accountID = "sub-gone";
    setDue(scene, 5, BackupScene::start.adding(-7200));
    scene.configuration.units[0].accountID = "sub-later";  // keeps start-up's tick from starting it
    scene.configuration.accounts.push_back(GoogleAccount{"sub-later", "later@example.com", "Later", false});
    AppStore& store = scene.launch();
    ASSERT_TRUE(store.configuration().runs.empty());
    storeToken("sub-later", "access-later", driveScope());

    tickAndFinish(scene);
    // The second tick would start another unit if one were eligible, since the first tick starts
    // no more than one.
    tickAndFinish(scene);

    EXPECT_EQ(ranUnits(store), std::vector<std::string>{"Due now"});
    // Units passed over for a missing token or account are skipped silently, without a message to
    // the user.
    EXPECT_FALSE(store.errorMessage());
    EXPECT_EQ(store.availableCredentials(), (std::set<std::string>{"sub-ann", "sub-later"}));
}

TEST(StoreTick, ALateUnitRecordsHowManyOccurrencesItMissed) {
    struct Case {
        const char* name;
        ScheduleFrequency frequency;
        double lateBy;
        std::optional<std::int64_t> missed;
    };
    // The due time itself counts as missed once the unit is more than 300 seconds late, so 301
    // seconds give 1 and 300 give none. Thirty days hold 4320 ten-minute steps, but 1000 is
    // recorded: the count is capped.
    const std::vector<Case> cases = {
        // Friday 03:00 to Monday 10:00: Friday, Saturday, Sunday and Monday at 03:00.
        {"daily, three days and seven hours late", ScheduleFrequency::daily, 3 * 86400 + 7 * 3600, 4},
        {"hourly, exactly at the grace", ScheduleFrequency::hourly, 300, std::nullopt},
        {"hourly, just past the grace", ScheduleFrequency::hourly, 301, 1},
        {"every 10 minutes, 30 days late", ScheduleFrequency::tenMinutes, 30 * 86400, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackupScene scene;
        scene.configuration.units[0].schedule.frequency = c.frequency;
        setDue(scene, 0, BackupScene::start.adding(-c.lateBy));
        AppStore& store = scene.launch();  // start-up's first tick starts it
        ASSERT_TRUE(scene.waitIdle());

        ASSERT_EQ(store.configuration().runs.size(), 1u);
        EXPECT_EQ(store.configuration().runs[0].missedRuns, c.missed);
        // The count must reach the configuration file as well, not just the store's memory.
        EXPECT_EQ(scene.env.storedConfiguration().runs.at(0).missedRuns, c.missed);
    }
}

TEST(StoreTick, TheTimerAWakeAndAMountEachTick) {
    struct Case {
        const char* name;
        std::function<void(BackupScene&)> trigger;
    };
    const std::vector<Case> cases = {
        {"timer", [](auto&) {}},  // it fires by itself every 20 ms
        {"wake", [](auto& s) { emit s.env.workspace->didWake(); }},
        {"volume mounted", [](auto& s) { emit s.env.workspace->didMount(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackupScene scene;
        // Has to be set before launch(), so that the store starts with the short interval. The
        // other two cases keep the scene's own timing and rely on their event.
        if (std::string(c.name) == "timer") scene.env.environment.timings.tick = std::chrono::milliseconds(20);
        // Moves both the account and its unit to an id without a credential, so the overdue unit
        // cannot start until the token is stored below.
        scene.configuration.accounts[0].id = scene.configuration.units[0].accountID = "sub-later";
        setDue(scene, 0, BackupScene::start.adding(-60));
        AppStore& store = scene.launch();
        ASSERT_TRUE(store.configuration().runs.empty());
        storeToken("sub-later", "access-later", driveScope());

        c.trigger(scene);

        // Waits for the run to appear before waiting for idle: a scene whose run has not started
        // yet is idle too, and the outcome would be read from an empty history.
        ASSERT_TRUE(waitUntil([&] { return !store.configuration().runs.empty(); }));
        EXPECT_TRUE(scene.waitIdle());
        EXPECT_EQ(store.configuration().runs[0].outcome, RunOutcome::succeeded);
    }
}

TEST(StoreTick, ATickLooksUpEachAccountsCredentialOnce) {
    BackupScene scene;
    scene.configuration.accounts.push_back(bob());
    scene.addUnit("Photos");
    AppStore& store = scene.launch();
    // Created after launch(), so the look-ups made by start-up are not counted.
    FolderOpenCounter credentials(scene.env.dataDirectory / "Credentials");

    store.tick();

    // Two accounts give two opens, one for each. The number of units plays no part.
    EXPECT_EQ(credentials.take("credentials.json"), 2);
    EXPECT_TRUE(scene.idle());
    EXPECT_EQ(scene.server.requestCount(), 0u);
}

TEST(StoreTick, WhileTheConfigurationIsUnreadableATickDoesNothingAtAll) {
    BackupScene scene;
    scene.configuration.schemaVersion = 2;
    setDue(scene, 0, BackupScene::start.adding(-3 * 86400));
    AppStore& store = scene.launch();
    ASSERT_FALSE(store.configurationIsReadable());
    ASSERT_EQ(store.availableCredentials(), std::set<std::string>{"sub-ann"});  // start-up looked once
    // With the credential gone, a fresh look-up would empty the set of available credentials.
    // Finding sub-ann still in it below shows that the tick did not look. The removal comes before
    // the counter exists, so it is not counted itself.
    AppCredentials::remove(GoogleAuth::storageIdentifier(scene.account.id));
    FolderOpenCounter credentials(scene.env.dataDirectory / "Credentials");
    const std::string file = scene.env.configurationText();

    store.tick();
    // Lets anything the tick might have started come to an end first; otherwise the checks below
    // could pass merely because the work had not got that far.
    ASSERT_TRUE(waitUntil([&] { return store.tasks().runningTasks() == 0; }));

    EXPECT_EQ(credentials.take(), 0);
    EXPECT_EQ(store.availableCredentials(), std::set<std::string>{"sub-ann"});
    EXPECT_EQ(scene.server.requestCount(), 0u);
    EXPECT_TRUE(scene.rclone.calls().empty());
    EXPECT_TRUE(store.configuration().runs.empty());
    EXPECT_TRUE(scene.idle());
    EXPECT_EQ(scene.env.inhibitor->begun(), 0);
    EXPECT_EQ(scene.env.configurationText(), file);
    EXPECT_EQ(store.errorMessage(), "This configuration needs a newer DoroVuzeze version.");
}

// The live volume events come from the kernel's mount table: mounting a volume anywhere is a
// mount event, unmounting it an unmount event. (Tests running beside this one may mount too.)
TEST(StoreWorkspaceEvents, AVolumeMountedAndUnmountedIsReported) {
    TestFolder folder;
    const fs::path point = folder / "Volume";
    fs::create_directories(point);
    LiveWorkspaceEvents events;
    int mounts = 0;
    int unmounts = 0;
    QObject::connect(&events, &WorkspaceEvents::didMount, [&] { ++mounts; });
    QObject::connect(&events, &WorkspaceEvents::didUnmount, [&] { ++unmounts; });
    // Mounting needs privileges that a test run may lack, so a refusal skips the test instead of
    // failing it.
    if (::mount("dorovuzeze-probe", point.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "A volume cannot be mounted here: " << std::strerror(errno);
    }
    // A missed event does not end the test here, so the volume is still unmounted below.
    EXPECT_TRUE(waitUntil([&] { return mounts >= 1; }));
    // Other tests may have unmounted something already, so just the unmounts after this point
    // count.
    const int unmountsBefore = unmounts;
    ASSERT_EQ(::umount(point.c_str()), 0) << std::strerror(errno);
    EXPECT_TRUE(waitUntil([&] { return unmounts > unmountsBefore; }));
}
