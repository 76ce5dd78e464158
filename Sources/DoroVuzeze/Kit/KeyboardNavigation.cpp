// Tab in reading order, and Return on buttons.
#include <algorithm>
#include <vector>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLayout>
#include <QWidget>

#include "Kit/KeyboardNavigation.hpp"

namespace dorovuzeze {

namespace {

bool takesTab(const QWidget* widget) { return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus; }

void collectLayout(QLayout* layout, std::vector<QWidget*>& ordered) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget())
            ordered.push_back(widget);
        else if (QLayout* inner = item->layout())
            collectLayout(inner, ordered);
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
    if ((event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) || (event->modifiers() && !keypad))
        return false;
    event->accept();
    if (button->isEnabled()) button->click();
    return true;
}

}  // namespace dorovuzeze
