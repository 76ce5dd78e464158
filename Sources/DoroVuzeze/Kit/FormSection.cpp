// The controls of grouped forms: rows and rounded sections, the segmented control, the switch,
// the pop-up picker, the text field and menus with destructive actions.
#include <algorithm>
#include <cmath>

#include <QAbstractItemView>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionMenuItem>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "Kit/TavoButtonStyle.hpp"

namespace dorovuzeze {

namespace {

constexpr int rowInset = 12;
constexpr double boxRadius = 9;

QColor overWindow(const QPalette& palette, double light, double dark) {
    return withOpacity(primaryColor(palette), isDark(palette) ? dark : light);
}

// The raised surface of a chosen segment or a picker: white in light appearance, a lighter
// grey in dark.
QColor raisedFill(const QPalette& palette) {
    return isDark(palette) ? withOpacity(QColor(Qt::white), 0.2) : QColor(Qt::white);
}

}  // namespace

// ---- FormRow

FormRow::FormRow(const QString& label, QWidget* control, QWidget* parent)
    : QWidget(parent), label_(new TextLabel(label, systemFont(13), Colors::primary(), this)), control_(control) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(rowInset, 7, rowInset, 7);
    layout->setSpacing(16);
    const bool controlGrows = control && (control->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag);
    label_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(label_, controlGrows ? 0 : 1, Qt::AlignVCenter);
    if (control) {
        control->setParent(this);
        if (controlGrows) layout->addWidget(control, 1, Qt::AlignVCenter);
        else layout->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
    setMinimumHeight(38);
}

FormRow::FormRow(QWidget* content, QWidget* parent) : QWidget(parent), control_(content) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(rowInset, 8, rowInset, 8);
    layout->setSpacing(0);
    content->setParent(this);
    // A control of fixed size (a button) sits at the leading edge; anything else fills the row.
    const bool fixed = content->sizePolicy().horizontalPolicy() == QSizePolicy::Fixed;
    layout->addWidget(content, 1, fixed ? Qt::AlignLeft | Qt::AlignVCenter : Qt::Alignment());
}

// ---- FormSection

