// The per-backup settings sheet over a real controller: schedule rows, the history limit and its
// confirmation, the e-mail policy and the link to the global settings, the colour tiles, and
// what Save, Return, Cancel and Escape store.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMessageBox>

#include "AppTestSupport.hpp"
#include "Controller/AppStore.hpp"
#include "Kit/Accent.hpp"
#include "Kit/BorderlessButton.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Contrast.hpp"
#include "Kit/FormTextField.hpp"
#include "Kit/PopUpPicker.hpp"
#include "Kit/Surfaces.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Kit/TextLabel.hpp"
#include "Kit/ThemeTile.hpp"
#include "Model/EmailSettings.hpp"
#include "Model/Schedule.hpp"
#include "Model/SyncUnit.hpp"
#include "Sheets/UnitSettingsView.hpp"
#include "System/Calendar.hpp"
#include "System/Date.hpp"
#include "TestMoments.hpp"
#include "TestWorld.hpp"
#include "ViewTestSupport.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;
using namespace dorovuzeze::viewtest;

namespace {

// A test builds a unit and passes it to start(), which sets up a store over a fresh configuration
// and a new window, then calls openSheet() to show the sheet on that store. Edits are read from
// sheet->unit(), and what was saved from storedUnit(), so comparing the two tells a pending change
// from a persisted one.
class ViewUnitSettings : public ::testing::Test {
protected:
    void SetUp() override { env.clock->set(tuesdayMorning); }

    // A daily 09:00 backup with the given history limit, stored with its next run.
    SyncUnit makeStoredUnit(std::optional<std::int64_t> retention = std::nullopt) {
        SyncUnit unit = makeUnit("Family Photos", ann().id, env.folder / "Destination");
        // The weekday 2 has no effect on a daily schedule; it is there so that a sheet switched to
        // weekly has a known day to show.
        unit.schedule = BackupSchedule{ScheduleFrequency::daily, 9, 0, 2};
        unit.retentionDays = retention;
        // Colour and policy stay unset rather than set to a default, so that a test can tell a
        // value never chosen from one stored explicitly.
        unit.theme = std::nullopt;
        unit.notifications = std::nullopt;
        unit.nextRun = unit.schedule.next(tuesdayMorning, calendar());
        return unit;
    }

    // May run several times in one test: each call drops the previous window and store and begins
    // again from the given unit, so sheet pointers from before the call are no longer valid.
    void start(const SyncUnit& unit, EmailProvider provider = EmailProvider::disabled, bool dark = false) {
        TestWorld world;
        world.configuration.accounts = {ann()};
        world.configuration.email = {provider, ann().id, "ops@example.org"};
        // The sheets go before the controller they show.
        host.reset();
        // Assignment alone would build the new store while the old one still existed on the same
        // env; the reset ends the old one first.
        store.reset();
        store = world.withUnit(unit).start(env);
        // A fatal assertion inside a helper returns from that helper only, so the failure is
        // looked up here before a window is made.
        if (::testing::Test::HasFatalFailure()) return;
        host = std::make_unique<SheetHost>(dark);
        dark_ = dark;
    }

    // Needs start() first and a selected unit. Each call makes a new sheet from the unit the store
    // holds at that moment, so a sheet reopened after a save begins with the saved values.
    UnitSettingsView* openSheet() {
        const SyncUnit* unit = store->selectedUnit();
        auto* sheet = new UnitSettingsView(*store, *unit, &host->window());
        // A window does not take its parent's palette: the application's is the appearance.
        sheet->setPalette(appearance(dark_));
        return host->open(sheet);
    }

    // Asks env again on each call, so take it after the action under test. front() relies on
    // start() having put a unit into the configuration.
    SyncUnit storedUnit() const { return env.storedConfiguration().units.front(); }
    // Expected next runs are computed in this zone and locale, so it has to agree with the
    // calendar the store uses, or the nextRun comparisons fail.
    static CalendarContext calendar() { return CalendarContext("Europe/Berlin", "en_US"); }

