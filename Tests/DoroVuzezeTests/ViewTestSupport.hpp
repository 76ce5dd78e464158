#pragma once
// Helpers of the view tests: light and dark palettes, a shown top-level host, input sent through
// the window handle, and pixel probes of grabbed widgets.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include "Kit/BorderlessButton.hpp"
#include "Kit/Colors.hpp"
#include "Kit/FormTextField.hpp"
#include "Kit/KeyboardFocus.hpp"
#include "Kit/PopUpPicker.hpp"
#include "Kit/SegmentedControl.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Kit/TextLabel.hpp"

namespace dorovuzeze::viewtest {

// The window colours of the light and dark appearance the tests draw on.
inline QPalette appearance(bool dark) {
    QPalette palette = QApplication::style()->standardPalette();
    const QColor window = dark ? QColor(30, 30, 30) : QColor(236, 236, 236);
    const QColor text = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    const QColor base = dark ? QColor(40, 40, 40) : QColor(255, 255, 255);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::Button, window);
    }
    return palette;
}

// The whole application in one appearance while the object lives, pop-ups and sheets included
// (a window takes the application's palette, not its parent's).
class ScopedAppearance {
public:
    explicit ScopedAppearance(bool dark) : saved_(QApplication::palette()) {
        QApplication::setPalette(appearance(dark));
    }
    ~ScopedAppearance() { QApplication::setPalette(saved_); }
    ScopedAppearance(const ScopedAppearance&) = delete;
    ScopedAppearance& operator=(const ScopedAppearance&) = delete;

private:
    QPalette saved_;
};

// Pointer input sent through a top-level window's handle, so modal sheets receive it.
class WindowInput {
public:
    explicit WindowInput(QWidget& window) : target_(window) {}

    QWindow* handle() { return target_.windowHandle(); }
    // A point of a widget in window coordinates.
    QPoint at(QWidget* widget, QPoint local) const { return widget->mapTo(&target_, local); }

    // The pointer arrives from the window's corner, so the move is a move even when an earlier
    // window left the pointer at the same place.
    void hover(QWidget* widget, QPoint local) {
        QTest::mouseMove(handle(), QPoint(1, 1));
        QTest::mouseMove(handle(), at(widget, local));
        QApplication::processEvents();
    }
    void leave() {
        QTest::mouseMove(handle(), QPoint(target_.width() - 2, target_.height() - 2));
        QApplication::processEvents();
    }
    void press(QWidget* widget, QPoint local) {
        hover(widget, local);
        QTest::mousePress(handle(), Qt::LeftButton, {}, at(widget, local));
        QApplication::processEvents();
    }
    void release(QWidget* widget, QPoint local) {
        QTest::mouseRelease(handle(), Qt::LeftButton, {}, at(widget, local));
        QApplication::processEvents();
    }
    void click(QWidget* widget, QPoint local) {
        hover(widget, local);
        QTest::mouseClick(handle(), Qt::LeftButton, {}, at(widget, local));
        QApplication::processEvents();
    }

private:
    QWidget& target_;
};

// Shows a top-level window, makes it active and waits until it is exposed. Like a window the
// user opened with a click: focus marks show once the keyboard is used.
inline void showActive(QWidget& window) {
    resetKeyboardInUse();
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(&window);
}

// A shown, exposed and active top-level window holding one widget at a fixed size; in dark
// appearance the whole application is dark while it lives.
class Host : public WindowInput {
public:
    explicit Host(QWidget* content, bool dark = false, QSize size = {})
        : WindowInput(window_), appearance_(dark ? std::make_unique<ScopedAppearance>(true) : nullptr) {
        window_.setPalette(appearance(dark));
        window_.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window_);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->addWidget(content, 0, Qt::AlignLeft | Qt::AlignTop);
        content_ = content;
        if (size.isValid()) content->setFixedSize(size);
        window_.resize(window_.sizeHint().expandedTo(QSize(200, 80)));
        showActive(window_);
    }

    QWidget& window() { return window_; }
    using WindowInput::at;
    // A point of the content in window coordinates.
    QPoint at(QPoint local) const { return content_->mapTo(&window_, local); }

