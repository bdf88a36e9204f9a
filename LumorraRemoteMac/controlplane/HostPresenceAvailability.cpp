/*
 * Turns a presence state into its wire text and back through one shared table, so both directions
 * agree, and writes the availability object with it.
 */
#include "LumorraRemoteMac/controlplane/HostPresenceAvailability.h"

#include <array>
#include <utility>

namespace lumorra::host {

namespace {

using State = HostPresenceAvailability::State;

constexpr std::array<std::pair<State, std::string_view>, 3> kTexts{{
    {State::ready, "ready"},
    {State::needsPermission, "needs_permission"},
    {State::restartRequired, "restart_required"},
}};

}  // namespace

std::string_view toWireText(State state) noexcept {
    for (const auto& [value, text] : kTexts) {
        if (value == state) return text;
    }
    // A state missing from the table gives an empty view, which toJson would send as an empty
    // string.
    return {};
}

std::optional<State> hostPresenceStateFromWireText(std::string_view text) noexcept {
    for (const auto& [value, wire] : kTexts) {
        if (wire == text) return value;
    }
    return std::nullopt;
}

nlohmann::json HostPresenceAvailability::toJson() const {
    nlohmann::json value{{"state", std::string(toWireText(state))}};
    if (!missingPermissions.empty()) value["missingPermissions"] = missingPermissions;
    return value;
}

}  // namespace lumorra::host
