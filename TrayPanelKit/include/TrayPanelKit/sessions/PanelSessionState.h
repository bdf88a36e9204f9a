#pragma once

#include "TrayPanelKit/model/PanelEntry.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::tray {

// What the session list remembers across models: its scope, the search text and the user's folder
// overrides (by folder key; true open, false closed). A plain value.
struct PanelSessionState {
    std::optional<std::string> scope;
    std::string query;  // verbatim; a search is active while it is not empty
    std::map<std::string, bool, std::less<>> expanded;

    bool operator==(const PanelSessionState&) const = default;

    bool searching() const noexcept { return !query.empty(); }

    // Another scope than the held one (or the first bind) clears the query and the overrides.
    void bind(const std::string& newScope);
    // Keeps an override only while the first top-level entry with its key exists and its "collapsed" is
    // absent or equals the override.
    void reconcile(const std::vector<PanelEntry>& entries);
    // Without a search, the list as it is; with one, the non-captions that match or have a direct child
    // that matches.
    std::vector<PanelEntry> visible(const std::vector<PanelEntry>& entries) const;
    // Open during a search; else the override, else the model's own ("collapsed" false).
    bool isExpanded(const PanelEntry& entry) const;
    // Flips and stores the override (also during a search); returns the new value.
    bool toggle(const PanelEntry& entry);
    // During a search and when the entry itself does not match: its matching direct children; else all.
    std::vector<PanelEntry> children(const PanelEntry& entry) const;
};

}  // namespace lumorra::tray
