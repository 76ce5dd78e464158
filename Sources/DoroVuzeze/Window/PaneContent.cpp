// The scrolling page of a pane in the detail column.
#include "Window/PaneContent.hpp"

#include <QScrollArea>
#include <QVBoxLayout>

#include "Kit/Metrics.hpp"
#include "Kit/QuietScrollBars.hpp"

namespace dorovuzeze {

// Puts a new content widget into a scroll page that fills the pane. The pane must not have a
// layout yet, and the content's layout must stay a QVBoxLayout because PausedView casts it to one.
QWidget* scrollingPaneContent(QWidget* pane) {
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(QMargins(1, 1, 1, 1) * Metrics::Inset::welcomePane);
    layout->setSpacing(0);
    auto* outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(verticalScrollPage(content, pane));
    return content;
}

}  // namespace dorovuzeze
