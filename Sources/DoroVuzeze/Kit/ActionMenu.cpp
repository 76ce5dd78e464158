// Menus with destructive actions.
#include <QStyleOptionMenuItem>

#include "Kit/ActionMenu.hpp"
#include "Kit/Colors.hpp"

namespace dorovuzeze {

// Its rows are highlighted in the accent of the widget it belongs to by the kit's style.
ActionMenu::ActionMenu(QWidget* parent) : QMenu(parent) {}

void ActionMenu::markDestructive(QAction* action) { action->setProperty("destructive", true); }

void ActionMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const {
    QMenu::initStyleOption(option, action);
    if (!action || !action->property("destructive").toBool()) return;
    const QColor red = Style::destructive();
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        option->palette.setColor(role, red);
}

}  // namespace dorovuzeze
