#pragma once

#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// GStreamer's element type, named only so that callers can hand one in; its headers stay in the source.
struct _GstElement;

namespace lumorra::webrtc {

// The ICE configuration every peer connection is created with. The enumerated settings carry the WebRTC
// framework's numbers. webrtcbin offers a setting for the bundle policy, the transport policy and the
// servers only (`apply`); the rest are kept here for the connection code and its diagnostics.
struct WebRTCIceConfiguration {
    enum class SdpSemantics : int { unifiedPlan = 1 };
    enum class IceTransportPolicy : int { relay = 1, all = 3 };
    enum class ContinualGatheringPolicy : int { gatherContinually = 1 };
    enum class BundlePolicy : int { maxBundle = 2 };
    enum class RtcpMuxPolicy : int { require = 1 };
    enum class TcpCandidatePolicy : int { enabled = 0 };

    SdpSemantics sdpSemantics = SdpSemantics::unifiedPlan;
    IceTransportPolicy iceTransportPolicy = IceTransportPolicy::all;
    ContinualGatheringPolicy continualGatheringPolicy = ContinualGatheringPolicy::gatherContinually;
    BundlePolicy bundlePolicy = BundlePolicy::maxBundle;
    RtcpMuxPolicy rtcpMuxPolicy = RtcpMuxPolicy::require;
    TcpCandidatePolicy tcpCandidatePolicy = TcpCandidatePolicy::enabled;
    int iceCandidatePoolSize = 1;
    bool shouldPruneTurnPorts = false;
    bool shouldPresumeWritableWhenFullyRelayed = false;
    bool enableDscp = true;
    bool enableIceGatheringOnAnyAddressPorts = true;
    std::chrono::milliseconds iceConnectionReceivingTimeout{1500};
    std::chrono::milliseconds iceUnwritableTimeout{2000};
    int iceUnwritableMinChecks = 3;
    std::vector<protocol::RemoteICEServer> iceServers;

    // The configuration for a session's servers, passed through RemoteIceServerPolicy::connectionServers;
    // relayOnly allows relayed paths only.
    static WebRTCIceConfiguration make(const std::vector<protocol::RemoteICEServer>& iceServers, bool relayOnly);

    // webrtcbin takes one STUN server: the first "stun:" URL, as "stun://host:port".
    std::optional<std::string> webrtcbinStunServer() const;
    // Every TURN and TURNS URL of a server with a username and a credential, as
    // "turn://user:credential@host:port?query" with user and credential percent-encoded.
    std::vector<std::string> webrtcbinTurnServers() const;

    // Sets the bundle and transport policies and the servers on a webrtcbin element. False when webrtcbin
    // refused one of the TURN servers (the others are still set).
    bool apply(_GstElement* webrtcbin) const;

    bool operator==(const WebRTCIceConfiguration&) const = default;
};

}  // namespace lumorra::webrtc
