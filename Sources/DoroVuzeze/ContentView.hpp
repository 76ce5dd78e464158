#pragma once
// Transitional: includes what moved out of this header.
#include "Window/AppMark.hpp"
#include "Window/ContentView.hpp"
#include "Window/DetailText.hpp"
#include "Window/FittingTitle.hpp"
#include "Window/MountBanner.hpp"
#include "Window/PausedView.hpp"
#include "Window/Sidebar.hpp"
#include "Window/SnapshotListView.hpp"
#include "Window/SnapshotRow.hpp"
#include "Window/UnitDetailView.hpp"
#include "Window/WelcomeNote.hpp"
#include "Window/WelcomeView.hpp"
