// The per-backup settings sheet: name, schedule, history limit, summary e-mail policy and
// colour of one backup, edited on a copy that Save hands to the controller.
#include "Sheets/UnitSettingsView.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include <QAbstractButton>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "Controller/AppStore.hpp"
#include "Kit/Accent.hpp"
#include "Kit/Alerts.hpp"
#include "Kit/BorderlessButton.hpp"
#include "Kit/CoalescedRefresh.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/FormRow.hpp"
#include "Kit/FormSection.hpp"
#include "Kit/FormTextField.hpp"
#include "Kit/HoverSurfaces.hpp"
#include "Kit/KeyboardNavigation.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/PopUpPicker.hpp"
#include "Kit/Symbols.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Kit/TextLabel.hpp"
#include "Kit/ThemeSelection.hpp"
#include "Kit/ThemeTile.hpp"
#include "Model/EmailSettings.hpp"
#include "Model/Schedule.hpp"
#include "Model/StoredCases.hpp"
#include "Sheets/SheetLayout.hpp"
#include "System/Calendar.hpp"

namespace dorovuzeze {

namespace {

// Edits a copy of one backup in unit_ and hands it back whole through updateUnit, so cancelling
// leaves the store as it was. The constructor builds four sections whose handlers write the user's
// choices straight into the copy, and refresh() sets the pickers, row visibility, caption and Save
// button from it. Handlers whose choice affects no other control skip the refresh. save() writes
// at once or, when the history limit would get shorter, leaves the write to a confirmation box. A
// configuration change runs refresh() again but does not reload the copy, so edits survive it.
constexpr int sheetWidth = 520;
constexpr int clockSpacing = 6;
constexpr int clockPickerWidth = 75;
constexpr int policyLines = 6;
// The colour tiles: four to a row, close to the box's edge.
constexpr int tileSpacing = 8;
constexpr int tilesPaddingY = 4;
constexpr int tilesRowInsetX = 6;
constexpr int tilesRowInsetY = 8;
constexpr int tileMinimumWidth = 10;  // the grid shares the width, whatever the titles
constexpr int alertSymbolSize = 36;

constexpr const char* timeZoneFooter =
    "Uses your computer\u2019s time zone. Missed snapshots catch up after waking or reconnecting the destination.";
constexpr const char* historyFooter =
    "Every snapshot is incremental. A limited history removes expired snapshots after the next successful one, "
    "while always keeping the latest.";
constexpr const char* shortenTitle = "Shorten backup history?";
constexpr const char* shortenMessage =
    "After the next successful snapshot, expired snapshots and file versions they alone reference will be "
    "permanently removed. The most recent snapshot is always retained.";

// The pickers get their rows in the order of these arrays, so a row number is also an array index,
// both when a choice is stored and when it is shown. historyChoices and its picker depend on the
// same match.
constexpr auto frequencies = allCases<ScheduleFrequency>();
constexpr auto policies = allCases<NotificationPolicy>();

// The history choices: no limit, then limits in days.
struct HistoryChoice {
    const char* title;
    std::optional<std::int64_t> days;
};
constexpr std::array<HistoryChoice, 4> historyChoices{{
    {"Forever", std::nullopt},
    {"30 days", 30},
    {"90 days", 90},
    {"1 year", 365},
}};

bool showsTime(ScheduleFrequency frequency) {
    return frequency == ScheduleFrequency::daily || frequency == ScheduleFrequency::weekly;
}

// A picker of two-digit numbers from 0 to `last`.
PopUpPicker* numberPicker(int last, const QString& name) {
    // Counting from 0 without gaps makes the row number the value itself: row 5 reads "05" and
    // means hour or minute 5, so the handlers store the row unconverted.
    auto* picker = new PopUpPicker;
    for (int value = 0; value <= last; ++value) picker->addItem(QString::asprintf("%02d", value));
    picker->setFixedWidth(clockPickerWidth);
    picker->setAccessibleName(name);
    return picker;
}

template <class Array, class Value>
int indexIn(const Array& values, const Value& value) {
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i] == value) return static_cast<int>(i);
    // QComboBox takes -1 as "no current item", so callers can pass the result straight to
    // setCurrentIndex.
    return -1;
}

