#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::host {

// Whether the host can take a session now, and which permissions keep it from doing so.
struct HostPresenceAvailability {
    enum class State { ready, needsPermission, restartRequired };

    State state = State::ready;
    std::vector<std::string> missingPermissions;  // empty when none
    bool operator==(const HostPresenceAvailability&) const = default;

    // {"state": wire text} with "missingPermissions" only when the list is not empty.
    nlohmann::json toJson() const;
};

// "ready", "needs_permission", "restart_required"; any other text is no state.
std::string_view toWireText(HostPresenceAvailability::State state) noexcept;
std::optional<HostPresenceAvailability::State> hostPresenceStateFromWireText(std::string_view text) noexcept;

}  // namespace lumorra::host
