#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::tray {

// One usage ring of a row.
struct PanelQuotaRing {
    std::string brand;
    std::optional<double> remaining;  // percent; absent draws no arc
    bool stale = false;               // required on the wire, never drawn
    std::string label;
    std::optional<bool> preferred;
    std::optional<bool> busy;

    bool operator==(const PanelQuotaRing&) const = default;
};

// One row, item, caption, separator, folder or menu item. Strings are kept as the line wrote them.
struct PanelEntry {
    std::string type;
    std::optional<std::string> label;
    std::optional<std::string> icon;
    std::optional<std::string> sublabel;
    std::optional<bool> enabled;
    std::optional<bool> checked;
    std::optional<std::string> accelerator;
    std::optional<std::int64_t> action;
    std::optional<std::vector<std::string>> logos;
    std::optional<std::vector<PanelQuotaRing>> quota;
    std::optional<std::string> tone;
    std::optional<std::string> folderId;
    std::optional<bool> collapsed;
    std::optional<std::vector<PanelEntry>> entries;

    bool operator==(const PanelEntry&) const = default;

    // The label, or "" when absent.
    const std::string& title() const noexcept;
    // The entries, or none when absent.
    const std::vector<PanelEntry>& children() const noexcept;
    // The key of a folder's remembered expansion: folderId, else the label, else "".
    const std::string& folderKey() const noexcept;
    // Whether the title contains the query, ignoring case and diacritics (see PanelSearchFolding.h).
    bool matches(std::string_view query) const;
};

}  // namespace lumorra::tray
