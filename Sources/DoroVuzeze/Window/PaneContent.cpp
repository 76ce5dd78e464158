// The scrolling page of a pane in the detail column.
#include "Window/PaneContent.hpp"

#include <QScrollArea>
#include <QVBoxLayout>

#include "Appearance.hpp"

namespace dorovuzeze {

QWidget* scrollingPaneContent(QWidget* pane) {
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(52, 52, 52, 52);
    layout->setSpacing(0);
    auto* outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(verticalScrollPage(content, pane));
    return content;
}

}  // namespace dorovuzeze
