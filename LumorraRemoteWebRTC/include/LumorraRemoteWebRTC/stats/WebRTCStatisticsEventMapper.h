#pragma once

#include "LumorraRemoteWebRTC/stats/WebRTCPeerEngineEvent.h"
#include "LumorraRemoteWebRTC/stats/WebRTCStatisticsSample.h"

#include <optional>
#include <vector>

namespace lumorra::webrtc {

// Turns each statistics sample into the events for the peer: a path once per generation until it
// changes, the network metrics when complete, and the connection statistics always. A plain value.
class WebRTCStatisticsEventMapper {
public:
    WebRTCStatisticsEventMapper() = default;

    // In order: pathChanged, metrics, connectionStatistics (one to three events).
    std::vector<WebRTCPeerEngineEvent> events(const WebRTCStatisticsSample& sample,
                                              const protocol::RemoteConnectionGeneration& generation);

private:
    std::optional<protocol::RemoteConnectionGeneration> generation_;
    std::optional<protocol::RemoteTransportPath> lastPath_;
};

}  // namespace lumorra::webrtc
