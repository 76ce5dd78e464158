// Transitional: includes what moved out of this header.
#pragma once
#include "Controller/AppEnvironment.hpp"
#include "Controller/FileChooser.hpp"
#include "Controller/LoginItemService.hpp"
#include "Controller/Opener.hpp"
#include "Controller/SleepInhibitor.hpp"
#include "Controller/WorkspaceEvents.hpp"
