#pragma once
// What the kit does for every widget of the process, and whether a control shows its focus mark.
#include <QWidget>

class QFocusEvent;

namespace dorovuzeze {

// Installs, once for the process, what the kit does for every widget: tooltips are shown as
// plain text, and the kit follows whether the keyboard or the pointer was used last. The kit's
// widgets install it themselves; the shell does before anything is shown.
void installKitBehaviour();
// Whether a key was pressed after the pointer was last pressed (modifier keys alone do not count).
bool keyboardInUse();
// For tests: forgets the keyboard (as a click does).
void resetKeyboardInUse();

// Whether a control shows its focus mark: its keyboard focus came from the keyboard (Tab,
// Backtab, a shortcut key), or a key was pressed since the pointer was last used. Focus given on
// opening a window or by a click shows none until the keyboard is used.
class KeyboardFocus {
public:
    void focusIn(const QFocusEvent* event);
    void focusOut(const QFocusEvent* event);
    bool shown(const QWidget* widget) const { return widget->hasFocus() && (keyboard_ || keyboardInUse()); }

private:
    bool keyboard_ = false;
};

}  // namespace dorovuzeze
