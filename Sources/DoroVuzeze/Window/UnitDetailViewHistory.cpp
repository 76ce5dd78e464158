// The lower half of the backup detail pane: the snapshot list, the recent activity, and the
// removal of the backup.
#include "Window/UnitDetailView.hpp"

#include <cmath>

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Controller/AppStore.hpp"
#include "Kit/Alerts.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Contrast.hpp"
#include "Kit/DisclosureSection.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/HoverSurfaces.hpp"
#include "Kit/KeyboardFocus.hpp"
#include "Kit/KeyboardNavigation.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/Shapes.hpp"
#include "Kit/Surfaces.hpp"
#include "Kit/SymbolLabel.hpp"
#include "Kit/SymbolView.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Model/RunEmailStatus.hpp"
#include "Model/StoredCases.hpp"
#include "System/Calendar.hpp"
#include "System/Formatting.hpp"
#include "Window/AppMark.hpp"
#include "Window/DetailText.hpp"
#include "Window/EmailStatusLine.hpp"
#include "Window/SnapshotListView.hpp"

namespace dorovuzeze {

namespace {

// Adds the lower sections to the pane's column and keeps them in step with the store. The build
// methods run once from the constructor; the refresh methods then run on each pass, after unit_
// has been copied. The snapshot list uses up the dirty flags set by the store's signals, while the
// history compares a key made of its shown texts and is built again when that differs. Removal
// goes from the footer button through a confirmation to the store, and the call to the store is
// put off until the alert has closed, because it may take the pane with it.
constexpr int emptyPadding = 30;
constexpr int emptySpacing = 10;
constexpr double emptySymbolSize = 26;
constexpr double noteSymbolSize = 11;
constexpr int chipPaddingX = 12;
constexpr int chipPaddingY = 5;
constexpr double chipRadius = 7;

// "Catch-up snapshot · 3 scheduled snapshots missed while this computer was asleep or offline".
QString catchUpText(std::int64_t missed) {
    // The first arg() fills %1 and the second fills %2. For 1 the second is empty and the text
    // reads "1 scheduled snapshot missed"; for 3 it is "s" and gives "3 scheduled snapshots
    // missed".
    return QStringLiteral(
               "Catch-up snapshot · %1 scheduled snapshot%2 missed while this computer was asleep or offline")
        .arg(missed)
        .arg(missed == 1 ? QString() : QStringLiteral("s"));
}

// The platform's bordered push button with a red label (a destructive action's look): a neutral
// rounded chip with a hairline border, regular size, taking keyboard focus from Tab.
class RedBorderedButton : public QPushButton {
public:
    // Without autoDefault, a dialog around the button would not press it on Return by itself. The
    // fixed size policy makes layouts use sizeHint() as it is.
    RedBorderedButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
        setAutoDefault(false);
        setFont(systemFont(Metrics::TextSize::body));
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // Rounds up before adding the padding, so a fraction of a pixel cannot cut the label. A text
    // 95.2 wide and 15.5 high gives 96 + 24 = 120 by 16 + 10 = 26.
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 2 * chipPaddingX,
                     static_cast<int>(std::ceil(metrics.height())) + 2 * chipPaddingY);
    }
    // The same as the preferred size, so a narrow row cannot squeeze the label.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Paints the whole button without the style's own drawing. The order matters: chip, hairline,
    // focus ring over the hairline, and the label on top.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const double opacity = isEnabled() ? 1 : Style::disabledOpacity;
        painter.setOpacity(opacity);
        const QRectF frame(rect());
        const QColor primary = primaryColor(palette());
        const QColor behind = backdrop(this);
        const QColor chip = withOpacity(primary, isDown() ? 0.1 : 0.04);
        // The chip is nearly transparent, so its colour alone says little about contrast. This is
        // the opaque colour that results on the backdrop, and the focus ring is chosen against it.
        const QColor surface = composite(behind, chip);
        fillContinuous(painter, frame, chipRadius, chip);
        strokeInside(painter, frame, chipRadius, withOpacity(primary, isDark(palette()) ? 0.2 : 0.16), 1);
        if (focus_.shown(this)) strokeInside(painter, frame, chipRadius, focusRing(systemRed(palette()), surface), 2);
        // The red label reads on the chip, also while the button is faded.
        painter.setOpacity(1);
        painter.setFont(font());
        // The painter is back at full opacity and the fading is handed over as an argument, with
        // the colours actually behind the label. Leaving the painter faded would dim the text a
        // second time.
        painter.setPen(dimmedText(systemRed(palette()), behind, mix(behind, surface, opacity), opacity));
        painter.drawText(frame, Qt::AlignCenter, text());
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Return is tried first; keys it does not take go on to the base class, which keeps the
        // usual handling of Space.
        if (!activateOnReturn(this, event)) QPushButton::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override {
        // focus_ has to see both the gain and the loss of focus, since paintEvent() asks it
        // whether to draw the ring. It is told before the base class reacts.
        focus_.focusIn(event);
        QPushButton::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        focus_.focusOut(event);
        QPushButton::focusOutEvent(event);
    }

private:
    KeyboardFocus focus_;
};

}  // namespace

