#pragma once

#include "TrayPanelKit/model/PanelEntry.h"

#include <string>

namespace lumorra::tray::testing {

// "More tools": a submenu of Copy, Rename, Export as (a submenu of PDF and PNG) and Delete, with `copy`
// and `pdf` as the titles of those two, so a test can make them as long as it needs.
PanelEntry toolsMenuEntry(const std::string& copy = "Copy", const std::string& pdf = "PDF");

}  // namespace lumorra::tray::testing
