// The environment accent, kept as a property of the widgets that set it.
#include <QVariant>
#include <QWidget>

#include "Kit/Accent.hpp"
#include "Kit/Surfaces.hpp"

namespace dorovuzeze {

namespace {

constexpr const char* accentProperty = "dorovuzezeAccent";

}  // namespace

AccentTheme environmentAccent(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(accentProperty);
        if (value.isValid()) return static_cast<AccentTheme>(value.toInt());
    }
    return fallbackAccentTheme;
}

void setEnvironmentAccent(QWidget* root, AccentTheme theme) {
    root->setProperty(accentProperty, static_cast<int>(theme));
    // Tinted surfaces follow the accent, and the texts on them.
    surfacesChanged(root);
}

}  // namespace dorovuzeze
