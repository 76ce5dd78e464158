// Start-up, persistence, the unreadable-configuration rule and the derived values.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QSignalSpy>

#include "AppTestSupport.hpp"
#include "Google/Credentials.hpp"
#include "System/Base64.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;

// Nothing exists beforehand, so the store has to create the folder, the lock file and the
// configuration. The modes are checked because all of this is meant for the user alone: 0700 for
// the folder and 0600 for the file.
TEST(StoreStartUp, AFirstStartCreatesAPrivateDataDirectoryAndAnEmptyConfiguration) {
    AppTestEnvironment env;
    auto store = env.makeStore();

    EXPECT_TRUE(store->configurationIsReadable());
    EXPECT_FALSE(store->errorMessage());
    EXPECT_EQ(store->dataDirectory(), env.dataDirectory);
    EXPECT_EQ(modeOf(env.dataDirectory), 0700u);
    EXPECT_TRUE(fs::exists(env.dataDirectory / ".application.lock"));
    EXPECT_EQ(modeOf(env.dataDirectory / "Configuration.json"), 0600u);
    // Compared byte for byte, which fixes the layout too: keys in alphabetical order, a space on
    // both sides of the colon, two spaces of indentation and no newline at the end.
    EXPECT_EQ(
        env.configurationText(),
        "{\n"
        "  \"accounts\" : [],\n"
        "  \"email\" : {\n    \"accountID\" : \"\",\n    \"provider\" : \"disabled\",\n    \"recipient\" : \"\"\n  },\n"
        "  \"runs\" : [],\n"
        "  \"schemaVersion\" : 1,\n"
        "  \"units\" : [],\n"
        "  \"usesImportedClient\" : false\n"
        "}");
    EXPECT_FALSE(store->selectedUnitID());
    EXPECT_FALSE(store->auth());
    EXPECT_EQ(store->credentialProject(), "");
    EXPECT_EQ(store->accent(), AccentTheme::blue);
}

TEST(StoreStartUp, RepairsInterruptedRunsAndLegacyUnitsAndSelectsTheFirstUnit) {
    AppTestEnvironment env;
    AppConfiguration stored;
    // A unit in the older form, switched off by isEnabled. Start-up turns that into a manual
    // schedule without a next run but keeps the hour, so 7 is still there when a schedule is
    // chosen again.
    SyncUnit paused = makeUnit("Paused", "sub-ann", env.folder / "Disk");
    paused.isEnabled = false;
    paused.nextRun = Date(800000000);
    paused.schedule.hour = 7;
    SyncUnit active = makeUnit("Active", "sub-ann", env.folder / "Disk");
    active.isEnabled = true;
    // Remembered for comparison: a unit that was switched on must keep its next run unchanged,
    // along with its daily schedule.
    const auto activeNext = active.nextRun;
    stored.units = {paused, active};
    stored.runs = {makeRun(active, RunOutcome::running, false, false),
                   makeRun(paused, RunOutcome::succeeded, false, false)};
    env.writeConfiguration(stored);
    // Set before the store is made, because the interrupted run gets its end time from this clock
    // during start-up.
    env.clock->set(Date(810000000));

    auto store = env.makeStore();

    ASSERT_TRUE(store->configurationIsReadable()) << store->errorMessage().value_or("");
    const AppConfiguration saved = env.storedConfiguration();
    ASSERT_EQ(saved.runs.size(), 2u);
    EXPECT_EQ(saved.runs[0].outcome, RunOutcome::interrupted);
    EXPECT_EQ(saved.runs[0].endedAt, Date(810000000));
    EXPECT_EQ(saved.runs[0].detail,
              "The app stopped before this snapshot finished. Any previously completed snapshots remain available.");
    EXPECT_EQ(saved.runs[1].outcome, RunOutcome::succeeded);
    // The finished run was stored without an end time and must stay that way; the repair touches
    // just the run that was still marked as running.
    EXPECT_FALSE(saved.runs[1].endedAt);
    EXPECT_EQ(saved.units[0].schedule.frequency, ScheduleFrequency::manual);
    EXPECT_EQ(saved.units[0].schedule.hour, 7);
    EXPECT_FALSE(saved.units[0].nextRun);
    EXPECT_EQ(saved.units[1].schedule.frequency, ScheduleFrequency::daily);
    EXPECT_EQ(saved.units[1].nextRun, activeNext);
    // The saved file no longer has the old key, so the conversion is not repeated at the next
    // start.
    EXPECT_EQ(env.configurationText().find("isEnabled"), std::string::npos);
    EXPECT_EQ(store->selectedUnitID(), paused.id);
}

