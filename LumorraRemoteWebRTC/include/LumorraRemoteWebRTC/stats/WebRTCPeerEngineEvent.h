#pragma once

#include "LumorraRemoteProtocol/nat/RemoteICECandidate.h"
#include "LumorraRemoteProtocol/nat/RemoteIceGatheringSummary.h"
#include "LumorraRemoteProtocol/quality/RemoteDecodedFrame.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoReceiverFeedback.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionStatistics.h"
#include "LumorraRemoteProtocol/transport/RemoteNetworkSnapshot.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportPath.h"
#include "LumorraRemoteWebRTC/peer/WebRTCPeerValues.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumorra::webrtc {

// What the engine reports to its peer. Every case carries first the connection generation the engine
// was configured with, so the peer can drop what belongs to an earlier connection.
struct WebRTCPeerEngineEvent {
    using Generation = protocol::RemoteConnectionGeneration;

    struct LocalCandidate {
        Generation generation;
        protocol::RemoteICECandidate candidate;
        bool operator==(const LocalCandidate&) const = default;
    };
    struct Connected {
        Generation generation;
        std::optional<protocol::RemoteTransportPath> path;
        bool operator==(const Connected&) const = default;
    };
    struct Disconnected {
        Generation generation;
        bool operator==(const Disconnected&) const = default;
    };
    struct Reconnected {
        Generation generation;
        bool operator==(const Reconnected&) const = default;
    };
    struct ConnectivityChanged {
        Generation generation;
        bool interrupted = false;
        bool operator==(const ConnectivityChanged&) const = default;
    };
    struct RecoveryRequired {
        Generation generation;
        std::string code;
        bool operator==(const RecoveryRequired&) const = default;
    };
    struct DecodedFrame {
        Generation generation;
        protocol::RemoteDecodedFrame frame;
        bool operator==(const DecodedFrame&) const = default;
    };
    struct ReceivedInput {
        Generation generation;
        std::vector<std::uint8_t> data;
        std::string channel;
        bool operator==(const ReceivedInput&) const = default;
    };
    struct Metrics {
        Generation generation;
        protocol::RemoteNetworkSnapshot snapshot;
        bool operator==(const Metrics&) const = default;
    };
    struct ConnectionStatistics {
        Generation generation;
        protocol::RemoteConnectionStatistics statistics;
        bool operator==(const ConnectionStatistics&) const = default;
    };
    struct VideoStalled {
        Generation generation;
        bool operator==(const VideoStalled&) const = default;
    };
    struct VideoReceiverFeedback {
        Generation generation;
        protocol::RemoteVideoReceiverFeedback feedback;
        bool operator==(const VideoReceiverFeedback&) const = default;
    };
    struct PathChanged {
        Generation generation;
        protocol::RemoteTransportPath path;
        bool operator==(const PathChanged&) const = default;
    };
    struct SecurityFailure {
        Generation generation;
        WebRTCSecurityFailure reason;
        bool operator==(const SecurityFailure&) const = default;
    };
    struct PeerFailure {
        Generation generation;
        std::string code;
        bool operator==(const PeerFailure&) const = default;
    };
    struct VideoCodecRenegotiationRequired {
        Generation generation;
        bool operator==(const VideoCodecRenegotiationRequired&) const = default;
    };
    struct DataChannelState {
        Generation generation;
        std::string label;
        bool isOpen = false;
        bool operator==(const DataChannelState&) const = default;
    };
    struct IceGatheringSummary {
        Generation generation;
        protocol::RemoteIceGatheringSummary summary;
        bool operator==(const IceGatheringSummary&) const = default;
    };

    std::variant<LocalCandidate, Connected, Disconnected, Reconnected, ConnectivityChanged, RecoveryRequired,
                 DecodedFrame, ReceivedInput, Metrics, ConnectionStatistics, VideoStalled, VideoReceiverFeedback,
                 PathChanged, SecurityFailure, PeerFailure, VideoCodecRenegotiationRequired, DataChannelState,
                 IceGatheringSummary>
        value;

    // The generation every case carries.
    const Generation& generation() const noexcept {
        return std::visit([](const auto& event) -> const Generation& { return event.generation; }, value);
    }

    static WebRTCPeerEngineEvent pathChanged(Generation generation, protocol::RemoteTransportPath path) {
        return {PathChanged{std::move(generation), std::move(path)}};
    }
    static WebRTCPeerEngineEvent metrics(Generation generation, protocol::RemoteNetworkSnapshot snapshot) {
        return {Metrics{std::move(generation), snapshot}};
    }
    static WebRTCPeerEngineEvent connectionStatistics(Generation generation,
                                                      protocol::RemoteConnectionStatistics statistics) {
        return {ConnectionStatistics{std::move(generation), statistics}};
    }

    bool operator==(const WebRTCPeerEngineEvent&) const = default;
};

}  // namespace lumorra::webrtc
