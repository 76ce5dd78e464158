// A row of a grouped form.
#include <QHBoxLayout>

#include "Kit/Colors.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/FormRow.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/TextLabel.hpp"

namespace dorovuzeze {

FormRow::FormRow(const QString& label, QWidget* control, QWidget* parent)
    : QWidget(parent), label_(new TextLabel(label, systemFont(13), Colors::primary(), this)), control_(control) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(Metrics::Inset::formRow, 7, Metrics::Inset::formRow, 7);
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
    layout->setContentsMargins(Metrics::Inset::formRow, 8, Metrics::Inset::formRow, 8);
    layout->setSpacing(0);
    content->setParent(this);
    // A control of fixed size (a button) sits at the leading edge; anything else fills the row.
    const bool fixed = content->sizePolicy().horizontalPolicy() == QSizePolicy::Fixed;
    layout->addWidget(content, 1, fixed ? Qt::AlignLeft | Qt::AlignVCenter : Qt::Alignment());
}

}  // namespace dorovuzeze