// Whether `next` shortens the history kept under `old` (both in days, none for no limit).
bool shortens(std::optional<std::int64_t> old, std::optional<std::int64_t> next) {
    // No limit counts as the longest history: none to 90 and 90 to 30 shorten it, while 30 to 90,
    // 90 to 90 and 90 to none do not.
    return next && (!old || *next < *old);
}

}  // namespace

// The copy and the theme selection must exist before the build methods run, since the name field
// and the colour tiles are made from them. The first refresh() has to wait until save_ and body_
// exist, because it enables the one and sizes the other.
UnitSettingsView::UnitSettingsView(AppStore& store, const SyncUnit& unit, QWidget* parent)
    : QDialog(parent), store_(store), unit_(unit), refresh_(new CoalescedRefresh(this, [this] { refresh(); })),
      theme_(new ThemeSelection(unit.accent(), this)) {
    setWindowTitle(QStringLiteral("Backup settings"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);
    setEnvironmentAccent(this, theme_->value());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(QMargins(1, 1, 1, 1) * Metrics::Inset::statusCard);
    layout->setSpacing(Metrics::Spacing::cardContent);
    layout->addWidget(new TextLabel(QStringLiteral("Backup settings"), systemFont(Metrics::TextSize::unitSettingsTitle,
                                                                                  QFont::Medium, FontDesign::rounded)));

    form_ = new QWidget;
    auto* form = new QVBoxLayout(form_);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(Metrics::Spacing::formRows);
    auto* schedule = new FormSection;
    auto* history = new FormSection;
    auto* email = new FormSection(QStringLiteral("Email summaries"));
    auto* colour = new FormSection(QStringLiteral("Color"));
    buildSchedule(schedule);
    buildHistory(history);
    buildEmail(email);
    buildColor(colour);
    for (FormSection* section : {schedule, history, email, colour}) form->addWidget(section);
    // On a short screen the form scrolls between the title and the buttons.
    body_ = scrollingPage(form_, this);
    layout->addWidget(body_);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* cancel = new BorderlessButton(QStringLiteral("Cancel"));
    cancel->setForeground(Colors::primary());
    save_ = new BorderlessButton(QStringLiteral("Save"));
    for (BorderlessButton* button : {cancel, save_}) {
        button->label().padding = QMarginsF(Metrics::Inset::footerButtonX, Metrics::Inset::footerButtonY,
                                            Metrics::Inset::footerButtonX, Metrics::Inset::footerButtonY);
        // label() is edited in place, so labelChanged() follows the edits, here as for the e-mail
        // link.
        button->labelChanged();
        SubtleNativeHover::apply(button);
        footer->addWidget(button);
    }
    // Return saves and Escape cancels (the dialog's own keys).
    save_->setDefault(true);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(save_, &QAbstractButton::clicked, this, &UnitSettingsView::save);
    layout->addLayout(footer);

    // This searches the sheet's existing children for labels, so it has to come after all sections
    // are in the layout; a label added later would be passed over.
    makeTextSelectable(this);
    // The e-mail provider is the one value refresh() reads from the store instead of the copy, so
    // turning e-mail on or off elsewhere shows up here through this signal.
    connect(&store_, &AppStore::configurationChanged, refresh_, &CoalescedRefresh::request);
    refresh();
    orderTabsByReading(this);
}

void UnitSettingsView::buildSchedule(FormSection* section) {
    name_ = new FormTextField(QString::fromStdString(unit_.name));
    name_->setAccessibleName(QStringLiteral("Name"));
    name_->setMaximumWidth(Metrics::Size::formField);
    // textEdited fires for the user's typing and not for setText. refresh() never writes to this
    // field, so the cursor stays put while typing; it is called here because Save depends on the
    // name.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        unit_.name = text.toStdString();
        refresh();
    });
    section->addRow(QStringLiteral("Name"), name_);

    frequency_ = new PopUpPicker;
    for (const ScheduleFrequency frequency : frequencies) frequency_->addItem(QString::fromStdString(title(frequency)));
    frequency_->setAccessibleName(QStringLiteral("Schedule"));
    // activated reports only choices made by the user, so the setCurrentIndex calls in refresh()
    // do not come back here and overwrite the copy. With currentIndexChanged, a blank picker would
    // send row -1 into the array lookup.
    connect(frequency_, &QComboBox::activated, this, [this](int row) {
        unit_.schedule.frequency = frequencies[static_cast<std::size_t>(row)];
        refresh();
    });
    section->addRow(QStringLiteral("Schedule"), frequency_);

    hour_ = numberPicker(23, QStringLiteral("Hour"));
    minute_ = numberPicker(59, QStringLiteral("Minute"));
    // Hour, minute, weekday and history limit are stored without a refresh, since no other
    // control's state depends on them.
    connect(hour_, &QComboBox::activated, this, [this](int hour) { unit_.schedule.hour = hour; });
    connect(minute_, &QComboBox::activated, this, [this](int minute) { unit_.schedule.minute = minute; });
    auto* clock = new QWidget;
    auto* clockLayout = new QHBoxLayout(clock);
    clockLayout->setContentsMargins(0, 0, 0, 0);
    clockLayout->setSpacing(clockSpacing);
    clockLayout->addWidget(hour_);
    clockLayout->addWidget(new TextLabel(QStringLiteral(":"), systemFont(Metrics::TextSize::body, QFont::Medium)));
    clockLayout->addWidget(minute_);
    timeRow_ = section->addRow(QStringLiteral("Time"), clock);

    weekday_ = new PopUpPicker;
    const CalendarContext calendar = store_.calendar();
    for (std::int64_t day = 1; day <= 7; ++day) weekday_->addItem(QString::fromStdString(calendar.weekdayName(day)));
    weekday_->setAccessibleName(QStringLiteral("Day"));
    // The copy counts weekdays from 1 and the picker counts rows from 0: row 0 stores 1 and row 6
    // stores 7. refresh() subtracts the 1 again.
    connect(weekday_, &QComboBox::activated, this, [this](int row) { unit_.schedule.weekday = row + 1; });
    dayRow_ = section->addRow(QStringLiteral("Day"), weekday_);
    section->setFooter(QString::fromUtf8(timeZoneFooter));
}

