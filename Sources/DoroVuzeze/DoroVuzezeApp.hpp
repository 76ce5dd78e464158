#pragma once
// The application shell: the one QApplication and AppStore of the process, the main window with
// its commands, the tray item and its menu, and the quit rules every quit request goes through
// (the tray's Quit, Ctrl+Q, SIGTERM, the session manager, a second launch's D-Bus request to show
// the window).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QIcon>
#include <QMainWindow>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "AppStore.hpp"

class QAbstractButton;
class QAction;
class QApplication;
class QMenu;
class QSocketNotifier;
class QSystemTrayIcon;

namespace dorovuzeze {

class ContentView;

// ---------------------------------------------------------------------------------------------
// Desktop services behind the controller's seams

// Modal QFileDialog choosers over the active window.
class DesktopFileChooser : public FileChooser {
public:
    std::optional<std::filesystem::path> chooseFile(const ChooserRequest& request) override;
    std::optional<std::filesystem::path> chooseFolder(const ChooserRequest& request) override;
};

// Pages in the browser and folders in the file manager through QDesktopServices.
class DesktopOpener : public Opener {
public:
    bool openURL(const std::string& url) override;
    bool openFolder(const std::filesystem::path& folder) override;
};

// ---------------------------------------------------------------------------------------------
// Quit sources outside the window

// SIGTERM and SIGINT turned into a signal on the GUI thread through a self-pipe: the handler only
// writes one byte. One instance per process; the handlers stay installed while it lives.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    // Catches the signals before the application object exists; the instance reports them.
    static bool install();

signals:
    void received();

private:
    void drain();
    std::unique_ptr<QSocketNotifier> notifier_;
};

// One instance per data directory on the session bus. The first launch owns a name derived from
// the data directory and answers ShowMainWindow; a later launch on the same folder asks it to show
// its window and ends. Without a session bus every launch goes on to the application lock.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.dorovuzeze.Instance")
public:
    enum class Role {
        primary,      // owns the name; showRequested() reports later launches
        forwarded,    // another instance owns the name and was asked to show its window
        unavailable,  // no session bus (or no answer): the application lock decides
    };

    SingleInstance(const std::filesystem::path& dataDirectory, QDBusConnection bus = QDBusConnection::sessionBus(),
                   QObject* parent = nullptr);
    ~SingleInstance() override;

    Role role() const { return role_; }
    // The bus name of a data directory: the same folder, however it is written, gives one name.
    static QString serviceName(const std::filesystem::path& dataDirectory);
    static constexpr const char* objectPath = "/org/dorovuzeze/Instance";

public slots:
    Q_SCRIPTABLE void ShowMainWindow();

signals:
    void showRequested();

private:
    QDBusConnection bus_;
    QString name_;
    Role role_ = Role::unavailable;
};

// ---------------------------------------------------------------------------------------------
// Quit rules

// Decides every quit request. Without a known controller or without a running backup the
// application ends at once. A user's request during a run asks first; a session's request
// (SIGTERM, the platform's own quit) does not. Once quitting, the run is cancelled and the
// application ends when it has stopped, or after `patience`, when the run's child processes are
// ended first. A session that is about to end (logout) is held until the run has stopped, and
// asks first where the session lets the application interact.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    enum class Request { user, session };
    struct Timings {
        std::chrono::milliseconds poll{200};
        std::chrono::milliseconds patience{30'000};
    };

    // `terminate` ends the application (QCoreApplication::exit(0) when empty); `dialogParent`
    // gives the window the question belongs to, or null.
    AppDelegate(Timings timings, std::function<void()> terminate, std::function<QWidget*()> dialogParent,
                QObject* parent = nullptr);
    ~AppDelegate() override;

    // Learned when the main window's content is first shown; never cleared.
    void setStore(AppStore* store);
    AppStore* store() const { return store_; }

    void requestQuit(Request request);
    // The session is about to end (the session manager's commit-data request). During a run it
    // asks as a user's quit does when `allowsInteraction` says the session lets it (that call
    // asks the session manager, so it is made only during a run), else it does not ask; either
    // way it returns only once the cancelled run has stopped (or the patience has run out), so
    // the session ends after the backup. True: the user chose to keep the backup running, and the
    // session's end is to be cancelled.
    bool sessionEnding(const std::function<bool()>& allowsInteraction);
    // The open quit question, or null.
    QMessageBox* quitQuestion() const { return question_; }
    bool isWaitingForRun() const { return waitTimer_.isActive(); }
    bool hasTerminated() const { return terminated_; }

    static constexpr const char* questionText = "Quit DoroVuzeze?";
    static constexpr const char* questionDetail =
        "The running backup will be cancelled. Mounted snapshots stay available in the file manager, where you can "
        "eject them even while DoroVuzeze is closed. Scheduled backups resume next time the app opens.";
    // The question once the backup it spoke of has ended while it was open.
    static constexpr const char* finishedDetail =
        "The backup has finished. Mounted snapshots stay available in the file manager, where you can eject them even "
        "while DoroVuzeze is closed. Scheduled backups resume next time the app opens.";

signals:
    // Just before the application ends.
    void terminating();

private:
    void askToQuit();
    // The quit question, not yet shown; `quit` is its "Quit" button.
    QMessageBox* makeQuestion(QAbstractButton*& quit);
    // Cancels the run again and says whether waiting is over: the run has stopped, or the
    // patience has run out and its child processes have been ended.
    bool runHasStopped();
    // Waits, with the event loop running, until runHasStopped().
    void waitForRun();
    // The question's words follow the run: it must not promise to cancel a backup that has ended.
    void updateQuestion();
    void dismissQuestion();
    void terminateAfterRun();
    void checkRun();
    void terminate();

    Timings timings_;
    std::function<void()> terminate_;
    std::function<QWidget*()> dialogParent_;
    QPointer<AppStore> store_;
    QPointer<QMessageBox> question_;
    QTimer waitTimer_;
    std::chrono::steady_clock::time_point waitDeadline_;
    bool terminated_ = false;
};