private:
    std::unique_ptr<ScopedAppearance> appearance_;
    QWidget window_;
    QWidget* content_;
};

// A main window whose whole content is one widget (the window root), at a size.
class WindowHost : public WindowInput {
public:
    explicit WindowHost(QWidget* content, QSize size = {1060, 740}, bool dark = false)
        : WindowInput(window_), appearance_(dark ? std::make_unique<ScopedAppearance>(true) : nullptr) {
        window_.setPalette(appearance(dark));
        window_.setCentralWidget(content);
        window_.resize(size);
        showActive(window_);
    }

    QMainWindow& window() { return window_; }
    void resize(QSize size) {
        window_.resize(size);
        QApplication::processEvents();
    }

private:
    std::unique_ptr<ScopedAppearance> appearance_;
    QMainWindow window_;
};

// Lets pending layouts run and waits until the kit's buttons inside the window have finished
// fading to their present look, so a picture shows what stays on screen.
inline void settleAnimations(QWidget* window) {
    for (int i = 0; i < 3; ++i) {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
    const auto moving = [window] {
        const auto buttons = window->findChildren<TavoButton*>();
        return std::any_of(buttons.begin(), buttons.end(),
                           [](TavoButton* b) { return b->isVisible() && b->isAnimating(); });
    };
    for (int i = 0; i < 200 && moving(); ++i) QTest::qWait(10);
}

inline QImage grab(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

inline int distance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// `top` (with its opacity) painted over `bottom`, as the screen shows it.
inline QColor over(const QColor& bottom, const QColor& top) {
    const double a = top.alphaF();
    const double outAlpha = a + bottom.alphaF() * (1 - a);
    if (outAlpha <= 0) return QColor(0, 0, 0, 0);
    auto channel = [&](double b, double t) { return (t * a + b * bottom.alphaF() * (1 - a)) / outAlpha; };
    return QColor::fromRgbF(static_cast<float>(channel(bottom.redF(), top.redF())),
                            static_cast<float>(channel(bottom.greenF(), top.greenF())),
                            static_cast<float>(channel(bottom.blueF(), top.blueF())), static_cast<float>(outAlpha));
}

inline QColor faded(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

// The pixel of `area` that differs most from `background` (the most covered pixel of a text).
inline QColor extremePixel(const QImage& image, const QRect& area, const QColor& background) {
    QColor best = background;
    int bestDistance = -1;
    const QRect bounded = area.intersected(image.rect());
    for (int y = bounded.top(); y <= bounded.bottom(); ++y)
        for (int x = bounded.left(); x <= bounded.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const int d = distance(pixel, background);
            if (d > bestDistance) {
                bestDistance = d;
                best = pixel;
            }
        }
    return best;
}

// Whether any pixel of `area` is within `tolerance` of `color`.
inline bool contains(const QImage& image, const QRect& area, const QColor& color, int tolerance = 3) {
    const QRect bounded = area.intersected(image.rect());
    for (int y = bounded.top(); y <= bounded.bottom(); ++y)
        for (int x = bounded.left(); x <= bounded.right(); ++x)
            if (distance(image.pixelColor(x, y), color) <= tolerance) return true;
    return false;
}

inline std::filesystem::path artifacts() {
    const std::filesystem::path folder(TEST_ARTIFACTS_DIR);
    std::filesystem::create_directories(folder);
    return folder;
}

// ---- Sheets: window-modal dialogs opened with open() over a shown main window

// A main-window stand-in, shown and active, over which sheets are opened.
class SheetHost {
public:
    explicit SheetHost(bool dark = false, QSize size = QSize(1060, 740))
        : appearance_(dark ? std::make_unique<ScopedAppearance>(true) : nullptr) {
        resetKeyboardInUse();
        window_.setPalette(appearance(dark));
        window_.setAutoFillBackground(true);
        window_.resize(size);
        window_.show();
        QApplication::setActiveWindow(&window_);
        [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(&window_);
    }

    QWidget& window() { return window_; }

    // Opens the sheet the way the application does, and waits until it is on screen.
    template <class Sheet>
    Sheet* open(Sheet* sheet) {
        resetKeyboardInUse();
        sheet->open();
        [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(sheet);
        QApplication::setActiveWindow(sheet);
        QApplication::processEvents();
        return sheet;
    }

private:
    std::unique_ptr<ScopedAppearance> appearance_;
    QWidget window_;
};

// A point of a widget in the coordinates of its window.
inline QPoint inWindow(QWidget* widget, QPoint local) { return widget->mapTo(widget->window(), local); }

// A click through the handle of the widget's window, so a modal sheet receives it.
inline void clickThroughWindow(QWidget* widget, std::optional<QPoint> local = std::nullopt) {
    // Where the widget is now: pending layouts first.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QPoint point = inWindow(widget, local.value_or(widget->rect().center()));
    QWindow* handle = widget->window()->windowHandle();
    // In from the corner, so it is a move even where an earlier window left the pointer.
    QTest::mouseMove(handle, QPoint(1, 1));
    QTest::mouseMove(handle, point);
    QTest::mouseClick(handle, Qt::LeftButton, {}, point);
    QApplication::processEvents();
}

// A key typed into the window that holds the widget (it goes to that window's focus widget).
inline void keyThroughWindow(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(widget->window()->windowHandle(), key, modifiers);
    QApplication::processEvents();
}

inline void typeThroughWindow(QWidget* widget, const QString& text) {
    for (const QChar c : text) QTest::keyClick(widget->window()->windowHandle(), c.toLatin1());
    QApplication::processEvents();
}

// Chooses a row of a pop-up picker with the arrow keys, as a keyboard user does: each step is
// the user's choice. False when the picker would not get there.
inline bool chooseThroughWindow(QComboBox* picker, int row) {
    picker->setFocus(Qt::TabFocusReason);
    for (int step = 0; step < 100 && picker->currentIndex() != row; ++step)
        keyThroughWindow(picker, picker->currentIndex() < row ? Qt::Key_Down : Qt::Key_Up);
    return picker->currentIndex() == row;
}

// The first visible widget of type T inside `root` whose text is `text`.
template <class T>
T* findText(QWidget* root, const QString& text) {
    for (T* widget : root->findChildren<T*>())
        if (widget->text() == text && widget->isVisibleTo(root)) return widget;
    return nullptr;
}

// The first widget of type T inside `root` with this accessible name.
template <class T>
T* findNamed(QWidget* root, const QString& name) {
    for (T* widget : root->findChildren<T*>())
        if (widget->accessibleName() == name) return widget;
    return nullptr;
}

// Saves a picture of the widget under the build folder's Artifacts, once it has settled.
inline void saveArtifact(QWidget* widget, const std::string& name) {
    settleAnimations(widget->window());
    widget->grab().save(QString::fromStdString((artifacts() / (name + ".png")).string()));
}

// The whole of a scrolling area's content as a person sees it scrolling through it: its
// viewport at each place, one under the other (a lazy list draws only the rows it shows).
inline QImage grabScrolled(QAbstractScrollArea* area) {
    QScrollBar* bar = area->verticalScrollBar();
    const int kept = bar->value();
    const int page = area->viewport()->height();
    const int whole = bar->maximum() + page;
    QImage picture(QSize(area->viewport()->width(), whole) * area->devicePixelRatioF(), QImage::Format_ARGB32);
    picture.setDevicePixelRatio(area->devicePixelRatioF());
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    for (int top = 0;; top += page) {
        bar->setValue(std::min(top, bar->maximum()));
        settleAnimations(area->window());
        painter.drawPixmap(QPoint(0, bar->value()), area->viewport()->grab());
        if (bar->value() >= bar->maximum()) break;
    }
    painter.end();
    bar->setValue(kept);
    QApplication::processEvents();
    return picture;
}

}  // namespace dorovuzeze::viewtest

#define EXPECT_COLOR_NEAR(actual, expected, tolerance)                               \
    EXPECT_LE(::dorovuzeze::viewtest::distance((actual), (expected)), (tolerance))   \
        << "actual " << (actual).name(QColor::HexArgb).toStdString() << " expected " \
        << (expected).name(QColor::HexArgb).toStdString()
