#pragma once

namespace lumorra::protocol::RemoteAgentPickerRefreshPolicy {

// A picker that wants the identity waits for a refresh and identifies, unless one is already running.
constexpr bool shouldAwaitThenIdentify(bool resolveIdentity, bool identityRefreshInFlight) noexcept {
    return resolveIdentity && !identityRefreshInFlight;
}

}  // namespace lumorra::protocol::RemoteAgentPickerRefreshPolicy
