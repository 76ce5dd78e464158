// The sidebar of the main window: the brand header, the list of backups, Settings.
#include "Window/Sidebar.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QListView>
#include <QModelIndex>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "Controller/AppStore.hpp"
#include "Kit/Accent.hpp"
#include "Kit/ActivitySpinner.hpp"
#include "Kit/ButtonLabel.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Contrast.hpp"
#include "Kit/Divider.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/Motion.hpp"
#include "Kit/QuietScrollBars.hpp"
#include "Kit/Shapes.hpp"
#include "Kit/SidebarSelectionAppearance.hpp"
#include "Kit/Surfaces.hpp"
#include "Kit/Symbols.hpp"
#include "Kit/ToolTips.hpp"
#include "Model/SyncUnit.hpp"
#include "System/Calendar.hpp"
#include "Window/AppMark.hpp"

namespace dorovuzeze {

namespace {

// The sidebar's layout: the brand header, the section header, the empty text and the Settings row.
constexpr int edgeInset = 20;
constexpr int brandTop = 18;
constexpr int brandBottom = 24;
constexpr int markToBrand = 11;
constexpr int sectionLeading = 22;
constexpr int sectionTrailing = 12;
constexpr int sectionBottom = 6;
constexpr int emptyInset = 25;
constexpr int settingsInset = 12;
constexpr int markSide = 36;
constexpr double addButtonHeight = 18;
constexpr int emptyLineSpacing = 5;
constexpr double gearSize = 17;
constexpr double gearFrame = 22;  // the width the gear symbol is centred in
constexpr double settingsHeight = 26;

constexpr const char* stoppedText = "Stopped · reconnect";

// One backup as its row shows it.
struct SidebarRow {
    // The row's identity across refreshes: Model::update compares ids to choose between a full
    // reset and redrawing single rows.
    UUID id;
    QString name;
    QString status;
    // True when the store has credentials for the backup's account; when false, status holds
    // stoppedText instead of the schedule.
    bool connected = false;
    bool running = false;
    // The store's selection as of the last refresh, which can differ for a moment from the list's
    // current row.
    bool selected = false;
    bool sharedDrive = false;
    AccentTheme theme = AccentTheme::blue;

    // Compares all fields, so a field added to the struct counts as a change in Model::update
    // without further code.
    bool operator==(const SidebarRow&) const = default;
};

// Takes a snapshot of the store, in the order of the configuration. The rows are copies, so a
// change in the store shows in the list only after the next refresh.
std::vector<SidebarRow> rowsOf(const AppStore& store) {
    std::vector<SidebarRow> rows;
    rows.reserve(store.configuration().units.size());
    // Fetched once, so that all summaries of one refresh are based on the same calendar.
    const CalendarContext calendar = store.calendar();
    for (const SyncUnit& unit : store.configuration().units) {
        SidebarRow row;
        row.id = unit.id;
        row.name = QString::fromStdString(unit.name);
        row.connected = store.availableCredentials().contains(unit.accountID);
        row.status =
            row.connected ? QString::fromStdString(unit.schedule.summary(calendar)) : QString::fromUtf8(stoppedText);
        row.running = store.activeUnitID() == unit.id;
        row.selected = store.selectedUnitID() == unit.id;
        row.sharedDrive = unit.source.sharedDriveID.has_value();
        row.theme = unit.accent();
        rows.push_back(std::move(row));
    }
    return rows;
}

// Row geometry: list insets, then the row's own padding.
constexpr double insetX = 6;
constexpr double insetY = 1;
constexpr double padX = 10;
constexpr double padY = 8;
constexpr double tileSide = 28;
// Used twice: between the tile and the texts, and between the texts and the spinner.
constexpr double rowSpacing = 11;
constexpr double textSpacing = 4;
constexpr double miniSpinner = 11;
constexpr double rowRadius = 7;
constexpr double tileRadius = 8;
constexpr double tileSymbolSize = 15;

// Both fonts serve sizeHint as well as paint, which keeps the measured height in step with the
// drawn text.
QFont nameFont() { return systemFont(Metrics::TextSize::body, QFont::Medium); }
QFont statusFont() { return systemFont(Metrics::TextSize::caption); }

}  // namespace

// ---- The list's model: the rows of the last refresh

class Sidebar::Model : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent) const override {
        // A valid parent is a row of this flat list, and rows have no children.
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        // Answers an index beyond the current rows with an empty value; row() below makes no such
        // check.
        if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
        const SidebarRow& row = rows_[static_cast<std::size_t>(index.row())];
        switch (role) {
            case Qt::DisplayRole:
            case Qt::ToolTipRole: return row.name;
            // The status is drawn by the delegate and is not part of the display text, so it is
            // added here for assistive tools.
            case Qt::AccessibleTextRole: return row.name + QStringLiteral(", ") + row.status;
            case SidebarRole::status: return row.status;
            case SidebarRole::connected: return row.connected;
            case SidebarRole::running: return row.running;
            case SidebarRole::selected: return row.selected;
            case SidebarRole::unitID: return QString::fromStdString(row.id.string());
            default: return {};
        }
    }

    // Unchecked: the index must lie within the current rows, as it does for a valid index the view
    // hands over.
    const SidebarRow& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }
    const std::vector<SidebarRow>& rows() const { return rows_; }

    // Takes the new rows: the same backups in the same order redraw only the rows that changed.
    void update(std::vector<SidebarRow> rows) {
        // Compares position by position, so the same backups in another order count as different.
        // The size test comes first because std::equal would otherwise read past the end of a
        // shorter rows_.
        const bool sameBackups = rows.size() == rows_.size() &&
                                 std::equal(rows.begin(), rows.end(), rows_.begin(),
                                            [](const SidebarRow& a, const SidebarRow& b) { return a.id == b.id; });
        if (!sameBackups) {
            // A reset also clears the view's current index, which is why refresh calls
            // syncCurrentRow after the update.
            beginResetModel();
            rows_ = std::move(rows);
            endResetModel();
            return;
        }
        // Both lists hold the same ids in the same order here, so position i is the same backup in
        // each.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i] == rows_[i]) continue;
            rows_[i] = std::move(rows[i]);
            const QModelIndex changed = index(static_cast<int>(i));
            // Without a list of roles the signal means that any role may have changed.
            emit dataChanged(changed, changed);
        }
    }

