// The backup detail pane: its scrolling column, the disconnected banner, the header, the status
// card with the backup actions, the information cells and the storage figures.
#include "Window/UnitDetailView.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include <QAbstractButton>
#include <QDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "Controller/AppStore.hpp"
#include "Kit/Accent.hpp"
#include "Kit/ActivityBar.hpp"
#include "Kit/CoalescedRefresh.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Divider.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/KeyboardNavigation.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/QuietScrollBars.hpp"
#include "Kit/SettingsGear.hpp"
#include "Kit/Shapes.hpp"
#include "Kit/Surfaces.hpp"
#include "Kit/SymbolLabel.hpp"
#include "Kit/SymbolView.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Model/DriveLink.hpp"
#include "Model/Schedule.hpp"
#include "Repository/StorageUsage.hpp"
#include "Sheets/UnitSettingsView.hpp"
#include "System/Formatting.hpp"
#include "Window/DetailText.hpp"
#include "Window/InfoCell.hpp"
#include "Window/SnapshotListView.hpp"
#include "Window/StorageMetric.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

// Builds the pane's widgets once, in the constructor, and afterwards rewrites their contents from
// the store. Signals from the store set a dirty flag where the list or its rows are concerned and
// then ask the shared CoalescedRefresh for a pass. That pass is refresh(): it copies the unit into
// unit_, brings the accent up to date and calls the refresh method of each section, which read
// unit_ and the store. The build methods must all have run before the first pass, because the
// refresh methods use the widget pointers without checking them. A timer of one minute renews the
// countdown between passes while the pane is shown.
constexpr int bannerInset = 18;
constexpr int cellsPadding = 4;
constexpr int figuresInset = 20;
constexpr int footerGap = 8;
constexpr double bannerRadius = 14;
constexpr double bannerSymbolSize = 20;
constexpr double cardRadius = 18;
constexpr int statusSymbolToText = 14;
constexpr double statusSymbolSize = 29;
constexpr double backUpPaddingX = 8;
constexpr double actionPaddingY = 3;
constexpr double figuresRadius = 14;

// Installs the layout on the owner at once, so widgets added to it become children of that owner.
// That is why several sections can be made with no parent of their own.
QVBoxLayout* column(QWidget* owner, int spacing, const QMargins& margins = {}) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return layout;
}

// Unlike column(), this gives back a layout that belongs to nobody yet: the caller must set it on
// a widget or add it to another layout, which then owns it.
QHBoxLayout* row(int spacing, const QMargins& margins = {}) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return layout;
}

