// The process, the main window's commands and the tray item.
#include "Shell/DoroVuzezeApp.hpp"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QSessionManager>
#include <QSystemTrayIcon>

#include "Controller/AppStore.hpp"
#include "Kit/KeyboardFocus.hpp"
#include "Kit/Menus.hpp"
#include "Shell/DesktopFileChooser.hpp"
#include "Shell/DesktopOpener.hpp"
#include "Shell/MainWindow.hpp"
#include "Shell/MenuBarView.hpp"
#include "Shell/SingleInstance.hpp"
#include "Shell/TerminationSignals.hpp"
#include "Shell/TrayIcon.hpp"
#include "System/DataDirectory.hpp"

namespace dorovuzeze {

// ---------------------------------------------------------------------------------------------
// The application

DoroVuzezeApp::DoroVuzezeApp(std::unique_ptr<AppStore> store, Options options)
    : store_(std::move(store)), window_(std::make_unique<MainWindow>(*store_)),
      delegate_(std::make_unique<AppDelegate>(
          options.quit, std::move(options.terminate),
          [this]() -> QWidget* { return window_->isVisible() ? window_.get() : nullptr; })),
      menuBar_(std::make_unique<MenuBarView>(*store_)), tray_(std::make_unique<QSystemTrayIcon>()) {
    // The quit rules learn the controller once the window's content has been shown.
    connect(window_.get(), &MainWindow::shown, this, [this] { delegate_->setStore(store_.get()); });
    addCommands();

    tray_->setToolTip("DoroVuzeze");
    tray_->setContextMenu(menuBar_->menu());
    connect(store_.get(), &AppStore::activeUnitIDChanged, this, &DoroVuzezeApp::updateTrayIcon);
    updateTrayIcon();
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) menuBar_->menu()->popup(QCursor::pos());
    });
    connect(menuBar_.get(), &MenuBarView::openWindowRequested, this, &DoroVuzezeApp::openMainWindow);
    connect(menuBar_.get(), &MenuBarView::settingsRequested, this, [this] {
        openMainWindow();
        store_->setShowSettings(true);
    });
    connect(menuBar_.get(), &MenuBarView::quitRequested, this,
            [this] { delegate_->requestQuit(AppDelegate::Request::user); });

    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // A logout asks where the session lets the application interact, and is held until the
        // cancelled run has stopped.
        connect(
            gui, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager& manager) {
                if (delegate_->sessionEnding([&manager] { return manager.allowsInteraction(); })) manager.cancel();
                manager.release();
            },
            Qt::DirectConnection);
        gui->installEventFilter(this);
    }
}

DoroVuzezeApp::~DoroVuzezeApp() {
    // The tray and the menu go before the controller they show.
    tray_.reset();
    menuBar_.reset();
}

void DoroVuzezeApp::addCommands() {
    auto add = [this](const QString& text, const QKeySequence& shortcut, auto slot) {
        auto* action = new QAction(text, window_.get());
        action->setShortcut(shortcut);
        connect(action, &QAction::triggered, this, slot);
        window_->addAction(action);
        return action;
    };
    // The settings tab is left as it was last shown.
    settingsAction_ = add("Settings…", QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] {
        store_->setShowSettings(true);
        showMainWindow();
    });
    newBackupAction_ = add("New Backup…", QKeySequence(Qt::CTRL | Qt::Key_N), [this] {
        store_->setShowNewUnit(true);
        showMainWindow();
    });
    quitAction_ = add("Quit DoroVuzeze", QKeySequence(Qt::CTRL | Qt::Key_Q),
                      [this] { delegate_->requestQuit(AppDelegate::Request::user); });
}

void DoroVuzezeApp::updateTrayIcon() {
    trayIconName_ = store_->activeUnitID() ? trayRunningSymbol : trayIdleSymbol;
    tray_->setIcon(trayIconFor(trayIconName_));
}

void DoroVuzezeApp::start() {
    window_->show();
    // Without a tray host the icon waits for one; the window and the scheduler work without it.
    tray_->show();
}

void DoroVuzezeApp::showMainWindow() {
    if (!window_->isVisible()) return;
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->raise();
    window_->activateWindow();
}

void DoroVuzezeApp::openMainWindow() {
    window_->show();
    showMainWindow();
}

bool DoroVuzezeApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        event->ignore();
        delegate_->requestQuit(AppDelegate::Request::session);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void DoroVuzezeApp::prepareApplication() {
    // Fusion, with the kit's look for pop-up menus.
    QApplication::setStyle(kitStyle());
    // Tooltips of data read as plain text, focus marks that follow the keyboard.
    installKitBehaviour();
    QCoreApplication::setApplicationName("DoroVuzeze");
    QGuiApplication::setDesktopFileName("dorovuzeze");
    // Closing the window leaves the tray item, the scheduler and any running backup.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void DoroVuzezeApp::installDesktopServices() {
    AppEnvironment::installDesktop(std::make_shared<DesktopFileChooser>(), std::make_shared<DesktopOpener>());
}

int DoroVuzezeApp::main(int argc, char** argv) {
    return main(argc, argv, [](AppEnvironment live) { return live; });
}

int DoroVuzezeApp::main(int argc, char** argv, const std::function<AppEnvironment(AppEnvironment live)>& environment) {
    TerminationSignals::install();
    QApplication application(argc, argv);
    TerminationSignals termination;
    prepareApplication();

    SingleInstance instance(dataDirectoryPath());
    if (instance.role() == SingleInstance::Role::forwarded) return 0;

    installDesktopServices();
    DoroVuzezeApp app(std::make_unique<AppStore>(environment(AppEnvironment::live())));
    connect(&instance, &SingleInstance::showRequested, &app, &DoroVuzezeApp::openMainWindow);
    connect(&termination, &TerminationSignals::received, &app,
            [&app] { app.delegate().requestQuit(AppDelegate::Request::session); });
    app.start();
    return application.exec();
}

}  // namespace dorovuzeze
