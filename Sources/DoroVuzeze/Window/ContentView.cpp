// The window root: the mount banner over the split of sidebar and detail column, the sheets and
// the error alert it presents, and the reaction to a change of the selected backup.
#include "Window/ContentView.hpp"
#include "Kit/Metrics.hpp"

#include <functional>
#include <utility>

#include <QListView>
#include <QPainter>
#include <QSplitter>
#include <QSplitterHandle>
#include <QVBoxLayout>

#include "Controller/AppStore.hpp"
#include "Kit/Accent.hpp"
#include "Kit/Alerts.hpp"
#include "Kit/KeyboardNavigation.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Sheets/NewUnitView.hpp"
#include "Sheets/PreferencesView.hpp"
#include "System/UUID.hpp"
#include "Window/AppMark.hpp"
#include "Window/MountBanner.hpp"
#include "Window/PausedView.hpp"
#include "Window/Sidebar.hpp"
#include "Window/UnitDetailView.hpp"
#include "Window/WelcomeView.hpp"

namespace dorovuzeze {

namespace {

constexpr int splitHandleWidth = 3;
constexpr int sidebarMinimumWidth = 220;
constexpr int sidebarMaximumWidth = 280;
constexpr int sidebarWidth = 244;
constexpr int detailWidth = 1000;  // takes what the sidebar leaves
constexpr double alertButtonPadding = 8;

constexpr const char* alertTitle = "A little attention needed";

// The split's divider: the sidebar's material with its hairline edge, wide enough to grab.
class SplitHandle : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Sidebar::background(palette()));
        painter.fillRect(QRect(width() - 1, 0, 1, height()), Sidebar::edge(palette()));
    }
};

class Split : public QSplitter {
public:
    using QSplitter::QSplitter;

protected:
    QSplitterHandle* createHandle() override { return new SplitHandle(orientation(), this); }
};

}  // namespace

