#include "TrayPanelKit/sessions/PanelSessionState.h"

#include <algorithm>

namespace lumorra::tray {

namespace {

bool modelExpansion(const PanelEntry& entry) { return entry.collapsed == false; }

}  // namespace

void PanelSessionState::bind(const std::string& newScope) {
    if (scope == newScope) return;
    scope = newScope;
    query.clear();
    expanded.clear();
}

void PanelSessionState::reconcile(const std::vector<PanelEntry>& entries) {
    std::erase_if(expanded, [&](const auto& item) {
        const std::string& key = item.first;
        const auto first = std::find_if(entries.begin(), entries.end(),
                                        [&](const PanelEntry& entry) { return entry.folderKey() == key; });
        if (first == entries.end()) return true;
        return first->collapsed.has_value() && *first->collapsed != item.second;
    });
}

std::vector<PanelEntry> PanelSessionState::visible(const std::vector<PanelEntry>& entries) const {
    if (!searching()) return entries;
    std::vector<PanelEntry> out;
    for (const PanelEntry& entry : entries) {
        if (entry.type == "caption") continue;
        const auto& kids = entry.children();
        if (entry.matches(query) ||
            std::any_of(kids.begin(), kids.end(), [&](const PanelEntry& child) { return child.matches(query); })) {
            out.push_back(entry);
        }
    }
    return out;
}

bool PanelSessionState::isExpanded(const PanelEntry& entry) const {
    if (searching()) return true;
    if (const auto found = expanded.find(entry.folderKey()); found != expanded.end()) return found->second;
    return modelExpansion(entry);
}

bool PanelSessionState::toggle(const PanelEntry& entry) {
    const std::string& key = entry.folderKey();
    const auto found = expanded.find(key);
    const bool next = found != expanded.end() ? !found->second : !modelExpansion(entry);
    expanded.insert_or_assign(key, next);
    return next;
}

std::vector<PanelEntry> PanelSessionState::children(const PanelEntry& entry) const {
    if (!searching() || entry.matches(query)) return entry.children();
    std::vector<PanelEntry> out;
    for (const PanelEntry& child : entry.children()) {
        if (child.matches(query)) out.push_back(child);
    }
    return out;
}

}  // namespace lumorra::tray
