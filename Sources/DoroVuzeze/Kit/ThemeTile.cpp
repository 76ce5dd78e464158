// The shared small controls: the settings gear, the theme tiles, the whole-row disclosure
// section and the switch that hands a list's selection highlight to its rows.
#include <algorithm>
#include <cmath>

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "Kit/TavoButtonStyle.hpp"

namespace dorovuzeze {

// ---- SettingsGear

SettingsGear::SettingsGear(std::function<void()> action, QWidget* parent) : BorderlessButton(QString(), parent) {
    label().font = systemFont(15);
    setSymbol(QStringLiteral("gearshape"));
    setFrameSize(QSizeF(40, 40));
    SubtleNativeHover::apply(this);
    setAccessibleName(QStringLiteral("Backup settings"));
    setToolTip(QStringLiteral("Backup settings"));
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

// ---- Theme tiles

ThemeSelection::ThemeSelection(AccentTheme value, QObject* parent) : QObject(parent), value_(value) {}

void ThemeSelection::setValue(AccentTheme value) {
    if (value_ == value) return;
    value_ = value;
    emit changed(value);
}

namespace {

constexpr double tilePadding = 9;
constexpr double swatchSide = 25;
constexpr double swatchSpacing = 7;
constexpr double tileRadius = 10;

constexpr double tightestTitleSpacing = -0.6;

QFont tileTitleFont(bool selected) { return systemFont(12, selected ? QFont::DemiBold : QFont::Medium); }

struct TileTitle {
    QFont font;
    QString text;
};

// The title in `available` pixels: first drawn closer together (a wide system font makes the
// semibold of a selected tile longer than its column), and cut only beyond that.
TileTitle fitTileTitle(const QString& text, bool selected, double available) {
    QFont font = tileTitleFont(selected);
    const double natural = QFontMetricsF(font).horizontalAdvance(text);
    if (natural > available && text.size() > 1)
        font = tracked(font, std::max(tightestTitleSpacing, (available - natural) / (text.size() - 1)));
    const QFontMetricsF metrics(font);
    if (metrics.horizontalAdvance(text) <= available) return {font, text};
    return {font, metrics.elidedText(text, Qt::ElideRight, std::max(0.0, available))};
}

}  // namespace

ThemeTile::ThemeTile(AccentTheme theme, ThemeSelection* selection, QWidget* parent)
    : QAbstractButton(parent), theme_(theme), selection_(selection) {
    // Before anything that may make the platform look up (and keep) this tile's interface.
    installKitAccessibility();
    const QString name = QString::fromStdString(title(theme));
    setText(name);
    setCheckable(true);
    setChecked(isSelected());
    setAccessibleName(name + QStringLiteral(" accent"));
    setToolTip(QStringLiteral("Use ") + name);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (selection_) {
        connect(selection_, &ThemeSelection::changed, this, [this] {
            setChecked(isSelected());
            update();
        });
    }
}

bool ThemeTile::isSelected() const { return selection_ && selection_->value() == theme_; }

void ThemeTile::nextCheckState() {
    if (selection_) selection_->setValue(theme_);
}

void ThemeTile::checkStateSet() { update(); }

void ThemeTile::keyPressEvent(QKeyEvent* event) {
    if (!activateOnReturn(this, event)) QAbstractButton::keyPressEvent(event);
}

void ThemeTile::focusInEvent(QFocusEvent* event) {
    focus_.focusIn(event);
    QAbstractButton::focusInEvent(event);
}

void ThemeTile::focusOutEvent(QFocusEvent* event) {
    focus_.focusOut(event);
    QAbstractButton::focusOutEvent(event);
}

QRectF ThemeTile::swatchRect() const {
    return QRectF(tilePadding, std::round((height() - swatchSide) / 2), swatchSide, swatchSide);
}

double ThemeTile::titleWidth() const { return width() - tilePadding * 2 - swatchSide - swatchSpacing; }

QString ThemeTile::shownTitle() const { return fitTileTitle(text(), isSelected(), titleWidth()).text; }

QSize ThemeTile::sizeHint() const {
    const QFontMetricsF metrics(tileTitleFont(true));
    const double width = tilePadding * 2 + swatchSide + swatchSpacing + metrics.horizontalAdvance(text());
    return QSize(static_cast<int>(std::ceil(width)), 46);
}

QSize ThemeTile::minimumSizeHint() const {
    return QSize(static_cast<int>(tilePadding * 2 + swatchSide), 46);
}

bool ThemeTile::event(QEvent* event) {
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        hovered_ = event->type() == QEvent::Enter;
        update();
    }
    return QAbstractButton::event(event);
}

void ThemeTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const bool selected = isSelected();
    const QColor accent = color(theme_);
    const QRectF tile(rect());
    const QColor tint = withOpacity(accent, selected ? 0.13 : hovered_ ? 0.08 : 0.025);
    const QColor surface = composite(backdrop(this), tint);
    fillContinuous(painter, tile, tileRadius, tint);
    strokeInside(painter, tile, tileRadius, withOpacity(accent, selected ? 0.8 : hovered_ ? 0.45 : 0.12),
                 selected ? 2 : 1);

