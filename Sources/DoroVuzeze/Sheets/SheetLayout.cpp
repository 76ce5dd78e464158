// Pieces the sheets share: the caption style, scrolling pages, selectable texts and the height
// of a sheet.
#include "Sheets/SheetLayout.hpp"

#include <algorithm>

#include <QCoreApplication>
#include <QDialog>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Kit/Fonts.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/QuietScrollBars.hpp"
#include "Kit/Screens.hpp"
#include "Kit/TextLabel.hpp"

namespace dorovuzeze {

QFont captionFont() { return systemFont(Metrics::TextSize::caption); }

namespace {

constexpr int shortestPage = 60;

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

protected:
    // The page asks nothing of the sheet around it when its content changes size (rows that
    // come and go); the sheet is told, so it fits it again instead of stretching it.
    bool event(QEvent* event) override {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::LayoutRequest && window() != this) {
            QEvent request(QEvent::LayoutRequest);
            QCoreApplication::sendEvent(window(), &request);
        }
        return handled;
    }
};

}  // namespace

QScrollArea* scrollingPage(QWidget* content, QWidget* parent) {
    auto* fitting = new FittingContent(content);
    fitting->setAutoFillBackground(false);
    return verticalScrollPage(fitting, parent);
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

int sheetHeightLimit(const QWidget* sheet) {
    int limit = availableClientArea(sheet).height();
    if (const QWidget* owner = sheet->parentWidget(); owner && owner->window()->isVisible())
        limit = limit > 0 ? std::min(limit, owner->window()->height()) : owner->window()->height();
    return limit > 0 ? limit : QWIDGETSIZE_MAX;
}

void fitSheetHeight(QDialog* sheet, QScrollArea* body, QWidget* content) {
    QLayout* layout = sheet->layout();
    if (!layout) return;
    // What the sheet takes besides the page, and the whole content at the width it gets.
    const QMargins margins = layout->contentsMargins();
    const int width = sheet->width() - margins.left() - margins.right();
    const int total =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(sheet->width()) : layout->totalSizeHint().height();
    const int page = body->sizeHint().expandedTo(body->minimumSize()).boundedTo(body->maximumSize()).height();
    const int rest = total - page;
    const int whole = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    // Set only what changed: each change asks for another layout, which fits again.
    const int shown = std::max(std::min(whole, sheetHeightLimit(sheet) - rest), std::min(whole, shortestPage));
    if (body->minimumHeight() != shown || body->maximumHeight() != shown) body->setFixedHeight(shown);
    if (rest + shown > 0 && rest + shown != sheet->height()) sheet->setFixedHeight(rest + shown);
}

}  // namespace dorovuzeze
