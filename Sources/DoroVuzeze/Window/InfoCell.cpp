// A labelled fact of the backup detail pane.
#include <utility>

#include <QVBoxLayout>

#include "Kit/BorderlessButton.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/SymbolLabel.hpp"
#include "Kit/TextLabel.hpp"
#include "Window/InfoCell.hpp"

namespace dorovuzeze {

namespace {

// Stacks a heading, a value and a detail in one column, all built in the constructor. With a link
// the value is a button that passes the address to the callback, without one it is a selectable
// label. Exactly one of link_ and value_ is set, so a user of the accessors must expect null from
// the other.
constexpr int headingToValue = 9;
constexpr double linkArrowSize = 9;

}  // namespace

InfoCell::InfoCell(const QString& title, const QString& value, const QString& detail, const QString& icon,
                   const std::optional<std::string>& link, std::function<void(const std::string&)> openLink,
                   QWidget* parent)
    : QWidget(parent),
      detail_(new TextLabel(detail, systemFont(Metrics::TextSize::eyebrow), Colors::secondary(), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(headingToValue);
    auto* heading = new TextLabel(title, tracked(systemFont(Metrics::TextSize::tileHeading, QFont::DemiBold), 1.5),
                                  Colors::tertiary(), this);
    heading->setSelectable(true);
    layout->addWidget(heading, 0, Qt::AlignLeft);

    const QFont valueFont = systemFont(Metrics::TextSize::secondary, QFont::Medium);
    if (link) {
        // In the button's own ink of the environment accent, so the pane's accent retints it.
        link_ = new BorderlessButton(value, this);
        // A reference into the button, so the edits below change its own label; labelChanged tells
        // it about them once they are complete.
        ButtonLabel& label = link_->label();
        label.font = valueFont;
        label.symbol.symbol = icon;
        label.underline = true;
        label.trailing = {QStringLiteral("arrow.up.right"), linkArrowSize, QFont::DemiBold, 0.75};
        label.alignment = Qt::AlignLeft | Qt::AlignVCenter;
        link_->labelChanged();
        link_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        link_->setToolTip(QStringLiteral("Open in Google Drive"));
        link_->setCursor(Qt::PointingHandCursor);
        // The lambda keeps its own copy of the address, since the optional belongs to the caller
        // and may be gone by the time of a click.
        connect(link_, &QAbstractButton::clicked, this, [openLink = std::move(openLink), address = *link] {
            // Calling an empty std::function throws, so without a callback a click does nothing.
            if (openLink) openLink(address);
        });
        layout->addWidget(link_, 0, Qt::AlignLeft);
    } else {
        value_ = new SymbolLabel(icon, value, valueFont, Colors::primary(), this);
        value_->textLabel()->setSelectable(true);
        layout->addWidget(value_, 0, Qt::AlignLeft);
    }

    detail_->setMaximumLines(2);
    // The two-line limit can cut the detail, and the tooltip still gives it whole.
    detail_->setToolTip(detail);
    detail_->setSelectable(true);
    layout->addWidget(detail_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

}  // namespace dorovuzeze
