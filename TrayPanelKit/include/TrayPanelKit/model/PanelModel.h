#pragma once

#include "TrayPanelKit/model/PanelEntry.h"

#include "LumorraCore/errors/Error.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::tray {

// The header stage. An absent detail or dim equals only an absent one.
struct PanelStage {
    std::string mood;
    std::string title;
    std::optional<std::string> detail;
    std::optional<bool> dim;

    bool operator==(const PanelStage&) const = default;
};

// The sectioned panel: all seven lists are required, empty or not.
struct PanelSections {
    std::string scope;
    std::optional<PanelStage> stage;
    std::vector<PanelEntry> prefix;
    std::vector<PanelEntry> header;
    std::vector<PanelEntry> navigation;
    std::vector<PanelEntry> sessions;
    std::vector<PanelEntry> workspace;
    std::vector<PanelEntry> controls;
    std::vector<PanelEntry> footer;

    bool operator==(const PanelSections&) const = default;
};

// The scope of a model without a sectioned panel.
inline constexpr std::string_view kSignedOutScope = "signedOut";

// One model line, decoded whole.
struct PanelModel {
    std::int64_t revision = 0;
    std::string language;
    bool badge = false;
    std::vector<PanelEntry> entries;  // validated even when `panel` is present
    std::optional<PanelSections> panel;

    bool operator==(const PanelModel&) const = default;

    // Chinese texts for every language but exactly "en".
    bool chinese() const noexcept { return language != "en"; }
    // The panel's scope, or "signedOut" without a panel.
    std::string scope() const;
};

// A line that is not a model. The code is the one the controller reports; what() says why.
class PanelModelError : public core::Error {
public:
    static constexpr std::string_view kCode = "tray_panel_model_invalid";
    explicit PanelModelError(const std::string& detail) : Error(std::string(kCode), detail) {}
};

// Decodes one line (UTF-8 JSON, without its line end), all or nothing; throws PanelModelError.
// Repeated keys fail the line; an integer field takes an integral number also when written as 2.0 or 2e0.
PanelModel decodePanelModel(std::span<const std::uint8_t> bytes);
PanelModel decodePanelModel(std::string_view text);

}  // namespace lumorra::tray