private:
    std::vector<SidebarRow> rows_;
};

// ---- The row painter

class Sidebar::Delegate : public QStyledItemDelegate {
public:
    // Owned by the list: a view never deletes the delegate it is given.
    Delegate(const Sidebar& sidebar, const Model& model, QObject* owner)
        : QStyledItemDelegate(owner), sidebar_(sidebar), model_(model) {}

    // The taller of tile and text block decides: a 28 px tile beside 31 px of text gives 2 * 1 + 2
    // * 8 + 31 = 49. The list is set to uniform item sizes and may reuse one row's hint for the
    // others, so the height must not come to depend on the index.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        const double text = std::ceil(QFontMetricsF(nameFont()).height()) + textSpacing +
                            std::ceil(QFontMetricsF(statusFont()).height());
        const double height = 2 * insetY + 2 * padY + std::max(tileSide, text);
        return QSize(option.rect.width(), static_cast<int>(std::ceil(height)));
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The row draws its own selection; the list's highlight and focus mark stay off.
        const SidebarRow& row = model_.row(index.row());
        const QPalette& palette = option.palette;
        // The view uses the same painter for other rows, so each change made here is undone by the
        // restore at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::TextAntialiasing);

        // The inset of 1 px above and below leaves 2 px between the fills of neighbouring rows.
        const QRectF background = QRectF(option.rect).adjusted(insetX, insetY, -insetX, -insetY);
        if (row.selected) fillContinuous(*painter, background, rowRadius, Sidebar::selectionFill(palette));

        const QRectF content = background.adjusted(padX, padY, -padX, -padY);
        // Rounded so that the tile starts on a whole pixel: a centre at 24.5 gives 24.5 - 28 / 2 =
        // 10.5, which becomes 11.
        const QRectF tile(content.left(), std::round(content.center().y() - tileSide / 2), tileSide, tileSide);
        fillContinuous(*painter, tile, tileRadius, withOpacity(color(row.theme), 0.14));
        Symbols::draw(*painter, tile,
                      row.sharedDrive ? QStringLiteral("person.2.crop.square.stack") : QStringLiteral("folder"),
                      Symbols::side(tileSymbolSize), ink(row.theme, palette));

        // The right limit of the texts. In a running row it moves left by 11 for the spinner and
        // 11 for the gap, so both lines are cut 22 px earlier.
        double right = content.right();
        if (row.running) {
            const QRectF spinner(right - miniSpinner, content.center().y() - miniSpinner / 2, miniSpinner, miniSpinner);
            // The phase comes from the sidebar's one animation, so the spinners of several running
            // rows turn together.
            paintSpinner(*painter, spinner, hierarchical(palette, Hierarchy::secondary), sidebar_.spinnerPhase());
            right = spinner.left() - rowSpacing;
        }

