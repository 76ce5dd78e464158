// One snapshot of the backup history: date, counts, e-mail state, sizes, eject button and action
// menu.
#include "Window/SnapshotRow.hpp"

#include <algorithm>
#include <cstdint>

#include <QAbstractButton>
#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "Controller/AppStore.hpp"
#include "Kit/ActionMenu.hpp"
#include "Kit/BorderlessButton.hpp"
#include "Kit/ByteText.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Divider.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/HoverSurfaces.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/SymbolView.hpp"
#include "Kit/TabularText.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Kit/TextLabel.hpp"
#include "Model/RunEmailStatus.hpp"
#include "Repository/StorageUsage.hpp"
#include "System/Formatting.hpp"
#include "Window/DetailText.hpp"
#include "Window/EmailStatusLine.hpp"

namespace dorovuzeze {

namespace {

constexpr int rowTop = 15;
// One more than rowTop: with the divider in the last pixel, 15 clear pixels remain above and below
// the contents.
constexpr int rowBottom = 16;
constexpr double markSize = 16;

QString bytes(std::int64_t count) { return qt(byteText(count)); }

constexpr const char* sizeHelp =
    "Incremental data counts content first referenced in retained history. The oldest "
    "retained snapshot is the baseline; full snapshot size includes reused files.";

}  // namespace

// Builds the row once with empty texts; bind() fills it and may do so many times for different
// snapshots. The slots therefore must not capture an id here but read it when they run.
SnapshotRow::SnapshotRow(AppStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    auto* layout = new QHBoxLayout(this);
    // The divider under the row takes its last pixel.
    layout->setContentsMargins(0, rowTop, 0, rowBottom);
    layout->setSpacing(Metrics::Spacing::iconToText);

    auto* mark = new SymbolView(QStringLiteral("checkmark.circle.fill"), markSize, this);
    layout->addWidget(mark, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(Metrics::Spacing::textLines);
    date_ = new TextLabel({}, systemFont(Metrics::TextSize::body, QFont::Medium), Colors::primary(), this);
    counts_ = new TextLabel({}, systemFont(Metrics::TextSize::caption), Colors::secondary(), this);
    email_ = new EmailStatusLine({}, true, this);
    texts->addWidget(date_);
    texts->addWidget(counts_);
    texts->addWidget(email_);
    // The texts alone have a stretch factor, so they take the spare width and keep the sizes and
    // buttons at the right edge.
    layout->addLayout(texts, 1);

    // A widget of its own around both size lines lets bind() hide them in one call, and lets the
    // list measure a row with them shown.
    sizes_ = new QWidget(this);
    sizes_->setToolTip(QString::fromUtf8(sizeHelp));
    auto* sizeColumn = new QVBoxLayout(sizes_);
    sizeColumn->setContentsMargins(0, 0, 0, 0);
    sizeColumn->setSpacing(Metrics::Spacing::textLines);
    data_ = new TabularText({}, systemFont(Metrics::TextSize::secondary, QFont::Medium), Colors::primary(), sizes_);
    data_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    size_ = new TextLabel({}, systemFont(Metrics::TextSize::caption), Colors::secondary(), sizes_);
    size_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizeColumn->addWidget(data_, 0, Qt::AlignRight);
    sizeColumn->addWidget(size_, 0, Qt::AlignRight);
    layout->addWidget(sizes_, 0, Qt::AlignVCenter);

    eject_ = new TavoButton(QString(), ButtonEmphasis::secondary, this);
    eject_->setSymbol(QStringLiteral("eject"));
    eject_->setToolTip(QStringLiteral("Eject snapshot"));
    eject_->setAccessibleName(QStringLiteral("Eject snapshot"));
    // snapshotID_ is read at the click, so the button ejects the snapshot the row shows at that
    // moment.
    connect(eject_, &QAbstractButton::clicked, this, [this] { store_.eject(snapshotID_); });
    layout->addWidget(eject_, 0, Qt::AlignVCenter);

    menuButton_ = new BorderlessButton(QString(), this);
    menuButton_->setSymbol(QStringLiteral("ellipsis"));
    menuButton_->setFrameSize(QSizeF(Metrics::Size::menuButtonWidth, Metrics::Size::menuButtonHeight));
    menuButton_->setToolTip(QStringLiteral("Snapshot actions"));
    menuButton_->setAccessibleName(QStringLiteral("Snapshot actions"));
    MenuHoverSurface::apply(menuButton_);
    menu_ = new ActionMenu(menuButton_);
    mount_ = menu_->addAction(QStringLiteral("Mount read-only in the file manager"));
    restore_ = menu_->addAction(QStringLiteral("Restore to a folder…"));
    menuButton_->setMenu(menu_);
    // A list published while the menu is open rebinds this row to another snapshot; the items
    // act on the one the menu was opened for.
    connect(menu_, &QMenu::aboutToShow, this, [this] { menuSnapshotID_ = snapshotID_; });
    // Run once the menu has closed.
    const auto later = [this](void (AppStore::*operation)(const Snapshot&)) {
        // The id is settled when the action triggers, and the timer's lambda holds the store and
        // the id but not the row, which may be rebound or gone by then. The store is the timer's
        // context, so nothing runs after its destruction. value_or() covers an action triggered
        // before the menu was ever opened.
        return [this, operation] {
            QTimer::singleShot(0, &store_, [store = &store_, id = menuSnapshotID_.value_or(snapshotID_), operation] {
                const auto& listed = store->snapshots();
                const auto found =
                    std::find_if(listed.begin(), listed.end(), [&](const Snapshot& s) { return s.id == id; });
                // The snapshot is looked up again by id, since the list may have been replaced in
                // the meantime; if it is no longer listed, the choice has no effect.
                if (found != listed.end()) (store->*operation)(*found);
            });
        };
    };
    connect(mount_, &QAction::triggered, this, later(&AppStore::explore));
    connect(restore_, &QAction::triggered, this, later(&AppStore::restore));
    layout->addWidget(menuButton_, 0, Qt::AlignVCenter);
    // Rows start with plain texts; the pointer's entry turns selection on.
    setTextsSelectable(false);
}

// The date label stands for all four labels, because setTextsSelectable() switches them together.
// Switching one of them elsewhere would make this answer wrong.
bool SnapshotRow::textsSelectable() const { return date_->textInteractionFlags() & Qt::TextSelectableByMouse; }

// The incremental figure, data_, is a TabularText and does not take part, so it is also left out
// of the selection check in event().
void SnapshotRow::setTextsSelectable(bool selectable) {
    for (TextLabel* label : {date_, counts_, email_->textLabel(), size_}) label->setSelectable(selectable);
}

bool SnapshotRow::event(QEvent* event) {
    // The pointer comes in before any selection can start; a selection made stays until it leaves.
    if (event->type() == QEvent::Enter) setTextsSelectable(true);
    // While one of the labels holds a selection, the texts stay selectable after the pointer has
    // gone, so the selected text remains. A later leave without a selection turns them back, as
    // does binding to another snapshot.
    if (event->type() == QEvent::Leave) {
        const bool selecting =
            std::ranges::any_of(std::initializer_list<TextLabel*>{date_, counts_, email_->textLabel(), size_},
                                [](const TextLabel* label) { return label->hasSelectedText(); });
        if (!selecting) setTextsSelectable(false);
    }
    // Enter and Leave are only observed here; the base class must still get every event, or
    // painting, layout and child handling would stop.
    return QWidget::event(event);
}

// The widget may have shown another snapshot before, so each optional part is set both ways, shown
// or hidden, on every call. Skipping one would leave the former snapshot's state on screen. The
// list lays the row out again afterwards.
void SnapshotRow::bind(const Snapshot& snapshot, const RunRecord* run, const SnapshotStorageUsage* usage, bool mounted,
                       bool exploring, const CalendarContext& calendar) {
    // Has to run before snapshotID_ is overwritten, since it compares the old id with the new one.
    // It clears the selectable state left behind by a kept selection. With the pointer over the
    // row the state stays, because no new Enter event would come to restore it.
    if (snapshotID_ != snapshot.id && textsSelectable() && !underMouse()) setTextsSelectable(false);
    snapshotID_ = snapshot.id;
    date_->setText(qt(formatDateTime(snapshot.completedAt, calendar)));
    // Summary counts of 3, 1 and 240 read "3 new · 1 updated · 240 unchanged".
    counts_->setText(QStringLiteral("%1 new · %2 updated · %3 unchanged")
                         .arg(snapshot.summary.added)
                         .arg(snapshot.summary.updated)
                         .arg(snapshot.summary.unchanged));
    // Without a run record the line is hidden and keeps its old status unseen; the next record
    // replaces it.
    email_->setVisible(run != nullptr);
    if (run) email_->setStatus(RunEmailStatus::of(*run, calendar));
    // No figures for the snapshot hide both size lines. The row's height does not change, as the
    // list reserves room for them in every row.
    sizes_->setVisible(usage != nullptr);
    if (usage) {
        const QString incremental = bytes(usage->incrementalBytes);
        // For an incremental size written as X, the baseline snapshot reads "X baseline" and
        // another one "+X data". The line below gives the logical size in both cases.
        data_->setText(usage->isBaseline ? incremental + QStringLiteral(" baseline")
                                         : QStringLiteral("+") + incremental + QStringLiteral(" data"));
        size_->setText(bytes(usage->logicalBytes) + QStringLiteral(" snapshot"));
    }
    // The eject button takes up room only while the snapshot is mounted; the list passes this in
    // from the store's mounted set.
    eject_->setVisible(mounted);
    // Disabling the button closes the way to both mounting and restoring while the store is
    // exploring.
    menuButton_->setEnabled(!exploring);
}

void SnapshotRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Draws the divider one pixel high at the bottom edge: in a row 60 high it is at y 59. It lies
    // in the bottom margin, where the layout puts no child that could cover it.
    painter.fillRect(QRect(0, height() - 1, width(), 1), Divider::color(palette()));
}

}  // namespace dorovuzeze
