#pragma once
// Transitional: includes what moved out of this header.
#include "Shell/AppDelegate.hpp"
#include "Shell/DesktopFileChooser.hpp"
#include "Shell/DesktopOpener.hpp"
#include "Shell/DoroVuzezeApp.hpp"
#include "Shell/MainWindow.hpp"
#include "Shell/MenuBarView.hpp"
#include "Shell/SingleInstance.hpp"
#include "Shell/SymbolIcon.hpp"
#include "Shell/TerminationSignals.hpp"
#include "Shell/TrayIcon.hpp"
