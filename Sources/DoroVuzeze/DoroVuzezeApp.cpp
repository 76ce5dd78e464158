// The process, the main window, its commands and the tray item.
#include "DoroVuzezeApp.hpp"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIconEngine>
#include <QPainter>
#include <QMenu>
#include <QSessionManager>
#include <QSystemTrayIcon>

#include "Appearance.hpp"
#include "ContentView.hpp"
#include "Platform/DataDirectory.hpp"

namespace dorovuzeze {

namespace {
// Assembles the tray application around one store: the window and the tray menu show the store's
// state, and their commands go back to it. Control starts in main(), which sets up signal
// handling, the application object and the single-instance check before it builds the shell and
// enters the event loop. Quit requests from the menu, the shortcut, termination signals, the
// session and Qt's own quit event meet in the delegate's requestQuit(), marked as user or session
// requests.
constexpr const char* idleSymbol = "cloud.checkmark";
constexpr const char* runningSymbol = "arrow.triangle.2.circlepath.cloud";
}  // namespace

// The ink is read from the palette once per call, so an icon already made keeps its colour when
// the palette changes later.
QIcon symbolIcon(const QString& name) {
    QIcon icon;
    const QColor ink = QGuiApplication::palette().color(QPalette::WindowText);
    for (const int side : {16, 22, 24, 32, 48, 64}) icon.addPixmap(Symbols::pixmap(name, side, ink));
    return icon;
}

namespace {

// Draws the tray's pictures at any size and names the themed icon the host may use instead.
class TrayIconEngine : public QIconEngine {
public:
    explicit TrayIconEngine(QString symbol) : symbol_(std::move(symbol)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF square = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
        fillContinuous(*painter, square, square.width() * 0.24, color(AccentTheme::blue));
        Symbols::draw(*painter, square, symbol_, square.width() * 0.7, Qt::white, SymbolWeight::regular);
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap picture(size);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        const int side = std::min(size.width(), size.height());
        paint(&painter, QRect((size.width() - side) / 2, (size.height() - side) / 2, side, side), mode, state);
        return picture;
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    }
    QString iconName() override { return trayIconThemeName(symbol_); }
    QString key() const override { return QStringLiteral("dorovuzeze-tray"); }
    QIconEngine* clone() const override { return new TrayIconEngine(symbol_); }

private:
    QString symbol_;
};

}  // namespace

QString trayIconThemeName(const QString& symbol) {
    return symbol == QLatin1String(idleSymbol) ? QStringLiteral("dorovuzeze-idle-symbolic")
                                               : QStringLiteral("dorovuzeze-running-symbolic");
}

QIcon trayIconFor(const QString& symbol) { return QIcon(new TrayIconEngine(symbol)); }

// ---------------------------------------------------------------------------------------------
// Main window

MainWindow::MainWindow(AppStore& store, QWidget* parent)
    : QMainWindow(parent), store_(store), content_(new ContentView(store, this)) {
    setObjectName("main");
    setWindowTitle("DoroVuzeze");
    // The desktop's theme icon where the installation put one, else the bundle's mark.
    QIcon mark;
    if (const auto& image = AppMark::bundleImage(store.environment().resources)) mark = QIcon(QPixmap::fromImage(*image));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("dorovuzeze"), mark));
    setMinimumSize(880, 640);
    // On a laptop's screen the window stays clear of the panels, title bar included.
    setGeometry(firstGeometry(availableClientArea(this)));
    setCentralWidget(content_);
    connect(&store_, &AppStore::selectedUnitIDChanged, this, &MainWindow::applyAccent);
    connect(&store_, &AppStore::configurationChanged, this, &MainWindow::applyAccent);
    applyAccent();
}

QRect MainWindow::firstGeometry(const QRect& area) {
    const QSize size = QSize(1060, 740).boundedTo(area.size()).expandedTo(QSize(880, 640));
    if (area.isEmpty()) return QRect(QPoint(), size);
    QRect placed(QPoint(), size);
    placed.moveCenter(area.center());
    // Too large for the area: its top left stays in it, so the title bar can be reached.
    placed.moveTopLeft(QPoint(std::max(placed.left(), area.left()), std::max(placed.top(), area.top())));
    return placed;
}

