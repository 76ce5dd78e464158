// Start at login: the controller's mirrors of the login item, and the XDG autostart entry that
// is the login item on Linux (in a temporary XDG_CONFIG_HOME, never the user's own).
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "AppTestSupport.hpp"
#include "Controller/XdgAutostartLoginItems.hpp"
#include "MountSupport.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;
using Status = LoginItemService::Status;

TEST(StoreLogin, TheMirrorsFollowTheServiceAfterEveryChange) {
    AppTestEnvironment env;
    auto store = env.makeStore();
    // A reference to the fake that the store also uses, so its counters show what the store
    // called.
    auto& items = *env.loginItems;

    store->setLogin(true);
    EXPECT_EQ(items.registers, 1);
    EXPECT_TRUE(store->startAtLogin());
    EXPECT_FALSE(store->loginRequiresApproval());

    // Enabling again still registers, and the status is read anew.
    items.afterRegister = Status::requiresApproval;
    store->setLogin(true);
    EXPECT_EQ(items.registers, 2);
    EXPECT_FALSE(store->startAtLogin());
    EXPECT_TRUE(store->loginRequiresApproval());
    // The system's settings were opened once, when approval turned out to be needed. Neither the
    // plain enabling before nor the disabling below opens them.
    EXPECT_EQ(items.settingsOpened, 1);

    store->setLogin(false);
    EXPECT_EQ(items.unregisters, 1);
    EXPECT_FALSE(store->startAtLogin());
    EXPECT_FALSE(store->loginRequiresApproval());
    EXPECT_EQ(items.settingsOpened, 1);
    EXPECT_FALSE(store->errorMessage());
}

TEST(StoreLogin, AFailedChangeShowsWhyAndLeavesBothMirrors) {
    AppTestEnvironment env;
    // Set before the store is made, because the store takes the status over when it starts.
    env.loginItems->current = Status::enabled;
    auto store = env.makeStore();
    ASSERT_TRUE(store->startAtLogin());
    QSignalSpy announced(store.get(), &AppStore::startAtLoginChanged);
    env.loginItems->failure = "The entry could not be written.";

    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        // Cleared before each round, so the message found afterwards comes from this change and
        // not from the last.
        store->setErrorMessage(std::nullopt);
        store->setLogin(enabled);
        EXPECT_EQ(store->errorMessage(), "Could not change start at login: The entry could not be written.");
        EXPECT_TRUE(store->startAtLogin());
        EXPECT_FALSE(store->loginRequiresApproval());
    }
    // Announced all the same, so a switch the user flipped shows the real state again.
    EXPECT_EQ(announced.count(), 2);
}

namespace {

class StoreLoginAutostart : public ::testing::Test {
protected:
    // The folder comes first because the two members below take their values from it. Pointing the
    // variable there keeps each test away from the user's real autostart folder.
    TestFolder config;
    ScopedVariable xdg{"XDG_CONFIG_HOME", config.path().string()};
    fs::path entry = config / "autostart" / "dorovuzeze.desktop";
};

}  // namespace

TEST_F(StoreLoginAutostart, LivesInTheConfigFolderOfTheEnvironmentElseInTheHomeFolder) {
    EXPECT_EQ(XdgAutostartLoginItems::entryPath(), entry);
    ScopedVariable home("HOME", "/home/someone");
    // A missing variable and a relative path are treated alike: both fall back to .config in the
    // home folder.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("relative/config")}) {
        ScopedVariable unset("XDG_CONFIG_HOME", value);
        EXPECT_EQ(XdgAutostartLoginItems::entryPath(), fs::path("/home/someone/.config/autostart/dorovuzeze.desktop"));
    }
}