void UnitSettingsView::buildHistory(FormSection* section) {
    retention_ = new PopUpPicker;
    for (const HistoryChoice& choice : historyChoices) retention_->addItem(QString::fromUtf8(choice.title));
    retention_->setAccessibleName(QStringLiteral("Keep history"));
    connect(retention_, &QComboBox::activated, this,
            [this](int row) { unit_.retentionDays = historyChoices[static_cast<std::size_t>(row)].days; });
    section->addRow(QStringLiteral("Keep history"), retention_);
    section->setFooter(QString::fromUtf8(historyFooter));
}

void UnitSettingsView::buildEmail(FormSection* section) {
    policy_ = new PopUpPicker;
    for (const NotificationPolicy policy : policies) policy_->addItem(QString::fromStdString(title(policy)));
    policy_->setAccessibleName(QStringLiteral("Send"));
    connect(policy_, &QComboBox::activated, this, [this](int row) {
        unit_.notifications = policies[static_cast<std::size_t>(row)];
        // The caption below explains the chosen policy, so it has to be replaced, and a text of
        // another length can change the height of the sheet.
        refresh();
    });
    section->addRow(QStringLiteral("Send"), policy_);

    auto* details = new QWidget;
    auto* layout = new QVBoxLayout(details);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(policyLines);
    policyCaption_ = new TextLabel(QString(), captionFont(), Colors::secondary());
    policyCaption_->setMaximumLines(0);
    layout->addWidget(policyCaption_);
    emailLink_ = new BorderlessButton(QStringLiteral("Disabled: turn on email summary in global settings"));
    emailLink_->label().font = captionFont();
    emailLink_->label().underline = true;
    emailLink_->labelChanged();
    emailLink_->setForeground(Colors::orange());
    emailLink_->setToolTip(QString::fromUtf8("Open Settings \u2192 Email"));
    emailLink_->setCursor(Qt::PointingHandCursor);
    connect(emailLink_, &QAbstractButton::clicked, this, &UnitSettingsView::openGlobalEmailSettings);
    layout->addWidget(emailLink_, 0, Qt::AlignLeft);
    section->addRow(details);
}

