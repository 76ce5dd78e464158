// Quiet scroll bars.
#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include "Kit/Colors.hpp"
#include "Kit/QuietScrollBars.hpp"

namespace dorovuzeze {

namespace {

// Builds one style sheet from a palette and sets it on both bars of a scroll area. A
// QuietScrollBars object, child of the area and filter on its events, styles the bars when it is
// made and again on each palette change. useQuietScrollBars finds that child by its object name,
// so a second call for the same area adds nothing. verticalScrollPage sends its new scroll area
// down the same path.
QString rgba(const QColor& color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF());
}

QString quietScrollBarSheet(const QPalette& palette) {
    const QColor ink = primaryColor(palette);
    const QString rest = rgba(withOpacity(ink, isDark(palette) ? 0.28 : 0.22));
    const QString hover = rgba(withOpacity(ink, isDark(palette) ? 0.45 : 0.38));
    // The 10 px bar less a 2 px margin on both sides leaves a 6 px thumb, so the 3 px radius
    // rounds its ends fully.
    return QStringLiteral(
               "QScrollBar { background: transparent; border: none; margin: 0; }"
               "QScrollBar:vertical { width: 10px; } QScrollBar:horizontal { height: 10px; }"
               "QScrollBar::handle { background: %1; border-radius: 3px; margin: 2px; }"
               "QScrollBar::handle:vertical { min-height: 28px; } QScrollBar::handle:horizontal { min-width: 28px; }"
               "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %2; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
        .arg(rest, hover);
}

// Restyles the area's bars whenever its palette changes (dark and light appearance).
class QuietScrollBars : public QObject {
public:
    static constexpr const char* name = "dorovuzezeQuietScrollBars";

    explicit QuietScrollBars(QAbstractScrollArea* area) : QObject(area), area_(area) {
        setObjectName(QString::fromLatin1(name));
        area->installEventFilter(this);
        restyle();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The sheet goes on the bars and not on the area, so restyling does not set off another
        // palette change here. Returning false lets the area handle the event as usual.
        if (watched == area_ && event->type() == QEvent::PaletteChange) restyle();
        return false;
    }

private:
    void restyle() {
        const QString sheet = quietScrollBarSheet(area_->palette());
        area_->verticalScrollBar()->setStyleSheet(sheet);
        area_->horizontalScrollBar()->setStyleSheet(sheet);
    }

    QAbstractScrollArea* area_;
};

}  // namespace

void useQuietScrollBars(QAbstractScrollArea* area) {
    // Searched as a plain QObject by name, because the class has no Q_OBJECT macro for findChild
    // to tell it by.
    if (area->findChild<QObject*>(QString::fromLatin1(QuietScrollBars::name), Qt::FindDirectChildrenOnly)) return;
    new QuietScrollBars(area);
}

QScrollArea* verticalScrollPage(QWidget* content, QWidget* parent) {
    auto* page = new QScrollArea(parent);
    page->setFocusPolicy(Qt::NoFocus);
    page->setFrameShape(QFrame::NoFrame);
    page->setWidgetResizable(true);
    page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page->viewport()->setAutoFillBackground(false);
    useQuietScrollBars(page);
    // The scroll area takes ownership of the content.
    page->setWidget(content);
    return page;
}

}  // namespace dorovuzeze
