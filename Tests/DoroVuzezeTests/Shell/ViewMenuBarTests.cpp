// The tray item's menu follows the controller's state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTest>

#include "Controller/AppStore.hpp"
#include "Model/AppConfiguration.hpp"
#include "Model/RunRecord.hpp"
#include "Model/SyncUnit.hpp"
#include "MountSupport.hpp"
#include "Mounting/SnapshotMount.hpp"
#include "Shell/MenuBarView.hpp"
#include "Shell/ViewShellSupport.hpp"
#include "System/UUID.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;
using namespace std::chrono_literals;

using Entries = std::vector<std::string>;

// With no units configured, the section between the two separators is empty, and both still appear
// in the expected list because menuEntries reports every action of the menu, not what QMenu
// finally paints.
TEST(ViewMenuBar, IdleWithNothingToShowItHasOnlyTheFixedEntries) {
    AppTestEnvironment env;
    ShellHarness shell(env);
    QMenu& menu = *shell.app().menuBarView().menu();

    EXPECT_EQ(menuEntries(menu),
              (Entries{"Your backup companion", "Open DoroVuzeze", "-", "-", "Settings…", "Quit DoroVuzeze"}));
    // The first entry is a line to read, not a command, so it must not be selectable.
    EXPECT_FALSE(menu.actions().at(0)->isEnabled());
    EXPECT_EQ(menuEntry(menu, "Quit DoroVuzeze")->shortcut(), QKeySequence("Ctrl+Q"));
    // The menu the tests read and trigger has to be the very object installed on the tray icon,
    // otherwise the other checks would say nothing about what the tray shows.
    EXPECT_EQ(shell.app().trayIcon().contextMenu(), &menu);

    // Opened the way a tray host opens it, without a blocking loop.
    menu.popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    saveScreenshot(menu, "ViewMenuBar-Idle");
    menu.hide();
}

TEST(ViewMenuBar, ListsOneBackupItemPerUnitInStoredOrderWithTheirNamesVerbatim) {
    AppTestEnvironment env;
    AppConfiguration configuration;
    // Both names are chosen for a reason. "Work" before "R&D" is not alphabetical, so a sorted
    // menu would fail. Qt reads a single "&" in an action's text as a mnemonic mark, so the name
    // only comes back as "R&D" if the menu doubled the character; undoubled it would be read as
    // "RD".
    configuration.units = {makeUnit("Work", "sub-ann", env.folder / "W"), makeUnit("R&D", "sub-ann", env.folder / "R")};
    env.writeConfiguration(configuration);
    // The harness makes its store as it is constructed, so the configuration has to be written
    // before this line.
    ShellHarness shell(env);
    QMenu& menu = *shell.app().menuBarView().menu();

    EXPECT_EQ(menuEntries(menu), (Entries{"Your backup companion", "Open DoroVuzeze", "-", "Back up Work",
                                          "Back up R&D", "-", "Settings…", "Quit DoroVuzeze"}));
    EXPECT_TRUE(menuEntry(menu, "Back up Work")->isEnabled());
}

TEST(ViewMenuBar, CountsTheEmailSummariesWaitingToSendWithOneWording) {
    struct Case {
        int waiting;
        std::optional<std::string> line;
    };
    // The count of 1 pins the one wording: it keeps the plural "summaries" just as 12 does, while
    // 0 gives no line at all.
    for (const Case& c : {Case{0, std::nullopt}, Case{1, "1 email summaries waiting to send"},
                          Case{12, "12 email summaries waiting to send"}}) {
        AppTestEnvironment env;
        AppConfiguration configuration;
        const SyncUnit unit = makeUnit("Work", "sub-ann", env.folder / "W");
        configuration.units = {unit};
        // The last two arguments say whether a summary is wanted and whether it was sent. Only
        // wanted and unsent ones count, so the last case stores 14 runs and expects 12, and the
        // first stores two and expects no line.
        for (int i = 0; i < c.waiting; ++i)
            configuration.runs.push_back(makeRun(unit, RunOutcome::failed, true, false));
        // Neither a sent summary nor one nobody wants counts.
        configuration.runs.push_back(makeRun(unit, RunOutcome::succeeded, true, true));
        configuration.runs.push_back(makeRun(unit, RunOutcome::succeeded, false, false));
        env.writeConfiguration(configuration);
        ShellHarness shell(env);
        const Entries entries = menuEntries(*shell.app().menuBarView().menu());

        Entries expected = {"Your backup companion", "Open DoroVuzeze", "-", "Back up Work"};
        if (c.line) expected.push_back(*c.line);
        expected.insert(expected.end(), {"-", "Settings…", "Quit DoroVuzeze"});
        // The waiting count is added to the failure text, since all three cases share this check.
        EXPECT_EQ(entries, expected) << c.waiting;
        if (c.line) {
            EXPECT_FALSE(menuEntry(*shell.app().menuBarView().menu(), *c.line)->isEnabled());
        }
    }
}

TEST(ViewMenuBar, SettingsOpensTheClosedWindowAndTheSettingsOnTheLastTab) {
    AppTestEnvironment env;
    ShellHarness shell(env);
    shell.start();
    // A tab other than the first is stored before the window closes, so a menu entry that reset
    // the settings to their first tab would be caught below.
    shell.store().setSettingsTab(1);
    shell.window().close();

    menuEntry(*shell.app().menuBarView().menu(), "Settings…")->trigger();
    EXPECT_TRUE(shell.window().isVisible());
    EXPECT_TRUE(shell.store().showSettings());
    EXPECT_EQ(shell.store().settingsTab(), 1);
}

