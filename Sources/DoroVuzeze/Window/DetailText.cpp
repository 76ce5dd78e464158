// Texts of the detail column.
#include "Window/DetailText.hpp"

namespace dorovuzeze {

// Allocates the label and hands it to the caller, who must place it under a parent widget when
// none was passed in.
TextLabel* detailText(const QString& text, QFont font, ColorRule color, bool data, QWidget* parent) {
    auto* label = new TextLabel(text, std::move(font), std::move(color), parent);
    label->setSelectable(true);
    if (data) {
        label->setElideMode(Qt::ElideMiddle);
        label->setFullTextToolTip(true);
    }
    return label;
}

}  // namespace dorovuzeze
