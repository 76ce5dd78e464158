// The kit's text label.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <QApplication>
#include <QFontMetricsF>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QTextLayout>

#include "Kit/Contrast.hpp"
#include "Kit/KeyboardFocus.hpp"
#include "Kit/Surfaces.hpp"
#include "Kit/TextLabel.hpp"

namespace dorovuzeze {

namespace {

// The lines `text` wraps into at `width`, as start and length.
std::vector<std::pair<int, int>> wrappedLines(const QString& text, const QFont& font, double width) {
    std::vector<std::pair<int, int>> lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1.0, width));
        lines.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

// The text as rich text whose lines stand `spacing` pixels further apart; the text itself is
// escaped and keeps its white space.
QString spacedHtml(const QString& text, double spacing) {
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral(
               "<div style=\"white-space:pre-wrap; line-height:%1px; -qt-line-height-type:line-distance\">%2</div>")
        .arg(spacing)
        .arg(html);
}

}  // namespace

TextLabel::TextLabel(const QString& text, QFont font, ColorRule color, QWidget* parent)
    : QLabel(parent), full_(text), color_(std::move(color)) {
    installKitBehaviour();
    setTextFormat(Qt::PlainText);
    QLabel::setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    applyColor();
    relayout();
}

void TextLabel::setText(const QString& text) {
    if (full_ == text) return;
    full_ = text;
    relayout();
    updateGeometry();
}

void TextLabel::setColor(ColorRule color) {
    color_ = std::move(color);
    applyColor();
}

void TextLabel::setMaximumLines(int lines) {
    maximumLines_ = std::max(0, lines);
    setWordWrap(maximumLines_ != 1);
    relayout();
    updateGeometry();
}

void TextLabel::setElideMode(Qt::TextElideMode mode) {
    elideMode_ = mode;
    relayout();
}

void TextLabel::setFullTextToolTip(bool shown) {
    fullTextToolTip_ = shown;
    relayout();
}

void TextLabel::setSelectable(bool selectable) {
    setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    if (selectable)
        setCursor(Qt::IBeamCursor);
    else
        unsetCursor();
}

void TextLabel::setLineSpacing(double pixels) {
    lineSpacing_ = std::max(0.0, pixels);
    // Rich text only for the spacing; the text itself is escaped and keeps its white space.
    setTextFormat(lineSpacing_ > 0 ? Qt::RichText : Qt::PlainText);
    shown_.clear();
    QLabel::setText(QString());
    relayout();
    updateGeometry();
}

bool TextLabel::isTruncated() const { return shown_ != full_ && !full_.isEmpty(); }

QString TextLabel::shownText(int width) const {
    const QFontMetricsF metrics(font());
    if (maximumLines_ == 1) return metrics.elidedText(full_, elideMode_, width);
    if (maximumLines_ == 0) return full_;
    const auto lines = wrappedLines(full_, font(), width);
    if (static_cast<int>(lines.size()) <= maximumLines_) return full_;
    QStringList kept;
    for (int i = 0; i < maximumLines_ - 1; ++i)
        kept << full_.mid(lines[static_cast<std::size_t>(i)].first, lines[static_cast<std::size_t>(i)].second).trimmed();
    const QString rest = full_.mid(lines[static_cast<std::size_t>(maximumLines_ - 1)].first).simplified();
    kept << metrics.elidedText(rest, Qt::ElideRight, width);
    return kept.join('\n');
}

void TextLabel::relayout() {
    const QString shown = width() > 0 ? shownText(contentsRect().width()) : full_;
    if (shown != shown_ || text().isEmpty()) {
        shown_ = shown;
        QLabel::setText(lineSpacing_ <= 0 ? shown : spacedHtml(shown, lineSpacing_));
    }
    if (fullTextToolTip_) setToolTip(isTruncated() ? full_ : QString());
}

void TextLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    relayout();
}

bool TextLabel::wrapsInDocument() const {
    QTextDocument* document = wordWrap() ? findChild<QTextDocument*>() : nullptr;
    if (!document) return false;
    // Text that can be selected is laid out by QLabel in a document, between words only, again
    // after each change of text or font, so a path or an address without blanks ran past the
    // edge. QLabel lays it out its way first where a change asks for it (measuring does); then it
    // breaks anywhere where it must, as the other labels do.
    {
        // Measuring sets the document's width and back, which its text control would answer with
        // a repaint: from a paint, one more for ever.
        const QSignalBlocker quiet(document->parent());
        QLabel::heightForWidth(std::max(1, width()));
    }
    QTextOption option = document->defaultTextOption();
    if (option.wrapMode() != QTextOption::WrapAtWordBoundaryOrAnywhere) {
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        document->setDefaultTextOption(option);
    }
    return true;
}

