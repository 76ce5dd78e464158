// A storage figure of the backup detail pane.
#include <QVBoxLayout>

#include "Kit/ByteText.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/TabularText.hpp"
#include "Kit/TextLabel.hpp"
#include "Window/StorageMetric.hpp"

namespace dorovuzeze {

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

}  // namespace dorovuzeze
