#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteMac/controlplane/HostAgentClaimedSession.h"
#include "LumorraRemoteMac/controlplane/HostApprovalDecision.h"
#include "LumorraRemoteMac/controlplane/HostAuthenticationChallenge.h"
#include "LumorraRemoteMac/controlplane/HostAuthenticationProof.h"
#include "LumorraRemoteMac/controlplane/HostPresenceAvailability.h"
#include "LumorraRemoteMac/controlplane/HostPresenceReceipt.h"
#include "LumorraRemoteMac/controlplane/HostRoomSignalCredentials.h"
#include "LumorraRemoteMac/controlplane/HostSessionClaim.h"
#include "LumorraRemoteMac/controlplane/HostSessionSignalCredentials.h"
#include "LumorraRemoteMac/identity/HostCredential.h"
#include "LumorraRemoteProtocol/signalling/RemoteHostClaimDelivery.h"
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticBatch.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathArtifactReceipt.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathChunk.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {

// The control-plane operations the coordinator reaches, in a fixed order. Failures are
// HostControlPlaneError, transport errors (core::URLError, or the cancellation error) and the
// diagnostic uploads' status failures (webrtc::RemoteDiagnosticUploadFailure).
//
// The operations with a body of their own here are optional: an implementation without them fails
// them with "remote_host_control_unavailable", except the room-delivery claim, which falls back to the
// plain claim. The two claim forms (and, with the metadata set, the presence forms) are overloads: an
// implementation that overrides one of them hides the others unless it says `using`.
class HostControlPlaneServing {
public:
    virtual ~HostControlPlaneServing() = default;

    virtual core::asio::awaitable<webrtc::RemotePathArtifactReceipt> uploadPathArtifact(HostAuthenticationProof proof,
                                                                                        std::string sessionId,
                                                                                        webrtc::RemotePathChunk chunk);
    // The identifiers of the events the service stored.
    virtual core::asio::awaitable<std::vector<std::string>> uploadDiagnostics(HostAuthenticationProof proof,
                                                                              std::string sessionId,
                                                                              webrtc::RemoteDiagnosticBatch batch);
    // The unsigned challenge request for `credential`.
    virtual core::asio::awaitable<HostAuthenticationChallenge> startAuthentication(HostCredential credential) = 0;
    // Presence without hardware details or features.
    virtual core::asio::awaitable<HostPresenceReceipt> publishPresence(HostAuthenticationProof proof,
                                                                       std::string appVersion,
                                                                       std::string capabilityDigest,
                                                                       std::string connectionGeneration,
                                                                       bool sessionReady,
                                                                       HostPresenceAvailability availability) = 0;
    virtual core::asio::awaitable<void> leavePresence(HostAuthenticationProof proof) = 0;
    virtual core::asio::awaitable<HostSessionClaim> claimSession(HostAuthenticationProof proof,
                                                                 std::int64_t waitMilliseconds,
                                                                 std::vector<std::string> features) = 0;
    // The claim that may also arrive over the signalling room (`roomDelivery`, may be null). Without its
    // own form: the plain claim, and the delivery is cancelled afterwards whether that claim succeeded
    // or failed, so the room is free again.
    virtual core::asio::awaitable<HostSessionClaim> claimSession(
        HostAuthenticationProof proof, std::int64_t waitMilliseconds, std::vector<std::string> features,
        std::shared_ptr<protocol::RemoteHostClaimDelivery> roomDelivery);
    virtual core::asio::awaitable<void> submitApprovalDecision(HostAuthenticationProof proof, std::string approvalId,
                                                               HostApprovalDecision decision) = 0;
    virtual core::asio::awaitable<void> reportSessionState(HostAuthenticationProof proof, std::string sessionId,
                                                           std::optional<std::string> state,
                                                           std::optional<std::string> pathType,
                                                           std::optional<std::string> closeReason) = 0;
    virtual core::asio::awaitable<void> uploadCover(HostAuthenticationProof proof, std::vector<std::uint8_t> jpeg) = 0;
    virtual core::asio::awaitable<HostSessionSignalCredentials> refreshSessionSignal(HostAuthenticationProof proof,
                                                                                     std::string sessionId);
    virtual core::asio::awaitable<HostRoomSignalCredentials> requestRoomSignalCredential(HostAuthenticationProof proof);
    virtual core::asio::awaitable<HostAgentClaimedSession> claimAgentSession(HostAuthenticationProof proof,
                                                                             std::string sessionId,
                                                                             std::string tokenSha256);
    // The service's close reason when it reports the session as already closed, else none.
    virtual core::asio::awaitable<std::optional<std::string>> reportAgentState(HostAuthenticationProof proof,
                                                                               std::string sessionId,
                                                                               std::string agentState,
                                                                               std::optional<std::string> agentReason,
                                                                               std::optional<std::string> closeReason);
};

}  // namespace lumorra::host