// A rounded surface painted behind its content, in the accent the widget draws in, with an
// optional outline; its texts read against its fill.
class Surface : public QWidget {
public:
    using Fill = std::function<QColor(AccentTheme)>;
    using Outline = std::function<void(QPainter&, const QRectF&, AccentTheme)>;
    // The lambda copies the member fill_, since the parameter of the same name has already been
    // moved from. It asks for the accent each time it is called, so the colour that texts are
    // measured against follows a change of accent just as the painted fill does.
    Surface(double radius, Fill fill, Outline outline = {}, QWidget* parent = nullptr)
        : QWidget(parent), radius_(radius), fill_(std::move(fill)), outline_(std::move(outline)) {
        setSurface(this, [fill = fill_](const QWidget& surface) { return fill(environmentAccent(&surface)); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Looked up at each paint and not kept, so a new accent needs no more than a repaint. The
        // outline is drawn after the fill, otherwise the fill would cover it.
        const AccentTheme accent = environmentAccent(this);
        fillContinuous(painter, QRectF(rect()), radius_, fill_(accent));
        if (outline_) outline_(painter, QRectF(rect()), accent);
    }

private:
    double radius_;
    Fill fill_;
    Outline outline_;
};

// The presence of a shared drive id decides the wording; its value plays no part here.
QString eyebrowText(const SyncUnit& unit) {
    return unit.source.sharedDriveID ? QStringLiteral("SHARED DRIVE") : QStringLiteral("GOOGLE DRIVE");
}

// With a shared drive id of "A", a source id of "A" is the whole drive and a source id of "B" is a
// folder in it. Without a shared drive id, the id "root" stands for all of My Drive and any other
// id for a folder.
QString originDetail(const DriveLocation& source) {
    if (source.sharedDriveID)
        return source.id == *source.sharedDriveID ? QStringLiteral("Whole shared drive")
                                                  : QStringLiteral("Folder in a shared drive");
    return source.id == "root" ? QStringLiteral("All of My Drive") : QStringLiteral("Folder in My Drive");
}

// The inputs of a cell as one value, to tell when it must be made again.
QStringList cellInputs(const QString& title, const QString& value, const QString& detail, const QString& icon,
                       const std::optional<std::string>& link) {
    // Whatever decides how a cell looks or acts has to be in this list. An input left out could
    // change without replaceCell() noticing, and the old cell would stay on screen.
    return {title, value, detail, icon, link ? qt(*link) : QString()};
}

// The last component of a path, as a file path names it ("/Volumes/Disk/" gives "Disk").
std::string lastPathComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The loop above keeps the last slash, so "///" arrives here as "/". Its filename() is empty,
    // which would leave the cell without a value, so the root is returned as it is. An empty path
    // passes through and gives an empty name.
    if (path == "/") return path;
    return fs::path(path).filename().string();
}

// Name of the dynamic property in which replaceCell() keeps a cell's inputs on the cell itself, so
// they go away together with it.
constexpr const char* inputsProperty = "dorovuzeze.cellInputs";

}  // namespace

// ---------------------------------------------------------------------------------------------
// The pane

UnitDetailView::UnitDetailView(AppStore& store, const UUID& unitID, QWidget* parent)
    : QWidget(parent), store_(store), unitID_(unitID), refresh_(new CoalescedRefresh(this, [this] { refresh(); })) {
    // A copy, not a pointer into the store: the pane can go on drawing the unit after the store
    // has dropped it. If the id is unknown from the start, unit_ stays as default constructed.
    if (const SyncUnit* stored = store.unit(unitID)) unit_ = *stored;
    setEnvironmentAccent(this, store.accent());

    auto* content = new QWidget;
    // Opaque, so scrolling moves the pixels already drawn and paints only the strip uncovered.
    content->setAutoFillBackground(true);
    content->setBackgroundRole(QPalette::Window);
    // Multiplying margins of one by the inset gives the same inset on all four sides; the banner,
    // the status card and the figures use the same form.
    QVBoxLayout* sections =
        column(content, Metrics::Spacing::paneSections, QMargins(1, 1, 1, 1) * Metrics::Inset::detailColumn);
    sections->addWidget(buildBanner());
    sections->addWidget(buildHeader());
    sections->addWidget(buildStatusCard());
    sections->addWidget(buildInfoCells());
    sections->addWidget(buildStorageFigures());
    sections->addWidget(new Divider(Qt::Horizontal, content));
    // Adds its widgets to the column itself instead of returning one, and sets list_, which the
    // connection to rowsPlaced below depends on.
    buildSnapshotSections(sections);
    auto* footerDivider = new QWidget(content);
    column(footerDivider, 0, QMargins(0, footerGap, 0, 0))->addWidget(new Divider(Qt::Horizontal, footerDivider));
    sections->addWidget(footerDivider);
    sections->addWidget(buildRemovalFooter());
    sections->addStretch(1);

    scroll_ = verticalScrollPage(content, this);
    column(this, 0)->addWidget(scroll_);

    // Left stopped here: showEvent() starts it and hideEvent() stops it.
    timeline_ = new QTimer(this);
    timeline_->setInterval(std::chrono::seconds(60));
    connect(timeline_, &QTimer::timeout, this, &UnitDetailView::refreshScheduleCell);

    // The flag is set at once but the work waits for the shared refresh, so several signals in a
    // row lead to one reload. A new signal that alters the list must come through here, because a
    // bare request leaves the list as it is.
    const auto listChanged = [this] {
        listDirty_ = true;
        refresh_->request();
    };
    // For changes that leave the set of snapshots alone: the rows are bound again without loading
    // the list anew.
    const auto rowsChanged = [this] {
        rowsDirty_ = true;
        refresh_->request();
    };
    connect(&store, &AppStore::snapshotsChanged, this, listChanged);
    connect(&store, &AppStore::storageUsageChanged, this, listChanged);
    connect(&store, &AppStore::configurationChanged, this, listChanged);
    connect(&store, &AppStore::mountedChanged, this, rowsChanged);
    connect(&store, &AppStore::isExploringChanged, this, rowsChanged);
    // Sets no flag, so this signal renews the texts, buttons and cells but neither reloads nor
    // rebinds the list.
    connect(&store, &AppStore::changed, refresh_, &CoalescedRefresh::request);
    // Rows made or reused as the list scrolls take their places in the order of Tab.
    connect(list_, &SnapshotListView::rowsPlaced, this, [this] { orderTabsByReading(this); });
    // Fills the empty labels and makes the three information cells before the pane is first shown.
    // As listDirty_ starts out true, this pass also loads the list.
    refresh();
}

