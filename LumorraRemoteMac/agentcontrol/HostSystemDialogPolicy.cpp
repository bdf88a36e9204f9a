/*
 * Decides from a snapshot of system state whether a person must act, and gives one reason. The
 * checks run in a fixed order (lock screen, secure input, prompt windows), so an earlier reason
 * hides a later one.
 */
#include "LumorraRemoteMac/agentcontrol/HostSystemDialogPolicy.h"

#include "LumorraPlatform/capture/WindowInfoKeys.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace lumorra::host::HostSystemDialogPolicy {

namespace {

// A missing, non-numeric or out-of-range layer becomes the smallest integer, which ranks the
// window below any usual modal level.
std::int64_t layerOf(const platform::PlatformDictionary& window) {
    constexpr std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
    const auto found = window.find(platform::WindowInfoKeys::layer);
    if (found == window.end()) return smallest;
    if (const auto* integer = std::get_if<std::int64_t>(&found->second)) return *integer;
    if (const auto* real = std::get_if<double>(&found->second)) {
        // Casting a non-finite or too large double to an integer is undefined, so the bounds stay
        // just inside the 64-bit range.
        if (!std::isfinite(*real) || *real < -9.2e18 || *real > 9.2e18) return smallest;
        return static_cast<std::int64_t>(*real);
    }
    return smallest;
}

bool isPromptOwner(const platform::PlatformDictionary& window) {
    const auto owner = platform::stringValue(window, platform::WindowInfoKeys::ownerName);
    return owner && std::find(std::begin(ownerNames), std::end(ownerNames), *owner) != std::end(ownerNames);
}

}  // namespace

std::optional<protocol::AgentControlReason> needsHuman(bool locked, bool secureInput,
                                                       const std::vector<platform::PlatformDictionary>& windows,
                                                       std::int64_t modalPanelLevel) {
    if (locked) return protocol::AgentControlReason::screenLocked;
    if (secureInput) return protocol::AgentControlReason::secureInput;
    for (const auto& window : windows) {
        // Both tests must hold: with a modal level of 8, a listed owner's window at layer 0 is
        // passed over.
        if (isPromptOwner(window) && layerOf(window) >= modalPanelLevel) return protocol::AgentControlReason::systemDialog;
    }
    return std::nullopt;
}

}  // namespace lumorra::host::HostSystemDialogPolicy
