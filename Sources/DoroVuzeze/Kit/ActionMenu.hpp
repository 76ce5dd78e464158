#pragma once
// A menu with destructive actions.
#include <QMenu>

class QStyleOptionMenuItem;

namespace dorovuzeze {

// A menu whose actions may be destructive (action->setProperty("destructive", true)): those are
// written in the destructive red.
class ActionMenu : public QMenu {
    Q_OBJECT
public:
    explicit ActionMenu(QWidget* parent = nullptr);
    static void markDestructive(QAction* action);

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
};

}  // namespace dorovuzeze