// Each of these leaves the configuration unreadable: the message is shown, nothing is ever
// written, and the file keeps its bytes whatever is tried afterwards.
TEST(StoreStartUp, AnUnreadableConfigurationIsShownAndNeverRewritten) {
    // Each case prepares the data directory before the store exists, since the configuration is
    // read while the store is being made.
    struct Case {
        const char* name;
        std::function<void(AppTestEnvironment&)> prepare;
        // "FILE" stands for the file's quoted path.
        std::string message;
    };
    // A file that cannot be read is named, and the user learns that it is kept and what stops.
    const std::string kept = " It was kept as it is, and backups are paused until DoroVuzeze can read it.";
    const std::string decoding = "The file FILE could not be read: it isn\u2019t in the correct format." + kept;
    const std::vector<Case> cases = {
        {"truncated", [](auto& env) { env.writeConfigurationText("{\"schemaVersion\" : 1, \"units\" : ["); }, decoding},
        {"not JSON", [](auto& env) { env.writeConfigurationText("schemaVersion = 1"); }, decoding},
        {"unknown provider",
         [](auto& env) {
             // Well-formed JSON with a value the program does not know. The message carries the
             // decoder's own reason in place of the general one about the format.
             env.writeConfigurationText(R"({"email":{"provider":"smtp","accountID":"","recipient":""}})");
         },
         "The file FILE could not be read: Unsupported email provider." + kept},
        {"newer schema",
         [](auto& env) {
             AppConfiguration newer;
             // A file from a newer version is still decoded, which is why the unit is expected in
             // the store further down. Its message names no file, so the FILE replacement leaves
             // it alone.
             newer.schemaVersion = 2;
             newer.units = {makeUnit("Kept", "sub", env.folder.path())};
             env.writeConfiguration(newer);
         },
         "This configuration needs a newer DoroVuzeze version."},
        {"schema zero", [](auto& env) { env.writeConfigurationText(R"({"schemaVersion":0})"); },
         "This configuration needs a newer DoroVuzeze version."},
        {"a folder", [](auto& env) { fs::create_directories(env.dataDirectory / "Configuration.json"); },
         "The file FILE could not be read: Is a directory." + kept},
        {"a named pipe",
         [](auto& env) {
             // mkfifo does not create missing parents. Opening a pipe for reading can block until
             // somebody writes to it, so the store must recognise what it is without waiting for
             // content.
             fs::create_directories(env.dataDirectory);
             ASSERT_EQ(::mkfifo((env.dataDirectory / "Configuration.json").c_str(), 0600), 0);
         },
         "The file FILE could not be read: Not a regular file." + kept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppTestEnvironment env;
        c.prepare(env);
        const fs::path file = env.dataDirectory / "Configuration.json";
        // symlink_status looks at the entry itself. For the folder and the pipe there are no bytes
        // to compare, and reading the pipe here could block the test, so for those two just the
        // kind of entry is checked later.
        const bool regular = fs::is_regular_file(fs::symlink_status(file));
        const std::string before = regular ? env.configurationText() : "";

        auto store = env.makeStore();

        EXPECT_FALSE(store->configurationIsReadable());
        ASSERT_TRUE(store->errorMessage());
        std::string expected = c.message;
        // Puts the quoted path in the place of the four letters. It is done here because the path
        // is known only once the environment exists.
        if (const auto at = expected.find("FILE"); at != std::string::npos)
            expected.replace(at, 4, "\xE2\x80\x9C" + file.string() + "\xE2\x80\x9D");
        EXPECT_EQ(*store->errorMessage(), expected);
        // Kept for the window after the alert has been read.
        store->setErrorMessage(std::nullopt);
        // The window can clear errorMessage, but the start-up issue must outlast that, as it
        // explains why nothing is being saved.
        EXPECT_EQ(store->startUpIssue(), expected);
        // An explicit save is refused with an exception, so a caller cannot take it for done, and
        // the bytes compared next show that nothing was written.
        EXPECT_EQ(errorOf<BackupError>([&] { store->persist(); }), unreadableMessage);
        if (regular)
            EXPECT_EQ(env.configurationText(), before);
        else
            EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(file)));
        if (std::string(c.name) == "newer schema") {
            ASSERT_EQ(store->configuration().units.size(), 1u);
            EXPECT_EQ(store->configuration().units[0].name, "Kept");
        }
    }
}

