// A section of a grouped form.
#include <QPainter>
#include <QVBoxLayout>

#include "Kit/Colors.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/FormRow.hpp"
#include "Kit/FormSection.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/Shapes.hpp"
#include "Kit/Surfaces.hpp"
#include "Kit/TextLabel.hpp"

namespace dorovuzeze {

namespace {

// Stacks a header, a box of rows and a footer, and paints the box behind the rows. addRow wraps a
// widget in a FormRow and appends it to the box's layout; the box walks that same layout when it
// paints, so no separate list of rows has to be kept in step. The header and footer are hidden
// while their text is empty.
constexpr double boxRadius = 9;
constexpr int headerToBox = 7;

}  // namespace

// Holds the rows as children, which Qt paints after their parent, so fill, outline and hairlines
// end up beneath them.
class FormSection::Box : public QWidget {
public:
    explicit Box(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // The declared surface and the fill drawn in paintEvent both come from boxFill, so they
        // stay equal when the colour changes.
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
        // The line lies on the top pixel of each shown row except the first. With three rows 38
        // high and the middle one hidden, there is one line, at y = 38.
        for (int i = 0; i < layout()->count(); ++i) {
            QWidget* row = layout()->itemAt(i)->widget();
            // isHidden asks about the row alone; isVisible would also be false whenever a parent
            // is not shown.
            if (!row || row->isHidden()) continue;
            if (previous)
                painter.fillRect(QRect(Metrics::Inset::formRow, row->y(), width() - 2 * Metrics::Inset::formRow, 1),
                                 hairline);
            previous = row;
        }
    }
};

FormSection::FormSection(const QString& header, QWidget* parent)
    : QWidget(parent),
      header_(new TextLabel(header, systemFont(Metrics::TextSize::body, QFont::DemiBold), Colors::primary(), this)),
      box_(new Box(this)),
      footer_(new TextLabel(QString(), systemFont(Metrics::TextSize::caption), Colors::secondary(), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(headerToBox);
    header_->setContentsMargins(Metrics::Inset::formRow, 0, Metrics::Inset::formRow, 0);
    header_->setVisible(!header.isEmpty());
    footer_->setMaximumLines(0);
    footer_->setContentsMargins(Metrics::Inset::formRow, 0, Metrics::Inset::formRow, 0);
    footer_->hide();
    layout->addWidget(header_);
    layout->addWidget(box_);
    layout->addWidget(footer_);
    // Maximum keeps the section from growing past its size hint, so spare height in a form does
    // not stretch the box.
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
    // Hiding an empty footer also removes the layout spacing above it.
    footer_->setVisible(!text.isEmpty());
}

QRect FormSection::boxRect() const { return box_->geometry(); }

// Both fills are translucent white, so the box lightens what lies behind it: over a light grey of
// 200 it shows 0.6 * 255 + 0.4 * 200 = 233.
QColor FormSection::boxFill(const QPalette& palette) {
    return isDark(palette) ? withOpacity(QColor(Qt::white), 0.045) : withOpacity(QColor(Qt::white), 0.6);
}

QColor FormSection::boxBorder(const QPalette& palette) { return overWindow(palette, 0.07, 0.09); }

}  // namespace dorovuzeze
