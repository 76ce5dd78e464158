#pragma once
// One tab of the settings sheet; used by the tab files only.
#include <QWidget>

#include "Sheets/PreferencesView.hpp"

namespace dorovuzeze {

// One tab's content; refresh() shows the controller's state (and the draft) again.
class PreferencesView::Tab : public QWidget {
public:
    using QWidget::QWidget;
    virtual void refresh() = 0;
    // The sheet came on screen.
    virtual void appeared() {}
};

}  // namespace dorovuzeze
