#pragma once

#include "LumorraRemoteProtocol/transport/RemoteTransportPath.h"

#include <optional>

namespace lumorra::webrtc {

// Whether a round-trip time is too high for interactive video on its path.
struct WebRTCNetworkDelayPolicy {
    WebRTCNetworkDelayPolicy() = delete;

    static constexpr double directThresholdMs = 300;
    static constexpr double relayedThresholdMs = 500;

    // Strictly above 500 ms on relay and tcpFallback, above 300 ms on any other path (none included); a
    // missing, negative or non-finite time is limited.
    static bool isLimited(std::optional<double> roundTripTimeMs,
                          const std::optional<protocol::RemoteTransportPath>& path) noexcept;
};

}  // namespace lumorra::webrtc