TEST(StoreStartUp, ADataFolderWhoseLockCannotBeOpenedIsNamedAsTheApplicationsOwn) {
    AppTestEnvironment env;
    // Nothing can open a folder as the lock file, root included.
    fs::create_directories(env.dataDirectory / ".application.lock");

    auto store = env.makeStore();

    EXPECT_FALSE(store->configurationIsReadable());
    // The text speaks of the data folder and not of the lock file, whose name would mean nothing
    // to the user.
    EXPECT_EQ(store->errorMessage(),
              "DoroVuzeze could not open its data folder \xE2\x80\x9C" + env.dataDirectory.string() +
                  "\xE2\x80\x9D. Check that the folder belongs to you and that you may write to it.");
    // Without the lock the store must not go on to create a configuration, since another instance
    // could be using the folder.
    EXPECT_FALSE(fs::exists(env.dataDirectory / "Configuration.json"));
}

TEST(StoreStartUp, ADataDirectoryThatCannotBeCreatedIsReported) {
    AppTestEnvironment env;
    writeTextFile(env.folder / "NotAFolder", "x");
    // Places the data directory below an ordinary file, where no folder can be created whatever
    // the permissions are. The message names that file, the part of the path that stands in the
    // way, and not Data.
    ScopedVariable data("TAVO_DATA_DIR", (env.folder / "NotAFolder" / "Data").string());

    auto store = env.makeStore();

    EXPECT_FALSE(store->configurationIsReadable());
    EXPECT_EQ(store->errorMessage(), "The folder \xE2\x80\x9C" + (env.folder / "NotAFolder").string() +
                                         "\xE2\x80\x9D could not be created: File exists.");
    EXPECT_TRUE(store->configuration().units.empty());
}

TEST(StoreStartUp, ASecondControllerOnTheSameDataDirectoryFindsItBusyAndTouchesNothing) {
    AppTestEnvironment env;
    AppConfiguration stored;
    stored.units = {makeUnit("Documents", "sub-ann", env.folder.path())};
    env.writeConfiguration(stored);
    auto first = env.makeStore();
    ASSERT_TRUE(first->configurationIsReadable());
    const std::string saved = env.configurationText();

    // Both stores live in this process, so the application lock must also refuse a second holder
    // within one process and not just one from another.
    auto second = env.makeStore();

    EXPECT_FALSE(second->configurationIsReadable());
    EXPECT_EQ(second->errorMessage(), "This backup is already in use. Wait for the other job to finish.");
    EXPECT_TRUE(second->configuration().units.empty());
    EXPECT_EQ(errorOf<BackupError>([&] { second->persist(); }), unreadableMessage);
    // The second store is destroyed before the comparison, so that a save on the way out would be
    // noticed as well.
    second.reset();
    EXPECT_EQ(env.configurationText(), saved);
    // The first store can still save after the second has come and gone.
    EXPECT_NO_THROW(first->persist());
}

