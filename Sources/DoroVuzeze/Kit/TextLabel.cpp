// Text and symbol labels and the read-only tiles of the backup detail pane.
#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include "AppStore.hpp"
#include "Kit/TavoButtonStyle.hpp"

namespace dorovuzeze {

// ---- TextLabel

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
    return QStringLiteral("<div style=\"white-space:pre-wrap; line-height:%1px; -qt-line-height-type:line-distance\">%2</div>")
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
    if (selectable) setCursor(Qt::IBeamCursor);
    else unsetCursor();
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
    QLabel::heightForWidth(std::max(1, width()));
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
    const int shortest = static_cast<int>(std::ceil(std::min(metrics.horizontalAdvance(full_),
                                                             metrics.horizontalAdvance(QStringLiteral("Mm…")))));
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

// ---- SymbolView and SymbolLabel

SymbolView::SymbolView(const QString& symbol, double fontPixels, QWidget* parent)
    : QWidget(parent), symbol_(symbol), pixels_(fontPixels) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    update();
}

void SymbolView::setFontPixels(double pixels, QFont::Weight weight) {
    pixels_ = pixels;
    weight_ = weight;
    updateGeometry();
    update();
}

void SymbolView::setColor(ColorRule color) {
    color_ = std::move(color);
    update();
}

void SymbolView::setFrameSize(const QSizeF& size) {
    frame_ = size;
    updateGeometry();
}

QColor SymbolView::shownColor() const {
    return color_ ? color_(palette()) : ink(environmentAccent(this), palette());
}

QSize SymbolView::sizeHint() const {
    const double side = std::ceil(Symbols::side(pixels_));
    return QSize(static_cast<int>(std::max(side, frame_.width())), static_cast<int>(std::max(side, frame_.height())));
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Symbols::draw(painter, QRectF(rect()), symbol_, Symbols::side(pixels_), shownColor(), symbolWeight(weight_));
}