// The unit is copied first because the section methods read unit_ and would otherwise show the
// previous state. The order of Tab comes last, once the cells and history entries that this pass
// replaces are in place.
void UnitDetailView::refresh() {
    if (const SyncUnit* stored = store_.unit(unitID_)) unit_ = *stored;
    // Compared first, so that a pass with an unchanged accent does not set it again.
    if (environmentAccent(this) != store_.accent()) setEnvironmentAccent(this, store_.accent());
    refreshBanner();
    refreshHeader();
    refreshStatusCard();
    refreshInfoCells();
    refreshStorageFigures();
    refreshSnapshotSections();
    refreshHistory();
    refreshRemovalFooter();
    // Cells and entries made again go to the end of the order; Tab follows the reading order.
    orderTabsByReading(this);
}

void UnitDetailView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The countdown advances on its own only while someone can see it.
    refreshScheduleCell();
    // The first tick comes a full interval from now, and the text may have aged while the timer
    // was stopped; hence the direct refresh just before.
    timeline_->start();
}

void UnitDetailView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timeline_->stop();
}

// ---- Derived values

const GoogleAccount* UnitDetailView::account() const { return store_.account(unit_.accountID); }

// True for this unit's own backup. While another unit is being backed up it is false, so code that
// must wait for any backup has to test activeUnitID() itself, as the "Back up now" button does.
bool UnitDetailView::busy() const { return store_.activeUnitID() == unit_.id; }

// Asks for usable credentials, not for an account record. The two can differ: an account may still
// be known, with its email shown, while its credentials are gone.
bool UnitDetailView::connected() const { return store_.availableCredentials().contains(unit_.accountID); }

// Keeps the order of the stored records and does no sorting, so "newest first" rests on the order
// of the configuration. The pointers lead into that configuration and must not be kept beyond the
// current pass.
std::vector<const RunRecord*> UnitDetailView::runs(std::size_t limit) const {
    std::vector<const RunRecord*> found;
    for (const RunRecord& record : store_.configuration().runs) {
        // Tested before adding, so a limit of 0 gives an empty result and a limit of 1 stops the
        // scan soon after the first match.
        if (found.size() >= limit) break;
        if (record.unitID == unit_.id) found.push_back(&record);
    }
    return found;
}

