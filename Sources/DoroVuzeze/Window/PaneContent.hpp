#pragma once
// The scrolling page of a pane in the detail column.

class QWidget;

namespace dorovuzeze {

// Fills a pane of the detail column with a page that scrolls only when the window is too short
// for it; returns the page's content, on the window's background, with the panes' margins.
QWidget* scrollingPaneContent(QWidget* pane);

}  // namespace dorovuzeze
