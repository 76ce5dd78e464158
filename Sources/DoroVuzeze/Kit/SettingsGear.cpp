// The settings gear.
#include "Kit/SettingsGear.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/HoverSurfaces.hpp"
#include "Kit/Metrics.hpp"

namespace dorovuzeze {

namespace {

// Sets up a borderless button as a gear with a fixed symbol, frame, hover background, accessible
// name and tooltip.
constexpr double frameSide = 40;

}  // namespace

SettingsGear::SettingsGear(std::function<void()> action, QWidget* parent) : BorderlessButton(QString(), parent) {
    label().font = systemFont(Metrics::TextSize::lead);
    setSymbol(QStringLiteral("gearshape"));
    setFrameSize(QSizeF(frameSide, frameSide));
    SubtleNativeHover::apply(this);
    setAccessibleName(QStringLiteral("Backup settings"));
    setToolTip(QStringLiteral("Backup settings"));
    // An empty function is left unconnected, since calling one would throw; the button then just
    // has no action.
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

}  // namespace dorovuzeze
