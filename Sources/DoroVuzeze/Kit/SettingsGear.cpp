// The settings gear.
#include "Kit/Fonts.hpp"
#include "Kit/HoverSurfaces.hpp"
#include "Kit/SettingsGear.hpp"

namespace dorovuzeze {

SettingsGear::SettingsGear(std::function<void()> action, QWidget* parent) : BorderlessButton(QString(), parent) {
    label().font = systemFont(15);
    setSymbol(QStringLiteral("gearshape"));
    setFrameSize(QSizeF(40, 40));
    SubtleNativeHover::apply(this);
    setAccessibleName(QStringLiteral("Backup settings"));
    setToolTip(QStringLiteral("Backup settings"));
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

}  // namespace dorovuzeze
