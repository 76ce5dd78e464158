// The main window, its commands, its tint and the quit rules outside a backup run.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QPainter>
#include <QProxyStyle>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "Controller/FileChooser.hpp"
#include "Kit/Accent.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Contrast.hpp"
#include "Model/AppConfiguration.hpp"
#include "Model/SyncUnit.hpp"
#include "Shell/AppDelegate.hpp"
#include "Shell/DesktopFileChooser.hpp"
#include "Shell/DesktopOpener.hpp"
#include "Shell/MainWindow.hpp"
#include "Shell/MenuBarView.hpp"
#include "Shell/TrayIcon.hpp"
#include "Shell/ViewShellSupport.hpp"
#include "ViewTestSupport.hpp"
#include "Window/ContentView.hpp"
#include "Window/WelcomeView.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;

namespace {

// makeUnit gives a unit the blue theme, so the theme is overwritten here even when it is
// std::nullopt; that is how a test gets a unit with no theme at all.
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
    // The next check dereferences the style, so a failed cast has to end the test here.
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->baseStyle()->name().toLower(), "fusion");
    // Qt ends an application by default when its last window closes, which would take the tray
    // icon away with the window.
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    EXPECT_EQ(shell.app().trayIcon().toolTip(), "DoroVuzeze");
    EXPECT_EQ(shell.app().trayIconName(), "cloud.checkmark");
    saveScreenshot(window, "ViewShell-MainWindow");
}

TEST(ViewShell, ClosingTheWindowKeepsTheApplicationAndTheTrayMenuReopensIt) {
    AppTestEnvironment env;
    ShellHarness shell(env);
    shell.start();

    // close() returns true when the window accepted the close event. The same window object is
    // asked about its visibility afterwards, so closing has to hide it and not destroy it.
    EXPECT_TRUE(shell.window().close());
    QApplication::processEvents();
    EXPECT_FALSE(shell.window().isVisible());
    EXPECT_EQ(shell.terminations(), 0);

    // The entry is looked up by its visible text, so renaming it in the menu means renaming it
    // here.
    menuEntry(*shell.app().menuBarView().menu(), "Open DoroVuzeze")->trigger();
    EXPECT_TRUE(shell.window().isVisible());
    EXPECT_EQ(shell.terminations(), 0);
}

TEST(ViewShell, SettingsAndNewBackupShortcutsSetTheirFlagAndKeepTheSettingsTab) {
    AppTestEnvironment env;
    ShellHarness shell(env);
    shell.start();
    // A window shortcut fires only while its window is active, so the test waits for activation
    // before it sends a key.
    shell.window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shell.window()));
    // Tab 2 is set first so that a shortcut which sent the settings back to tab 0 would be noticed
    // below.
    shell.store().setSettingsTab(2);

    // The key goes to the window handle and enters as input from the window system would, instead
    // of being delivered to one chosen widget.
    QTest::keyClick(shell.window().windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(shell.store().showSettings());
    EXPECT_EQ(shell.store().settingsTab(), 2);
    EXPECT_FALSE(shell.store().showNewUnit());

    // The settings sheet opens over the window; once it is closed the window takes commands again.
    auto* content = qobject_cast<ContentView*>(shell.window().centralWidget());
    ASSERT_NE(content, nullptr);
    // The flag is set at once but the sheet may follow later in the event loop, so its appearance
    // is waited for.
    ASSERT_TRUE(waitUntil([&] { return content->settingsSheet() && content->settingsSheet()->isVisible(); }));
    // Rejecting closes the sheet as a cancel does. The content view drops its pointer some time
    // after that, hence the second wait, and closing must also have cleared the store's flag.
    content->settingsSheet()->reject();
    ASSERT_TRUE(waitUntil([&] { return !content->settingsSheet(); }));
    EXPECT_FALSE(shell.store().showSettings());
    // The sheet had taken activation from the window, and without getting it back the next
    // shortcut would not fire.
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

    // The actions are triggered directly because a closed window cannot be active and take the
    // shortcuts. With no sheet opened to clear them, both flags stay set side by side.
    shell.app().settingsAction()->trigger();
    shell.app().newBackupAction()->trigger();
    EXPECT_TRUE(shell.store().showSettings());
    EXPECT_TRUE(shell.store().showNewUnit());
    EXPECT_FALSE(shell.window().isVisible());
}