TEST(StoreStartUp, AnotherProcessHoldingTheApplicationLockMakesTheControllerBusy) {
    AppTestEnvironment env;
    fs::create_directories(env.dataDirectory);
    QProcess holder;
    holder.start(QString(TEST_SUPPORT_DIR) + "/lock-holder/dorovuzeze-lock-holder",
                 {QString::fromStdString((env.dataDirectory / ".application.lock").string())});
    ASSERT_TRUE(holder.waitForReadyRead(5000));
    // The helper prints this line once it has the lock. Starting the store sooner would leave it
    // open who gets there first.
    ASSERT_EQ(holder.readLine().toStdString(), "locked\n");

    auto store = env.makeStore();

    EXPECT_EQ(store->errorMessage(), "This backup is already in use. Wait for the other job to finish.");
    EXPECT_FALSE(fs::exists(env.dataDirectory / "Configuration.json"));
    // The end of its input tells the helper to finish, so it exits by itself and need not be
    // killed.
    holder.closeWriteChannel();
    EXPECT_TRUE(holder.waitForFinished(5000));
}

TEST(StoreStartUp, ChoosesTheImportedClientElseTheBundledOne) {
    {
        SCOPED_TRACE("imported copy present");
        AppTestEnvironment env;
        env.writeBundledClient();
        AppConfiguration stored;
        stored.usesImportedClient = true;
        env.writeConfiguration(stored);
        // Both clients are present here, and the imported one must win. Its project name is shown
        // as the credential project.
        writeTextFile(env.dataDirectory / "GoogleOAuth.json",
                      AppTestEnvironment::clientDocument("mine.apps.googleusercontent.com", "my-project"));
        auto store = env.makeStore();
        ASSERT_TRUE(store->auth());
        EXPECT_EQ(store->auth()->client().client_id, "mine.apps.googleusercontent.com");
        EXPECT_EQ(store->credentialProject(), "my-project");
        EXPECT_TRUE(env.storedConfiguration().usesImportedClient);
    }
    {
        SCOPED_TRACE("imported copy missing, bundle present: the flag stays");
        AppTestEnvironment env;
        // The bundled document has no project name here, which is why the general "Google Cloud"
        // is expected.
        env.writeBundledClient(std::nullopt);
        AppConfiguration stored;
        stored.usesImportedClient = true;
        env.writeConfiguration(stored);
        auto store = env.makeStore();
        ASSERT_TRUE(store->auth());
        EXPECT_EQ(store->auth()->client().client_id, "bundled.apps.googleusercontent.com");
        EXPECT_EQ(store->credentialProject(), "Google Cloud");
        // The flag records the user's choice and survives a missing file as long as the bundled
        // client can stand in.
        EXPECT_TRUE(env.storedConfiguration().usesImportedClient);
    }
    {
        SCOPED_TRACE("neither: the flag is cleared and saved");
        AppTestEnvironment env;
        AppConfiguration stored;
        stored.usesImportedClient = true;
        env.writeConfiguration(stored);
        auto store = env.makeStore();
        EXPECT_FALSE(store->auth());
        EXPECT_EQ(store->credentialProject(), "");
        // With no client at all the flag would refer to nothing, so start-up clears it and saves
        // the change at once.
        EXPECT_FALSE(env.storedConfiguration().usesImportedClient);
    }
    {
        SCOPED_TRACE("a bundled client of the wrong kind stops the start-up");
        AppTestEnvironment env;
        // The document describes a web client, and a desktop one is required. The store treats
        // this as a failed start and writes no configuration, although the data directory itself
        // is in order.
        writeTextFile(env.resources / "GoogleOAuth.json", R"({"web":{"client_id":"x.apps.googleusercontent.com"}})");
        auto store = env.makeStore();
        EXPECT_FALSE(store->configurationIsReadable());
        EXPECT_EQ(store->errorMessage(), "Choose the Google OAuth JSON for a Desktop app.");
        EXPECT_FALSE(fs::exists(env.dataDirectory / "Configuration.json"));
    }
}

TEST(StoreStartUp, ReadsTheLoginItemStatusOnce) {
    AppTestEnvironment env;
    // Set before the store is made, as the status is taken during start-up. Waiting for approval
    // counts as not started at login, with a flag of its own to say why.
    env.loginItems->current = LoginItemService::Status::requiresApproval;
    auto store = env.makeStore();
    EXPECT_FALSE(store->startAtLogin());
    EXPECT_TRUE(store->loginRequiresApproval());

    AppTestEnvironment enabled;
    enabled.loginItems->current = LoginItemService::Status::enabled;
    auto other = enabled.makeStore();
    EXPECT_TRUE(other->startAtLogin());
    EXPECT_FALSE(other->loginRequiresApproval());
}