// The cases are in order of precedence: a running backup, then an unreadable destination, then the
// outcome of the newest run. Moving the destination below the outcome would let an earlier success
// claim that the files are well kept while they cannot be reached.
QString UnitDetailView::statusTitle() const {
    if (busy()) return QStringLiteral("Backing up your files.");
    // Whatever the last run did, nothing can be said to be safe on a destination that cannot be read.
    if (store_.destinationIssue()) return QString::fromUtf8(destinationUnavailableTitle);
    const std::vector<const RunRecord*> newest = runs(1);
    if (newest.empty()) return QStringLiteral("Ready for your first snapshot.");
    switch (newest.front()->outcome) {
        case RunOutcome::failed: return QStringLiteral("The last snapshot needs attention.");
        case RunOutcome::succeeded: return QStringLiteral("Your files are in a safe place.");
        default: break;
    }
    // A cancelled, interrupted or abandoned run leaves the earlier snapshots as they were.
    const auto& all = store_.configuration().runs;
    // Looks through the whole history, since the newest run says nothing here. If the newest was
    // cancelled but an older run of this unit succeeded, the files count as saved even with an
    // empty snapshot list.
    const bool saved = !store_.snapshots().empty() || std::any_of(all.begin(), all.end(), [&](const RunRecord& record) {
        return record.unitID == unit_.id && record.outcome == RunOutcome::succeeded;
    });
    return saved ? QStringLiteral("Your files are in a safe place.") : QStringLiteral("Ready for your first snapshot.");
}

// Missing credentials come first, because a planned time means nothing while automatic backups are
// stopped. After the second test nextRun is known to hold a value, which the lines below rely on.
QString UnitDetailView::nextText() const {
    if (!connected()) return QStringLiteral("Reconnect this Google account to resume automatic backups.");
    if (unit_.schedule.frequency == ScheduleFrequency::manual || !unit_.nextRun)
        return QStringLiteral("Back up whenever you’re ready.");
    // A time equal to now already counts as due: with both at 10:00 the text says the snapshot is
    // due, and with nextRun at 10:01 it names the time.
    if (*unit_.nextRun > store_.now())
        return QStringLiteral("Next snapshot ") + qt(formatDateTime(*unit_.nextRun, store_.calendar()));
    return QStringLiteral("The next snapshot is due now and starts in a moment.");
}

// Takes the moment as an argument so the text can be worked out for any time;
// refreshScheduleCell() passes the store's clock. Unlike nextText(), it gives a manual schedule
// and a missing nextRun different texts.
QString UnitDetailView::scheduleDetail(Date moment) const {
    if (!connected()) return QStringLiteral("Stopped · reconnect Google");
    if (unit_.schedule.frequency == ScheduleFrequency::manual) return QStringLiteral("Only when you start it");
    if (!unit_.nextRun) return QStringLiteral("Catches up after sleep");
    const std::optional<std::string> remaining = ScheduleCountdown::remaining(moment, *unit_.nextRun);
    // No remaining time is read as a run whose moment has come.
    if (!remaining) return QStringLiteral("Due now");
    return QStringLiteral("Next snapshot in ") + qt(*remaining);
}

// ---- 1. Disconnected banner

