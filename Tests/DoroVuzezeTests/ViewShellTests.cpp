// The main window, its commands, its tint and the quit rules outside a backup run.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QProxyStyle>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "Appearance.hpp"
#include "ContentView.hpp"
#include "ViewShellSupport.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;

namespace {

// With no theme given the unit carries none, which is how the tint test gets its fallback case.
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
    // Fusion, with the kit's menus over it.
    auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_NE(style, nullptr);
    // The kit's style is a proxy, so Fusion is looked for in the style beneath it, in lower case
    // so that the spelling of the name does not matter.
    EXPECT_EQ(style->baseStyle()->name().toLower(), "fusion");
    // With Qt's default, closing the main window would end the application, which has to live on
    // in the tray.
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
    // Gives a quit that the close might have queued the chance to arrive before the count is
    // checked.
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
    // Qt matches a window's shortcuts only while that window is active, so the key press below
    // would otherwise be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shell.window()));
    // A tab other than the first, so that the check after the shortcut would notice a reset to 0.
    shell.store().setSettingsTab(2);

    QTest::keyClick(shell.window().windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(shell.store().showSettings());
    EXPECT_EQ(shell.store().settingsTab(), 2);
    EXPECT_FALSE(shell.store().showNewUnit());

    // The settings sheet opens over the window; once it is closed the window takes commands again.
    auto* content = qobject_cast<ContentView*>(shell.window().centralWidget());
    ASSERT_NE(content, nullptr);
    // The sheet is asked for anew on each try, as it is null until the event loop has opened it,
    // and null again once it has been closed.
    ASSERT_TRUE(waitUntil([&] { return content->settingsSheet() && content->settingsSheet()->isVisible(); }));
    content->settingsSheet()->reject();
    ASSERT_TRUE(waitUntil([&] { return !content->settingsSheet(); }));
    EXPECT_FALSE(shell.store().showSettings());
    // The sheet held the activation while it was open, so the window has to win it back before the
    // next shortcut.
    shell.window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shell.window()));

    QTest::keyClick(shell.window().windowHandle(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(shell.store().showNewUnit());
    EXPECT_TRUE(shell.window().isVisible());
}

TEST(ViewShell, WithTheWindowClosedTheCommandsOnlySetTheirFlag) {
    AppTestEnvironment env;
    ShellHarness shell(env);
    shell.start();
    shell.window().close();

    // Triggered directly, since a closed window receives no key presses. Both flags end up set
    // together and the window stays hidden.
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
    // Reads the palette afresh on each call, so the same lambda serves before and after a change
    // of selection.
    auto tint = [&] { return shell.window().palette().color(QPalette::Highlight); };
    QWidget* content = shell.window().centralWidget();

    // A unit without a theme is drawn in blue.
    EXPECT_EQ(tint(), color(AccentTheme::blue));
    EXPECT_EQ(environmentAccent(content), AccentTheme::blue);
    // No events are processed between this and the checks, so the tint has to follow within the
    // call itself.
    shell.store().setSelectedUnitID(configuration.units[1].id);
    EXPECT_EQ(tint(), color(AccentTheme::coral));
    // The content is checked apart from the window, because the views inside must take on the
    // accent too.
    EXPECT_EQ(content->palette().color(QPalette::Highlight), color(AccentTheme::coral));
    EXPECT_EQ(environmentAccent(content), AccentTheme::coral);
    // No selection falls back to blue, just as a unit without a theme does.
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
    // Checked right after the key press, with no waiting: the quit must have gone through by the
    // time the press returns.
    EXPECT_EQ(shell.terminations(), 1);
    EXPECT_EQ(openMessageBox(), nullptr);
    EXPECT_TRUE(shell.app().delegate().hasTerminated());

    // Later requests find the application already on its way out.
    shell.app().delegate().requestQuit(AppDelegate::Request::user);
    // Still 1: the second request must not call the terminate callback again.
    EXPECT_EQ(shell.terminations(), 1);
}

TEST(ViewShell, APlatformQuitRequestGoesThroughTheQuitRules) {
    AppTestEnvironment env;
    ShellHarness shell(env);
    shell.start();

    // An event starts out accepted, so finding it not accepted afterwards shows that the
    // application turned down Qt's own quit and left the ending to the delegate, whose callback
    // counted once.
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    EXPECT_FALSE(quit.isAccepted());
    EXPECT_EQ(shell.terminations(), 1);
}

namespace {

// Answers the next modal file dialog through `answer` once it is open, and again until it has
// closed: an answer given before the dialog has read its folder may not be taken.
void whenFileDialogOpens(std::function<void(QFileDialog&)> answer) {
    // A chooser returns only when its dialog has closed, so the answer must be arranged
    // beforehand. The timer keeps firing inside the dialog's own event loop.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        // The timer fires every 10 ms, so this flag makes sure that the finished signal is
        // connected only once per dialog.
        if (!timer->property("answering").toBool()) {
            timer->setProperty("answering", true);
            QObject::connect(dialog, &QDialog::finished, timer, [timer] {
                timer->stop();
                // Deleted later rather than at once: when the answer closes the dialog, this runs
                // from within the timer's own timeout.
                timer->deleteLater();
            });
        }
        // May run several times for one dialog, so an answer has to bear repeating, along with any
        // checks it makes.
        answer(*dialog);
    });
    timer->start(10);
}