TEST(StoreCredentials, AvailabilityFollowsTheStoreAndIsPublishedOnlyWhenItChanges) {
    AppTestEnvironment env;
    AppConfiguration stored;
    stored.accounts = {ann(), bob()};
    env.writeConfiguration(stored);
    // The credential's name is "google." followed by the account's id. Bob gets none yet, so he is
    // known but not available.
    AppCredentials::save(Bytes{'t'}, "google.sub-ann");

    auto store = env.makeStore();
    EXPECT_EQ(store->availableCredentials(), (std::set<std::string>{"sub-ann"}));

    QSignalSpy published(store.get(), &AppStore::availableCredentialsChanged);
    // Nothing has changed since start-up, so this refresh must publish nothing.
    store->refreshCredentialAvailability();
    EXPECT_EQ(published.count(), 0);

    AppCredentials::save(Bytes{'t'}, "google.sub-bob");
    store->refreshCredentialAvailability();
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(store->availableCredentials(), (std::set<std::string>{"sub-ann", "sub-bob"}));

    // An unsafe store answers with an error: every account keeps what it had.
    AppCredentials::remove("google.sub-bob");
    ASSERT_EQ(::chmod((env.dataDirectory / "Credentials").c_str(), 0755), 0);
    store->refreshCredentialAvailability();
    // An error is not the same as a missing credential: Bob stays listed until the folder is
    // private again and the store can give a proper answer.
    EXPECT_EQ(store->availableCredentials(), (std::set<std::string>{"sub-ann", "sub-bob"}));
    ASSERT_EQ(::chmod((env.dataDirectory / "Credentials").c_str(), 0700), 0);
    store->refreshCredentialAvailability();
    EXPECT_EQ(store->availableCredentials(), (std::set<std::string>{"sub-ann"}));
    // One signal for Bob appearing and one for him disappearing; the refresh that met the error
    // added none.
    EXPECT_EQ(published.count(), 2);
}

TEST(StoreDerived, AccentAndPendingEmailsScanTheStoredLists) {
    AppTestEnvironment env;
    AppConfiguration stored;
    SyncUnit plain = makeUnit("Plain", "sub-ann", env.folder.path());
    // A unit without a theme of its own, so the accent has to fall back to blue while it is
    // selected.
    plain.theme.reset();
    SyncUnit coral = makeUnit("Coral", "sub-ann", env.folder.path());
    coral.theme = AccentTheme::coral;
    stored.units = {plain, coral};
    // The two flags say whether an email is wanted and whether it was sent. Three runs are
    // finished, wanted and unsent; the running one becomes interrupted when the store starts and
    // joins them, which makes four.
    stored.runs = {
        makeRun(plain, RunOutcome::running, true, false),     // running: not counted
        makeRun(plain, RunOutcome::succeeded, true, false),   // counted
        makeRun(plain, RunOutcome::failed, true, false),      // counted
        makeRun(plain, RunOutcome::cancelled, true, false),   // counted
        makeRun(plain, RunOutcome::succeeded, true, true),    // sent
        makeRun(plain, RunOutcome::succeeded, false, false),  // not wanted
    };
    env.writeConfiguration(stored);
    auto store = env.makeStore();

    // The interrupted run from start-up counts as well.
    EXPECT_EQ(store->pendingEmails(), 4);
    EXPECT_EQ(store->accent(), AccentTheme::blue);  // the plain unit is selected
    store->setSelectedUnitID(coral.id);
    EXPECT_EQ(store->accent(), AccentTheme::coral);
    // An id that belongs to no unit must give the default accent, just as no selection does, and
    // not the one from the unit selected before.
    store->setSelectedUnitID(UUID::random());
    EXPECT_EQ(store->accent(), AccentTheme::blue);
    store->setSelectedUnitID(std::nullopt);
    EXPECT_EQ(store->accent(), AccentTheme::blue);
}