QWidget* UnitDetailView::buildBanner() {
    // The fill and the outline ignore the accent they are given: the banner keeps the alert colour
    // whatever accent the user has chosen.
    banner_ = new Surface(
        bannerRadius, [](AccentTheme) { return withOpacity(Style::alert(), 0.09); },
        [](QPainter& painter, const QRectF& rect, AccentTheme) {
            strokeInside(painter, rect, bannerRadius, withOpacity(Style::alert(), 0.32), 1);
        });
    banner_->setAccessibleName(QStringLiteral("This backup is not running. Its Google account is disconnected."));
    QHBoxLayout* layout = row(Metrics::Spacing::cards, QMargins(1, 1, 1, 1) * bannerInset);
    banner_->setLayout(layout);

    auto* icon = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), bannerSymbolSize, banner_);
    icon->setColor(Colors::fixed(Style::alert()));
    layout->addWidget(icon, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(Metrics::Spacing::textLinesTight);
    texts->addWidget(detailText(QStringLiteral("This backup is not running."),
                                systemFont(Metrics::TextSize::emphasis, QFont::DemiBold), Colors::primary(), false,
                                banner_));
    auto* message = detailText(QStringLiteral("Its Google account is disconnected. Reconnect it to resume automatic "
                                              "backups. Existing backups are untouched."),
                               systemFont(Metrics::TextSize::secondary), Colors::secondary(), false, banner_);
    // Zero lifts the limit on lines, so the message wraps in a narrow window instead of being cut.
    message->setMaximumLines(0);
    texts->addWidget(message);
    layout->addLayout(texts, 1);
    layout->addSpacing(Metrics::Spacing::actions);

    reconnect_ = new TavoButton(QStringLiteral("Reconnect"), ButtonEmphasis::destructive, banner_);
    connect(reconnect_, &QAbstractButton::clicked, this, [this] {
        // The record is looked up again at the click, since the account may have gone after the
        // button was last refreshed; then nothing happens.
        if (const GoogleAccount* record = account()) store_.connectAccount(true, *record);
    });
    layout->addWidget(reconnect_, 0, Qt::AlignVCenter);
    return banner_;
}

// The banner depends on credentials and its button on the account record. With no record there is
// nothing to reconnect, so the message stands without a button. While the store is connecting, the
// button stays visible but disabled, which prevents a second attempt.
void UnitDetailView::refreshBanner() {
    banner_->setVisible(!connected());
    reconnect_->setVisible(account() != nullptr);
    reconnect_->setText(store_.isConnecting() ? QStringLiteral("Waiting for Google…") : QStringLiteral("Reconnect"));
    reconnect_->setEnabled(!store_.isConnecting());
}

// ---- 2. Header

QWidget* UnitDetailView::buildHeader() {
    // The three labels start empty and get their texts from refreshHeader(); a change of name or
    // account therefore needs no new widgets.
    auto* header = new QWidget;
    QHBoxLayout* layout = row(Metrics::Spacing::related);
    header->setLayout(layout);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(Metrics::Spacing::related);
    eyebrow_ = detailText({}, tracked(systemFont(Metrics::TextSize::eyebrow, QFont::DemiBold), 2), Colors::secondary(),
                          false, header);
    title_ = detailText({}, tracked(systemFont(Metrics::TextSize::paneTitle, QFont::Medium), -0.7), Colors::primary(),
                        true, header);
    subtitle_ = detailText({}, systemFont(Metrics::TextSize::body), Colors::secondary(), true, header);
    texts->addWidget(eyebrow_);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    layout->addLayout(texts, 1);
    gear_ = new SettingsGear([this] { showOptions(); }, header);
    layout->addWidget(gear_, 0, Qt::AlignTop);
    return header;
}

void UnitDetailView::refreshHeader() {
    eyebrow_->setText(eyebrowText(unit_));
    title_->setText(qt(unit_.name));
    const GoogleAccount* record = account();
    subtitle_->setText(record ? qt(record->email) : QStringLiteral("Account disconnected"));
}

void UnitDetailView::showOptions() {
    // A second request while the sheet exists does nothing. The sheet deletes itself on closing,
    // which clears the QPointer, and the options can be opened again.
    if (optionsSheet_) return;
    // The sheet edits its own copy; the pane shows the unit once the controller has saved it.
    auto* sheet = new UnitSettingsView(store_, unit_, this);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    optionsSheet_ = sheet;
    // Returns at once rather than waiting for the sheet to close, so the pane goes on refreshing
    // beneath it.
    sheet->open();
}

// ---- 3. Status card