    const QRectF swatch = swatchRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawEllipse(swatch);
    if (selected)
        Symbols::draw(painter, swatch, QStringLiteral("checkmark"), Symbols::side(10), onColor(theme_),
                      SymbolWeight::semibold);

    const TileTitle title = fitTileTitle(text(), selected, titleWidth());
    const QFontMetricsF metrics(title.font);
    painter.setFont(title.font);
    painter.setPen(readable(primaryColor(palette()), surface));
    const double baseline = std::round(height() / 2.0 - metrics.height() / 2 + metrics.ascent());
    painter.drawText(QPointF(swatch.right() + swatchSpacing, baseline), title.text);
    if (focus_.shown(this)) strokeInside(painter, tile, tileRadius, focusRing(accent, surface), 2);
}

// ---- DisclosureSection

DisclosureSection::DisclosureSection(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent), header_(new TavoButton(title, ButtonEmphasis::quiet, this)), holder_(new QWidget(this)) {
    ButtonLabel& label = header_->label();
    label.symbol.symbol = QStringLiteral("chevron.right");
    label.symbol.pixels = 10;
    label.symbol.weight = QFont::DemiBold;
    label.spacing = 10;
    label.alignment = Qt::AlignLeft | Qt::AlignVCenter;
    label.minimumSize = QSizeF(0, 24);
    header_->labelChanged();
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header_->setAccessibleDescription(QStringLiteral("Toggle this section"));
    connect(header_, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header_);
    layout->addWidget(holder_);
    auto* holderLayout = new QVBoxLayout(holder_);
    holderLayout->setContentsMargins(34, 10, 0, 0);
    holderLayout->setSpacing(0);
    if (content) setContent(content);
    refresh();
}

void DisclosureSection::setExpanded(bool expanded) {
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    refresh();
    emit expandedChanged(expanded);
}

void DisclosureSection::setContent(QWidget* content) {
    if (content_) content_->deleteLater();
    content_ = content;
    if (content_) holder_->layout()->addWidget(content_);
}

void DisclosureSection::setTheme(std::optional<AccentTheme> theme) { header_->setTheme(theme); }

void DisclosureSection::refresh() {
    header_->label().symbolDegrees = expanded_ ? 90 : 0;
    header_->labelChanged();
    header_->setAccessibleValue(expanded_ ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
    holder_->setVisible(expanded_);
}

// ---- SidebarSelectionAppearance

SidebarSelectionAppearance::SidebarSelectionAppearance(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    schedule();
}

void SidebarSelectionAppearance::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    schedule();
}

void SidebarSelectionAppearance::schedule() {
    // On a later turn: the widget may not be inside its view yet.
    QTimer::singleShot(0, this, [this] { apply(this); });
}

void SidebarSelectionAppearance::apply(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        auto* view = qobject_cast<QAbstractItemView*>(w);
        if (!view) continue;
        QPalette palette = view->palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            // Clear, in the list's own colour: styles that tint from the highlight stay invisible.
            QColor clear = palette.color(group, QPalette::Base);
            clear.setAlpha(0);
            palette.setColor(group, QPalette::Highlight, clear);
            palette.setColor(group, QPalette::HighlightedText, palette.color(group, QPalette::Text));
        }
        view->setPalette(palette);
        return;
    }
}