// Adds the heading, the empty state, the list, the note and the history straight to the given
// column, which makes them children of the widget that owns it. The constructor uses list_ right
// after this call, so it must be set here.
void UnitDetailView::buildSnapshotSections(QVBoxLayout* sections) {
    auto* heading = new QWidget;
    auto* headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(0, 0, 0, 0);
    headingRow->addWidget(
        detailText(QStringLiteral("Backup history"), systemFont(Metrics::TextSize::sectionTitle, QFont::Medium),
                   Colors::primary(), false, heading),
        0, Qt::AlignVCenter);
    headingRow->addStretch(1);
    snapshotCount_ = detailText({}, systemFont(Metrics::TextSize::secondary), Colors::secondary(), false, heading);
    headingRow->addWidget(snapshotCount_, 0, Qt::AlignVCenter);
    sections->addWidget(heading);

    // The counterpart of the list and its note: refreshSnapshotSections() shows either this or
    // those two, depending on the count.
    empty_ = new QWidget;
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setContentsMargins(0, emptyPadding, 0, emptyPadding);
    emptyColumn->setSpacing(emptySpacing);
    emptySymbol_ = new SymbolView(QString(), emptySymbolSize, empty_);
    emptySymbol_->setFontPixels(emptySymbolSize, QFont::Light);
    emptySymbol_->setColor(Colors::tertiary());
    emptyColumn->addWidget(emptySymbol_, 0, Qt::AlignHCenter);
    emptyText_ = detailText({}, systemFont(Metrics::TextSize::body), Colors::secondary(), false, empty_);
    emptyText_->setMaximumLines(0);
    // The column's whole width, so that a longer text wraps onto a second line, centred.
    emptyText_->setAlignment(Qt::AlignHCenter);
    emptyColumn->addWidget(emptyText_);
    sections->addWidget(empty_);

    list_ = new SnapshotListView(store_);
    sections->addWidget(list_);

    note_ = new QWidget;
    auto* noteRow = new QHBoxLayout(note_);
    noteRow->setContentsMargins(0, 0, 0, 0);
    auto* info = new SymbolView(QStringLiteral("info.circle"), noteSymbolSize, note_);
    info->setColor(Colors::secondary());
    noteRow->addWidget(info, 0, Qt::AlignVCenter);
    auto* noteText = detailText(QStringLiteral("Each date is a complete view. Mounting prepares a local copy and uses "
                                               "temporary disk space."),
                                systemFont(Metrics::TextSize::caption), Colors::secondary(), false, note_);
    noteText->setMaximumLines(0);
    noteRow->addWidget(noteText, 1, Qt::AlignVCenter);
    sections->addWidget(note_);

    history_ = new DisclosureSection(QStringLiteral("Recent activity & email delivery"));
    // The font is written straight into the header's label, so the header has to be told through
    // labelChanged() afterwards.
    history_->header()->label().font = systemFont(Metrics::TextSize::secondary);
    history_->header()->labelChanged();
    sections->addWidget(history_);
}

