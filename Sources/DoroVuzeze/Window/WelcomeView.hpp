/*
 * Declares a pane that is built once and afterwards only changes texts, visibility and enabled
 * state as the store changes. Store changes go through refresh_ to refresh(), and clicks on the
 * main button go through pressMain() back to the store.
 */
#pragma once
// The onboarding pane.
#include <vector>

#include <QWidget>

#include "Kit/CoalescedRefresh.hpp"
#include "Kit/SymbolLabel.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Kit/TextLabel.hpp"

namespace dorovuzeze {

class AppMark;
class AppStore;
class FittingTitle;
class WelcomeNote;

// The onboarding pane, shown while no backup is selected: connect an account, then create the
// first backup.
class WelcomeView : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeView(AppStore& store, QWidget* parent = nullptr);

    AppMark* mark() const { return mark_; }
    QWidget* connectedBadge() const { return badge_; }
    FittingTitle* title() const { return title_; }
    TextLabel* paragraph() const { return paragraph_; }
    TextLabel* nextStep() const { return nextStep_; }
    TavoButton* mainButton() const { return main_; }
    TavoButton* cancelButton() const { return cancel_; }
    SymbolLabel* accountCount() const { return count_; }
    // Returns a copy of the list, but the pointers in it lead to the pane's own notes, which stay
    // owned by the widget tree.
    std::vector<WelcomeNote*> notes() const { return notes_; }

private:
    void refresh();
    void pressMain();

    // Held by reference, so the store must outlive the pane.
    AppStore& store_;
    AppMark* mark_;
    QWidget* badge_;
    FittingTitle* title_;
    TextLabel* paragraph_;
    TextLabel* nextStep_;
    TavoButton* main_;
    TavoButton* cancel_;
    SymbolLabel* count_;
    std::vector<WelcomeNote*> notes_;
    // Being initialised here, it exists before the constructor body connects the store to it.
    CoalescedRefresh* refresh_ = new CoalescedRefresh(this, [this] { refresh(); });
};

}  // namespace dorovuzeze
