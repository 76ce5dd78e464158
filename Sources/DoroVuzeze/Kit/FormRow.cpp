// A row of a grouped form.
#include <QHBoxLayout>

#include "Kit/Colors.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/FormRow.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/TextLabel.hpp"

namespace dorovuzeze {

namespace {

// Lays out one form row, either as a label beside a control or as a single widget across the row.
// In both cases the row becomes the parent of the widget it is given and so deletes it. The
// widget's horizontal size policy decides how it is placed, and it is read only while the row is
// built, so it has to be set beforehand.
constexpr int rowPadding = 7;
constexpr int labelToControl = 16;
constexpr int rowMinimumHeight = 38;
constexpr int wideRowPadding = 8;

}  // namespace

FormRow::FormRow(const QString& label, QWidget* control, QWidget* parent)
    : QWidget(parent), label_(new TextLabel(label, systemFont(Metrics::TextSize::body), Colors::primary(), this)),
      control_(control) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(Metrics::Inset::formRow, rowPadding, Metrics::Inset::formRow, rowPadding);
    layout->setSpacing(labelToControl);
    // An Expanding control takes the spare width and the label keeps its own. With a Preferred or
    // Fixed control, or none, the label takes the stretch, which pushes the control to the
    // trailing edge.
    const bool controlGrows = control && (control->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag);
    label_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(label_, controlGrows ? 0 : 1, Qt::AlignVCenter);
    if (control) {
        control->setParent(this);
        if (controlGrows)
            layout->addWidget(control, 1, Qt::AlignVCenter);
        else
            layout->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
    setMinimumHeight(rowMinimumHeight);
}

FormRow::FormRow(QWidget* content, QWidget* parent) : QWidget(parent), control_(content) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(Metrics::Inset::formRow, wideRowPadding, Metrics::Inset::formRow, wideRowPadding);
    layout->setSpacing(0);
    // The content is used without a check, so it must not be null, unlike the control of a
    // labelled row.
    content->setParent(this);
    // A control of fixed size (a button) sits at the leading edge; anything else fills the row.
    const bool fixed = content->sizePolicy().horizontalPolicy() == QSizePolicy::Fixed;
    layout->addWidget(content, 1, fixed ? Qt::AlignLeft | Qt::AlignVCenter : Qt::Alignment());
}

}  // namespace dorovuzeze
