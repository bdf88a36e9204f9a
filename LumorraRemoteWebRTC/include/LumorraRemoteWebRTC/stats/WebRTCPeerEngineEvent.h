#pragma once

#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionStatistics.h"
#include "LumorraRemoteProtocol/transport/RemoteNetworkSnapshot.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportPath.h"

#include <utility>
#include <variant>

namespace lumorra::webrtc {

// What the engine reports to its peer, each for the connection generation it was sampled in.
// Holds the cases the statistics produce.
struct WebRTCPeerEngineEvent {
    struct PathChanged {
        protocol::RemoteConnectionGeneration generation;
        protocol::RemoteTransportPath path;
        bool operator==(const PathChanged&) const = default;
    };
    struct Metrics {
        protocol::RemoteConnectionGeneration generation;
        protocol::RemoteNetworkSnapshot snapshot;
        bool operator==(const Metrics&) const = default;
    };
    struct ConnectionStatistics {
        protocol::RemoteConnectionGeneration generation;
        protocol::RemoteConnectionStatistics statistics;
        bool operator==(const ConnectionStatistics&) const = default;
    };

    std::variant<PathChanged, Metrics, ConnectionStatistics> value;

    static WebRTCPeerEngineEvent pathChanged(protocol::RemoteConnectionGeneration generation,
                                             protocol::RemoteTransportPath path) {
        return {PathChanged{std::move(generation), std::move(path)}};
    }
    static WebRTCPeerEngineEvent metrics(protocol::RemoteConnectionGeneration generation,
                                         protocol::RemoteNetworkSnapshot snapshot) {
        return {Metrics{std::move(generation), snapshot}};
    }
    static WebRTCPeerEngineEvent connectionStatistics(protocol::RemoteConnectionGeneration generation,
                                                      protocol::RemoteConnectionStatistics statistics) {
        return {ConnectionStatistics{std::move(generation), statistics}};
    }

    bool operator==(const WebRTCPeerEngineEvent&) const = default;
};

}  // namespace lumorra::webrtc