TEST(ViewShell, TheWindowIsTintedWithTheSelectedUnitsAccent) {
    AppTestEnvironment env;
    AppConfiguration configuration;
    // Neither unit is selected by the test before its first checks. Those expect blue, which is
    // the result both for a unit without a theme and for no selection.
    configuration.units = {themed("Plain", std::nullopt, env), themed("Coral", AccentTheme::coral, env)};
    // The file is written before the harness is built, so that start-up finds the two units.
    env.writeConfiguration(configuration);
    ShellHarness shell(env);
    shell.start();
    // The palette is read again on every call, since it changes with the selection; a copy taken
    // once would keep showing the first tint.
    auto tint = [&] { return shell.window().palette().color(QPalette::Highlight); };
    QWidget* content = shell.window().centralWidget();

    // A unit without a theme is drawn in blue.
    EXPECT_EQ(tint(), color(AccentTheme::blue));
    EXPECT_EQ(environmentAccent(content), AccentTheme::blue);
    // makeUnit draws a random identifier, so the one to select is taken from the same
    // configuration that was written to disk.
    shell.store().setSelectedUnitID(configuration.units[1].id);
    EXPECT_EQ(tint(), color(AccentTheme::coral));
    EXPECT_EQ(content->palette().color(QPalette::Highlight), color(AccentTheme::coral));
    EXPECT_EQ(environmentAccent(content), AccentTheme::coral);
    // Clearing the selection must bring blue back and not leave the coral of the unit selected
    // before.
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

    // Termination is counted by the harness while the test process runs on, so the checks after
    // the quit can still be made.
    QTest::keyClick(shell.window().windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(shell.terminations(), 1);
    // With no backup running there is nothing to ask about, so no message box may be open.
    EXPECT_EQ(openMessageBox(), nullptr);
    EXPECT_TRUE(shell.app().delegate().hasTerminated());

    // Later requests find the application already on its way out.
    shell.app().delegate().requestQuit(AppDelegate::Request::user);
    // The count stays at 1: a second request after termination must not end the application twice.
    EXPECT_EQ(shell.terminations(), 1);
}

TEST(ViewShell, APlatformQuitRequestGoesThroughTheQuitRules) {
    AppTestEnvironment env;
    ShellHarness shell(env);
    shell.start();

    // sendEvent delivers the event before it returns and does not take ownership, so an event on
    // the stack is enough.
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    // A QEvent starts out accepted, so false here shows that the application turned the platform's
    // own quit down and ended through its delegate instead.
    EXPECT_FALSE(quit.isAccepted());
    EXPECT_EQ(shell.terminations(), 1);
}

namespace {

// Records what QDesktopServices was asked to open for a scheme.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Qt calls the handler by the slot's name, which is why the class needs Q_OBJECT, the slot
    // must be called open and take a QUrl, and the moc output is included at the end of the file.
    explicit UrlRecorder(const QString& scheme) : scheme_(scheme) {
        QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // Handlers are registered for the whole process. Without this, later addresses of the scheme
    // would be sent to an object that is gone.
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

    // The script for the dialog is set up first, because chooseFile returns only after its dialog
    // has ended.
    whenFileDialogOpens([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Choose the client file");
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog.nameFilters(), QStringList{"*.json"});
        // The last field of the request decides this option: false makes the dialog read-only, so
        // no folder can be created, while the folder request below passes true and expects it off.
        EXPECT_TRUE(dialog.testOption(QFileDialog::ReadOnly));
        typeFileName(dialog, folder / "client.json");
        // accept() is protected in QFileDialog but public in QDialog. The cast changes only the
        // access; the call is virtual and still runs the file dialog's own version.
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
            // y() is relative to the parent, so only direct children of the dialog can be compared
            // with the instruction's position.
            if (other != instruction && other->isVisible() && other->parentWidget() == &dialog) {
                // bottom() is the last row inside the rectangle: an instruction at y 0 with height
                // 20 has bottom 19, and a widget placed right under it at y 20 passes.
                EXPECT_GE(other->y(), instruction->geometry().bottom()) << other->metaObject()->className();
            }
        }
        saveScreenshot(dialog, "ViewShell-FolderChooser");
        // The folder shown is the one chosen when nothing inside it is selected.
        dialog.setDirectory(QString::fromStdString((folder / "Backups").string()));
        static_cast<QDialog&>(dialog).accept();  // as the Open button does
    });
    EXPECT_EQ(chooser.chooseFolder(ChooserRequest{"Choose where to keep backups", {}, true}), folder / "Backups");

    // A cancelled dialog has to come back as no path at all, which a caller can tell from a chosen
    // one.
    whenFileDialogOpens([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(chooser.chooseFolder(ChooserRequest{"Choose where to keep backups", {}, true}), std::nullopt);
}

// Asked to connect an account in a build without a client, the user learns what file is wanted
// and why before any file chooser opens, and the chooser's title says it again.
TEST(ViewShell, ConnectingWithoutAClientExplainsWhatToImportBeforeTheChooserOpens) {
    // The whole text is compared, curly quotes included, so a change of wording in the application
    // has to be repeated here.
    const std::string explanation =
        "This build of DoroVuzeze includes no Google OAuth client, so it signs in with one from your own Google Cloud "
        "project. Create an OAuth client of type \u201cDesktop app\u201d there, download its JSON file, and choose "
        "that file next.";
    // Both passes build their own environment and shell, so the client imported in the light pass
    // is not there when the dark one begins.
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const viewtest::ScopedAppearance appearance(dark);
        AppTestEnvironment env;
        // The resource folder of a test environment starts out empty, so the picture has to be
        // copied in before the shell is built.
        fs::copy_file(fs::path(TEST_SOURCE_DIR) / "Resources" / "SidebarMark.png", env.resources / "SidebarMark.png");
        // The scripted chooser would answer without showing anything. The real one is put in
        // before the shell exists, so that a true file dialog opens.
        env.environment.fileChooser = std::make_shared<DesktopFileChooser>();
        writeTextFile(env.folder / "client.json",
                      AppTestEnvironment::clientDocument("own.apps.googleusercontent.com", "own-project"));
        ShellHarness shell(env);
        shell.start();
        // No configuration was written, so the detail side is expected to hold the welcome view.
        auto* welcome = qobject_cast<WelcomeView*>(shell.window().content()->detail());
        ASSERT_NE(welcome, nullptr);

        // Stopped at the explanation: no chooser opens and nothing is imported.
        bool chooserOpened = false;
        whenMessageBoxOpens([&](QMessageBox& box) {
            EXPECT_EQ(box.text(), "Import a Google OAuth client");
            EXPECT_EQ(box.informativeText().toStdString(), explanation);
            EXPECT_EQ(box.defaultButton()->text(), "Choose File\u2026");
            // The box must hang on the main window, not float as a window of its own.
            EXPECT_EQ(box.window()->parentWidget()->window(), &shell.window());
            saveScreenshot(shell.window(), box, dark ? "App-ClientNeeded-Dark" : "App-ClientNeeded", 60);
            clickButton(box, "Cancel");
        });
        {
            // The watcher lives in a block of its own because it rejects any file dialog it sees;
            // left running, it would also cancel the chooser that is meant to open in the second
            // half.
            QTimer watcher;
            QObject::connect(&watcher, &QTimer::timeout, [&] {
                // A modal dialog runs its own event loop, in which this timer still fires. An
                // unexpected chooser is therefore noted and closed instead of blocking the test.
                if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                    chooserOpened = true;
                    dialog->reject();
                }
            });
            watcher.start(10);
            viewtest::WindowInput(shell.window()).click(welcome->mainButton(), welcome->mainButton()->rect().center());
            ASSERT_TRUE(settle(shell.store()));
            // With a tick every 10 ms, these 50 ms leave the watcher several chances to see a
            // chooser that opens late.
            QTest::qWait(50);
        }
        EXPECT_FALSE(chooserOpened);
        EXPECT_FALSE(shell.store().auth());

        // Gone on: the chooser says what it wants in its title, and the client is taken.
        whenMessageBoxOpens([&](QMessageBox& box) { clickButton(box, "Choose File\u2026"); });
        whenFileDialogOpens([&](QFileDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle(), "Import a Google OAuth client");
            EXPECT_EQ(dialog.nameFilters(), QStringList{"*.json"});
            typeFileName(dialog, env.folder / "client.json");
            static_cast<QDialog&>(dialog).accept();
        });
        viewtest::WindowInput(shell.window()).click(welcome->mainButton(), welcome->mainButton()->rect().center());
        // The import may still be running when the click returns, so its result is waited for.
        ASSERT_TRUE(waitUntil([&] { return shell.store().auth().has_value(); }));
        EXPECT_EQ(shell.store().credentialProject(), "own-project");
        // No sign-in follows the import: the user connects again.
        EXPECT_FALSE(shell.store().isConnecting());
    }
}