// ---------------------------------------------------------------------------------------------
// Tray menu

// A symbol of the application's icon set as an icon for menus, drawn in the palette's text colour.
QIcon symbolIcon(const QString& name);

// The tray item's icon for one of its two symbols. It carries a themed symbolic name
// (trayIconThemeName) that a StatusNotifier host finds in the icon theme and recolours for its
// panel; hosts that show pictures get the symbol in white on the mark's blue, which reads on
// light and dark panels alike.
QIcon trayIconFor(const QString& symbol);
// "dorovuzeze-idle-symbolic" for "cloud.checkmark", "dorovuzeze-running-symbolic" otherwise.
QString trayIconThemeName(const QString& symbol);

// The tray item's menu, rebuilt whenever the state it shows changes: a tray host may never say
// that it opens the menu, so nothing is built on demand.
class MenuBarView : public QObject {
    Q_OBJECT
public:
    explicit MenuBarView(AppStore& store, QObject* parent = nullptr);
    ~MenuBarView() override;

    QMenu* menu() const { return menu_.get(); }

    static constexpr const char* idleStatus = "Your backup companion";
    static constexpr const char* pendingEmailsSuffix = " email summaries waiting to send";

signals:
    void openWindowRequested();
    void settingsRequested();
    void quitRequested();

private:
    void rebuild();
    void updateStatus();
    void addMountedSnapshots();

    AppStore& store_;
    std::unique_ptr<QMenu> menu_;
    QAction* status_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The application

// The main window: "DoroVuzeze", object name "main". Closing it hides it; the application stays.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(AppStore& store, QWidget* parent = nullptr);
    ContentView* content() const { return content_; }

    // The window's first place: 1060 by 740 where the area allows, less where it does not (but
    // never below the smallest size), centred in the area (a screen's area inside the frame).
    static QRect firstGeometry(const QRect& area);

signals:
    void shown();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyAccent();

    AppStore& store_;
    ContentView* content_;
};

class DoroVuzezeApp : public QObject {
    Q_OBJECT
public:
    struct Options {
        AppDelegate::Timings quit;
        // Ends the application; QCoreApplication::exit(0) when empty.
        std::function<void()> terminate;
    };

    // The shell over one controller; the window is shown by start().
    explicit DoroVuzezeApp(std::unique_ptr<AppStore> store, Options options = {});
    ~DoroVuzezeApp() override;

    // The process: installs the quit sources, hands a second launch to the first, builds the
    // controller over the live desktop and runs the event loop. Returns the exit status.
    static int main(int argc, char** argv);
    // The same over the environment `environment` makes from the live one (a test build of the
    // program points it at its own servers).
    static int main(int argc, char** argv, const std::function<AppEnvironment(AppEnvironment live)>& environment);
    // Fusion style, the application's names, and no quitting when the last window closes.
    static void prepareApplication();
    // The QFileDialog chooser and QDesktopServices opener for AppEnvironment::live().
    static void installDesktopServices();

    // Shows the main window and the tray item.
    void start();

    AppStore& store() { return *store_; }
    MainWindow& mainWindow() { return *window_; }
    AppDelegate& delegate() { return *delegate_; }
    MenuBarView& menuBarView() { return *menuBar_; }
    QSystemTrayIcon& trayIcon() { return *tray_; }
    // The symbol the tray item shows: "cloud.checkmark" or "arrow.triangle.2.circlepath.cloud".
    QString trayIconName() const { return trayIconName_; }
    QAction* settingsAction() const { return settingsAction_; }
    QAction* newBackupAction() const { return newBackupAction_; }
    QAction* quitAction() const { return quitAction_; }

    // Brings the main window forward when it is open; a closed window stays closed.
    void showMainWindow();
    // Opens the main window when it is closed, then brings it forward.
    void openMainWindow();

protected:
    // The platform's own quit requests (a session's end) take the quit rules too.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addCommands();
    void updateTrayIcon();

    std::unique_ptr<AppStore> store_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<MenuBarView> menuBar_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QString trayIconName_;
    QAction* settingsAction_ = nullptr;
    QAction* newBackupAction_ = nullptr;
    QAction* quitAction_ = nullptr;
};

}  // namespace dorovuzeze
