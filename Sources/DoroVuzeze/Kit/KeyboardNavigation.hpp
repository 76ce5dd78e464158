#pragma once
// Tab order and the Return key.
class QAbstractButton;
class QKeyEvent;
class QWidget;

namespace dorovuzeze {

// Orders Tab through the focusable widgets inside `root` as they read: through their layouts,
// top to bottom and leading to trailing; widgets placed by hand (a lazy list's rows) by their
// place. The first of them keeps its place in the window's order; the others follow it.
void orderTabsByReading(QWidget* root);
// Return and Enter activate a focused button as Space does (a dialog's default button is for
// Return pressed elsewhere). For a button's keyPressEvent: true when it took the key.
bool activateOnReturn(QAbstractButton* button, QKeyEvent* event);

}  // namespace dorovuzeze