QWidget* UnitDetailView::buildStatusCard() {
    card_ = new Surface(
        cardRadius, [](AccentTheme accent) { return withOpacity(color(accent), 0.055); },
        [](QPainter& painter, const QRectF& rect, AccentTheme accent) {
            // The outline is centred on the edge: half of it lies inside the card.
            painter.setPen(QPen(withOpacity(color(accent), 0.12), 1));
            painter.setBrush(Qt::NoBrush);
            // A left edge at 0 moves to 0.5, where a pen of width 1 covers 0 to 1. The radius
            // shrinks by the same half, from 18 to 17.5, so the curve stays parallel to that of
            // the fill.
            painter.drawPath(continuousRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), cardRadius - 0.5));
        });
    QVBoxLayout* layout =
        column(card_, Metrics::Spacing::cardContent, QMargins(1, 1, 1, 1) * Metrics::Inset::statusCard);

    QHBoxLayout* state = row(statusSymbolToText);
    statusIcon_ = new SymbolView(QString(), statusSymbolSize, card_);
    statusIcon_->setFontPixels(statusSymbolSize, QFont::Light);
    state->addWidget(statusIcon_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(Metrics::Spacing::textLines);
    statusTitle_ =
        detailText({}, systemFont(Metrics::TextSize::cardTitle, QFont::Medium), Colors::primary(), false, card_);
    statusLine_ = detailText({}, systemFont(Metrics::TextSize::secondary), Colors::secondary(), true, card_);
    texts->addWidget(statusTitle_);
    texts->addWidget(statusLine_);
    state->addLayout(texts, 1);
    layout->addLayout(state);

    progressBar_ = new ActivityBar(card_);
    layout->addWidget(progressBar_);

    QHBoxLayout* actions = row(Metrics::Spacing::actions);
    // Cancel and "Back up now" stand side by side in the row, but refreshStatusCard() shows just
    // one of them at a time.
    cancel_ = new TavoButton(QStringLiteral("Cancel snapshot"), ButtonEmphasis::secondary, card_);
    connect(cancel_, &QAbstractButton::clicked, this, [this] { store_.cancelBackup(); });
    backUp_ = new TavoButton(QStringLiteral("Back up now"), ButtonEmphasis::primary, card_);
    backUp_->setSymbol(QStringLiteral("arrow.clockwise"));
    backUp_->setLabelPadding(QMarginsF(backUpPaddingX, actionPaddingY, backUpPaddingX, actionPaddingY));
    // Reads unit_ at the moment of the click, so the run starts with the settings copied by the
    // latest refresh.
    connect(backUp_, &QAbstractButton::clicked, this, [this] { store_.run(unit_, 0); });
    explore_ = new TavoButton(QStringLiteral("Explore snapshot"), ButtonEmphasis::secondary, card_);
    explore_->setSymbol(QStringLiteral("folder"));
    explore_->setLabelPadding(QMarginsF(0, actionPaddingY, 0, actionPaddingY));
    connect(explore_, &QAbstractButton::clicked, this, [this] {
        // The list can become empty between a refresh and the click, and front() on an empty list
        // is undefined, so the disabled state of the button is not relied on.
        if (!store_.snapshots().empty()) store_.explore(store_.snapshots().front());
    });
    actions->addWidget(cancel_, 0, Qt::AlignVCenter);
    actions->addWidget(backUp_, 0, Qt::AlignVCenter);
    actions->addWidget(explore_, 0, Qt::AlignVCenter);
    actions->addStretch(1);
    layout->addLayout(actions);

    lastDetail_ = detailText({}, systemFont(Metrics::TextSize::secondary), Colors::secondary(), false, card_);
    lastDetail_->setMaximumLines(0);
    layout->addWidget(lastDetail_);

    destinationIssue_ = new SymbolLabel(QStringLiteral("externaldrive.badge.exclamationmark"), QString(),
                                        systemFont(Metrics::TextSize::secondary), Colors::orange(), card_);
    destinationIssue_->textLabel()->setMaximumLines(0);
    destinationIssue_->textLabel()->setSelectable(true);
    destinationIssue_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    layout->addWidget(destinationIssue_);
    return card_;
}