        const double left = tile.right() + rowSpacing;
        // In a very narrow sidebar the limits can cross, and the width would become negative.
        const double width = std::max(0.0, right - left);
        const QFontMetricsF nameMetrics(nameFont());
        const QFontMetricsF statusMetrics(statusFont());
        const double block = std::ceil(nameMetrics.height()) + textSpacing + std::ceil(statusMetrics.height());
        const double top = std::round(content.center().y() - block / 2);

        // The texts read on the row as shown, selected or not.
        const QColor behind = rowBackground(row.selected);
        painter->setFont(nameFont());
        painter->setPen(readable(primaryColor(palette), behind));
        // The point passed to drawText lies on the baseline, so the ascent is added to the top of
        // the line.
        painter->drawText(QPointF(left, top + nameMetrics.ascent()),
                          nameMetrics.elidedText(row.name, Qt::ElideMiddle, width));

        painter->setFont(statusFont());
        painter->setPen(readable(row.connected ? secondaryText(palette) : Style::alert(), behind));
        const double statusTop = top + std::ceil(nameMetrics.height()) + textSpacing;
        painter->drawText(QPointF(left, statusTop + statusMetrics.ascent()),
                          statusMetrics.elidedText(row.status, Qt::ElideRight, width));
        // The keyboard's place in the list.
        if (sidebar_.listFocusShown() && sidebar_.list()->currentIndex() == index)
            strokeInside(*painter, background, rowRadius, focusRing(color(environmentAccent(&sidebar_)), behind), 2);
        painter->restore();
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        // Only a tooltip over a row is handled here; other help events and empty space go to the
        // base class.
        if (event->type() != QEvent::ToolTip || !index.isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        // The backup's name as written, never read as markup.
        showPlainToolTip(event->globalPos(), index.data(Qt::ToolTipRole).toString(), view->viewport(), option.rect);
        // Reports the event as handled, without passing it to the base class, which would show a
        // tooltip of its own.
        return true;
    }

private:
    // What a row's texts stand on: the sidebar, and the selection's fill where selected.
    QColor rowBackground(bool selected) const {
        // The selection's fill is translucent, so it is laid over the sidebar's backdrop to get
        // the colour the texts really stand on.
        const QColor sidebar = backdrop(&sidebar_);
        return selected ? composite(sidebar, Sidebar::selectionFill(sidebar_.palette())) : sidebar;
    }

    // Neither is owned. The delegate is a child of the list, which is a child of the sidebar, and
    // it must not be used once the sidebar or the model is gone.
    const Sidebar& sidebar_;
    const Model& model_;
};

// ---- Sidebar

