#pragma once
// The application shell: the one QApplication and AppStore of the process, the main window with
// its commands, the tray item and its menu, and the quit rules every quit request goes through
// (the tray's Quit, Ctrl+Q, SIGTERM, the session manager, a second launch's D-Bus request to show
// the window).
#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include "Controller/AppEnvironment.hpp"
#include "Shell/AppDelegate.hpp"

class QAction;
class QSystemTrayIcon;

namespace dorovuzeze {

class AppStore;
class MainWindow;
class MenuBarView;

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