void UnitDetailView::refreshSnapshotSections() {
    const std::size_t count = store_.snapshots().size();
    // An empty list from a destination that could not be read is no empty history: its snapshots
    // are still on it.
    const bool unavailable = store_.destinationIssue().has_value();
    // An issue replaces the count even when snapshots are still listed, because a number could be
    // read as the present state of the destination.
    snapshotCount_->setText(unavailable ? QStringLiteral("Destination not available")
                                        : QString::number(count) + QStringLiteral(" saved snapshots"));
    emptySymbol_->setSymbol(unavailable ? QStringLiteral("externaldrive.badge.exclamationmark")
                                        : QStringLiteral("clock.arrow.circlepath"));
    emptyText_->setText(unavailable ? QStringLiteral("The destination is not available. Its snapshots are kept on it "
                                                     "and show here once it can be read again.")
                                    : QStringLiteral("Your history starts with the first snapshot."));
    // Visibility follows the count alone. If the destination has an issue but the store still
    // holds 4 snapshots, the list stays on show under a heading that says the destination is not
    // available.
    empty_->setVisible(count == 0);
    list_->setVisible(count > 0);
    note_->setVisible(count > 0);
    // Reads the flag and clears it before the work, so a change signalled during the reload is
    // kept for the next pass. A reload also covers what a rebind would do, hence the second flag
    // is dropped. With neither flag set, the list is left alone.
    if (std::exchange(listDirty_, false)) {
        rowsDirty_ = false;
        list_->reload(unitID_);
    } else if (std::exchange(rowsDirty_, false)) {
        list_->rebind();
    }
}

void UnitDetailView::refreshHistory() {
    // Limits the section to the 15 newest runs of this unit; older ones stay in the configuration.
    // The pointers are used within this method and not kept.
    const std::vector<const RunRecord*> recent = runs(15);
    history_->setVisible(!recent.empty());
    const CalendarContext calendar = store_.calendar();

    // Holds finished texts instead of records, so the comparison below covers what is shown and
    // not fields that have no effect on it.
    struct Entry {
        QString started, outcome;
        std::optional<QString> catchUp, detail;
        RunEmailStatus email;
    };
    std::vector<Entry> entries;
    std::vector<QString> key;
    for (const RunRecord* record : recent) {
        Entry entry{qt(formatDateTime(record->startedAt, calendar)), qt(capitalizedTitle(rawValue(record->outcome))),
                    record->missedRuns ? std::optional(catchUpText(*record->missedRuns)) : std::nullopt,
                    record->detail ? std::optional(qt(*record->detail)) : std::nullopt,
                    RunEmailStatus::of(*record, calendar)};
        // An absent value becomes a marker character, so it differs from an empty text. The null
        // character between fields keeps them apart: "ab" and "c" do not give the same key as "a"
        // and "bc". The tone is included because it can alter the look while the text stays the
        // same.
        key.push_back(QStringList{entry.started, entry.outcome, entry.catchUp.value_or(QStringLiteral("\x01")),
                                  entry.detail.value_or(QStringLiteral("\x01")), qt(entry.email.text),
                                  QString::number(static_cast<int>(entry.email.tone))}
                          .join(QChar(0)));
        entries.push_back(std::move(entry));
    }
    // The entries are made again only when what they show changed.
    if (key == historyKey_) return;
    // Stored before building, so the next pass with the same texts returns early. A unit without
    // runs also returns early at first, as both keys are empty; the section is then hidden and has
    // no content.
    historyKey_ = std::move(key);

    // A fresh widget is filled completely and then handed to the section at the end. The labels
    // have it as their parent, so they are deleted together with it.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Metrics::Spacing::actions);
    for (const Entry& entry : entries) {
        auto* item = new QVBoxLayout;
        item->setSpacing(Metrics::Spacing::textLines);
        auto* line = new QHBoxLayout;
        const QFont lineFont = systemFont(Metrics::TextSize::secondary, QFont::Medium);
        line->addWidget(detailText(entry.started, lineFont, Colors::secondary(), false, content), 0, Qt::AlignVCenter);
        line->addStretch(1);
        line->addWidget(detailText(entry.outcome, lineFont, Colors::secondary(), false, content), 0, Qt::AlignVCenter);
        item->addLayout(line);
        if (entry.catchUp) {
            auto* catchUp =
                new SymbolLabel(QStringLiteral("clock.arrow.trianglehead.counterclockwise.rotate.90"), *entry.catchUp,
                                systemFont(Metrics::TextSize::caption), Colors::secondary(), content);
            catchUp->textLabel()->setSelectable(true);
            item->addWidget(catchUp);
        }
        // Each optional line is left out when its value is absent, so it takes up no space; the
        // email line below is added for each entry.
        if (entry.detail) {
            auto* detail =
                detailText(*entry.detail, systemFont(Metrics::TextSize::caption), Colors::secondary(), false, content);
            detail->setMaximumLines(0);
            item->addWidget(detail);
        }
        item->addWidget(new EmailStatusLine(entry.email, false, content));
        column->addLayout(item);
    }
    history_->setContent(content);
}