// ---- CoalescedRefresh

CoalescedRefresh::CoalescedRefresh(QObject* owner, std::function<void()> refresh)
    : QObject(owner), refresh_(std::move(refresh)) {}

void CoalescedRefresh::request() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        refresh_();
    });
}

// ---- Room on the screen

QRect availableClientArea(const QWidget* widget) {
    const QScreen* screen = widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    if (!screen) return {};
    // The frame is known only once the window is shown; until then, room for a usual one.
    QMargins frame(8, 40, 8, 8);
    if (const QWindow* handle = widget->window()->windowHandle(); handle && widget->window()->isVisible()) {
        const QMargins actual = handle->frameMargins();
        if (!actual.isNull()) frame = actual;
    }
    return screen->availableGeometry().marginsRemoved(frame);
}

// ---- Quiet scroll bars

namespace {

QString rgba(const QColor& color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}

QString quietScrollBarSheet(const QPalette& palette) {
    const QColor ink = primaryColor(palette);
    const QString rest = rgba(withOpacity(ink, isDark(palette) ? 0.28 : 0.22));
    const QString hover = rgba(withOpacity(ink, isDark(palette) ? 0.45 : 0.38));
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
    page->setWidget(content);
    return page;
}

namespace {

constexpr const char* messageName = "qt_msgbox_informativelabel";
constexpr const char* setAsideName = "qt_msgbox_informativelabel_setaside";

// Shows a styled alert's message in the kit's label, in the place of Qt's own: Qt's label breaks
// lines between words only, and a path or an address, which has no blanks, ran past the alert's
// edge. Qt's label keeps the box's own record of the text, out of sight; the box builds its
// layout again whenever that text is set, so the kit's label is placed again each time.
TextLabel* placeMessage(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    QLabel* own = box.findChild<QLabel*>(QString::fromLatin1(setAsideName), Qt::FindDirectChildrenOnly);
    TextLabel* message = nullptr;
    for (auto* label : box.findChildren<QLabel*>(QString::fromLatin1(messageName), Qt::FindDirectChildrenOnly)) {
        if (auto* kit = qobject_cast<TextLabel*>(label)) message = kit;
        else own = label;
    }
    const int index = grid && own ? grid->indexOf(own) : -1;
    if (index < 0) return message;
    if (!message) {
        message = new TextLabel(QString(), systemFont(13), Colors::primary(), &box);
        message->setObjectName(QString::fromLatin1(messageName));
        message->setMaximumLines(0);
        // A path or an address in a message can be copied.
        message->setSelectable(true);
        message->setMinimumWidth(320);
        // Set off from the title as Qt's label was.
        message->setContentsMargins(0, 6, 0, 0);
        QSizePolicy policy(QSizePolicy::Minimum, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        message->setSizePolicy(policy);
        own->setObjectName(QString::fromLatin1(setAsideName));
    }
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    grid->removeWidget(own);
    own->hide();
    grid->addWidget(message, row, column, rows, columns);
    message->show();
    return message;
}

// The box at the size its layout needs for the message as the kit's label wraps it.
void fitAlert(QMessageBox& box) {
    QLayout* layout = box.layout();
    if (!layout) return;
    layout->activate();
    const int width = std::max(box.width(), layout->totalMinimumSize().width());
    box.setFixedSize(width, layout->totalHeightForWidth(width));
}

}  // namespace

void setAlertMessage(QMessageBox& box, const QString& message) {
    box.setInformativeText(message);
    TextLabel* shown = placeMessage(box);
    if (!shown) return;
    shown->setText(message);
    fitAlert(box);
}

void styleAlert(QMessageBox& box, const QString& title, const QString& message, const QPixmap& icon) {
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(title);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) label->setFont(systemFont(14, QFont::DemiBold));
    box.setIconPixmap(icon);
    setAlertMessage(box, message);
}

}  // namespace dorovuzeze
