/*
 * Builds a fixed two-level menu from one helper that fills in type, label and children.
 */
#include "TrayPanelKit/testing/PanelEntries.h"

#include <utility>
#include <vector>

namespace lumorra::tray::testing {

namespace {

PanelEntry entry(const char* type, const std::string& label, std::vector<PanelEntry> entries = {}) {
    PanelEntry made;
    made.type = type;
    made.label = label;
    // Without children the field stays unset, so a plain item differs from a submenu whose list is
    // present but empty.
    if (!entries.empty()) made.entries = std::move(entries);
    return made;
}

}  // namespace

PanelEntry toolsMenuEntry(const std::string& copy, const std::string& pdf) {
    const PanelEntry exportAs = entry("submenu", "Export as", {entry("item", pdf), entry("item", "PNG")});
    return entry("submenu", "More tools", {entry("item", copy), entry("item", "Rename"), exportAs, entry("item", "Delete")});
}

}  // namespace lumorra::tray::testing