// Records what QDesktopServices was asked to open for a scheme.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Qt calls the handler by the slot's name, so "open" must match the slot below, and the class
    // needs Q_OBJECT and the moc file included at the end. Only this one scheme is caught.
    explicit UrlRecorder(const QString& scheme) : scheme_(scheme) { QDesktopServices::setUrlHandler(scheme, this, "open"); }
    // Otherwise Qt would go on handing addresses of this scheme to an object that no longer
    // exists.
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(scheme_); }
    std::vector<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.push_back(url); }

private:
    QString scheme_;
};

}  // namespace

TEST(ViewShell, TheFileChooserTakesOneJsonFileAndTheFolderChooserMayCreateFolders) {
    TestFolder folder;
    writeTextFile(folder / "client.json", "{}");
    fs::create_directories(folder / "Backups");
    DesktopFileChooser chooser;

    // Set up before the chooser is called, as that call blocks until the dialog is done.
    whenFileDialogOpens([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Choose the client file");
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog.nameFilters(), QStringList{"*.json"});
        // The request's last field decides this: false here gives a read-only dialog, while true
        // in the folder request below leaves folders free to be created.
        EXPECT_TRUE(dialog.testOption(QFileDialog::ReadOnly));
        dialog.selectFile(QString::fromStdString((folder / "client.json").string()));
        // QFileDialog keeps accept() protected, so it is reached through QDialog, where it is
        // public. The call is virtual, so the file dialog's own acceptance still runs.
        static_cast<QDialog&>(dialog).accept();  // as the Open button does
    });
    EXPECT_EQ(chooser.chooseFile(ChooserRequest{"Choose the client file", {"*.json"}, false}), folder / "client.json");

    whenFileDialogOpens([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(dialog.testOption(QFileDialog::ShowDirsOnly));
        EXPECT_FALSE(dialog.testOption(QFileDialog::ReadOnly));
        // The instruction stands in the dialog, above everything else in it, as plain text.
        auto* instruction = dialog.findChild<QLabel*>(QStringLiteral("instruction"));
        ASSERT_NE(instruction, nullptr);
        EXPECT_EQ(instruction->text(), "Choose where to keep backups");
        EXPECT_EQ(instruction->textFormat(), Qt::PlainText);
        EXPECT_TRUE(instruction->isVisible());
        for (QWidget* other : dialog.findChildren<QWidget*>()) {
            // A widget's y counts from its parent, so only the dialog's direct children can be
            // compared with the instruction.
            if (other != instruction && other->isVisible() && other->parentWidget() == &dialog) {
                // bottom() is the last row inside the label: at y 10 with a height of 20 it is 29,
                // so the others must start at 29 or lower.
                EXPECT_GE(other->y(), instruction->geometry().bottom()) << other->metaObject()->className();
            }
        }
        saveScreenshot(dialog, "ViewShell-FolderChooser");
        // The folder shown is the one chosen when nothing inside it is selected.
        dialog.setDirectory(QString::fromStdString((folder / "Backups").string()));
        static_cast<QDialog&>(dialog).accept();  // as the Open button does
    });
    EXPECT_EQ(chooser.chooseFolder(ChooserRequest{"Choose where to keep backups", {}, true}), folder / "Backups");

    // Cancelling has to come back as no folder at all, not as an empty path.
    whenFileDialogOpens([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(chooser.chooseFolder(ChooserRequest{"Choose where to keep backups", {}, true}), std::nullopt);
}

TEST(ViewShell, TheOpenerHandsOnAddressesUnchangedAndFoldersAsFileUrls) {
    // While these two live, https and file addresses land here instead of opening a browser or
    // file manager on the desktop.
    UrlRecorder pages("https");
    UrlRecorder folders("file");
    DesktopOpener opener;
    // Holds escaped slashes and colons, a plus and a %20, any of which would change if the address
    // were decoded and encoded again on its way.
    const std::string address = "https://accounts.example/o/auth?redirect_uri=http%3A%2F%2F127.0.0.1%3A5000&scope=a+b%20c";

    EXPECT_TRUE(opener.openURL(address));
    opener.openFolder("/media/Disk/DoroVuzeze Volumes/Team Photos ü");
    // Stops the test here if nothing arrived, since the next line reads the first element.
    ASSERT_EQ(pages.opened.size(), 1u);
    EXPECT_EQ(pages.opened[0].toEncoded().toStdString(), address);
    ASSERT_EQ(folders.opened.size(), 1u);
    // The space and the ü must survive the way into a file URL and back to a path.
    EXPECT_EQ(folders.opened[0].toLocalFile().toStdString(), "/media/Disk/DoroVuzeze Volumes/Team Photos ü");
}

#include "ViewShellTests.moc"
