// Plain tooltips.
#include <QToolTip>

#include "Kit/ToolTips.hpp"

namespace dorovuzeze {

QString plainToolTip(const QString& text) {
    if (!text.contains(QLatin1Char('<')) && !text.contains(QLatin1Char('&'))) return text;
    // Escaped, with its white space and line breaks as written.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void showPlainToolTip(const QPoint& global, const QString& text, QWidget* widget, const QRect& area) {
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(global, plainToolTip(text), widget, area);
}

}  // namespace dorovuzeze
