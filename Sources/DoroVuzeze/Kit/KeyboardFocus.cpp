// What the kit does for every widget of the process: tooltips shown as plain text, and whether
// the keyboard or the pointer was used last, which decides whether focus marks show.
#include <mutex>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QToolTip>

#include "Kit/KeyboardFocus.hpp"
#include "Kit/ToolTips.hpp"

namespace dorovuzeze {

namespace {

bool keyboardLast = false;

bool isModifier(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_CapsLock: return true;
        default: return false;
    }
}

// The focused control draws its mark, or takes it away, as soon as the way of input changes.
void redrawFocus() {
    QWidget* focused = QApplication::focusWidget();
    if (!focused) return;
    focused->update();
    if (auto* area = qobject_cast<QAbstractScrollArea*>(focused)) area->viewport()->update();
}

void setKeyboardLast(bool keyboard) {
    if (keyboardLast == keyboard) return;
    keyboardLast = keyboard;
    redrawFocus();
}

class KitBehaviour final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
                if (!isModifier(static_cast<QKeyEvent*>(event)->key())) setKeyboardLast(true);
                break;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::TouchBegin: setKeyboardLast(false); break;
            case QEvent::ToolTip:
                // As QWidget shows its own tooltip, but never read as markup.
                if (auto* widget = qobject_cast<QWidget*>(watched); widget && !widget->toolTip().isEmpty()) {
                    const auto* help = static_cast<QHelpEvent*>(event);
                    QToolTip::showText(help->globalPos(), plainToolTip(widget->toolTip()), widget, QRect(),
                                       widget->toolTipDuration());
                    return true;
                }
                break;
            default: break;
        }
        return false;
    }
};

}  // namespace

void installKitBehaviour() {
    static std::once_flag once;
    if (!QCoreApplication::instance()) return;
    std::call_once(
        once, [] { QCoreApplication::instance()->installEventFilter(new KitBehaviour(QCoreApplication::instance())); });
}

bool keyboardInUse() { return keyboardLast; }

void resetKeyboardInUse() { setKeyboardLast(false); }

void KeyboardFocus::focusIn(const QFocusEvent* event) {
    switch (event->reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        // A window coming up gives its first control focus "by Tab" too: only a key makes it show.
        case Qt::ShortcutFocusReason: keyboard_ = keyboardInUse(); break;
        case Qt::ActiveWindowFocusReason: break;  // the window came back: as before
        default: keyboard_ = false; break;
    }
}

void KeyboardFocus::focusOut(const QFocusEvent* event) {
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) keyboard_ = false;
}

}  // namespace dorovuzeze
