// The pane shown while the configuration could not be read.
#include "Window/PausedView.hpp"

#include <string>

#include <QVBoxLayout>

#include "Controller/AppStore.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/SymbolView.hpp"
#include "Kit/TextLabel.hpp"
#include "Window/DetailText.hpp"
#include "Window/PaneContent.hpp"

namespace dorovuzeze {

namespace {

// Lays out a warning symbol and three texts in the scrolling column that scrollingPaneContent
// provides. The texts are created without a parent, before that column exists, and are moved into
// it afterwards. The reason is read from the store once, at construction, and is empty when there
// is no start-up issue.
constexpr double symbolSize = 40;
constexpr double titleSize = 30;
constexpr int symbolToTitle = 24;
constexpr int betweenTexts = 16;
constexpr int lineSpacing = 5;
constexpr int textWidth = 560;

}  // namespace

PausedView::PausedView(AppStore& store, QWidget* parent)
    : QWidget(parent),
      title_(detailText(QString::fromUtf8(titleText), systemFont(titleSize, QFont::Medium, FontDesign::rounded),
                        Colors::primary(), false, nullptr)),
      reason_(detailText(QString::fromStdString(store.startUpIssue().value_or(std::string())),
                         systemFont(Metrics::TextSize::emphasis), Colors::primary(), false, nullptr)),
      advice_(detailText(QString::fromUtf8(adviceText), systemFont(Metrics::TextSize::body), Colors::secondary(), false,
                         nullptr)) {
    QWidget* content = scrollingPaneContent(this);
    // Valid only while scrollingPaneContent builds a QVBoxLayout, as a static_cast checks nothing.
    auto* layout = static_cast<QVBoxLayout*>(content->layout());
    layout->addStretch(1);
    auto* icon = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), symbolSize, content);
    icon->setFontPixels(symbolSize, QFont::Light);
    icon->setColor(Colors::fixed(Style::alert()));
    layout->addWidget(icon, 0, Qt::AlignLeft);
    layout->addSpacing(symbolToTitle);
    for (TextLabel* text : {title_, reason_, advice_}) {
        // Until here the label has no parent; from now on the content widget owns and deletes it.
        text->setParent(content);
        text->setMaximumLines(0);
        text->setLineSpacing(lineSpacing);
        text->setMaximumWidth(textWidth);
        text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        layout->addWidget(text);
        layout->addSpacing(betweenTexts);
    }
    // Together with the stretch of 1 at the top, 300 px of spare height splits into 100 above and
    // 200 below, which puts the block above the middle.
    layout->addStretch(2);
}

}  // namespace dorovuzeze
