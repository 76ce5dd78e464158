#pragma once
// Texts of the detail column.
#include <string>

#include <QFont>
#include <QString>

#include "Kit/Colors.hpp"
#include "Kit/TextLabel.hpp"

class QWidget;

namespace dorovuzeze {

// A text of the core, in UTF-8, as shown.
inline QString qt(const std::string& text) { return QString::fromStdString(text); }
// A text of the detail column, selectable. A data text is shown verbatim, cut in the middle where
// it does not fit, and then shows itself whole as tooltip.
TextLabel* detailText(const QString& text, QFont font, ColorRule color, bool data, QWidget* parent = nullptr);

}  // namespace dorovuzeze