TEST(ViewMenuBar, QuitWithoutABackupEndsTheApplication) {
    AppTestEnvironment env;
    ShellHarness shell(env);
    shell.start();

    menuEntry(*shell.app().menuBarView().menu(), "Quit DoroVuzeze")->trigger();
    // The count is checked without waiting: with no run to cancel, the application ends within the
    // trigger call itself.
    EXPECT_EQ(shell.terminations(), 1);
    EXPECT_EQ(openMessageBox(), nullptr);
}

TEST(ViewMenuBar, MountedSnapshotsAreListedByCodePointsOfTheirNamesWithOpenAndEject) {
    if (auto reason = fuseUnavailableReason()) GTEST_SKIP() << "FUSE cannot be used here: " << *reason;
    AppTestEnvironment env;
    ScopedVariable runtime("XDG_RUNTIME_DIR", (env.folder / "run").string());
    // Locals are destroyed in reverse order, also when an ASSERT leaves the test early. The shell
    // therefore goes first, then whatever is still mounted under the test's folder is unmounted,
    // and only then does env go.
    struct Cleanup {
        fs::path root;
        ~Cleanup() { unmountEverythingUnder(root); }
    } cleanup{env.folder.path()};
    // Upper-case letters come before lower-case ones.
    AppConfiguration configuration;
    // "a" is stored before "B", but "B" (0x42) has the lower code point than "a" (0x61). The
    // backup entries must keep the stored order while the mounted list turns it round, so one menu
    // shows both rules.
    for (const std::string name : {"a", "B"}) {
        const SyncUnit unit = makeUnit(name, "sub-ann", env.folder / ("Disk " + name));
        fs::create_directories(unit.destinationPath);
        backUp(unit, unit.destinationPath, {{{"a.txt", "alpha"}}});
        configuration.units.push_back(unit);
    }
    env.writeConfiguration(configuration);
    ShellHarness shell(env);
    AppStore& store = shell.store();
    ASSERT_TRUE(settle(store));
    std::map<std::string, SnapshotMount::Mounted> mounted;
    for (const SyncUnit& unit : configuration.units) {
        // The snapshot list read below is that of the selected unit, so the selection has to come
        // before the refresh.
        store.setSelectedUnitID(unit.id);
        ASSERT_TRUE(complete(store, store.refreshSnapshots()));
        ASSERT_EQ(store.snapshots().size(), 1u);
        const UUID id = store.snapshots()[0].id;
        store.explore(store.snapshots()[0]);
        ASSERT_TRUE(waitUntil([&] { return !store.isExploring() && store.mounted().contains(id); }, 60s))
            << store.mountIssue().value_or("");
        mounted[unit.name] = store.mounted().at(id);
    }
    QMenu& menu = *shell.app().menuBarView().menu();
    // Only the start of a display name is known beforehand, so the full names are taken from the
    // store and the expected entries are built from them.
    const std::string nameA = mounted["a"].displayName;
    const std::string nameB = mounted["B"].displayName;
    ASSERT_TRUE(nameA.starts_with("DoroVuzeze a ") && nameB.starts_with("DoroVuzeze B ")) << nameA << nameB;

    EXPECT_EQ(menuEntries(menu),
              (Entries{"Your backup companion", "Open DoroVuzeze", "-", "Back up a", "Back up B", "-",
                       "Mounted snapshots", "▸ " + nameB, "▸ " + nameA, "-", "Settings…", "Quit DoroVuzeze"}));
    // This submenu belongs to the entry for "B" and is not used again once that snapshot has been
    // ejected.
    QMenu* submenu = QMenu::menuInAction(menuEntry(menu, "▸ " + nameB));
    ASSERT_NE(submenu, nullptr);
    EXPECT_EQ(menuEntries(*submenu), (Entries{"Open in the file manager", "Eject"}));
    EXPECT_FALSE(menuEntry(*submenu, "Eject")->icon().isNull());
    submenu->popup(QPoint(60, 60));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(submenu));
    saveScreenshot(*submenu, "ViewMenuBar-MountedSnapshot");
    submenu->hide();

    // Counting first lets the wait below recognise the new opening whatever was opened before.
    const std::size_t opened = env.opener->folders().size();
    menuEntry(*submenu, "Open in the file manager")->trigger();
    ASSERT_TRUE(waitUntil([&] { return env.opener->folders().size() == opened + 1; }));
    EXPECT_EQ(env.opener->folders().back(), mounted["B"].volume);

    // A reconciliation still under way would refuse the eject as an operation in progress.
    ASSERT_TRUE(settle(store));
    menuEntry(*submenu, "Eject")->trigger();
    ASSERT_TRUE(waitUntil([&] { return !store.mounted().contains(mounted["B"].id); }, 60s))
        << store.mountIssue().value_or("no mount issue");
    // The entry is looked up again in the same menu object, which must have changed in place; the
    // other snapshot's entry has to survive.
    EXPECT_EQ(menuEntry(menu, "▸ " + nameB), nullptr);
    EXPECT_NE(menuEntry(menu, "▸ " + nameA), nullptr);
    // The file must be gone from the volume too, which shows that the eject really unmounted it
    // and did not merely drop the entry.
    EXPECT_FALSE(fs::exists(mounted["B"].volume / "a.txt"));

    ASSERT_TRUE(settle(store));
    store.eject(mounted["a"].id);
    ASSERT_TRUE(waitUntil([&] { return store.mounted().empty(); }, 60s))
        << store.mountIssue().value_or("no mount issue");
    // The heading goes together with the last mounted snapshot.
    EXPECT_EQ(menuEntry(menu, "Mounted snapshots"), nullptr);
    ASSERT_TRUE(settle(store));
}
