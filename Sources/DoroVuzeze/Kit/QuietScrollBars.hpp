#pragma once
// Quiet scroll bars and the scrolling page.
class QAbstractScrollArea;
class QScrollArea;
class QWidget;

namespace dorovuzeze {

// Scroll bars in the manner of the platform's overlay bars: a slim rounded thumb in the primary
// colour at a low opacity, no track and no arrows; they follow the area's palette.
void useQuietScrollBars(QAbstractScrollArea* area);
// A scroll area for a page that scrolls only up and down when it is taller than its room: no
// frame, a viewport that paints nothing, quiet bars, and no Tab stop of its own (Tab goes to the
// controls inside, and the keys scroll it from there). `content` fills its width.
QScrollArea* verticalScrollPage(QWidget* content, QWidget* parent = nullptr);

}  // namespace dorovuzeze
