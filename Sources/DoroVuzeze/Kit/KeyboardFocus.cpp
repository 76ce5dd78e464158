// What the kit does for every widget of the process: tooltips shown as plain text, and whether
// the keyboard or the pointer was used last, which decides whether focus marks show.
#include <algorithm>
#include <mutex>
#include <vector>

#include <QAbstractButton>
#include <QLayout>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QToolTip>

#include "Kit/TavoButtonStyle.hpp"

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

QString plainToolTip(const QString& text) {
    if (!text.contains(QLatin1Char('<')) && !text.contains(QLatin1Char('&'))) return text;
    // Escaped, with its white space and line breaks as written.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void showPlainToolTip(const QPoint& global, const QString& text, QWidget* widget, const QRect& area) {
    if (text.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(global, plainToolTip(text), widget, area);
}

void installKitBehaviour() {
    static std::once_flag once;
    if (!QCoreApplication::instance()) return;
    std::call_once(once, [] { QCoreApplication::instance()->installEventFilter(new KitBehaviour(QCoreApplication::instance())); });
}

bool keyboardInUse() { return keyboardLast; }

namespace {

bool takesTab(const QWidget* widget) { return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus; }

void collectLayout(QLayout* layout, std::vector<QWidget*>& ordered) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget()) ordered.push_back(widget);
        else if (QLayout* inner = item->layout()) collectLayout(inner, ordered);
    }
}

// The focusable widgets inside `parent`, as they read.
void collectReading(QWidget* parent, std::vector<QWidget*>& found) {
    std::vector<QWidget*> ordered;
    if (QLayout* layout = parent->layout()) collectLayout(layout, ordered);
    // Children outside the layout, by their place, after those in it.
    std::vector<QWidget*> loose;
    for (QObject* object : parent->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (!child || child->isWindow() || std::find(ordered.begin(), ordered.end(), child) != ordered.end()) continue;
        loose.push_back(child);
    }
    std::stable_sort(loose.begin(), loose.end(), [](const QWidget* a, const QWidget* b) {
        return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    ordered.insert(ordered.end(), loose.begin(), loose.end());
    for (QWidget* child : ordered) {
        if (child->parentWidget() != parent) continue;  // a layout may hold a grandchild's place
        // A widget that lends its focus to another (a scroll area's viewport) is no stop of its own.
        if (takesTab(child) && !child->focusProxy()) found.push_back(child);
        collectReading(child, found);
    }
}

}  // namespace

void orderTabsByReading(QWidget* root) {
    std::vector<QWidget*> found;
    collectReading(root, found);
    for (std::size_t i = 1; i < found.size(); ++i) QWidget::setTabOrder(found[i - 1], found[i]);
}

bool activateOnReturn(QAbstractButton* button, QKeyEvent* event) {
    const bool keypad = event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter;
    if ((event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) || (event->modifiers() && !keypad)) return false;
    event->accept();
    if (button->isEnabled()) button->click();
    return true;
}

void resetKeyboardInUse() { setKeyboardLast(false); }

}  // namespace dorovuzeze
