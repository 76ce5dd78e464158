// One promise of the onboarding pane.
#include "Window/WelcomeNote.hpp"

#include <QVBoxLayout>

#include "Kit/Colors.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/SymbolView.hpp"
#include "Kit/TextLabel.hpp"

namespace dorovuzeze {

namespace {

constexpr double symbolSize = 18;

}  // namespace

// The symbol and both labels are children of the note, so Qt deletes them with it; the layout only
// places them.
WelcomeNote::WelcomeNote(const QString& icon, const QString& title, const QString& detail, QWidget* parent)
    : QWidget(parent), icon_(new SymbolView(icon, symbolSize, this)) {
    icon_->setFontPixels(symbolSize, QFont::Light);
    auto* titleLabel =
        new TextLabel(title, systemFont(Metrics::TextSize::secondary, QFont::Medium), Colors::primary(), this);
    auto* detailLabel = new TextLabel(detail, systemFont(Metrics::TextSize::caption), Colors::secondary(), this);
    titleLabel->setSelectable(true);
    detailLabel->setSelectable(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // With no general spacing, the two addSpacing calls are the only gaps, so symbol to title and
    // title to detail can differ.
    layout->setSpacing(0);
    layout->addWidget(icon_, 0, Qt::AlignLeft);
    layout->addSpacing(Metrics::Spacing::iconToText);
    layout->addWidget(titleLabel, 0, Qt::AlignLeft);
    layout->addSpacing(Metrics::Spacing::related);
    layout->addWidget(detailLabel, 0, Qt::AlignLeft);
    // Fixed both ways holds the note at its size hint, so spare width in a row goes to the row's
    // stretch instead of widening the notes.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

}  // namespace dorovuzeze