void UnitSettingsView::buildColor(FormSection* section) {
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, tilesPaddingY, 0, tilesPaddingY);
    layout->setHorizontalSpacing(tileSpacing);
    layout->setVerticalSpacing(tileSpacing);
    constexpr int columns = 4;
    int index = 0;
    for (const AccentTheme theme : accentThemes) {
        auto* tile = new ThemeTile(theme, theme_);
        tile->setMinimumWidth(tileMinimumWidth);
        // A click stores the theme explicitly, also the blue an unset theme reads as.
        connect(tile, &QAbstractButton::clicked, this, [this, theme] {
            // While the sheet is open the theme is held in three places: the copy, the selection
            // shared by the tiles, and the accent of the sheet itself. Only the copy is handed to
            // the store, and only on saving.
            unit_.theme = theme;
            theme_->setValue(theme);
            setEnvironmentAccent(this, theme);
        });
        // Tiles fill the grid row by row: index 5 lands in row 5 / 4 = 1, column 5 % 4 = 1.
        layout->addWidget(tile, index / columns, index % columns);
        ++index;
    }
    for (int column = 0; column < columns; ++column) layout->setColumnStretch(column, 1);
    // Close to the box's edge: four tiles must hold their titles in the sheet's fixed width.
    section->addRow(grid)->layout()->setContentsMargins(tilesRowInsetX, tilesRowInsetY, tilesRowInsetX, tilesRowInsetY);
    auto* caption = new TextLabel(QStringLiteral("Gives this backup its own color in the sidebar and on its page."),
                                  captionFont(), Colors::secondary());
    caption->setMaximumLines(0);
    section->addRow(caption);
}

// Reads the copy and the store and changes neither, so it can run after any edit. The fit comes
// last because hidden rows and a new caption text alter the height it measures.
void UnitSettingsView::refresh() {
    frequency_->setCurrentIndex(indexIn(frequencies, unit_.schedule.frequency));
    // Hiding a row clears nothing in the copy: going from weekly to daily and back brings up the
    // same weekday and time.
    timeRow_->setVisible(showsTime(unit_.schedule.frequency));
    dayRow_->setVisible(unit_.schedule.frequency == ScheduleFrequency::weekly);
    // Values the pickers do not offer show as no choice.
    hour_->setCurrentIndex(unit_.schedule.hour >= 0 && unit_.schedule.hour < 24 ? static_cast<int>(unit_.schedule.hour)
                                                                                : -1);
    minute_->setCurrentIndex(
        unit_.schedule.minute >= 0 && unit_.schedule.minute < 60 ? static_cast<int>(unit_.schedule.minute) : -1);
    weekday_->setCurrentIndex(
        unit_.schedule.weekday >= 1 && unit_.schedule.weekday <= 7 ? static_cast<int>(unit_.schedule.weekday - 1) : -1);
    // The optionals are compared whole, so no limit finds "Forever" in row 0 and 90 finds row 2. A
    // limit of 45 days matches no row and leaves the picker blank, yet stays in the copy until the
    // user picks another.
    int history = -1;
    for (std::size_t i = 0; i < historyChoices.size(); ++i)
        if (historyChoices[i].days == unit_.retentionDays) history = static_cast<int>(i);
    retention_->setCurrentIndex(history);

    // With e-mail off for the whole application, the backup's own policy stays in the copy and on
    // display. The picker is locked, the caption fades to half strength and the link to the global
    // setting appears.
    const bool emailIsOff = store_.configuration().email.provider == EmailProvider::disabled;
    const NotificationPolicy policy = unit_.notificationPolicy();
    policy_->setCurrentIndex(indexIn(policies, policy));
    policy_->setEnabled(!emailIsOff);
    policyCaption_->setText(QString::fromStdString(detail(policy)));
    policyCaption_->setColor(emailIsOff ? ColorRule([](const QPalette& palette) {
        return withOpacity(hierarchical(palette, Hierarchy::secondary), 0.5);
    })
                                        : Colors::secondary());
    emailLink_->setVisible(emailIsOff);

    // Trimming serves this test alone: a name of spaces disables Save, while one with spaces
    // around it is stored with them.
    save_->setEnabled(!QString::fromStdString(unit_.name).trimmed().isEmpty());
    fitHeight();
}