SymbolLabel::SymbolLabel(const QString& symbol, const QString& text, QFont font, ColorRule color, QWidget* parent)
    : QWidget(parent), symbol_(new SymbolView(symbol, pixelSize(font), this)), text_(new TextLabel(text, font, color, this)) {
    symbol_->setFontPixels(pixelSize(font), static_cast<QFont::Weight>(font.weight()));
    symbol_->setColor(color);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(symbol_, 0, Qt::AlignVCenter);
    layout->addWidget(text_, 1, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SymbolLabel::setSymbol(const QString& symbol) { symbol_->setSymbol(symbol); }
void SymbolLabel::setText(const QString& text) { text_->setText(text); }

void SymbolLabel::setColor(ColorRule color) {
    symbol_->setColor(color);
    text_->setColor(std::move(color));
}

void SymbolLabel::setLabelFont(const QFont& font) {
    text_->setFont(font);
    symbol_->setFontPixels(pixelSize(font), static_cast<QFont::Weight>(font.weight()));
}

// ---- TabularText and Divider

TabularText::TabularText(const QString& text, QFont font, ColorRule color, QWidget* parent)
    : QWidget(parent), text_(text), color_(std::move(color)) {
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TabularText::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    updateGeometry();
    update();
}

void TabularText::setColor(ColorRule color) {
    color_ = std::move(color);
    update();
}

void TabularText::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QColor TabularText::shownColor() const { return color_ ? color_(palette()) : primaryColor(palette()); }

QSize TabularText::sizeHint() const {
    return QSize(static_cast<int>(std::ceil(tabularTextWidth(font(), text_))),
                 static_cast<int>(std::ceil(QFontMetricsF(font()).height())));
}

QSize TabularText::minimumSizeHint() const { return sizeHint(); }

void TabularText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(readable(textColor(shownColor(), palette()), backdrop(this), Contrast::minimumFor(font())));
    drawTabularText(painter, QRectF(rect()), alignment_, text_);
}

Divider::Divider(Qt::Orientation orientation, QWidget* parent) : QWidget(parent), orientation_(orientation) {
    setSizePolicy(orientation == Qt::Horizontal ? QSizePolicy::Expanding : QSizePolicy::Fixed,
                  orientation == Qt::Horizontal ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QColor Divider::color(const QPalette& palette) { return withOpacity(primaryColor(palette), 0.1); }

void Divider::setColor(ColorRule color) {
    color_ = std::move(color);
    update();
}

QSize Divider::sizeHint() const { return QSize(1, 1); }

void Divider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(orientation_ == Qt::Horizontal ? QRect(0, 0, width(), 1) : QRect(0, 0, 1, height()),
                     color_ ? color_(palette()) : color(palette()));
}

// ---- StorageMetric

StorageMetric::StorageMetric(const QString& title, std::int64_t bytes, const QString& detail, QWidget* parent)
    : QWidget(parent), figure_(new TabularText(QString(), systemFont(23, QFont::Medium, FontDesign::rounded),
                                               Colors::primary(), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    auto* heading = new TextLabel(title, tracked(systemFont(9, QFont::DemiBold), 1.2), Colors::secondary(), this);
    auto* note = new TextLabel(detail, systemFont(11), Colors::secondary(), this);
    heading->setSelectable(true);
    note->setSelectable(true);
    layout->addWidget(heading, 0, Qt::AlignLeft);
    layout->addWidget(figure_, 0, Qt::AlignLeft);
    layout->addWidget(note, 0, Qt::AlignLeft);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setBytes(bytes);
}

void StorageMetric::setBytes(std::int64_t bytes) { figure_->setText(QString::fromStdString(byteText(bytes))); }

QString StorageMetric::figure() const { return figure_->text(); }

// ---- EmailStatusLine

QString EmailStatusLine::symbolFor(RunEmailStatus::Tone tone) {
    switch (tone) {
    case RunEmailStatus::Tone::sent: return QStringLiteral("envelope.badge.shield.half.filled");
    case RunEmailStatus::Tone::pending: return QStringLiteral("envelope");
    case RunEmailStatus::Tone::problem: return QStringLiteral("envelope.badge");
    case RunEmailStatus::Tone::off: return QStringLiteral("envelope.slash");
    }
    return QStringLiteral("envelope");
}

ColorRule EmailStatusLine::colorFor(RunEmailStatus::Tone tone) {
    switch (tone) {
    case RunEmailStatus::Tone::sent: return Colors::fixed(Style::success());
    case RunEmailStatus::Tone::pending: return Colors::styleSecondary();
    case RunEmailStatus::Tone::problem: return Colors::fixed(Style::alert());
    case RunEmailStatus::Tone::off:
        return [](const QPalette& palette) { return withOpacity(primaryColor(palette), 0.38); };
    }
    return Colors::styleSecondary();
}

EmailStatusLine::EmailStatusLine(const RunEmailStatus& status, bool compact, QWidget* parent)
    : SymbolLabel(symbolFor(status.tone), QString(), systemFont(compact ? 10.5 : 11), colorFor(status.tone), parent),
      compact_(compact) {
    textLabel()->setSelectable(true);
    setStatus(status);
}

void EmailStatusLine::setStatus(const RunEmailStatus& status) {
    if (tone_ != status.tone) {
        tone_ = status.tone;
        setSymbol(symbolFor(status.tone));
        setColor(colorFor(status.tone));
    }
    setText(QString::fromStdString(compact_ ? status.shortText : status.text));
}

// ---- InfoCell

InfoCell::InfoCell(AppStore& store, const QString& title, const QString& value, const QString& detail,
                   const QString& icon, const std::optional<std::string>& link, QWidget* parent)
    : QWidget(parent), detail_(new TextLabel(detail, systemFont(10), Colors::secondary(), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(9);
    auto* heading = new TextLabel(title, tracked(systemFont(9, QFont::DemiBold), 1.5), Colors::tertiary(), this);
    heading->setSelectable(true);
    layout->addWidget(heading, 0, Qt::AlignLeft);

    const QFont valueFont = systemFont(12, QFont::Medium);
    if (link) {
        link_ = new BorderlessButton(value, this);
        ButtonLabel& label = link_->label();
        label.font = valueFont;
        label.symbol.symbol = icon;
        label.underline = true;
        label.trailing = {QStringLiteral("arrow.up.right"), 9.0, QFont::DemiBold, 0.75};
        label.alignment = Qt::AlignLeft | Qt::AlignVCenter;
        link_->labelChanged();
        link_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        link_->setToolTip(QStringLiteral("Open in Google Drive"));
        link_->setCursor(Qt::PointingHandCursor);
        const QPointer<AppStore> owner(&store);
        link_->setForeground(
            [owner](const QPalette& palette) { return ink(owner ? owner->accent() : fallbackAccentTheme, palette); });
        connect(&store, &AppStore::changed, link_, qOverload<>(&QWidget::update));
        connect(link_, &QAbstractButton::clicked, this, [owner, address = *link] {
            if (owner && owner->environment().opener) owner->environment().opener->openURL(address);
        });
        layout->addWidget(link_, 0, Qt::AlignLeft);
    } else {
        value_ = new SymbolLabel(icon, value, valueFont, Colors::primary(), this);
        value_->textLabel()->setSelectable(true);
        layout->addWidget(value_, 0, Qt::AlignLeft);
    }

    detail_->setMaximumLines(2);
    detail_->setToolTip(detail);
    detail_->setSelectable(true);
    layout->addWidget(detail_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

}  // namespace dorovuzeze
