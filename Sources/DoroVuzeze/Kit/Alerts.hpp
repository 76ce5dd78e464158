#pragma once
// Message boxes in the windows' look.
#include <QString>

class QMessageBox;
class QPixmap;

namespace dorovuzeze {

// Gives a message box the windows' look: the title in semibold over the message at reading size
// on a comfortable width, both plain text (a name or message in them is never read as markup),
// and the icon beside them. The buttons stay the caller's.
void styleAlert(QMessageBox& box, const QString& title, const QString& message, const QPixmap& icon);
// Changes the message of a box styled so (its informativeText() too); the box fits it.
void setAlertMessage(QMessageBox& box, const QString& message);

}  // namespace dorovuzeze