TEST_F(StoreLoginAutostart, TheControllerRegistersAndRemovesTheEntry) {
    AppTestEnvironment env;
    // Replaces the fake before the store is made, so the calls go through to a real file in the
    // temporary folder.
    env.environment.loginItems = std::make_shared<XdgAutostartLoginItems>("/usr/bin/dorovuzeze");
    auto store = env.makeStore();
    EXPECT_FALSE(store->startAtLogin());

    store->setLogin(true);
    EXPECT_FALSE(store->errorMessage());
    EXPECT_TRUE(store->startAtLogin());
    const std::string text = readTextFile(entry);
    EXPECT_EQ(text, XdgAutostartLoginItems::entryText("/usr/bin/dorovuzeze"));
    // The line breaks on both sides make this match a whole line, so a longer path or added quotes
    // would fail.
    EXPECT_NE(text.find("\nExec=/usr/bin/dorovuzeze\n"), std::string::npos);
    EXPECT_EQ(modeOf(entry), 0644u);
    // Only the entry itself is there: it was written beside and renamed into place.
    EXPECT_EQ(listTree(config.path()), (std::vector<std::string>{"autostart/", "autostart/dorovuzeze.desktop"}));

    // A later start reads the status back.
    store.reset();
    store = env.makeStore();
    EXPECT_TRUE(store->startAtLogin());

    store->setLogin(false);
    EXPECT_FALSE(store->errorMessage());
    EXPECT_FALSE(store->startAtLogin());
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(StoreLoginAutostart, AFailingWriteIsReportedAndChangesNothing) {
    AppTestEnvironment env;
    env.environment.loginItems = std::make_shared<XdgAutostartLoginItems>("/usr/bin/dorovuzeze");
    // A plain file where the folder belongs makes creating the folder fail, whatever rights the
    // test runs with.
    writeTextFile(config / "autostart", "not a folder");
    auto store = env.makeStore();

    store->setLogin(true);
    EXPECT_EQ(store->errorMessage(), "Could not change start at login: The folder \u201c" +
                                         (config / "autostart").string() + "\u201d could not be created: File exists.");
    EXPECT_FALSE(store->startAtLogin());
    EXPECT_EQ(readTextFile(config / "autostart"), "not a folder");
}

TEST_F(StoreLoginAutostart, OnlyOurVisibleEntryCountsAsEnabledAndOnlyOursIsRemoved) {
    XdgAutostartLoginItems items("/usr/bin/dorovuzeze");
    const std::string ours = XdgAutostartLoginItems::entryText("/usr/bin/dorovuzeze");
    struct Case {
        std::string name;
        std::optional<std::string> text;
        Status status;
    };
    // Text added to our entry lands in its last group, so "Hidden=true" counts there, while behind
    // a new group heading it belongs to that group and changes nothing. The marker likewise counts
    // only inside "[Desktop Entry]".
    const std::vector<Case> cases = {
        {"missing", std::nullopt, Status::notRegistered},
        {"ours", ours, Status::enabled},
        {"hidden by the user", ours + "Hidden=true\n", Status::notRegistered},
        {"hidden, with blanks", ours + "Hidden = true\n", Status::notRegistered},
        {"switched off in GNOME",
         "[Desktop Entry]\nExec=/usr/bin/dorovuzeze\nX-DoroVuzeze-Autostart=true\n"
         "X-GNOME-Autostart-enabled=false\n",
         Status::notRegistered},
        {"not hidden", ours + "Hidden=false\n", Status::enabled},
        {"someone else's", "[Desktop Entry]\nType=Application\nExec=/usr/bin/other\n", Status::notRegistered},
        {"marker outside the entry group",
         "[Desktop Entry]\nExec=/usr/bin/other\n[Desktop Action x]\nX-DoroVuzeze-Autostart=true\n",
         Status::notRegistered},
        {"Hidden in another group", ours + "[Desktop Action x]\nHidden=true\n", Status::enabled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole folder goes, so no case sees the entry of the one before, and the first case
        // runs without even the folder.
        fs::remove_all(config / "autostart");
        if (c.text) {
            fs::create_directories(config / "autostart");
            writeTextFile(entry, *c.text);
        }
        EXPECT_EQ(items.status(), c.status);
    }

    const std::string theirs = "[Desktop Entry]\nType=Application\nExec=/usr/bin/other\n";
    // The last case left the folder in place, so the foreign entry can be written straight over
    // ours.
    writeTextFile(entry, theirs);
    items.unregister();
    EXPECT_EQ(readTextFile(entry), theirs);
    // Registering takes the name over: the user asked for this program to start.
    items.registerApp();
    EXPECT_EQ(readTextFile(entry), ours);
    EXPECT_EQ(items.status(), Status::enabled);
}

TEST_F(StoreLoginAutostart, TheExecLineStartsProgramsWhosePathsNeedQuoting) {
    // Special characters are escaped twice, once for the quoted argument and once for the file's
    // own strings. So "$" gets two backslashes in the file and a single backslash becomes four. A
    // percent sign is doubled, and a line break is written as a backslash and an "n".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/opt/DoroVuzeze 2/bin/dorovuzeze", "\"/opt/DoroVuzeze 2/bin/dorovuzeze\""},
        // GLib looks the program up before it expands "%%": env is what it finds.
        {"/opt/100%/dorovuzeze", "env \"/opt/100%%/dorovuzeze\""},
        {"/opt/$HOME/a\"b`c\\d", "\"/opt/\\\\$HOME/a\\\\\"b\\\\`c\\\\\\\\d\""},
        {"/opt/line\nbreak", "\"/opt/line\\nbreak\""},
    };
    for (const auto& [program, exec] : cases) {
        SCOPED_TRACE(program);
        EXPECT_NE(XdgAutostartLoginItems::entryText(program).find("\nExec=" + exec + "\n"), std::string::npos)
            << XdgAutostartLoginItems::entryText(program);
    }
    // An empty program path is refused with an error, since it would give an entry that starts
    // nothing.
    EXPECT_EQ(errorOf<BackupError>([] { XdgAutostartLoginItems("").registerApp(); }),
              "The location of DoroVuzeze could not be determined.");
}

// The entry as the desktop reads it: desktop-file-validate finds nothing to complain of, and
// GLib's launcher (as GNOME starts autostart entries) really starts the program, wherever it lies.
TEST_F(StoreLoginAutostart, TheEntryValidatesAndLaunchesProgramsOfEveryKindOfPath) {
    const fs::path validate = "/usr/bin/desktop-file-validate";
    const fs::path gio = "/usr/bin/gio";
    if (!fs::exists(validate) || !fs::exists(gio))
        GTEST_SKIP() << "desktop-file-validate and gio are not installed (Debian's desktop-file-utils, libglib2.0-bin)";
    TestFolder programs;
    // Each name holds something that the shell or the entry format could take for its own: blanks,
    // quotes, a variable, a command in backticks, control characters or field codes such as "%u".
    const std::vector<std::string> folders = {
        "plain",       "with blanks", "100% sure",         "costs $HOME",    "say \"hi\"", "it's",
        "back\\slash", "tick `date`", "na\u00efve \u00fc", "tab\tand\nline", "%u %f %%"};
    for (const std::string& name : folders) {
        SCOPED_TRACE(name);
        const fs::path program = programs / name / "dorovuzeze";
        const fs::path marker = programs / name / "started";
        fs::create_directories(program.parent_path());
        // The script writes the path it was started by into a file beside itself, so the marker
        // shows both that the right program ran and that its path arrived unchanged.
        writeTextFile(program, "#!/bin/sh\nprintf '%s' \"$0\" > \"$(dirname \"$0\")/started\"\n");
        fs::permissions(program, fs::perms::owner_all);
        XdgAutostartLoginItems items(program);
        ASSERT_FALSE(items.unavailableReason());
        items.registerApp();
        ASSERT_EQ(items.status(), Status::enabled);

        const auto checked = runProgram(validate, {entry.string()});
        EXPECT_EQ(checked.status, 0) << checked.output;
        // Silence is required as well as status 0, so warnings fail the test too.
        EXPECT_EQ(checked.output, "");
        const auto launched = runProgram(gio, {"launch", entry.string()});
        EXPECT_EQ(launched.status, 0) << launched.output;
        // The launcher's status does not show that the program ran; only the marker does, and it
        // may appear a moment later.
        EXPECT_TRUE(waitUntil([&] { return fs::exists(marker); }, std::chrono::seconds(5))) << readTextFile(entry);
        if (fs::exists(marker)) {
            EXPECT_EQ(readTextFile(marker), program.string());
        }
        // Removed in each round, so the next program has to register an entry of its own.
        items.unregister();
    }
}

// A path no entry can name says so before anything is written.
TEST_F(StoreLoginAutostart, AProgramWhosePathIsNotTextCannotStartAtLoginAndSaysSo) {
    // The byte E9 begins a longer UTF-8 sequence, but a slash follows it, so the path is not valid
    // text. The message shows U+FFFD in its place.
    const fs::path program = "/opt/caf\xe9/dorovuzeze";
    XdgAutostartLoginItems items(program);
    const std::string reason =
        "Start at login is not available: the desktop cannot start DoroVuzeze from "
        "\u201c/opt/caf\uFFFD/dorovuzeze\u201d, "
        "as its path is not valid UTF-8 text. Move it to a folder with such a name.";
    EXPECT_EQ(items.unavailableReason(), reason);
    // Registering fails with the very text that unavailableReason gives, so the user reads the
    // same explanation either way.
    EXPECT_EQ(errorOf<BackupError>([&] { items.registerApp(); }), reason);
    EXPECT_FALSE(fs::exists(entry));

    AppTestEnvironment env;
    env.environment.loginItems = std::make_shared<XdgAutostartLoginItems>(program);
    auto store = env.makeStore();
    // The controller passes the reason on from its start, before anyone tries to switch the
    // setting on.
    EXPECT_EQ(store->loginUnavailable(), reason);
    EXPECT_FALSE(store->startAtLogin());
}
