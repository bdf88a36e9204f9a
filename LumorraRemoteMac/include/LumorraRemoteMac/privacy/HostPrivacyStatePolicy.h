#pragma once

#include "LumorraRemoteMac/privacy/HostPrivacyCoverOutcome.h"
#include "LumorraRemoteProtocol/privacy/RemotePrivacySettings.h"
#include "LumorraRemoteProtocol/privacy/RemotePrivacyState.h"

#include <cstdint>
#include <optional>

namespace lumorra::host {

// Turns the curtain coordinator's state into the privacy state reported to the controller.
struct HostPrivacyStatePolicy {
    // The screen setting holds only while not released locally; at most one reason is given, and the
    // screen's own reason wins over "mute_unavailable" (a mute that was asked for and failed).
    static protocol::RemotePrivacyState state(const protocol::RemotePrivacySettings& settings, bool releasedLocally,
                                              const HostPrivacyCoverOutcome& cover, bool muted, bool muteUnavailable,
                                              std::optional<std::uint64_t> requestId);
};

}  // namespace lumorra::host
