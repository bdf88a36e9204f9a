/*
 * Reads an entry's optional members, returning shared empty values for absent ones so that the
 * getters can hand out references.
 */
#include "TrayPanelKit/model/PanelEntry.h"

#include "TrayPanelKit/model/PanelSearchFolding.h"

namespace lumorra::tray {

namespace {
const std::string kEmpty;
const std::vector<PanelEntry> kNoEntries;
}  // namespace

const std::string& PanelEntry::title() const noexcept { return label ? *label : kEmpty; }

const std::vector<PanelEntry>& PanelEntry::children() const noexcept { return entries ? *entries : kNoEntries; }

// An id that is present but empty still wins over the title.
const std::string& PanelEntry::folderKey() const noexcept {
    if (folderId) return *folderId;
    return title();
}

bool PanelEntry::matches(std::string_view query) const { return searchContains(title(), query); }

}  // namespace lumorra::tray
