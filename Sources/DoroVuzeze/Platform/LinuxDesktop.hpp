// Transitional: includes what moved out of this header.
#pragma once
#include "Controller/AppEnvironment.hpp"
#include "Controller/LinuxSleepInhibitors.hpp"
#include "Controller/LiveWorkspaceEvents.hpp"
#include "Controller/XdgAutostartLoginItems.hpp"
#include "Controller/XdgOpener.hpp"
