#pragma once

#include "LumorraRemoteMac/controlplane/HostSessionClaim.h"
#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::host {

// The claim answer as the service sends it, and the checks that make a HostSessionClaim of it.
struct HostClaimWire {
    static constexpr std::size_t maximumRoomClaimBytes = 1'048'576;
    static constexpr std::size_t maximumIdCharacters = 64;

    struct Response {
        struct Session {
            struct Requested {
                std::int64_t width = 0, height = 0, fps = 0;
                std::vector<std::string> codecs;
                std::optional<std::vector<std::string>> features;
                std::optional<std::string> qualityPreset;
                std::optional<std::int64_t> viewportLongestEdge;
                bool operator==(const Requested&) const = default;
            };
            std::string id, hostId, controllerDeviceId, state;
            std::vector<std::string> scopes;
            Requested requestedCapabilities;
            bool operator==(const Session&) const = default;
        };
        struct Approval {
            std::string id, hostId, controllerDeviceId;
            std::vector<std::string> scopes;
            std::string expiresAt;
            bool operator==(const Approval&) const = default;
        };
        std::optional<Session> session;
        std::optional<std::string> signalToken;
        std::optional<std::int64_t> signalTokenExpiresAt;
        std::optional<std::vector<protocol::RemoteICEServer>> iceServers;
        std::optional<std::vector<Approval>> pendingApprovals;
        std::optional<std::string> privacyReleaseRequestId;  // "privacyRelease"."requestId"
        bool operator==(const Response&) const = default;
    };

    // A JSON null counts as absent at the top level; a wrong type or a missing required member
    // anywhere is invalid_response.
    static Response decode(std::span<const std::uint8_t> body);
    // The outcome of an answer: a checked session, else a privacy release, else the approvals, else
    // none. Any failed check is invalid_response for the whole answer.
    static HostSessionClaim validatedClaim(const Response& response);
    // What the signalling room delivered: at most 1,048,576 bytes that decode and validate to a
    // session; anything else throws.
    static HostSessionClaim roomClaim(std::span<const std::uint8_t> bytes);
};

}  // namespace lumorra::host