void UnitDetailView::refreshStatusCard() {
    const bool running = busy();
    const std::vector<const RunRecord*> newest = runs(1);
    const RunRecord* last = newest.empty() ? nullptr : newest.front();
    const std::optional<std::string>& issue = store_.destinationIssue();
    const bool failed = last && last->outcome == RunOutcome::failed;
    // No shield over a destination that cannot be read.
    const bool alarming = failed || (!running && issue);

    // A running backup takes the symbol ahead of any alarm; the shield is left for the case where
    // nothing runs, the last run did not fail and the destination has no issue.
    statusIcon_->setSymbol(running    ? QStringLiteral("arrow.triangle.2.circlepath")
                           : alarming ? QStringLiteral("exclamationmark.circle")
                                      : QStringLiteral("checkmark.shield"));
    const AccentTheme accent = store_.accent();
    // The accent is captured by value because the rule is kept by the icon and evaluated later,
    // against the palette it is then given.
    statusIcon_->setColor(alarming ? Colors::orange()
                                   : ColorRule([accent](const QPalette& palette) { return ink(accent, palette); }));
    statusTitle_->setText(statusTitle());
    statusLine_->setText(running ? qt(store_.progress()) : nextText());
    progressBar_->setVisible(running);

    cancel_->setVisible(running);
    backUp_->setVisible(!running);
    // Disabled while any unit is active, not just this one. If another backup is running, this
    // pane shows the button greyed out and no Cancel button.
    backUp_->setEnabled(!store_.activeUnitID());
    explore_->setText(store_.isExploring() ? QStringLiteral("Preparing snapshot…")
                                           : QStringLiteral("Explore snapshot"));
    explore_->setEnabled(!store_.snapshots().empty() && !store_.isExploring());

    // A run that failed on the destination says what its listing says: one error shows once.
    const bool showDetail = !running && last && last->detail && last->detail != issue;
    // Compares two optionals: with no issue, a detail that is present differs from it and is
    // shown; with an issue of the same text, it is hidden here and appears in the destination
    // label below. The test of last must stay ahead of its use, as a unit without runs leaves it
    // null.
    lastDetail_->setVisible(showDetail);
    if (showDetail) {
        lastDetail_->setText(qt(*last->detail));
        lastDetail_->setColor(last->outcome == RunOutcome::succeeded ? Colors::secondary() : Colors::orange());
    }
    destinationIssue_->setVisible(issue.has_value());
    if (issue) destinationIssue_->setText(qt(*issue));
}

// ---- 4. Information cells

QWidget* UnitDetailView::buildInfoCells() {
    auto* cells = new QWidget;
    cellsRow_ = row(Metrics::Spacing::tileRow, QMargins(0, cellsPadding, 0, cellsPadding));
    cells->setLayout(cellsRow_);
    return cells;
}

// Returns the given cell when its inputs are unchanged, otherwise a new one in its place with the
// old one deleted. The caller must store the result, and a cell pointer taken before a refresh may
// no longer be valid after it. Keeping unchanged cells spares the layout and the keyboard focus.
InfoCell* UnitDetailView::replaceCell(InfoCell* cell, const QString& title, const QString& value, const QString& detail,
                                      const QString& icon, const std::optional<std::string>& link) {
    const QStringList inputs = cellInputs(title, value, detail, icon, link);
    if (cell && cell->property(inputsProperty).toStringList() == inputs) return cell;
    // The callback lives as long as the cell, so it holds a guarded pointer: once the store is
    // gone, a click does nothing.
    const QPointer<AppStore> owner(&store_);
    auto* made = new InfoCell(title, value, detail, icon, link, [owner](const std::string& address) {
        if (owner) owner->openWebPage(address);
    });
    made->setProperty(inputsProperty, inputs);
    // Null for a cell without such a label, hence the test. Eliding in the middle keeps both the
    // start and the end of a long name, and the tool tip gives the whole.
    if (SymbolLabel* plain = made->valueLabel()) {
        plain->textLabel()->setElideMode(Qt::ElideMiddle);
        plain->textLabel()->setFullTextToolTip(true);
    }
    if (cell) {
        // replaceWidget() hands back the old layout item, which the caller must delete, and it
        // leaves the old widget alive, so that needs its own delete.
        delete cellsRow_->replaceWidget(cell, made);
        delete cell;
    } else {
        cellsRow_->addWidget(made, 1, Qt::AlignTop);
    }
    return made;
}