Sidebar::Sidebar(AppStore& store, QWidget* parent)
    : QWidget(parent), store_(store), model_(new Model(this)), list_(new QListView(this)),
      add_(new TavoButton(QString(), ButtonEmphasis::quiet, this)),
      empty_(new TextLabel(QString(), systemFont(Metrics::TextSize::secondary), Colors::tertiary(), this)),
      settings_(new BorderlessButton(QStringLiteral("Settings"), this)), spinner_(new QVariantAnimation(this)) {
    // The same background() that paintEvent fills with, so the declared surface and the painted
    // one agree.
    setSurface(this, [](const QWidget& sidebar) { return background(sidebar.palette()); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Brand header
    auto* brand = new QHBoxLayout;
    brand->setContentsMargins(edgeInset, brandTop, edgeInset, brandBottom);
    brand->setSpacing(markToBrand);
    brand->addWidget(new AppMark(store_, markSide, this));
    brand->addWidget(
        new TextLabel(QStringLiteral("DoroVuzeze"),
                      tracked(systemFont(Metrics::TextSize::sectionTitle, QFont::DemiBold, FontDesign::rounded), -0.35),
                      Colors::primary(), this));
    brand->addStretch();
    layout->addLayout(brand);

    // Section header
    auto* section = new QHBoxLayout;
    section->setContentsMargins(sectionLeading, 0, sectionTrailing, sectionBottom);
    section->addWidget(new TextLabel(QStringLiteral("BACKUPS"),
                                     tracked(systemFont(Metrics::TextSize::eyebrow, QFont::DemiBold), 1.8),
                                     Colors::secondary(), this));
    section->addStretch();
    add_->label().font = systemFont(Metrics::TextSize::body);
    add_->label().minimumSize = QSizeF(0, addButtonHeight);
    add_->setSymbol(QStringLiteral("plus"));
    add_->setToolTip(QStringLiteral("New backup"));
    // The button has no text, so this is the name that assistive tools can read out.
    add_->setAccessibleName(QStringLiteral("New backup"));
    // The click only tells the store; no sheet is opened from the sidebar.
    connect(add_, &QAbstractButton::clicked, this, [this] { store_.setShowNewUnit(true); });
    section->addWidget(add_);
    layout->addLayout(section);

    // The backups
    list_->setModel(model_);
    list_->setItemDelegate(new Delegate(*this, *model_, list_));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setUniformItemSizes(true);
    list_->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The list, its viewport and its Base colour all stay clear, so the sidebar's own background
    // shows behind the rows.
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    list_->setAccessibleName(QStringLiteral("Backups"));
    useQuietScrollBars(list_);
    SidebarSelectionAppearance::apply(list_);
    QPalette clear = list_->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    list_->setPalette(clear);
    list_->installEventFilter(this);
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        // syncing_ is set while syncCurrentRow moves the current row; without this test a refresh
        // would report the store's own selection as a new choice. An invalid index means that no
        // row is current, which chooses no backup.
        if (syncing_ || !current.isValid()) return;
        // The selected fill does not move yet: it follows row.selected, which changes at the first
        // refresh that finds the new selection in the store.
        emit unitChosen(model_->row(current.row()).id);
    });
    layout->addWidget(list_, 1);

    // Shown instead while there is no backup
    empty_->setMaximumLines(0);
    empty_->setLineSpacing(emptyLineSpacing);
    empty_->setContentsMargins(emptyInset, 0, emptyInset, 0);
    layout->addWidget(empty_);
    // Must stay directly after empty_, because refresh finds this item as the index of empty_ plus
    // one.
    layout->addStretch(0);

    auto* divider = new QHBoxLayout;
    divider->setContentsMargins(edgeInset, 0, edgeInset, 0);
    // A hairline in the border colour, inset at both ends.
    auto* line = new Divider(Qt::Horizontal, this);
    line->setColor([](const QPalette& palette) { return Style::border(palette); });
    divider->addWidget(line);
    layout->addLayout(divider);

    // Settings
    ButtonLabel& label = settings_->label();
    label.symbol.symbol = QStringLiteral("gearshape");
    label.symbol.pixels = gearSize;
    // Half of what the frame has left over goes on each side of the gear: a symbol 18 px wide
    // gives (22 - 18) / 2 = 2, added to the left padding here and to the spacing before the text
    // below. A symbol wider than the frame gives 0 instead of a negative padding.
    const double frameSlack = std::max(0.0, (gearFrame - Symbols::side(gearSize)) / 2);
    label.padding = QMarginsF(frameSlack, 0, 0, 0);
    label.spacing = Metrics::Spacing::buttonSymbol + frameSlack;
    label.alignment = Qt::AlignLeft | Qt::AlignVCenter;
    label.minimumSize = QSizeF(0, settingsHeight);
    settings_->labelChanged();
    settings_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    settings_->setForeground(Colors::secondary());
    // The hover colour depends on the button's Enter and Leave events, which the sidebar sees only
    // through this filter.
    settings_->installEventFilter(this);
    connect(settings_, &QAbstractButton::clicked, this, [this] { store_.setShowSettings(true); });
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(QMargins(1, 1, 1, 1) * settingsInset);
    bottom->addWidget(settings_);
    layout->addLayout(bottom);

    // One turn takes a second and repeats without end; refresh decides when the animation starts
    // and stops.
    spinner_->setDuration(1000);
    spinner_->setStartValue(0.0);
    spinner_->setEndValue(1.0);
    spinner_->setLoopCount(-1);
    connect(spinner_, &QVariantAnimation::valueChanged, this, [this] {
        // Each tick repaints only the rectangles of running rows, not the whole list.
        const auto& rows = model_->rows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].running) list_->viewport()->update(list_->visualRect(model_->index(static_cast<int>(i))));
    });

    // Comes last because refresh needs the finished layout, the model and the spinner.
    refresh();
}

bool Sidebar::listFocusShown() const { return listFocus_.shown(list_); }

