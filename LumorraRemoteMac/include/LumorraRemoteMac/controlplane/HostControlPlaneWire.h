#pragma once

#include "LumorraRemoteMac/controlplane/HostAuthenticationChallenge.h"
#include "LumorraRemoteMac/controlplane/HostAgentClaimedSession.h"
#include "LumorraRemoteMac/controlplane/HostAuthenticationProof.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathArtifactReceipt.h"
#include "LumorraRemoteMac/identity/HostCredential.h"
#include "LumorraRemoteProtocol/signalling/RemoteHostClaimDelivery.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::host {

// The error body of an unsuccessful answer: {"error": text}. Anything else (not JSON, no "error", an
// "error" that is not a text) is no rejection.
struct HostControlPlaneRejection {
    std::string error;
    bool operator==(const HostControlPlaneRejection&) const = default;

    static std::optional<HostControlPlaneRejection> decode(std::span<const std::uint8_t> body);
    std::string encode() const;
};

// The challenge request and answer, and the proof members every signed body carries.
struct HostControlPlaneWire {
    // {"hostId", "credentialVersion"} and "machineId" only when there is one.
    static nlohmann::json authBody(const HostCredential& credential, const std::optional<std::string>& machineId);
    // {"id","challenge","expiresAt"} required; values unchecked. HostControlPlaneError invalidResponse for
    // any other shape.
    static HostAuthenticationChallenge decodeChallenge(std::span<const std::uint8_t> body);
    static std::string encodeChallenge(const HostAuthenticationChallenge& challenge);

    // The agent-session claim answer: "ok" true and a "session" with "sessionId"; "source" needs a
    // "deviceId", "initiator" a "kind" and a "label". invalid_response otherwise, also for "ok" false.
    static HostAgentClaimedSession decodeAgentClaim(std::span<const std::uint8_t> body);
    static std::string encodeAgentClaim(const HostAgentClaimedSession& session);
    // The agent-state answer: none for "ok" true; the close reason for "ok" false with "error"
    // "session_closed" and a "closeReason"; invalid_response for anything else.
    static std::optional<std::string> decodeAgentState(std::span<const std::uint8_t> body);

    static constexpr std::size_t maximumAcceptedDiagnostics = 64;
    static constexpr std::size_t acceptedDiagnosticCharacters = 64;

    // The diagnostics answer: "ok" true and at most 64 "accepted" texts of exactly 64 characters,
    // returned in their order; invalid_response otherwise.
    static std::vector<std::string> decodeDiagnosticReceipt(std::span<const std::uint8_t> body);
    // The path-artifact answer as it is, not yet compared with any chunk; invalid_response when it does
    // not decode.
    static webrtc::RemotePathArtifactReceipt decodePathArtifactReceipt(std::span<const std::uint8_t> body);

    // "challengeId" and "signature" (base64url without padding) added to `body`.
    static void addProof(nlohmann::json& body, const HostAuthenticationProof& proof);

    // The claim form of a signed body.
    struct ProofBody {
        struct Delivery {
            std::string roomId;
            std::string requestId;
            bool operator==(const Delivery&) const = default;

            static Delivery of(const protocol::RemoteHostClaimDelivery& delivery);
        };
        HostAuthenticationProof proof;
        std::int64_t waitMs = 0;
        std::vector<std::string> features;        // written also when empty
        std::optional<Delivery> claimDelivery;    // left out when absent
        bool operator==(const ProofBody&) const = default;

        nlohmann::json toJson() const;
    };
};

}  // namespace lumorra::host
