#pragma once
// Pieces the sheets share: the caption style, scrolling pages, selectable texts and the height
// of a sheet.
#include <QFont>

class QDialog;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace dorovuzeze {

// The platform's caption text style in the sheets.
QFont captionFont();
// A page that scrolls `content` vertically when it does not fit, on the sheet's background.
QScrollArea* scrollingPage(QWidget* content, QWidget* parent = nullptr);
// Fills `host` with a scrolling page whose content is a column; returns the column's layout.
QVBoxLayout* scrollingColumn(QWidget* host, int spacing);
// Lets the user select and copy every text inside `root`.
void makeTextSelectable(QWidget* root);
// The tallest a sheet may be: the window it is shown over, and the screen's room for it.
int sheetHeightLimit(const QWidget* sheet);
// Gives a sheet of fixed width the height of its content, up to the limit; beyond it the page
// `body` (a scrolling page of `content`) scrolls and the rest of the sheet stays in view.
void fitSheetHeight(QDialog* sheet, QScrollArea* body, QWidget* content);

}  // namespace dorovuzeze
