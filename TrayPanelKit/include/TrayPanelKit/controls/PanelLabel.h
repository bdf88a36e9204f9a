#pragma once

#include "TrayPanelKit/ui/Label.h"

#include <memory>
#include <string>

namespace lumorra::tray {

// A one-line text of the panel in the system font at `size`, truncated at the tail and giving way before
// icons when its line runs out of room.
std::shared_ptr<ui::Label> panelLabel(std::string text, double size, ui::Color colour);

}  // namespace lumorra::tray
