#pragma once
// The tray item's icon.
#include <QIcon>
#include <QString>

namespace dorovuzeze {

// The tray item's two symbols: at rest, and while a backup runs.
inline constexpr const char* trayIdleSymbol = "cloud.checkmark";
inline constexpr const char* trayRunningSymbol = "arrow.triangle.2.circlepath.cloud";

// The tray item's icon for one of its two symbols. It carries a themed symbolic name
// (trayIconThemeName) that a StatusNotifier host finds in the icon theme and recolours for its
// panel; hosts that show pictures get the symbol in white on the mark's blue, which reads on
// light and dark panels alike.
QIcon trayIconFor(const QString& symbol);
// "dorovuzeze-idle-symbolic" for "cloud.checkmark", "dorovuzeze-running-symbolic" otherwise.
QString trayIconThemeName(const QString& symbol);

}  // namespace dorovuzeze