void TextLabel::paintEvent(QPaintEvent* event) {
    wrapsInDocument();
    QLabel::paintEvent(event);
}

QColor TextLabel::shownColor() const {
    const QPalette inherited = parentWidget() ? parentWidget()->palette() : QApplication::palette();
    const QColor wanted = color_ ? color_(inherited) : primaryColor(inherited);
    return readable(textColor(wanted, inherited), backdrop(this), Contrast::minimumFor(font()));
}

void TextLabel::applyColor() {
    if (applying_) return;
    const QColor shown = shownColor();
    if (palette().color(QPalette::WindowText) == shown && palette().color(QPalette::Text) == shown) return;
    applying_ = true;
    QPalette own = palette();
    own.setColor(QPalette::WindowText, shown);
    own.setColor(QPalette::Text, shown);
    setPalette(own);
    applying_ = false;
}

bool TextLabel::event(QEvent* event) {
    // Placed in its window, or what it stands on changed: its colour reads against that.
    if (event->type() == QEvent::Polish || event->type() == surfaceChangeEvent()) applyColor();
    return QLabel::event(event);
}

void TextLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) applyColor();
    if (event->type() == QEvent::FontChange) {
        applyColor();
        relayout();
        updateGeometry();
    }
    QLabel::changeEvent(event);
}

QSize TextLabel::sizeHint() const {
    const QFontMetricsF metrics(font());
    const QMargins margins = contentsMargins();
    const int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(full_))) + margins.left() + margins.right();
    if (maximumLines_ == 1)
        return QSize(width, static_cast<int>(std::ceil(metrics.height())) + margins.top() + margins.bottom());
    const int hinted = std::min(width, 420);
    return QSize(hinted, heightForWidth(hinted));
}

QSize TextLabel::minimumSizeHint() const {
    const QFontMetricsF metrics(font());
    const QMargins margins = contentsMargins();
    const int shortest = static_cast<int>(
        std::ceil(std::min(metrics.horizontalAdvance(full_), metrics.horizontalAdvance(QStringLiteral("Mm…")))));
    // Without a line limit the height comes from heightForWidth alone: a minimum taken at the
    // shortest width would ask for a line per word and stretch every layout around it.
    const int height = maximumLines_ <= 1 ? static_cast<int>(std::ceil(metrics.height())) : heightForWidth(shortest);
    return QSize(shortest + margins.left() + margins.right(), height + margins.top() + margins.bottom());
}

bool TextLabel::hasHeightForWidth() const { return maximumLines_ != 1; }

int TextLabel::heightForWidth(int width) const {
    const QFontMetricsF metrics(font());
    if (maximumLines_ == 1) return static_cast<int>(std::ceil(metrics.height()));
    const QMargins margins = contentsMargins();
    if (lineSpacing_ > 0) {
        // Measured as the label lays it out.
        QTextDocument document;
        document.setDefaultFont(font());
        document.setDocumentMargin(0);
        document.setHtml(spacedHtml(shown_.isEmpty() ? full_ : shown_, lineSpacing_));
        document.setTextWidth(std::max(1, width - margins.left() - margins.right()));
        // The document spaces the last line from what would follow it too.
        return static_cast<int>(std::ceil(document.size().height() - lineSpacing_)) + margins.top() + margins.bottom();
    }
    // Without a line limit, measured in the document it is drawn from: its lines take whole pixels.
    if (maximumLines_ == 0 && wrapsInDocument()) return QLabel::heightForWidth(width);
    int lines = static_cast<int>(wrappedLines(full_, font(), width - margins.left() - margins.right()).size());
    lines = std::max(1, maximumLines_ > 0 ? std::min(lines, maximumLines_) : lines);
    return static_cast<int>(std::ceil(metrics.height() + (lines - 1) * (metrics.lineSpacing() + lineSpacing_))) +
           margins.top() + margins.bottom();
}

}  // namespace dorovuzeze