    // ASSERT macros only work in functions returning void, so a missing control is recorded as a
    // failure here and null goes back to the caller.
    template <class T = PopUpPicker>
    static T* control(QWidget* sheet, const char* name) {
        T* found = findNamed<T>(sheet, QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    static QStringList items(QComboBox* picker) {
        QStringList texts;
        for (int row = 0; row < picker->count(); ++row) texts << picker->itemText(row);
        return texts;
    }

    // Members are destroyed in reverse order: host with its sheets, then store, then env. Keep
    // this order of declaration, as the sheets refer to the store and the store works on env.
    AppTestEnvironment env;
    std::unique_ptr<AppStore> store;
    std::unique_ptr<SheetHost> host;
    bool dark_ = false;
};

}  // namespace

TEST_F(ViewUnitSettings, ScheduleRowsFollowTheFrequencyAndOfferTwoDigitTimesAndTheCalendarsWeekdays) {
    start(makeStoredUnit());
    UnitSettingsView* sheet = openSheet();
    PopUpPicker* schedule = control(sheet, "Schedule");
    PopUpPicker* hour = control(sheet, "Hour");
    PopUpPicker* minute = control(sheet, "Minute");
    PopUpPicker* day = control(sheet, "Day");
    EXPECT_EQ(sheet->width(), 520);
    EXPECT_EQ(items(schedule), QStringList({"Manual", "Every 10 minutes", "Hourly", "Daily", "Weekly"}));
    EXPECT_EQ(schedule->currentText(), "Daily");
    ASSERT_EQ(hour->count(), 24);
    ASSERT_EQ(minute->count(), 60);
    EXPECT_EQ(hour->itemText(0), "00");
    EXPECT_EQ(hour->itemText(23), "23");
    EXPECT_EQ(minute->itemText(5), "05");
    EXPECT_EQ(minute->itemText(59), "59");
    EXPECT_EQ(hour->width(), 75);
    EXPECT_EQ(minute->width(), 75);
    EXPECT_EQ(items(day), QStringList({"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"}));

    struct Case {
        int row;
        bool time;
        bool weekday;
    };
    // The sheet opens on Daily, row 3, so starting with Weekly and ending with Daily makes each
    // step a real change. Rows have to appear as well as disappear: the time rows are hidden by
    // Hourly and must come back for Daily, without the weekday.
    for (const Case& c : {Case{4, true, true}, Case{2, false, false}, Case{0, false, false}, Case{1, false, false},
                          Case{3, true, false}}) {
        ASSERT_TRUE(chooseThroughWindow(schedule, c.row));
        // Lets updates queued by the choice run before visibility is read.
        QApplication::processEvents();
        SCOPED_TRACE(schedule->currentText().toStdString());
        // isVisibleTo() tells whether the row would show when the sheet does, so the result does
        // not depend on the state of the sheet's own window.
        EXPECT_EQ(hour->isVisibleTo(sheet), c.time);
        EXPECT_EQ(minute->isVisibleTo(sheet), c.time);
        EXPECT_EQ(day->isVisibleTo(sheet), c.weekday);
    }
    ASSERT_TRUE(chooseThroughWindow(schedule, 4));
    // Stored weekdays count from 1 while rows count from 0, both beginning with Sunday: the stored
    // 2 is row 1, Monday, and row 5 chosen next, Friday, is stored as 6.
    EXPECT_EQ(day->currentText(), "Monday");
    ASSERT_TRUE(chooseThroughWindow(day, 5));
    ASSERT_TRUE(chooseThroughWindow(minute, 30));
    // Hidden rows keep their values.
    ASSERT_TRUE(chooseThroughWindow(schedule, 2));
    // The hour 9 comes from the stored unit, 30 from the minute row and 6 from Friday, although
    // hourly shows none of the three rows.
    EXPECT_EQ(sheet->unit().schedule, (BackupSchedule{ScheduleFrequency::hourly, 9, 30, 6}));
}

TEST_F(ViewUnitSettings, ChangingTheScheduleRecomputesTheNextRunOnSave) {
    const SyncUnit unit = makeStoredUnit();
    start(unit);
    // The stored next run was computed from tuesdayMorning. Moving the clock before the sheet
    // opens makes the moment of saving a different one, and the expectations below count from it.
    const Date later = tuesdayMorning.adding(600);
    env.clock->set(later);

    UnitSettingsView* sheet = openSheet();
    ASSERT_TRUE(chooseThroughWindow(control(sheet, "Minute"), 45));
    keyThroughWindow(sheet, Qt::Key_Return);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    const BackupSchedule daily{ScheduleFrequency::daily, 9, 45, 2};
    EXPECT_EQ(storedUnit().schedule, daily);
    EXPECT_EQ(storedUnit().nextRun, daily.next(later, calendar()));
    // Guards against a save that stores the new schedule but leaves the next run at the old 09:00.
    EXPECT_NE(storedUnit().nextRun, unit.nextRun);

    // Switching to hourly counts from now as well.
    sheet = openSheet();
    ASSERT_TRUE(chooseThroughWindow(control(sheet, "Schedule"), 2));
    clickThroughWindow(findText<BorderlessButton>(sheet, "Save"));
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(storedUnit().schedule.frequency, ScheduleFrequency::hourly);
    // The first save left 09:45 and weekday 2 in the unit, and switching the frequency does not
    // clear them, so the expected hourly schedule carries them too.
    EXPECT_EQ(storedUnit().nextRun, (BackupSchedule{ScheduleFrequency::hourly, 9, 45, 2}).next(later, calendar()));
    // The unit held in memory and the one written out must agree after a save.
    EXPECT_EQ(store->unit(unit.id)->nextRun, storedUnit().nextRun);
}

TEST_F(ViewUnitSettings, ShorteningTheHistoryAsksFirstAndOnlyAConfirmedLimitIsSaved) {
    struct Case {
        std::optional<std::int64_t> old;
        int row;  // Forever, 30 days, 90 days, 1 year
        std::optional<std::int64_t> chosen;
        bool asks;
    };
    // Only a shorter limit asks, and no limit counts as longer than any number: unset to 30 and 90
    // to 30 ask, while 30 to 90, 30 to unset and an unchanged 30 are saved at once.
    const Case cases[] = {
        {std::nullopt, 1, 30, true},  {90, 1, 30, true},  {std::nullopt, 3, 365, true}, {30, 2, 90, false},
        {30, 0, std::nullopt, false}, {30, 1, 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.old.value_or(0) << " to row " << c.row);
        start(makeStoredUnit(c.old));
        UnitSettingsView* sheet = openSheet();
        ASSERT_TRUE(chooseThroughWindow(control(sheet, "Keep history"), c.row));
        BorderlessButton* save = findText<BorderlessButton>(sheet, "Save");
        clickThroughWindow(save);
        if (!c.asks) {
            EXPECT_EQ(sheet->retentionConfirmation(), nullptr);
            EXPECT_FALSE(sheet->isVisible());
            EXPECT_EQ(storedUnit().retentionDays, c.chosen);
            continue;
        }
        // The click has returned with the question still open, so the test depends on the question
        // being shown without blocking.
        QMessageBox* question = sheet->retentionConfirmation();
        ASSERT_NE(question, nullptr);
        EXPECT_TRUE(question->isVisible());
        EXPECT_EQ(question->text(), "Shorten backup history?");
        EXPECT_EQ(question->informativeText(),
                  "After the next successful snapshot, expired snapshots and file versions they alone reference will "
                  "be permanently removed. The most recent snapshot is always retained.");
        EXPECT_EQ(storedUnit().retentionDays, c.old);
        if (!c.old) saveArtifact(question, "UnitSettings-ShortenHistory");

        // Declining keeps the sheet and its edit, and stores nothing.
        clickThroughWindow(findText<TavoButton>(question, "Cancel"));
        // The question may be released only on a later turn of the event loop, so its
        // disappearance is waited for.
        EXPECT_TRUE(waitUntil([&] { return sheet->retentionConfirmation() == nullptr; }));
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->unit().retentionDays, c.chosen);
        EXPECT_EQ(storedUnit().retentionDays, c.old);

        // Declining is not remembered: the same edit saved again must ask again.
        clickThroughWindow(save);
        question = sheet->retentionConfirmation();
        ASSERT_NE(question, nullptr);
        clickThroughWindow(findText<TavoButton>(question, "Apply history limit"));
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(storedUnit().retentionDays, c.chosen);
    }
}

TEST_F(ViewUnitSettings, ABlankNameDisablesSaveAndReturnWhileEscapeLeavesWithoutSaving) {
    start(makeStoredUnit());
    UnitSettingsView* sheet = openSheet();
    auto* name = control<FormTextField>(sheet, "Name");
    BorderlessButton* save = findText<BorderlessButton>(sheet, "Save");
    name->setFocus(Qt::TabFocusReason);
    // Selects the whole name, so the two spaces replace it instead of being added to it.
    keyThroughWindow(name, Qt::Key_A, Qt::ControlModifier);
    typeThroughWindow(name, "  ");
    // Return normally saves, so the sheet staying open shows that the blank name blocks the key as
    // well as the button.
    keyThroughWindow(name, Qt::Key_Return);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_TRUE(sheet->isVisible());

    typeThroughWindow(name, "Photos");
    EXPECT_TRUE(save->isEnabled());
    // The two spaces typed before are still in the field, and the sheet's unit holds the text
    // untrimmed.
    EXPECT_EQ(sheet->unit().name, "  Photos");
    // A second pending edit, so that Escape has both a name and a schedule to discard.
    ASSERT_TRUE(chooseThroughWindow(control(sheet, "Schedule"), 0));
    keyThroughWindow(sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    EXPECT_EQ(storedUnit().name, "Family Photos");
    EXPECT_EQ(storedUnit().schedule.frequency, ScheduleFrequency::daily);
}

TEST_F(ViewUnitSettings, WhileSummariesAreOffTheLinkOpensTheEmailSettingsAQuarterSecondAfterClosing) {
    start(makeStoredUnit());
    UnitSettingsView* sheet = openSheet();
    PopUpPicker* policy = control(sheet, "Send");
    EXPECT_FALSE(policy->isEnabled());
    EXPECT_EQ(policy->currentText(), "All");
    TextLabel* caption = findText<TextLabel>(sheet, "An email after every snapshot.");
    ASSERT_NE(caption, nullptr);
    // Dimmed to half the secondary level, but never below 4.5 : 1: lighter than the other
    // captions and still readable.
    const QColor behind = backdrop(caption);
    // The caption's colour can be translucent, so it is blended over its backdrop before a
    // contrast ratio is taken.
    const QColor dimmed = composite(behind, caption->shownColor());
    EXPECT_EQ(caption->shownColor(),
              readable(withOpacity(hierarchical(sheet->palette(), Hierarchy::secondary), 0.5), behind));
    EXPECT_NEAR(Contrast::ratio(dimmed, behind), Contrast::text, 0.05);
    TextLabel* footer = findText<TextLabel>(
        sheet,
        QString::fromUtf8(
            "Every snapshot is incremental. A limited history removes expired snapshots after the next successful one, "
            "while always keeping the latest."));
    ASSERT_NE(footer, nullptr);
    EXPECT_GT(Contrast::ratio(composite(backdrop(footer), footer->shownColor()), backdrop(footer)),
              Contrast::ratio(dimmed, behind) + 0.5);
    BorderlessButton* link = findText<BorderlessButton>(sheet, "Disabled: turn on email summary in global settings");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->toolTip(), QString::fromUtf8("Open Settings \u2192 Email"));
    EXPECT_TRUE(link->label().underline);
    EXPECT_COLOR_NEAR(link->foreground(), systemOrange(link->palette()), 1);
    // Its underlined text reads: orange made readable on the sheet.
    const QImage shown = grab(link);
    // Measured on rendered pixels rather than on the colour the button reports, hence a bound
    // slightly under 4.5.
    EXPECT_GE(Contrast::ratio(extremePixel(shown, shown.rect(), backdrop(link)), backdrop(link)), 4.4);

    // An unsaved edit, 90 days, that the link must drop: the last expectation finds the limit
    // still unset.
    ASSERT_TRUE(chooseThroughWindow(control(sheet, "Keep history"), 2));
    QElapsedTimer clock;
    // Started before the click, so the measured time cannot come out shorter than the delay
    // itself.
    clock.start();
    clickThroughWindow(link);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(store->showSettings());
    EXPECT_EQ(store->settingsTab(), 0);
    ASSERT_TRUE(waitUntil([&] { return store->showSettings(); }, std::chrono::seconds(2)));
    // Leaves 10 ms of tolerance under the quarter second, as a timer may fire slightly early.
    EXPECT_GE(clock.elapsed(), 240);
    EXPECT_EQ(store->settingsTab(), 2);
    EXPECT_EQ(storedUnit().retentionDays, std::nullopt);
}

TEST_F(ViewUnitSettings, WithGmailSummariesThePolicyIsChosenHereAndAnUnsetPolicyStaysUnset) {
    start(makeStoredUnit(), EmailProvider::gmail);
    UnitSettingsView* sheet = openSheet();
    PopUpPicker* policy = control(sheet, "Send");
    EXPECT_TRUE(policy->isEnabled());
    EXPECT_EQ(findText<BorderlessButton>(sheet, "Disabled: turn on email summary in global settings"), nullptr);
    EXPECT_EQ(items(policy), QStringList({"All", "Daily", "Off"}));
    ASSERT_TRUE(chooseThroughWindow(policy, 1));
    EXPECT_NE(findText<TextLabel>(sheet,
                                  "One email covering every snapshot since the last summary, and never more "
                                  "than one a day."),
              nullptr);
    ASSERT_TRUE(chooseThroughWindow(policy, 2));
    EXPECT_NE(findText<TextLabel>(sheet, "No email for this backup."), nullptr);
    keyThroughWindow(sheet, Qt::Key_Return);
    EXPECT_EQ(storedUnit().notifications, NotificationPolicy::off);
    // Saving the policy must not write the colour the sheet merely displays for an unset theme.
    EXPECT_EQ(storedUnit().theme, std::nullopt);

    // Saving without touching the colour or the policy keeps both as they were.
    sheet = openSheet();
    keyThroughWindow(sheet, Qt::Key_Return);
    EXPECT_EQ(storedUnit().notifications, NotificationPolicy::off);
    EXPECT_EQ(storedUnit().theme, std::nullopt);
}

TEST_F(ViewUnitSettings, AColourTileRetintsTheSheetAtOnceAndOnlySaveStoresIt) {
    start(makeStoredUnit());
    UnitSettingsView* sheet = openSheet();
    BorderlessButton* save = findText<BorderlessButton>(sheet, "Save");
    // An unset theme is displayed as blue, though nothing is stored for it.
    EXPECT_EQ(environmentAccent(save), AccentTheme::blue);
    ThemeTile* coral = findNamed<ThemeTile>(sheet, "Coral accent");
    ASSERT_NE(coral, nullptr);
    clickThroughWindow(coral);
    EXPECT_TRUE(coral->isSelected());
    EXPECT_EQ(environmentAccent(save), AccentTheme::coral);
    const QImage image = grab(save);
    // A pixel near the corner, outside the title, stands for the background from which the text
    // colour is told apart.
    const QColor background = image.pixelColor(1, 1);
    EXPECT_COLOR_NEAR(extremePixel(image, image.rect(), background), color(AccentTheme::coral), 12);
    clickThroughWindow(findText<BorderlessButton>(sheet, "Cancel"));
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(storedUnit().theme, std::nullopt);

    // Choosing the blue an unset colour reads as stores it explicitly.
    sheet = openSheet();
    clickThroughWindow(findNamed<ThemeTile>(sheet, "Blue accent"));
    clickThroughWindow(findText<BorderlessButton>(sheet, "Save"));
    EXPECT_EQ(storedUnit().theme, AccentTheme::blue);
}

TEST_F(ViewUnitSettings, EveryColourTileShowsItsWholeTitleSelectedOrNot) {
    start(makeStoredUnit());
    UnitSettingsView* sheet = openSheet();
    const QList<ThemeTile*> tiles = sheet->findChildren<ThemeTile*>();
    // Ties the tiles to the list of themes, so a theme without a tile fails here instead of being
    // skipped by the loop.
    ASSERT_EQ(tiles.size(), static_cast<qsizetype>(accentThemes.size()));
    for (ThemeTile* chosen : tiles) {
        // Selecting the tiles one after another and checking them all each time covers each title
        // both in its selected and its plain weight.
        clickThroughWindow(chosen);
        ASSERT_TRUE(chosen->isSelected());
        // The selected title is semibold, the widest it gets.
        for (const ThemeTile* tile : tiles)
            EXPECT_EQ(tile->shownTitle().toStdString(), tile->text().toStdString()) << tile->width();
    }
}

TEST_F(ViewUnitSettings, ScreenshotsInTwoThemes) {
    SyncUnit unit = makeStoredUnit(90);
    start(unit);
    UnitSettingsView* sheet = openSheet();
    saveArtifact(sheet, "UnitSettings-Blue");

    // Only this local copy changes; it reaches the sheet through the next start(), which also
    // replaces the window, so sheet is assigned again before use.
    unit.theme = AccentTheme::coral;
    unit.schedule.frequency = ScheduleFrequency::weekly;
    unit.notifications = NotificationPolicy::daily;
    start(unit, EmailProvider::gmail);
    sheet = openSheet();
    EXPECT_EQ(environmentAccent(sheet), AccentTheme::coral);
    saveArtifact(sheet, "UnitSettings-Coral");

    unit.theme = AccentTheme::sunshine;
    // Keeps the weekly schedule and daily policy from the coral picture but turns the provider
    // off, so the dark picture has the policy row in its disabled state.
    start(unit, EmailProvider::disabled, true);
    sheet = openSheet();
    saveArtifact(sheet, "UnitSettings-Sunshine-Dark");
}
