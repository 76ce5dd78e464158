// The main window, its commands, its tint and the quit rules outside a backup run.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTest>

#include "Appearance.hpp"
#include "ContentView.hpp"
#include "ViewShellSupport.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::test;

namespace {

SyncUnit themed(const std::string& name, std::optional<AccentTheme> theme, AppTestEnvironment& env) {
    SyncUnit unit = makeUnit(name, "sub-ann", env.folder / name);
    unit.theme = theme;
    return unit;
}

}  // namespace

TEST(ViewShell, TheMainWindowIsTheDoroVuzezeWindowWithTheWindowRootInside) {
    AppTestEnvironment env;
    ShellHarness shell(env);
    shell.start();

    MainWindow& window = shell.window();
    EXPECT_EQ(window.windowTitle(), "DoroVuzeze");
    EXPECT_EQ(window.objectName(), "main");
    EXPECT_EQ(window.size(), QSize(1060, 740));
    EXPECT_EQ(window.minimumSize(), QSize(880, 640));
    EXPECT_NE(qobject_cast<ContentView*>(window.centralWidget()), nullptr);
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    EXPECT_EQ(shell.app().trayIcon().toolTip(), "DoroVuzeze");
    EXPECT_EQ(shell.app().trayIconName(), "cloud.checkmark");
    saveScreenshot(window, "ViewShell-MainWindow");
}

TEST(ViewShell, ClosingTheWindowKeepsTheApplicationAndTheTrayMenuReopensIt) {
    AppTestEnvironment env;
    ShellHarness shell(env);
    shell.start();

    EXPECT_TRUE(shell.window().close());
    QApplication::processEvents();
    EXPECT_FALSE(shell.window().isVisible());
    EXPECT_EQ(shell.terminations(), 0);

    menuEntry(*shell.app().menuBarView().menu(), "Open DoroVuzeze")->trigger();
    EXPECT_TRUE(shell.window().isVisible());
    EXPECT_EQ(shell.terminations(), 0);
}

TEST(ViewShell, SettingsAndNewBackupShortcutsSetTheirFlagAndKeepTheSettingsTab) {
    AppTestEnvironment env;
    ShellHarness shell(env);
    shell.start();
    shell.window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shell.window()));
    shell.store().setSettingsTab(2);

    QTest::keyClick(shell.window().windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(shell.store().showSettings());
    EXPECT_EQ(shell.store().settingsTab(), 2);
    EXPECT_FALSE(shell.store().showNewUnit());

    QTest::keyClick(shell.window().windowHandle(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(shell.store().showNewUnit());
    EXPECT_TRUE(shell.window().isVisible());
}

TEST(ViewShell, WithTheWindowClosedTheCommandsOnlySetTheirFlag) {
    AppTestEnvironment env;
    ShellHarness shell(env);
    shell.start();
    shell.window().close();

    shell.app().settingsAction()->trigger();
    shell.app().newBackupAction()->trigger();
    EXPECT_TRUE(shell.store().showSettings());
    EXPECT_TRUE(shell.store().showNewUnit());
    EXPECT_FALSE(shell.window().isVisible());
}

TEST(ViewShell, TheWindowIsTintedWithTheSelectedUnitsAccent) {
    AppTestEnvironment env;
    AppConfiguration configuration;
    configuration.units = {themed("Plain", std::nullopt, env), themed("Coral", AccentTheme::coral, env)};
    env.writeConfiguration(configuration);
    ShellHarness shell(env);
    shell.start();
    auto tint = [&] { return shell.window().palette().color(QPalette::Highlight); };
    QWidget* content = shell.window().centralWidget();

    // A unit without a theme is drawn in blue.
    EXPECT_EQ(tint(), color(AccentTheme::blue));
    EXPECT_EQ(environmentAccent(content), AccentTheme::blue);
    shell.store().setSelectedUnitID(configuration.units[1].id);
    EXPECT_EQ(tint(), color(AccentTheme::coral));
    EXPECT_EQ(content->palette().color(QPalette::Highlight), color(AccentTheme::coral));
    EXPECT_EQ(environmentAccent(content), AccentTheme::coral);
    shell.store().setSelectedUnitID(std::nullopt);
    EXPECT_EQ(tint(), color(AccentTheme::blue));
    EXPECT_EQ(environmentAccent(content), AccentTheme::blue);
}

TEST(ViewShell, QuittingWithoutABackupEndsAtOnceWithoutAQuestion) {
    AppTestEnvironment env;
    ShellHarness shell(env);
    shell.start();
    shell.window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shell.window()));

    QTest::keyClick(shell.window().windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(shell.terminations(), 1);
    EXPECT_EQ(openMessageBox(), nullptr);
    EXPECT_TRUE(shell.app().delegate().hasTerminated());

    // Later requests find the application already on its way out.
    shell.app().delegate().requestQuit(AppDelegate::Request::user);
    EXPECT_EQ(shell.terminations(), 1);
}

TEST(ViewShell, APlatformQuitRequestGoesThroughTheQuitRules) {
    AppTestEnvironment env;
    ShellHarness shell(env);
    shell.start();

    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    EXPECT_FALSE(quit.isAccepted());
    EXPECT_EQ(shell.terminations(), 1);
}
