#pragma once

#include "TrayPanelKit/ui/Image.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::tray {

struct PanelMenu;

// One line of a pop-up menu: a separator, or a titled item that may carry an image, a represented object
// (text keys, integer values) handed back when it is chosen, and a submenu.
struct PanelMenuItem {
    bool separator = false;
    std::string title;
    bool enabled = true;
    ui::ImagePtr image;
    std::optional<std::map<std::string, std::int64_t>> representedObject;
    std::shared_ptr<PanelMenu> submenu;
};

// A pop-up menu as a value; it is built anew for every pop-up.
struct PanelMenu {
    bool autoenablesItems = false;
    std::vector<PanelMenuItem> items;
};

}  // namespace lumorra::tray