void UnitSettingsView::fitHeight() {
    // As tall as the content at the sheet's fixed width (rows come and go with the schedule), up to
    // the window it is shown over.
    fitSheetHeight(this, body_, form_);
}

void UnitSettingsView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The window it is shown over is known now.
    fitHeight();
}

void UnitSettingsView::save() {
    // The name rule is checked here too, so it holds however save() is reached and not only
    // through the button's state.
    if (QString::fromStdString(unit_.name).trimmed().isEmpty()) return;
    // The limit is compared with what the store holds now, not with the value the sheet opened
    // with. If the store has no such backup, the old limit counts as none, and choosing 30, 90 or
    // 365 days asks for confirmation.
    const SyncUnit* stored = store_.unit(unit_.id);
    const std::optional<std::int64_t> old = stored ? stored->retentionDays : std::nullopt;
    if (shortens(old, unit_.retentionDays)) {
        confirmRetention();
        // Nothing is written yet and the sheet stays open; the box's apply button finishes the
        // save.
        return;
    }
    store_.updateUnit(unit_);
    accept();
}

// Asks before a shorter limit is stored. open() returns at once, so the write sits in the apply
// button's handler and not after the call. Cancelling closes the box alone and returns the user to
// the sheet with the edits intact.
void UnitSettingsView::confirmRetention() {
    if (confirmation_) return;
    auto* box = new QMessageBox(this);
    // The box frees itself when closed; as a child of the sheet it is also freed if the sheet is
    // destroyed first.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    styleAlert(*box, QString::fromUtf8(shortenTitle), QString::fromUtf8(shortenMessage),
               Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), alertSymbolSize,
                               systemOrange(palette()), SymbolWeight::regular, devicePixelRatioF()));
    auto* apply = new TavoButton(QStringLiteral("Apply history limit"), ButtonEmphasis::destructive);
    auto* cancel = new TavoButton(QStringLiteral("Cancel"), ButtonEmphasis::secondary);
    box->addButton(cancel, QMessageBox::RejectRole);
    box->addButton(apply, QMessageBox::DestructiveRole);
    // Names the button that Escape stands for, so that key never applies the limit.
    box->setEscapeButton(cancel);
    connect(apply, &QAbstractButton::clicked, this, [this] {
        store_.updateUnit(unit_);
        accept();
    });
    confirmation_ = box;
    box->open();
}

void UnitSettingsView::openGlobalEmailSettings() {
    // Leaving through the link counts as cancelling: edits made in this sheet are dropped.
    reject();
    // The settings open once this sheet has gone; the controller outlives both sheets.
    AppStore* store = &store_;
    // The callback captures the store and not the sheet, which may be destroyed before the 250 ms
    // are over. As the context object, the store also cancels the call if it goes first. Tab 2 is
    // the Email page, chosen before the settings are asked to show so that they open on it.
    QTimer::singleShot(250, store, [store] {
        store->setSettingsTab(2);
        store->setShowSettings(true);
    });
}

}  // namespace dorovuzeze
