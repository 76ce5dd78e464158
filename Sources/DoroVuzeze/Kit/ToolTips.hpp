#pragma once
// Tooltips that show texts as written.
#include <QRect>
#include <QString>

class QPoint;
class QWidget;

namespace dorovuzeze {

// Texts that come from the user, Drive, a file or a server are shown as written, never as
// markup. The tooltip to show for `text`: the text itself, or where Qt would read it as rich
// text, the same characters escaped (so "<img src=…>" in a name is never loaded or drawn).
QString plainToolTip(const QString& text);
// Shows `text` as a plain tooltip at a global position, for `widget` (and `area` of it).
void showPlainToolTip(const QPoint& global, const QString& text, QWidget* widget, const QRect& area = {});

}  // namespace dorovuzeze
