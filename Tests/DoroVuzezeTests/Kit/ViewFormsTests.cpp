// The controls of grouped forms: sections and their hairlines, the segmented control, the
// switch and the pop-up picker.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QWheelEvent>

#include "Kit/Accent.hpp"
#include "Kit/Colors.hpp"
#include "Kit/FormRow.hpp"
#include "Kit/FormSection.hpp"
#include "Kit/Motion.hpp"
#include "Kit/PopUpPicker.hpp"
#include "Kit/SegmentedControl.hpp"
#include "Kit/TextLabel.hpp"
#include "Kit/ToggleSwitch.hpp"
#include "Model/SyncUnit.hpp"
#include "ViewTestSupport.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::viewtest;

namespace {

// The rows of a column of pixels that differ from the pixel above them by more than `step`.
int edgesDown(const QImage& image, int x, int from, int to, int step = 6) {
    // Each pixel is compared with its neighbour above, so a one-pixel line counts twice and two
    // lines give 4. Changes of up to `step` between neighbours are ignored, and `to` itself is not
    // looked at.
    int edges = 0;
    for (int y = from + 1; y < to; ++y)
        if (distance(image.pixelColor(x, y), image.pixelColor(x, y - 1)) > step) ++edges;
    return edges;
}

}  // namespace

TEST(FormSection, DrawsAHairlineBetweenShownRowsOnly) {
    auto* section = new FormSection(QStringLiteral("Header"));
    // The rows hold bare widgets that paint nothing, so a column down the middle of the box meets
    // hairlines only.
    for (const char* name : {"One", "Two", "Three"}) section->addRow(QString::fromUtf8(name), new QWidget);
    section->setFooter(QStringLiteral("Footer"));
    section->setFixedWidth(300);
    Host host(section);
    EXPECT_TRUE(section->headerLabel()->isVisible());
    EXPECT_TRUE(section->footerLabel()->isVisible());
    const QRect box = section->boxRect();
    // The scan down this column starts and ends 2 pixels inside the box, which keeps the box's own
    // border out of the count.
    const int x = box.center().x();
    // Every hairline is a dark line of one pixel: an edge in and an edge out.
    EXPECT_EQ(edgesDown(grab(section), x, box.top() + 2, box.bottom() - 2), 4);

    // Hiding the middle of three rows must leave one hairline and not two next to each other, so
    // the edges go from 4 to 2. The layout follows later, hence the wait for a lower box before
    // measuring again.
    section->findChildren<FormRow*>().at(1)->hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return section->boxRect().height() < box.height(); }, 500));
    const QRect shorter = section->boxRect();
    EXPECT_EQ(edgesDown(grab(section), x, shorter.top() + 2, shorter.bottom() - 2), 2);
}

TEST(SegmentedControl, ClicksAndArrowKeysChooseAndAnnounceWhileTheOwnerSetsSilently) {
    auto* control =
        new SegmentedControl({QStringLiteral("General"), QStringLiteral("Accounts"), QStringLiteral("Email")});
    Host host(control, false, QSize(360, 26));
    QSignalSpy chosen(control, &SegmentedControl::activated);
    // This is the owner's way of choosing, which must not emit activated(): otherwise an owner
    // that answers the signal by setting the index would be called back for its own change.
    control->setSelectedIndex(0);
    EXPECT_EQ(chosen.count(), 0);
    host.click(control, control->segmentRect(2).center());
    EXPECT_EQ(control->selectedIndex(), 2);
    ASSERT_EQ(chosen.count(), 1);
    // takeFirst() also empties the spy, so the count of 1 after the arrow key belongs to the key
    // alone.
    EXPECT_EQ(chosen.takeFirst().at(0).toInt(), 2);

    // The key goes to the window, which passes it to the focused widget, so the control needs the
    // focus first.
    control->setFocus(Qt::TabFocusReason);
    QTest::keyClick(host.handle(), Qt::Key_Left);
    EXPECT_EQ(control->selectedIndex(), 1);
    EXPECT_EQ(chosen.count(), 1);

    // The raised segment is white in light appearance; with none chosen, none is.
    const QPoint inside = control->segmentRect(1).topLeft() + QPoint(12, 4);
    EXPECT_COLOR_NEAR(grab(control).pixelColor(inside), QColor(Qt::white), 1);
    control->setSelectedIndex(-1);
    EXPECT_GT(distance(grab(control).pixelColor(inside), QColor(Qt::white)), 8);
}

TEST(ToggleSwitch, TrackTakesTheAccentWhileOnAndTheKnobFollows) {
    // Without animation the knob is exactly at 0 or 1 right after a change. The setting is shared,
    // so the last line puts it back; an ASSERT before that would skip it.
    setReduceMotion(true);
    auto* toggle = new ToggleSwitch;
    Host host(toggle);
    setEnvironmentAccent(&host.window(), AccentTheme::coral);
    const QRectF track = toggle->trackRect();
    // The probes are 4 pixels in from the ends of the track. While on, the left one sees the track
    // and the right one the white knob; while off, they change places.
    const QPoint left(static_cast<int>(track.left() + 4), static_cast<int>(track.center().y()));
    const QPoint right(static_cast<int>(track.right() - 4), static_cast<int>(track.center().y()));
    QSignalSpy toggled(toggle, &QAbstractButton::toggled);

    host.click(toggle, toggle->rect().center());
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(toggled.count(), 1);
    EXPECT_DOUBLE_EQ(toggle->knobPosition(), 1);
    QImage image = grab(toggle);
    EXPECT_COLOR_NEAR(image.pixelColor(left), color(AccentTheme::coral), 2);
    EXPECT_COLOR_NEAR(image.pixelColor(right), QColor(Qt::white), 2);

    // The owner sets it back: the knob returns and the track is grey again.
    toggle->setChecked(false);
    image = grab(toggle);
    EXPECT_DOUBLE_EQ(toggle->knobPosition(), 0);
    EXPECT_COLOR_NEAR(image.pixelColor(left), QColor(Qt::white), 2);
    EXPECT_GT(distance(image.pixelColor(right), color(AccentTheme::coral)), 60);
    setReduceMotion(false);
}

TEST(PopUpPicker, ItsMarkIsInTheAccentAndTheWheelLeavesItsChoiceAlone) {
    auto* picker = new PopUpPicker;
    for (const char* item : {"Forever", "30 days", "90 days"}) picker->addItem(QString::fromUtf8(item));
    Host host(picker);
    setEnvironmentAccent(&host.window(), AccentTheme::teal);
    const QImage image = grab(picker);
    // This point, 6 pixels from the right end and 6 above the middle, lies on the accent-coloured
    // mark.
    EXPECT_COLOR_NEAR(image.pixelColor(picker->width() - 6, picker->height() / 2 - 6), color(AccentTheme::teal), 3);
    EXPECT_GE(picker->width(), QFontMetrics(picker->font()).horizontalAdvance(QStringLiteral("Forever")) + 16);

    // An angle delta of -120 is one notch towards the user, which moves an ordinary combo box to
    // its next item. The event is sent straight to the focused picker, the case in which a change
    // would be likeliest.
    auto wheel = [&] {
        const QPointF at(picker->rect().center());
        QWheelEvent event(at, picker->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(picker, &event);
    };
    picker->setFocus(Qt::TabFocusReason);
    wheel();
    EXPECT_EQ(picker->currentIndex(), 0);
    // The Down key still moves the choice from 0 to 1, so the picker ignores the wheel and not its
    // user.
    QTest::keyClick(host.handle(), Qt::Key_Down);
    EXPECT_EQ(picker->currentIndex(), 1);
}