double Sidebar::spinnerPhase() const {
    // A stopped animation can still hold the value it stopped at, so a spinner that does not turn
    // is pinned to phase 0.
    return spinner_->state() == QAbstractAnimation::Running ? spinner_->currentValue().toDouble() : 0;
}

void Sidebar::refresh() {
    // The model is updated first, since the empty state, the current row and the spinner below are
    // all derived from its rows.
    model_->update(rowsOf(store_));
    const bool empty = model_->rows().empty();
    list_->setVisible(!empty);
    empty_->setVisible(empty);
    // While the configuration could not be read nothing can be added, and no list means no backups
    // could be read, not that there are none.
    const bool paused = !store_.configurationIsReadable();
    add_->setEnabled(!paused);
    empty_->setText(paused ? QStringLiteral("Your backups could not be loaded.")
                           : QStringLiteral("A Google Drive folder.\nA place to keep it safe."));
    // The flexible space under the empty text takes the list's place.
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    // A hidden list takes no space, so this item gets a stretch of 1 to keep Settings at the
    // bottom. With a list it returns to 0 and leaves the free height to the list.
    layout->setStretch(layout->indexOf(empty_) + 1, empty ? 1 : 0);
    syncCurrentRow();

    const bool running =
        std::any_of(model_->rows().begin(), model_->rows().end(), [](const SidebarRow& row) { return row.running; });
    // With reduced motion the animation is not started, and one already turning stops at the next
    // refresh; running rows then show a still spinner.
    if (running && !reduceMotion()) {
        if (spinner_->state() != QAbstractAnimation::Running) spinner_->start();
    } else {
        spinner_->stop();
    }
}

void Sidebar::syncCurrentRow() {
    // The list's current row follows the store's selection, without choosing anything itself.
    const auto& rows = model_->rows();
    const auto selected = std::find_if(rows.begin(), rows.end(), [](const SidebarRow& row) { return row.selected; });
    // With no selected row, or no rows at all, the invalid index leads to clear() below, so the
    // list ends up without a current row.
    const QModelIndex wanted =
        selected == rows.end() ? QModelIndex() : model_->index(static_cast<int>(selected - rows.begin()));
    if (list_->currentIndex() == wanted) return;
    // The selection model emits currentChanged from within the calls below, so a flag set around
    // them is enough to keep unitChosen silent.
    syncing_ = true;
    if (wanted.isValid())
        list_->selectionModel()->setCurrentIndex(wanted, QItemSelectionModel::ClearAndSelect);
    else
        list_->selectionModel()->clear();
    syncing_ = false;
}

void Sidebar::setSettingsHovered(bool hovered) {
    // Leaves the button's foreground alone when the hover state has not changed.
    if (settingsHovered_ == hovered) return;
    settingsHovered_ = hovered;
    settings_->setForeground(hovered ? Colors::primary() : Colors::secondary());
}

// Only observes: the events go on to the base class and, through it, to the button and the list,
// which still react as usual.
bool Sidebar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == settings_) {
        if (event->type() == QEvent::Enter)
            setSettingsHovered(true);
        else if (event->type() == QEvent::Leave)
            setSettingsHovered(false);
    }
    if (watched == list_) {
        if (event->type() == QEvent::FocusIn) listFocus_.focusIn(static_cast<QFocusEvent*>(event));
        if (event->type() == QEvent::FocusOut) listFocus_.focusOut(static_cast<QFocusEvent*>(event));
        // The focus ring is drawn by the delegate from listFocus_, so the repaint is requested
        // once that state has been updated.
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) list_->viewport()->update();
    }
    return QWidget::eventFilter(watched, event);
}

// An opaque mix of window colour and a little primary ink, 4.5% in dark palettes and 3% in light
// ones: black ink on a white window gives about 247 of 255 per channel.
QColor Sidebar::background(const QPalette& palette) {
    return composite(palette.color(QPalette::Window),
                     withOpacity(primaryColor(palette), isDark(palette) ? 0.045 : 0.03));
}

QColor Sidebar::edge(const QPalette& palette) {
    // Unlike background(), this stays translucent, so its final colour depends on what it is drawn
    // over.
    return withOpacity(primaryColor(palette), isDark(palette) ? 0.3 : 0.1);
}

// Used both for painting the selected row and for working out the colour behind its texts, so a
// change here reaches both.
QColor Sidebar::selectionFill(const QPalette& palette) { return withOpacity(primaryColor(palette), 0.075); }

void Sidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), background(palette()));
}

}  // namespace dorovuzeze