class FormSection::Box : public QWidget {
public:
    explicit Box(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        setSurface(this, [](const QWidget& box) { return boxFill(box.palette()); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(rect());
        fillContinuous(painter, box, boxRadius, boxFill(palette()));
        strokeInside(painter, box, boxRadius, boxBorder(palette()), 1);
        // A hairline between neighbouring rows that are shown.
        painter.setRenderHint(QPainter::Antialiasing, false);
        const QColor hairline = overWindow(palette(), 0.08, 0.1);
        const QWidget* previous = nullptr;
        for (int i = 0; i < layout()->count(); ++i) {
            QWidget* row = layout()->itemAt(i)->widget();
            if (!row || row->isHidden()) continue;
            if (previous) painter.fillRect(QRect(rowInset, row->y(), width() - 2 * rowInset, 1), hairline);
            previous = row;
        }
    }
};

FormSection::FormSection(const QString& header, QWidget* parent)
    : QWidget(parent), header_(new TextLabel(header, systemFont(13, QFont::DemiBold), Colors::primary(), this)),
      box_(new Box(this)), footer_(new TextLabel(QString(), systemFont(11), Colors::secondary(), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    header_->setContentsMargins(rowInset, 0, rowInset, 0);
    header_->setVisible(!header.isEmpty());
    footer_->setMaximumLines(0);
    footer_->setContentsMargins(rowInset, 0, rowInset, 0);
    footer_->hide();
    layout->addWidget(header_);
    layout->addWidget(box_);
    layout->addWidget(footer_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

FormRow* FormSection::add(FormRow* row) {
    box_->layout()->addWidget(row);
    return row;
}

FormRow* FormSection::addRow(const QString& label, QWidget* control) { return add(new FormRow(label, control, box_)); }

FormRow* FormSection::addRow(QWidget* content) { return add(new FormRow(content, box_)); }

void FormSection::setFooter(const QString& text) {
    footer_->setText(text);
    footer_->setVisible(!text.isEmpty());
}

QRect FormSection::boxRect() const { return box_->geometry(); }

QColor FormSection::boxFill(const QPalette& palette) {
    return isDark(palette) ? withOpacity(QColor(Qt::white), 0.045) : withOpacity(QColor(Qt::white), 0.6);
}

QColor FormSection::boxBorder(const QPalette& palette) { return overWindow(palette, 0.07, 0.09); }

// ---- SegmentedControl

namespace {

constexpr double trackRadius = 7;
constexpr double segmentInset = 2;

QFont segmentFont(bool selected) { return systemFont(13, selected ? QFont::Medium : QFont::Normal); }

}  // namespace

SegmentedControl::SegmentedControl(const QStringList& segments, QWidget* parent)
    : QWidget(parent), segments_(segments) {
    setFocusPolicy(Qt::TabFocus);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SegmentedControl::setSelectedIndex(int index) {
    if (index < 0 || index >= segments_.size()) index = -1;
    if (selected_ == index) return;
    selected_ = index;
    update();
}

QRect SegmentedControl::segmentRect(int index) const {
    const int count = static_cast<int>(segments_.size());
    if (index < 0 || index >= count) return {};
    const double inner = width() - 2 * segmentInset;
    const int left = static_cast<int>(std::round(segmentInset + inner * index / count));
    const int right = static_cast<int>(std::round(segmentInset + inner * (index + 1) / count));
    return QRect(left, static_cast<int>(segmentInset), right - left, height() - 2 * static_cast<int>(segmentInset));
}

int SegmentedControl::segmentAt(const QPoint& position) const {
    for (int i = 0; i < segments_.size(); ++i)
        if (segmentRect(i).adjusted(0, -2, 0, 2).contains(position)) return i;
    return -1;
}

QSize SegmentedControl::sizeHint() const {
    const QFontMetricsF metrics(segmentFont(true));
    double widest = 0;
    for (const QString& segment : segments_) widest = std::max(widest, metrics.horizontalAdvance(segment));
    return QSize(static_cast<int>(std::ceil((widest + 32) * segments_.size() + 2 * segmentInset)), 26);
}

QSize SegmentedControl::minimumSizeHint() const { return sizeHint(); }

void SegmentedControl::choose(int index) {
    if (index < 0 || index >= segments_.size()) return;
    setSelectedIndex(index);
    emit activated(index);
}

void SegmentedControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) choose(segmentAt(event->position().toPoint()));
    QWidget::mousePressEvent(event);
}

void SegmentedControl::mouseMoveEvent(QMouseEvent* event) {
    const int hovered = segmentAt(event->position().toPoint());
    if (hovered != hovered_) {
        hovered_ = hovered;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

bool SegmentedControl::event(QEvent* event) {
    if (event->type() == QEvent::Leave && hovered_ != -1) {
        hovered_ = -1;
        update();
    }
    return QWidget::event(event);
}

void SegmentedControl::keyPressEvent(QKeyEvent* event) {
    const int count = static_cast<int>(segments_.size());
    switch (event->key()) {
    case Qt::Key_Left: choose(std::max(0, selected_ < 0 ? 0 : selected_ - 1)); break;
    case Qt::Key_Right: choose(std::min(count - 1, selected_ + 1)); break;
    default: QWidget::keyPressEvent(event); return;
    }
}

void SegmentedControl::focusInEvent(QFocusEvent* event) {
    focus_.focusIn(event);
    QWidget::focusInEvent(event);
    update();
}

void SegmentedControl::focusOutEvent(QFocusEvent* event) {
    focus_.focusOut(event);
    QWidget::focusOutEvent(event);
    update();
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double opacity = isEnabled() ? 1 : Style::disabledOpacity;
    painter.setOpacity(opacity);
    const QPalette& pal = palette();
    const QRectF track(rect());
    const QColor behind = backdrop(this);
    const QColor trackFill = overWindow(pal, 0.065, 0.09);
    fillContinuous(painter, track, trackRadius, trackFill);

    for (int i = 0; i < segments_.size(); ++i) {
        const QRectF segment(segmentRect(i));
        if (i == selected_) {
            // Raised: a soft shadow under a crisp surface.
            fillContinuous(painter, segment.translated(0, 0.5), trackRadius - segmentInset,
                           withOpacity(QColor(Qt::black), isDark(pal) ? 0.3 : 0.12));
            fillContinuous(painter, segment, trackRadius - segmentInset, raisedFill(pal));
            strokeInside(painter, segment, trackRadius - segmentInset, overWindow(pal, 0.05, 0), 0.5);
        } else if (i == hovered_ && isEnabled()) {
            fillContinuous(painter, segment, trackRadius - segmentInset, overWindow(pal, 0.045, 0.06));
        }
        // A divider between two segments neither of which is raised.
        if (i > 0 && i != selected_ && i - 1 != selected_) {
            const double x = segment.left();
            painter.fillRect(QRectF(x - 0.5, segment.center().y() - 6, 1, 12), overWindow(pal, 0.12, 0.16));
        }
        // The text reads on the segment as shown, also while the control is faded.
        const QColor onTrack = composite(behind, trackFill);
        const QColor surface = i == selected_ ? composite(onTrack, raisedFill(pal)) : onTrack;
        painter.save();
        painter.setOpacity(1);
        painter.setFont(segmentFont(i == selected_));
        painter.setPen(dimmedText(primaryColor(pal), behind, mix(behind, surface, opacity), opacity));
        const QFontMetricsF metrics(painter.font());
        painter.drawText(segment, Qt::AlignCenter, metrics.elidedText(segments_[i], Qt::ElideRight, segment.width() - 8));
        painter.restore();
    }
    if (focus_.shown(this))
        strokeInside(painter, track, trackRadius, focusRing(color(environmentAccent(this)), composite(behind, trackFill)), 2);
}

// ---- ToggleSwitch

namespace {

const QSizeF trackSize(36, 20);
constexpr double knobInset = 2;

}  // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent), knob_(new QVariantAnimation(this)) {
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    knob_->setDuration(140);
    knob_->setEasingCurve(easeOutCurve());
    connect(knob_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(this, &QAbstractButton::toggled, this, &ToggleSwitch::moveKnob);
}

QSize ToggleSwitch::sizeHint() const {
    return QSize(static_cast<int>(trackSize.width()) + 4, static_cast<int>(trackSize.height()) + 4);
}

QRectF ToggleSwitch::trackRect() const {
    return QRectF((width() - trackSize.width()) / 2, (height() - trackSize.height()) / 2, trackSize.width(),
                  trackSize.height());
}

double ToggleSwitch::knobPosition() const {
    if (knob_->state() == QAbstractAnimation::Running) return knob_->currentValue().toDouble();
    return isChecked() ? 1 : 0;
}

void ToggleSwitch::moveKnob(bool checked) {
    const double from = knob_->state() == QAbstractAnimation::Running ? knob_->currentValue().toDouble()
                                                                       : (checked ? 0.0 : 1.0);
    knob_->stop();
    if (reduceMotion() || !isVisible()) {
        update();
        return;
    }
    knob_->setStartValue(from);
    knob_->setEndValue(checked ? 1.0 : 0.0);
    knob_->start();
}

bool ToggleSwitch::hitButton(const QPoint& position) const { return rect().contains(position); }

void ToggleSwitch::keyPressEvent(QKeyEvent* event) {
    if (!activateOnReturn(this, event)) QAbstractButton::keyPressEvent(event);
}

void ToggleSwitch::focusInEvent(QFocusEvent* event) {
    focus_.focusIn(event);
    QAbstractButton::focusInEvent(event);
    update();
}

void ToggleSwitch::focusOutEvent(QFocusEvent* event) {
    focus_.focusOut(event);
    QAbstractButton::focusOutEvent(event);
    update();
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(Style::disabledOpacity);
    const QPalette& pal = palette();
    const QRectF track = trackRect();
    const double radius = track.height() / 2;
    const double t = knobPosition();
    const QColor off = overWindow(pal, 0.1, 0.17);
    const QColor on = color(environmentAccent(this));
    painter.setPen(Qt::NoPen);
    painter.setBrush(mix(off, on, t));
    painter.drawRoundedRect(track, radius, radius);
    if (isDown()) {
        painter.setBrush(withOpacity(QColor(Qt::black), 0.06));
        painter.drawRoundedRect(track, radius, radius);
    }

    const double side = track.height() - 2 * knobInset;
    const double x = track.left() + knobInset + (track.width() - 2 * knobInset - side) * t;
    const QRectF knob(x, track.top() + knobInset, side, side);
    painter.setBrush(withOpacity(QColor(Qt::black), 0.14));
    painter.drawEllipse(knob.adjusted(-0.5, 0, 0.5, 1));
    painter.setBrush(QColor(Qt::white));
    painter.drawEllipse(knob);
    if (focus_.shown(this)) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(focusRing(on, backdrop(this)), 2));
        painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
    }
}

// ---- PopUpPicker

namespace {

constexpr double pickerRadius = 6;
constexpr double markSide = 16;
constexpr double pickerLeft = 9;
constexpr double pickerRight = 4;
constexpr double markGap = 8;

void drawChevrons(QPainter& painter, const QRectF& mark, const QColor& ink) {
    const QPointF c = mark.center();
    QPen pen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double w = 2.8;
    const double h = 2.2;
    QPainterPath path;
    path.moveTo(c + QPointF(-w, -1.2));
    path.lineTo(c + QPointF(0, -1.2 - h));
    path.lineTo(c + QPointF(w, -1.2));
    path.moveTo(c + QPointF(-w, 1.2));
    path.lineTo(c + QPointF(0, 1.2 + h));
    path.lineTo(c + QPointF(w, 1.2));
    painter.drawPath(path);
}

}  // namespace

PopUpPicker::PopUpPicker(QWidget* parent) : QComboBox(parent) {
    setFont(systemFont(13));
    setFocusPolicy(Qt::TabFocus);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PopUpPicker::sizeHint() const {
    const QFontMetricsF metrics(font());
    double widest = 0;
    for (int i = 0; i < count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
    return QSize(static_cast<int>(std::ceil(pickerLeft + widest + markGap + markSide + pickerRight)), 24);
}

QSize PopUpPicker::minimumSizeHint() const {
    return QSize(static_cast<int>(pickerLeft + markGap + markSide + pickerRight + 24), 24);
}

void PopUpPicker::showPopup() {
    // Its choices are a menu, drawn by the kit's style on the menus' panel, as wide as they need.
    QPalette pal = view()->palette();
    pal.setColor(QPalette::Base, menuPanel(pal));
    pal.setColor(QPalette::Window, menuPanel(pal));
    view()->setPalette(pal);
    view()->setFont(font());
    QWidget* container = view()->parentWidget();
    if (container) {
        container->setAutoFillBackground(true);
        container->setPalette(pal);
    }
    QComboBox::showPopup();
    if (!container) return;
    const int wanted = view()->sizeHintForColumn(0) + container->width() - view()->viewport()->width();
    if (container->width() < wanted) container->resize(wanted, container->height());
}

void PopUpPicker::wheelEvent(QWheelEvent* event) {
    // For the scrolling form around it: turning the wheel over a form never changes a choice.
    event->ignore();
}

bool PopUpPicker::event(QEvent* event) {
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        hovered_ = event->type() == QEvent::Enter;
        update();
    }
    return QComboBox::event(event);
}

void PopUpPicker::focusInEvent(QFocusEvent* event) {
    focus_.focusIn(event);
    QComboBox::focusInEvent(event);
}

void PopUpPicker::focusOutEvent(QFocusEvent* event) {
    focus_.focusOut(event);
    QComboBox::focusOutEvent(event);
}

void PopUpPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double opacity = isEnabled() ? 1 : Style::disabledOpacity;
    painter.setOpacity(opacity);
    const QPalette& pal = palette();
    const QColor behind = backdrop(this);
    const AccentTheme theme = environmentAccent(this);
    const QRectF frame = QRectF(rect()).adjusted(0, 0, 0, -1);
    const bool lit = isEnabled() && hovered_;
    // A crisp bezel with a faint shadow under it.
    fillContinuous(painter, frame.translated(0, 0.75), pickerRadius,
                   withOpacity(QColor(Qt::black), isDark(pal) ? 0.25 : lit ? 0.12 : 0.08));
    fillContinuous(painter, frame, pickerRadius, raisedFill(pal));
    strokeInside(painter, frame, pickerRadius, overWindow(pal, lit ? 0.2 : 0.13, lit ? 0.12 : 0.06), 1);

    const QRectF mark(frame.right() - pickerRight - markSide, frame.center().y() - markSide / 2, markSide, markSide);
    fillContinuous(painter, mark, 4.5, isEnabled() ? color(theme) : overWindow(pal, 0.3, 0.35));
    drawChevrons(painter, mark, isEnabled() ? onColor(theme) : QColor(Qt::white));

    const QFontMetricsF metrics(font());
    const QRectF text(frame.left() + pickerLeft, frame.top(), mark.left() - markGap - frame.left() - pickerLeft,
                      frame.height());
    // The choice reads on the bezel as shown, also while the picker is faded.
    const QColor surface = composite(behind, raisedFill(pal));
    painter.setOpacity(1);
    painter.setFont(font());
    painter.setPen(dimmedText(primaryColor(pal), behind, mix(behind, surface, opacity), opacity));
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(currentText(), Qt::ElideRight, text.width()));
    if (focus_.shown(this)) strokeInside(painter, frame, pickerRadius, focusRing(color(theme), surface), 2);
}

// ---- FormTextField

FormTextField::FormTextField(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
    setFont(systemFont(13));
    setFrame(false);
    setTextMargins(5, 0, 5, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The field draws its own background.
    QPalette pal;
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
}

QSize FormTextField::sizeHint() const { return QSize(QLineEdit::sizeHint().width(), 26); }

QSize FormTextField::minimumSizeHint() const { return QSize(QLineEdit::minimumSizeHint().width(), 26); }

void FormTextField::paintEvent(QPaintEvent* event) {
    const AccentTheme theme = environmentAccent(this);
    const QColor fill = isDark(palette()) ? withOpacity(QColor(Qt::white), 0.07) : QColor(Qt::white);
    const QColor field = composite(backdrop(this), fill);
    const QColor highlight = withOpacity(color(theme), 0.3);
    // The hint in an empty field is text too.
    const QColor placeholder = readable(secondaryText(palette()), field);
    if (palette().color(QPalette::Highlight) != highlight || palette().color(QPalette::PlaceholderText) != placeholder) {
        QPalette pal = palette();
        pal.setColor(QPalette::Highlight, highlight);
        pal.setColor(QPalette::HighlightedText, primaryColor(pal));
        pal.setColor(QPalette::PlaceholderText, placeholder);
        setPalette(pal);
    }
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette& pal = palette();
        const QRectF frame(rect());
        fillContinuous(painter, frame, pickerRadius, fill);
        if (hasFocus() && isEnabled())
            strokeInside(painter, frame, pickerRadius, focusRing(color(theme), field), 2);
        else
            strokeInside(painter, frame, pickerRadius, overWindow(pal, 0.16, 0.14), 1);
    }
    QLineEdit::paintEvent(event);
}

// ---- ActionMenu

// Its rows are highlighted in the accent of the widget it belongs to by the kit's style.
ActionMenu::ActionMenu(QWidget* parent) : QMenu(parent) {}

void ActionMenu::markDestructive(QAction* action) { action->setProperty("destructive", true); }

void ActionMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const {
    QMenu::initStyleOption(option, action);
    if (!action || !action->property("destructive").toBool()) return;
    const QColor red = Style::destructive();
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        option->palette.setColor(role, red);
}

}  // namespace dorovuzeze