// ---- Removal

QWidget* UnitDetailView::buildRemovalFooter() {
    auto* footer = new QWidget;
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Metrics::Spacing::tileRow);
    // The stretch of 1 gives the text the spare width and pushes the button to the right edge.
    layout->addWidget(detailText(QStringLiteral("Removing this backup keeps the files it has already saved."),
                                 systemFont(Metrics::TextSize::caption), Colors::secondary(), false, footer),
                      1, Qt::AlignVCenter);
    remove_ = new RedBorderedButton(QStringLiteral("Remove backup…"), footer);
    SubtleNativeHover::apply(remove_);
    connect(remove_, &QAbstractButton::clicked, this, &UnitDetailView::confirmRemoval);
    layout->addWidget(remove_, 0, Qt::AlignVCenter);
    return footer;
}

// Blocks removal while this unit's own backup runs. A backup of another unit does not disable the
// button.
void UnitDetailView::refreshRemovalFooter() { remove_->setEnabled(!busy()); }

void UnitDetailView::confirmRemoval() {
    // One confirmation at a time: the pointer clears itself when the closed alert is deleted, and
    // the button works again.
    if (removalAlert_) return;
    auto* alert = new QMessageBox(this);
    styleAlert(*alert, QStringLiteral("Remove “") + qt(unit_.name) + QStringLiteral("”?"),
               QStringLiteral("This removes the backup and its schedule from DoroVuzeze. Files it has already saved "
                              "stay on the destination, and nothing is changed in Google Drive."),
               AppMark::alertIcon(store_, *this));
    // Made without a parent, because addButton() hands them over to the alert, which deletes them
    // with itself.
    auto* cancel = new TavoButton(QStringLiteral("Cancel"), ButtonEmphasis::secondary);
    auto* remove = new TavoButton(QStringLiteral("Remove backup"), ButtonEmphasis::destructive);
    alert->addButton(cancel, QMessageBox::RejectRole);
    alert->addButton(remove, QMessageBox::DestructiveRole);
    // Return and Escape both keep the backup; removing takes a deliberate click.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // The clicked button is compared by pointer, so Cancel and Escape end here. The delayed call
    // uses the store as its context, not the pane, and carries its own copy of the unit: it must
    // still run if the pane has gone by then, and it is dropped if the store has.
    connect(alert, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* clicked) {
        if (clicked != remove) return;
        // After the alert has closed: removing the unit takes this pane away.
        QTimer::singleShot(0, &store_, [store = &store_, unit = unit_] { store->removeUnit(unit); });
    });
    // Set before opening, so the guard at the top is in force from the moment the alert shows.
    // open() returns at once, and the answer arrives through the connection above.
    removalAlert_ = alert;
    alert->open();
}

}  // namespace dorovuzeze
