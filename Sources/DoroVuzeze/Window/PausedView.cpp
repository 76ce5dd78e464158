// The pane shown while the configuration could not be read.
#include "Window/PausedView.hpp"

#include <QVBoxLayout>

#include "AppStore.hpp"
#include "Appearance.hpp"
#include "Window/DetailText.hpp"
#include "Window/PaneContent.hpp"

namespace dorovuzeze {

PausedView::PausedView(AppStore& store, QWidget* parent)
    : QWidget(parent),
      title_(detailText(QString::fromUtf8(titleText), systemFont(30, QFont::Medium, FontDesign::rounded),
                        Colors::primary(), false, nullptr)),
      reason_(detailText(QString::fromStdString(store.startUpIssue().value_or(std::string())), systemFont(14),
                         Colors::primary(), false, nullptr)),
      advice_(detailText(QString::fromUtf8(adviceText), systemFont(13), Colors::secondary(), false, nullptr)) {
    QWidget* content = scrollingPaneContent(this);
    auto* layout = static_cast<QVBoxLayout*>(content->layout());
    layout->addStretch(1);
    auto* icon = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 40, content);
    icon->setFontPixels(40, QFont::Light);
    icon->setColor(Colors::fixed(Style::alert()));
    layout->addWidget(icon, 0, Qt::AlignLeft);
    layout->addSpacing(24);
    for (TextLabel* text : {title_, reason_, advice_}) {
        text->setParent(content);
        text->setMaximumLines(0);
        text->setLineSpacing(5);
        text->setMaximumWidth(560);
        text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        layout->addWidget(text);
        layout->addSpacing(16);
    }
    layout->addStretch(2);
}

}  // namespace dorovuzeze
