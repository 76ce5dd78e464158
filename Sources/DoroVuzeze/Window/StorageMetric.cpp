// A storage figure of the backup detail pane.
#include <QVBoxLayout>

#include "Kit/ByteText.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/TabularText.hpp"
#include "Kit/TextLabel.hpp"
#include "Window/StorageMetric.hpp"

namespace dorovuzeze {

namespace {

constexpr int betweenLines = 7;

}  // namespace

// The figure starts empty and is filled by setBytes() at the end, so the first value and later
// ones are formatted in the same way. Only the figure is kept as a member: title and detail stay
// as given, and their labels belong to this widget.
StorageMetric::StorageMetric(const QString& title, std::int64_t bytes, const QString& detail, QWidget* parent)
    : QWidget(parent),
      figure_(new TabularText(QString(), systemFont(Metrics::TextSize::figure, QFont::Medium, FontDesign::rounded),
                              Colors::primary(), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(betweenLines);
    auto* heading = new TextLabel(title, tracked(systemFont(Metrics::TextSize::tileHeading, QFont::DemiBold), 1.2),
                                  Colors::secondary(), this);
    auto* note = new TextLabel(detail, systemFont(Metrics::TextSize::caption), Colors::secondary(), this);
    heading->setSelectable(true);
    note->setSelectable(true);
    layout->addWidget(heading, 0, Qt::AlignLeft);
    layout->addWidget(figure_, 0, Qt::AlignLeft);
    layout->addWidget(note, 0, Qt::AlignLeft);
    // Metrics side by side can share the width, while the height stays at what the three lines
    // need.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setBytes(bytes);
}

// Replaces the figure's text only; the number itself is not stored.
void StorageMetric::setBytes(std::int64_t bytes) { figure_->setText(QString::fromStdString(byteText(bytes))); }

// Gives the formatted text as displayed, not a byte count.
QString StorageMetric::figure() const { return figure_->text(); }

}  // namespace dorovuzeze