void UnitDetailView::refreshInfoCells() {
    const GoogleAccount* record = account();
    const DriveLocation& source = unit_.source;
    // On the first pass each call appends its cell, so the order of these three calls is the order
    // on screen. Without an account record the link is made without an email.
    origin_ =
        replaceCell(origin_, QStringLiteral("ORIGIN"), qt(source.name), originDetail(source),
                    source.sharedDriveID ? QStringLiteral("person.2.crop.square.stack") : QStringLiteral("folder"),
                    DriveLink::folder(source, record ? std::optional<std::string>(record->email) : std::nullopt));
    destination_ =
        replaceCell(destination_, QStringLiteral("DESTINATION"), qt(lastPathComponent(unit_.destinationPath)),
                    qt(unit_.destinationPath), QStringLiteral("externaldrive"), std::nullopt);
    // The countdown changes by itself: the cell keeps its place and only its detail is renewed.
    schedule_ = replaceCell(schedule_, QStringLiteral("SCHEDULE"), qt(unit_.schedule.summary(store_.calendar())),
                            QString(), QStringLiteral("clock"), std::nullopt);
    // Must follow replaceCell(): the cell is made with an empty detail, kept out of its inputs so
    // that a passing minute does not replace it, and this call fills it in.
    refreshScheduleCell();
}

void UnitDetailView::refreshScheduleCell() {
    // Leaves the call harmless if it comes before the cells have been made.
    if (!schedule_) return;
    const QString detail = scheduleDetail(store_.now());
    schedule_->detailLabel()->setText(detail);
    schedule_->detailLabel()->setToolTip(detail);
}

// ---- 5. Storage figures

QWidget* UnitDetailView::buildStorageFigures() {
    storage_ = new Surface(figuresRadius, [](AccentTheme accent) { return withOpacity(color(accent), 0.04); });
    storage_->setToolTip(
        QStringLiteral("Calculated from saved metadata only. Excludes filesystem overhead, unfinished "
                       "transfers, and temporary mounted copies."));
    QHBoxLayout* layout = row(Metrics::Spacing::cardContent, QMargins(1, 1, 1, 1) * figuresInset);
    storage_->setLayout(layout);
    // The zeros are placeholders that are not seen: refreshStorageFigures() hides the surface
    // until both figures are known.
    total_ = new StorageMetric(QStringLiteral("TOTAL BACKUP DATA"), 0,
                               QStringLiteral("All retained versions · deduplicated"), storage_);
    latest_ =
        new StorageMetric(QStringLiteral("LATEST SNAPSHOT"), 0, QStringLiteral("Full size when restored"), storage_);
    layout->addWidget(total_, 1, Qt::AlignVCenter);
    layout->addWidget(new Divider(Qt::Vertical, storage_));
    layout->addWidget(latest_, 1, Qt::AlignVCenter);
    return storage_;
}

void UnitDetailView::refreshStorageFigures() {
    const BackupStorageUsage& usage = store_.storageUsage();
    // Tests that both figures are present, not that they are above zero, so a known 0 is still
    // shown. If one is missing, both are hidden, as the surface is a single unit.
    const bool known = usage.totalRetainedBytes && usage.latestSnapshotBytes;
    storage_->setVisible(known);
    if (!known) return;
    total_->setBytes(*usage.totalRetainedBytes);
    latest_->setBytes(*usage.latestSnapshotBytes);
}

}  // namespace dorovuzeze
