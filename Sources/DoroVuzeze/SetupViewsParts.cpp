// Pieces the sheets share: the caption style, scrolling pages and selectable texts.
#include <QScrollArea>
#include <QVBoxLayout>

#include "SetupViews.hpp"

namespace dorovuzeze {

QFont captionFont() { return systemFont(11); }

namespace {

// Scrolled content measured by its height at the page's width only: wrapped texts would
// otherwise claim the height they take at their narrowest and scroll a page that fits.
class FittingContent final : public QWidget {
public:
    explicit FittingContent(QWidget* content) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    }
    QSize minimumSizeHint() const override { return QSize(0, 0); }
};

}  // namespace

QScrollArea* scrollingPage(QWidget* content, QWidget* parent) {
    auto* page = new QScrollArea(parent);
    // Not a stop of its own: Tab goes to the controls inside, and the keys scroll it from there.
    page->setFocusPolicy(Qt::NoFocus);
    page->setFrameShape(QFrame::NoFrame);
    page->setWidgetResizable(true);
    page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page->viewport()->setAutoFillBackground(false);
    useQuietScrollBars(page);
    auto* fitting = new FittingContent(content);
    fitting->setAutoFillBackground(false);
    page->setWidget(fitting);
    return page;
}

QVBoxLayout* scrollingColumn(QWidget* host, int spacing) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    auto* page = new QVBoxLayout(host);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(scrollingPage(content, host));
    return column;
}

void makeTextSelectable(QWidget* root) {
    for (TextLabel* label : root->findChildren<TextLabel*>()) label->setSelectable(true);
}

}  // namespace dorovuzeze
