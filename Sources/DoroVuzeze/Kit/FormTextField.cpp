// The text field of forms.
#include <QPainter>

#include "Kit/Accent.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Contrast.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/FormTextField.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/Shapes.hpp"
#include "Kit/Surfaces.hpp"

namespace dorovuzeze {

namespace {

// Draws a rounded field and then lets QLineEdit paint text, selection and cursor over it. Every
// paint works out the colours afresh from the palette, the accent and the backdrop, so the field
// follows changes in them. The colours that QLineEdit itself draws with are handed over through
// the widget's palette.
constexpr int textInset = 5;
constexpr int fieldHeight = 26;

}  // namespace

FormTextField::FormTextField(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
    setFont(systemFont(Metrics::TextSize::body));
    setFrame(false);
    setTextMargins(textInset, 0, textInset, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The field draws its own background.
    QPalette pal;
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
}

QSize FormTextField::sizeHint() const { return QSize(QLineEdit::sizeHint().width(), fieldHeight); }

QSize FormTextField::minimumSizeHint() const { return QSize(QLineEdit::minimumSizeHint().width(), fieldHeight); }

void FormTextField::paintEvent(QPaintEvent* event) {
    const AccentTheme theme = environmentAccent(this);
    const QColor fill = isDark(palette()) ? withOpacity(QColor(Qt::white), 0.07) : QColor(Qt::white);
    // The opaque colour the field shows on screen, against which the placeholder and the focus
    // ring are measured for contrast.
    const QColor field = composite(backdrop(this), fill);
    const QColor highlight = withOpacity(color(theme), 0.3);
    // The hint in an empty field is text too.
    const QColor placeholder = readable(secondaryText(palette()), field);
    // Setting the palette asks for another paint, so it is done only when a colour differs;
    // otherwise each paint would lead to the next.
    if (palette().color(QPalette::Highlight) != highlight ||
        palette().color(QPalette::PlaceholderText) != placeholder) {
        QPalette pal = palette();
        pal.setColor(QPalette::Highlight, highlight);
        // The highlight is only 0.3 opaque and the field shows through, so selected text keeps the
        // primary colour.
        pal.setColor(QPalette::HighlightedText, primaryColor(pal));
        pal.setColor(QPalette::PlaceholderText, placeholder);
        setPalette(pal);
    }
    {
        // This scope ends the painter before QLineEdit opens its own, since a widget can have only
        // one active painter.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette& pal = palette();
        const QRectF frame(rect());
        fillContinuous(painter, frame, Metrics::Radius::field, fill);
        if (hasFocus() && isEnabled())
            strokeInside(painter, frame, Metrics::Radius::field, focusRing(color(theme), field), 2);
        else
            strokeInside(painter, frame, Metrics::Radius::field, overWindow(pal, 0.16, 0.14), 1);
    }
    QLineEdit::paintEvent(event);
}

}  // namespace dorovuzeze
