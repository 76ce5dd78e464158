// Rows that draw their own selection.
#include <QAbstractItemView>
#include <QTimer>

#include "Kit/SidebarSelectionAppearance.hpp"

namespace dorovuzeze {

SidebarSelectionAppearance::SidebarSelectionAppearance(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    schedule();
}

void SidebarSelectionAppearance::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    schedule();
}

void SidebarSelectionAppearance::schedule() {
    // On a later turn: the widget may not be inside its view yet.
    QTimer::singleShot(0, this, [this] { apply(this); });
}

void SidebarSelectionAppearance::apply(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        auto* view = qobject_cast<QAbstractItemView*>(w);
        if (!view) continue;
        QPalette palette = view->palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            // Clear, in the list's own colour: styles that tint from the highlight stay invisible.
            QColor clear = palette.color(group, QPalette::Base);
            clear.setAlpha(0);
            palette.setColor(group, QPalette::Highlight, clear);
            palette.setColor(group, QPalette::HighlightedText, palette.color(group, QPalette::Text));
        }
        view->setPalette(palette);
        return;
    }
}

}  // namespace dorovuzeze
