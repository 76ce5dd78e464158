// The main window: its title, its first place and its accent.
#include "Shell/MainWindow.hpp"
#include "Kit/Metrics.hpp"

#include <algorithm>

#include "Controller/AppStore.hpp"
#include "Kit/Accent.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Screens.hpp"
#include "Model/SyncUnit.hpp"
#include "Window/AppMark.hpp"
#include "Window/ContentView.hpp"

namespace dorovuzeze {

namespace {

constexpr int firstWidth = 1060;
constexpr int firstHeight = 740;

}  // namespace

MainWindow::MainWindow(AppStore& store, QWidget* parent)
    : QMainWindow(parent), store_(store), content_(new ContentView(store, this)) {
    setObjectName("main");
    setWindowTitle("DoroVuzeze");
    // The desktop's theme icon where the installation put one, else the bundle's mark.
    QIcon mark;
    if (const auto& image = AppMark::bundleImage(store.environment().resources))
        mark = QIcon(QPixmap::fromImage(*image));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("dorovuzeze"), mark));
    setMinimumSize(Metrics::Window::minimumWidth, Metrics::Window::minimumHeight);
    // On a laptop's screen the window stays clear of the panels, title bar included.
    setGeometry(firstGeometry(availableClientArea(this)));
    setCentralWidget(content_);
    connect(&store_, &AppStore::selectedUnitIDChanged, this, &MainWindow::applyAccent);
    connect(&store_, &AppStore::configurationChanged, this, &MainWindow::applyAccent);
    applyAccent();
}

QRect MainWindow::firstGeometry(const QRect& area) {
    const QSize size = QSize(firstWidth, firstHeight)
                           .boundedTo(area.size())
                           .expandedTo(QSize(Metrics::Window::minimumWidth, Metrics::Window::minimumHeight));
    if (area.isEmpty()) return QRect(QPoint(), size);
    QRect placed(QPoint(), size);
    placed.moveCenter(area.center());
    // Too large for the area: its top left stays in it, so the title bar can be reached.
    placed.moveTopLeft(QPoint(std::max(placed.left(), area.left()), std::max(placed.top(), area.top())));
    return placed;
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    emit shown();
}

void MainWindow::applyAccent() {
    const AccentTheme accent = store_.accent();
    setEnvironmentAccent(this, accent);
    // Standard controls (selections, focus rings) take the tint too.
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, color(accent));
    setPalette(tinted);
}

}  // namespace dorovuzeze
