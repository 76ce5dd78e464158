#pragma once
// Rows that draw their own selection.
#include <QWidget>

namespace dorovuzeze {

// Switches off the item view's own selection highlight so its rows draw their selection
// themselves. Place one (an invisible, empty widget) inside a row widget of the view; each time
// it is created or shown it applies itself on a later turn of the event loop.
class SidebarSelectionAppearance : public QWidget {
    Q_OBJECT
public:
    explicit SidebarSelectionAppearance(QWidget* parent = nullptr);
    // From `widget` up through its parents, the first item view gets a transparent selection
    // highlight and keeps its text colour; nothing when there is none.
    static void apply(QWidget* widget);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void schedule();
};

}  // namespace dorovuzeze
