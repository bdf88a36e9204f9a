#include "LumorraRemoteWebRTC/adaptation/WebRTCNetworkDelayPolicy.h"

#include <cmath>

namespace lumorra::webrtc {

bool WebRTCNetworkDelayPolicy::isLimited(std::optional<double> roundTripTimeMs,
                                         const std::optional<protocol::RemoteTransportPath>& path) noexcept {
    if (!roundTripTimeMs || !std::isfinite(*roundTripTimeMs) || *roundTripTimeMs < 0) return true;
    const bool relayed = path && (path->rawValue == "relay" || path->rawValue == "tcpFallback");
    return *roundTripTimeMs > (relayed ? relayedThresholdMs : directThresholdMs);
}

}  // namespace lumorra::webrtc