ContentView::ContentView(AppStore& store, QWidget* parent)
    : QWidget(parent), store_(store), banner_(new MountBanner(store, this)), sidebar_(new Sidebar(store, this)),
      detailColumn_(new QWidget(this)) {
    setMinimumSize(Metrics::Window::minimumWidth, Metrics::Window::minimumHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(banner_);

    auto* split = new Split(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(splitHandleWidth);
    sidebar_->setMinimumWidth(sidebarMinimumWidth);
    sidebar_->setMaximumWidth(sidebarMaximumWidth);
    split->addWidget(sidebar_);
    split->addWidget(detailColumn_);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({sidebarWidth, detailWidth});
    layout->addWidget(split, 1);

    // The detail column lies on the window's own background.
    detailColumn_->setAutoFillBackground(true);
    detailColumn_->setBackgroundRole(QPalette::Window);
    auto* column = new QVBoxLayout(detailColumn_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    connect(sidebar_, &Sidebar::unitChosen, this, [this](const UUID& id) { store_.select(id); });
    // The tint follows at once, as the window's own does: it costs no layout.
    connect(&store_, &AppStore::selectedUnitIDChanged, this, &ContentView::refreshAccent);
    connect(&store_, &AppStore::configurationChanged, this, &ContentView::refreshAccent);
    connect(&store_, &AppStore::changed, refresh_, &CoalescedRefresh::request);
    refresh();
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The keyboard starts in the list of backups.
    if (!std::exchange(shown_, true) && !window()->focusWidget()) sidebar_->list()->setFocus(Qt::OtherFocusReason);
    // An alert raised before the window was shown opens over it now.
    refresh_->request();
}

void ContentView::refresh() {
    refreshAccent();
    const auto& issue = store_.mountIssue();
    if (issue) banner_->setIssue(QString::fromStdString(*issue));
    banner_->setVisible(issue.has_value());
    sidebar_->refresh();
    refreshDetail();
    refreshSheets();
    refreshAlert();
}

void ContentView::refreshAccent() {
    const AccentTheme accent = store_.accent();
    if (shownAccent_ == accent) return;
    shownAccent_ = accent;
    setEnvironmentAccent(this, accent);
}

void ContentView::refreshDetail() {
    QWidget* wanted = nullptr;
    if (const SyncUnit* unit = store_.selectedUnit()) {
        // One pane per backup: another backup gets a fresh pane with fresh state.
        auto* current = qobject_cast<UnitDetailView*>(detail_);
        if (!current || current->unitID() != unit->id) wanted = new UnitDetailView(store_, unit->id, detailColumn_);
    } else if (!store_.configurationIsReadable() && store_.configuration().units.empty()) {
        // Not a first start: whatever was stored could not be read.
        if (!qobject_cast<PausedView*>(detail_)) wanted = new PausedView(store_, detailColumn_);
    } else if (!qobject_cast<WelcomeView*>(detail_)) {
        wanted = new WelcomeView(store_, detailColumn_);
    }
    if (!wanted) return;
    delete detail_;
    detail_ = wanted;
    detailColumn_->layout()->addWidget(detail_);
    // Tab goes from the sidebar into the new pane as they read.
    orderTabsByReading(this);
}

QWidget* ContentView::presenter() const {
    if (newUnitSheet_ && newUnitSheet_->isVisible()) return newUnitSheet_;
    if (settingsSheet_ && settingsSheet_->isVisible()) return settingsSheet_;
    return const_cast<ContentView*>(this);
}

void ContentView::refreshSheets() {
    // One sheet at a time, as on a window's single sheet slot; a waiting one opens after.
    if (!store_.showSettings() && settingsSheet_) settingsSheet_->reject();
    if (!store_.showNewUnit() && newUnitSheet_) newUnitSheet_->reject();
    if (settingsSheet_ || newUnitSheet_) return;

    auto present = [this](QPointer<QDialog>* slot, QDialog* sheet, std::function<void()> closed) {
        *slot = sheet;
        sheet->setWindowModality(Qt::WindowModal);
        connect(sheet, &QDialog::finished, this, [this, sheet, slot, closed = std::move(closed)] {
            if (*slot == sheet) *slot = nullptr;
            sheet->deleteLater();
            closed();
            refresh_->request();
        });
        sheet->open();
    };
    AppStore* store = &store_;
    if (store_.showSettings())
        present(&settingsSheet_, new PreferencesView(store_, this), [store] { store->setShowSettings(false); });
    else if (store_.showNewUnit())
        present(&newUnitSheet_, new NewUnitView(store_, this), [store] { store->setShowNewUnit(false); });
}

void ContentView::refreshAlert() {
    const auto& message = store_.errorMessage();
    if (!message) {
        if (alert_) alert_->reject();
        return;
    }
    if (!isVisible()) return;  // shown with the window
    const QString text = QString::fromStdString(*message);
    if (alert_) {
        setAlertMessage(*alert_, text);
        return;
    }
    auto* alert = new QMessageBox(presenter());
    alert_ = alert;
    alert->setWindowModality(Qt::WindowModal);
    // The controller's message verbatim: never read as markup.
    styleAlert(*alert, QString::fromUtf8(alertTitle), text, AppMark::alertIcon(store_, *alert));
    // Its one button is the default action, drawn as the window's other buttons.
    auto* ok = new TavoButton(QStringLiteral("OK"), ButtonEmphasis::primary);
    ok->setLabelPadding(QMarginsF(alertButtonPadding, 0, alertButtonPadding, 0));
    alert->addButton(ok, QMessageBox::RejectRole);
    alert->setDefaultButton(ok);
    alert->setEscapeButton(ok);
    // However it is dismissed, the message is done with; a later one opens a new alert.
    connect(alert, &QDialog::finished, this, [this, alert] {
        if (alert_ == alert) alert_ = nullptr;
        alert->deleteLater();
        store_.setErrorMessage(std::nullopt);
    });
    alert->open();
}

}  // namespace dorovuzeze