// The tray icon on a light and on a dark panel: a host that recolours symbols gets a themed
// symbolic name; a host that shows the pictures gets one that reads on either.
TEST(ViewShell, TheTrayIconNamesItsSymbolicIconAndItsPicturesReadOnLightAndDarkPanels) {
    // A light grey and a dark grey panel, then black and white as the two extremes.
    const QColor panels[] = {QColor(246, 245, 244), QColor(36, 36, 36), QColor(0, 0, 0), QColor(255, 255, 255)};
    for (const auto& [symbol, name] : {std::pair{"cloud.checkmark", "dorovuzeze-idle-symbolic"},
                                       std::pair{"arrow.triangle.2.circlepath.cloud", "dorovuzeze-running-symbolic"}}) {
        SCOPED_TRACE(symbol);
        const QIcon icon = trayIconFor(QString::fromUtf8(symbol));
        EXPECT_EQ(icon.name(), name);
        EXPECT_EQ(trayIconThemeName(QString::fromUtf8(symbol)), name);
        // An icon name alone proves little, since a theme lookup needs the file too; the build
        // must have put the matching SVG into its icon folder.
        EXPECT_TRUE(fs::is_regular_file(fs::path(TEST_BUILD_DIR) / "share/icons/hicolor/symbolic/apps" /
                                        (std::string(name) + ".svg")));
        for (const int side : {16, 22, 24, 32, 48}) {
            const QImage picture = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
            // The loops below index pixels up to side - 1, so a picture of another size must stop
            // the test here.
            ASSERT_EQ(picture.size(), QSize(side, side));
            for (const QColor& panel : panels) {
                SCOPED_TRACE(panel.name().toStdString() + " " + std::to_string(side));
                int standingOut = 0;
                int inner = 0;
                // One pixel in the middle column, a tenth of the way down, stands for the square's
                // own colour: (8, 1) at side 16 and (24, 4) at side 48. It is blended with the
                // panel first, so that colours are compared as they are seen.
                const QColor badge = viewtest::over(panel, picture.pixelColor(side / 2, side / 10));
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x) {
                        const QColor shown = viewtest::over(panel, picture.pixelColor(x, y));
                        if (Contrast::ratio(shown, panel) >= 3) ++standingOut;
                        if (Contrast::ratio(shown, badge) >= 3) ++inner;
                    }
                // Most of the square stands out from the panel, and the symbol from the square.
                EXPECT_GE(standingOut, side * side / 2);
                // At side 16 the picture has 256 pixels, so at least 128 must stand out from the
                // panel and at least 21 from the square.
                EXPECT_GE(inner, side * side / 12);
            }
        }
    }
    // The pictures as a tray shows them.
    QImage strip(4 * 40, 2 * 40, QImage::Format_ARGB32);
    QPainter painter(&strip);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 2; ++j) {
            // A new QImage holds undefined pixels. The 4 by 2 cells of 40 cover the whole 160 by
            // 80 strip, one column per panel and one row per symbol, so none are left.
            painter.fillRect(QRect(40 * i, 40 * j, 40, 40), panels[i]);
            // A 24 pixel icon set in by 8 is centred in its cell of 40: 8 + 24 + 8.
            painter.drawPixmap(
                40 * i + 8, 40 * j + 8,
                trayIconFor(j == 0 ? "cloud.checkmark" : "arrow.triangle.2.circlepath.cloud").pixmap(24, 24));
        }
    // Painting has to be finished before the image is saved.
    painter.end();
    strip.save(QString::fromStdString((viewtest::artifacts() / "Tray-Icons.png").string()));
}

TEST(ViewShell, TheOpenerHandsOnAddressesUnchangedAndFoldersAsFileUrls) {
    // While the two recorders live, Qt hands https and file addresses to them and not to the
    // desktop's browser or file manager.
    UrlRecorder pages("https");
    UrlRecorder folders("file");
    DesktopOpener opener;
    // The address mixes %3A, a plus sign and %20, all of which a decode and encode round could
    // alter; encoding it twice would turn %3A into %253A.
    const std::string address =
        "https://accounts.example/o/auth?redirect_uri=http%3A%2F%2F127.0.0.1%3A5000&scope=a+b%20c";

    EXPECT_TRUE(opener.openURL(address));
    // The spaces and the letter outside ASCII must survive the way into a file URL and back to a
    // local path.
    opener.openFolder("/media/Disk/DoroVuzeze Volumes/Team Photos ü");
    ASSERT_EQ(pages.opened.size(), 1u);
    EXPECT_EQ(pages.opened[0].toEncoded().toStdString(), address);
    ASSERT_EQ(folders.opened.size(), 1u);
    EXPECT_EQ(folders.opened[0].toLocalFile().toStdString(), "/media/Disk/DoroVuzeze Volumes/Team Photos ü");
}

#include "ViewShellTests.moc"