// Emits on each show event, so reopening a closed window reports again; the receiver in
// DoroVuzezeApp then passes the delegate the same store pointer as before.
void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    emit shown();
}

void MainWindow::applyAccent() {
    const AccentTheme accent = store_.accent();
    setEnvironmentAccent(this, accent);
    // Standard controls (selections, focus rings) take the tint too.
    QPalette tinted = palette();
    // Only the highlight changes: the palette was copied from the window's current one, so its
    // other colours are kept.
    tinted.setColor(QPalette::Highlight, color(accent));
    setPalette(tinted);
}

// ---------------------------------------------------------------------------------------------
// The application

DoroVuzezeApp::DoroVuzezeApp(std::unique_ptr<AppStore> store, Options options)
    : store_(std::move(store)),
      window_(std::make_unique<MainWindow>(*store_)),
      delegate_(std::make_unique<AppDelegate>(options.quit, std::move(options.terminate), [this]() -> QWidget* {
          return window_->isVisible() ? window_.get() : nullptr;
      })),
      menuBar_(std::make_unique<MenuBarView>(*store_)),
      tray_(std::make_unique<QSystemTrayIcon>()) {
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
        connect(gui, &QGuiApplication::commitDataRequest, this,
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
    // The tray icon was given this menu as a plain pointer and does not own it, so the menu may go
    // only after the tray. The delegate, the window and the store follow in reverse order of
    // declaration, which keeps the store alive for as long as the window refers to it.
    menuBar_.reset();
}

void DoroVuzezeApp::addCommands() {
    // The window owns each action, and adding the action to it is what makes the shortcut work
    // while the window is active.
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
    trayIconName_ = store_->activeUnitID() ? runningSymbol : idleSymbol;
    tray_->setIcon(trayIconFor(trayIconName_));
}

void DoroVuzezeApp::start() {
    window_->show();
    // Without a tray host the icon waits for one; the window and the scheduler work without it.
    tray_->show();
}

void DoroVuzezeApp::showMainWindow() {
    // A minimised window still counts as visible, so it passes this check; a closed one ends here.
    if (!window_->isVisible()) return;
    // Clears the minimised bit alone, so a maximised window comes back maximised: state 3
    // (minimised 1 + maximised 2) becomes 2.
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->raise();
    window_->activateWindow();
}

void DoroVuzezeApp::openMainWindow() {
    // Must come first, because showMainWindow() returns at once for a hidden window.
    window_->show();
    showMainWindow();
}

bool DoroVuzezeApp::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application object also sees events meant for other objects, so the receiver
    // is compared as well as the type. Returning true keeps Qt from handling the event and leaving
    // the loop. QCoreApplication::exit() does not send this event, so the loop can still be ended
    // that way.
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

int DoroVuzezeApp::main(int argc, char** argv) {
    return main(argc, argv, [](AppEnvironment live) { return live; });
}

int DoroVuzezeApp::main(int argc, char** argv, const std::function<AppEnvironment(AppEnvironment live)>& environment) {
    TerminationSignals::install();
    QApplication application(argc, argv);
    TerminationSignals termination;
    prepareApplication();

    SingleInstance instance(dataDirectoryPath());
    // A forwarded launch ends before a store is built. The unavailable role goes on just like the
    // primary one.
    if (instance.role() == SingleInstance::Role::forwarded) return 0;

    installDesktopServices();
    // The chooser and opener have to be installed before live() is called. As the last of these
    // locals, the shell is destroyed first, before the signal sources and the application object
    // it depends on.
    DoroVuzezeApp app(std::make_unique<AppStore>(environment(AppEnvironment::live())));
    connect(&instance, &SingleInstance::showRequested, &app, &DoroVuzezeApp::openMainWindow);
    connect(&termination, &TerminationSignals::received, &app,
            [&app] { app.delegate().requestQuit(AppDelegate::Request::session); });
    app.start();
    return application.exec();
}

}  // namespace dorovuzeze
