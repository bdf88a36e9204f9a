#pragma once

#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"
#include "LumorraRemoteProtocol/quality/RemoteQualityProfile.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoCodec.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoQualityPreset.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {

// A session the control plane claimed for this host: who claimed it, what the controller may do and
// asks for, which of its features it speaks, and the signalling token and ICE servers to start with.
// Aggregate initialisation takes the fields in this order.
struct HostClaimedSession {
    std::string id;
    std::string hostId;
    std::string controllerDeviceId;
    std::string state;  // the service's session state
    std::vector<std::string> scopes;
    protocol::RemoteQualityProfile requestedQualityProfile = protocol::RemoteQualityProfile::responsive;
    std::optional<protocol::RemoteVideoQualityPreset> requestedQualityPreset;
    std::optional<std::int64_t> requestedViewportLongestEdge;
    bool supportsAdaptivePreset = false;
    bool supportsDisplaySwitch = false;
    bool supportsLocalCursor = false;
    bool supportsVideoCursor = false;
    bool supportsSpriteCursor = false;
    bool supportsControlAvailability = false;
    bool supportsAgentContext = false;
    bool supportsTerminalCandidates = false;
    bool supportsComputerAgent = false;
    bool supportsAdaptiveInput = false;
    bool supportsAutoUnlock = false;
    bool supportsInputRedundancy = false;
    bool supportsPrivacy = false;
    bool supportsHEVC = false;
    bool supportsHostRestart = false;
    std::string signalToken;
    std::int64_t signalTokenExpiresAt = 0;  // carried as the service sent it
    std::vector<protocol::RemoteICEServer> iceServers;

    bool operator==(const HostClaimedSession&) const = default;

    // Exactly the one scope "file".
    static bool isFileOnly(const std::vector<std::string>& scopes);
    bool isFileOnly() const { return isFileOnly(scopes); }
    // The cursor policy over the session's cursor features; exactly one of the two is true.
    bool burnsSystemCursor() const;
    bool drawsLocalCursorOverlay() const;
    // h265 only when the controller takes HEVC and adaptive input and the host encodes HEVC.
    protocol::RemoteVideoCodec videoCodec(bool hostEncodesHEVC) const;
};

}  // namespace lumorra::host
