// What assistive technology learns of the kit's buttons.
#include <mutex>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>

#include "Kit/Accessibility.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Kit/ThemeTile.hpp"

namespace dorovuzeze {

namespace {

class KitButtonAccessible : public QAccessibleWidget {
public:
    explicit KitButtonAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QString text(QAccessible::Text kind) const override {
        switch (kind) {
            case QAccessible::Name: {
                QString name = widget()->accessibleName();
                // An explicit accessible name wins, then the label; a button with neither, such as
                // one showing only an icon, is announced by its tooltip.
                if (name.isEmpty()) name = button()->text();
                if (name.isEmpty()) name = widget()->toolTip();
                return name;
            }
            case QAccessible::Value:
                if (const auto* styled = qobject_cast<const TavoButton*>(widget())) return styled->accessibleValue();
                return {};
            case QAccessible::Description: return widget()->accessibleDescription();
            case QAccessible::Help: return widget()->toolTip();
            default: return QAccessibleWidget::text(kind);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (button()->isDown()) state.pressed = true;
        if (const auto* tile = qobject_cast<const ThemeTile*>(widget())) {
            // Selection is reported for theme tiles alone, so a screen reader does not call other
            // buttons unselected.
            state.selectable = true;
            state.selected = tile->isSelected();
        }
        return state;
    }

    // Pressing is listed ahead of whatever the base class offers, such as taking focus.
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString& action) override {
        if (action == pressAction()) {
            // A press on a disabled button ends here without effect; otherwise click() emits the
            // same signals as a mouse click.
            if (widget()->isEnabled()) button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    // The cast is unchecked: it holds only while every class named in kitAccessibleFactory is a
    // QAbstractButton.
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* kitAccessibleFactory(const QString& key, QObject* object) {
    // Qt passes the class name with its namespace, then that of each base class until a factory
    // answers, so a renamed class must be changed here too.
    if (key == QLatin1String("dorovuzeze::TavoButton") || key == QLatin1String("dorovuzeze::BorderlessButton") ||
        key == QLatin1String("dorovuzeze::ThemeTile")) {
        if (auto* widget = qobject_cast<QWidget*>(object)) return new KitButtonAccessible(widget);
    }
    return nullptr;
}

}  // namespace

void installKitAccessibility() {
    static std::once_flag once;
    // Repeated calls, even from several threads, register the factory once.
    std::call_once(once, [] { QAccessible::installFactory(kitAccessibleFactory); });
}

}  // namespace dorovuzeze
