// The whole-row disclosure section.
#include <QVBoxLayout>

#include "Kit/DisclosureSection.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/TavoButtonStyle.hpp"

namespace dorovuzeze {

namespace {

// Puts a header button above a holder widget and shows or hides the holder as the expanded flag
// changes. A click on the header goes through setExpanded, which stores the new state, has refresh
// bring the chevron, the accessible value and the holder in line with it, and only then emits
// expandedChanged. The content sits in the holder's layout, so it can be swapped without touching
// the expanded state.
constexpr double chevronSize = 10;
constexpr double headerHeight = 24;
constexpr int contentLeading = 34;  // under the title, past the chevron
constexpr int headerToContent = 10;

}  // namespace

DisclosureSection::DisclosureSection(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent), header_(new TavoButton(title, ButtonEmphasis::quiet, this)), holder_(new QWidget(this)) {
    ButtonLabel& label = header_->label();
    label.symbol.symbol = QStringLiteral("chevron.right");
    label.symbol.pixels = chevronSize;
    label.symbol.weight = QFont::DemiBold;
    label.spacing = Metrics::Spacing::buttonSymbol;
    label.alignment = Qt::AlignLeft | Qt::AlignVCenter;
    label.minimumSize = QSizeF(0, headerHeight);
    header_->labelChanged();
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header_->setAccessibleDescription(QStringLiteral("Toggle this section"));
    connect(header_, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header_);
    layout->addWidget(holder_);
    auto* holderLayout = new QVBoxLayout(holder_);
    // The gap above the content is the holder's own margin, so it goes away with the holder while
    // collapsed.
    holderLayout->setContentsMargins(contentLeading, headerToContent, 0, 0);
    holderLayout->setSpacing(0);
    if (content) setContent(content);
    // The flag is still false here, so this hides the holder and reports "Collapsed" without
    // emitting a signal.
    refresh();
}

void DisclosureSection::setExpanded(bool expanded) {
    // Lets a slot call back with the state it was just told without starting a loop.
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    refresh();
    emit expandedChanged(expanded);
}

void DisclosureSection::setContent(QWidget* content) {
    // The section deletes the content it replaces, but only once control is back in the event
    // loop, so the old widget may be the sender of the signal that led here.
    if (content_) content_->deleteLater();
    content_ = content;
    if (content_) holder_->layout()->addWidget(content_);
}

void DisclosureSection::setTheme(std::optional<AccentTheme> theme) { header_->setTheme(theme); }

void DisclosureSection::refresh() {
    header_->label().symbolDegrees = expanded_ ? 90 : 0;
    header_->labelChanged();
    header_->setAccessibleValue(expanded_ ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
    holder_->setVisible(expanded_);
}

}  // namespace dorovuzeze
