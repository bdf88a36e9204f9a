#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraRemoteMac/controlplane/HostAuthenticationChallenge.h"
#include "LumorraRemoteMac/controlplane/HostAuthenticationProof.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneServing.h"
#include "LumorraRemoteMac/controlplane/HostPresenceEnvironment.h"
#include "LumorraRemoteMac/identity/HostCredential.h"
#include "LumorraRemoteMac/identity/HostIdentityAccountContext.h"
#include "LumorraRemoteMac/identity/HostIdentitySigner.h"
#include "LumorraRemoteProtocol/controller/RemoteWallpaperQuery.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::host {

// The one way the host talks to the control plane. Every signed operation gets a fresh proof for the
// active account, checks the answer against the proven credential and fences its result against an
// account change that happened while it waited (a newer activation, or a deactivation, fails it with
// "remote_host_identity_account_changed").
class HostControlPlaneCoordinator final : private core::Actor {
public:
    static constexpr std::string_view messageContext = "lumorra-remote-host-auth-v1";
    static constexpr std::size_t minimumChallengeIdCharacters = 16;
    static constexpr std::size_t maximumChallengeIdCharacters = 64;
    static constexpr std::size_t maximumChallengeCharacters = 256;

    static constexpr std::size_t maximumAppVersionCharacters = 32;
    static constexpr std::size_t maximumGenerationCharacters = 64;
    static constexpr std::string_view privacyReleaseFeature = "local-privacy.release.v1";
    static constexpr std::string_view privacyActiveFeature = "local-privacy.active";

    // The file-transfer versions, the file-only session mark and adaptive presets, in this order.
    static const std::vector<std::string>& presenceFeatures();

    // Starts with no active account and agent control unavailable. The service is owned.
    HostControlPlaneCoordinator(std::shared_ptr<HostIdentitySigner> identityStore,
                                std::unique_ptr<HostControlPlaneServing> service, core::asio::any_io_executor pool,
                                HostPresenceEnvironment presence = {});

    // The pause before the next idle cycle: what is left of `minimumCycle` after `after`, else zero.
    static core::Duration idleRetryDelay(core::Duration after, core::Duration minimumCycle);

    // Makes `context` the active one, replacing any other; nothing is compared.
    core::asio::awaitable<void> activateAccount(HostIdentityAccountContext context);
    // Clears the active context only when it equals `context`, so a stale caller cannot clear a newer one.
    core::asio::awaitable<void> deactivateAccount(HostIdentityAccountContext context);
    // Only feature lists built afterwards see the change.
    core::asio::awaitable<void> setAgentControlAvailable(bool available);

    // Whether the service no longer accepts `credential`: asks for a challenge (nothing is signed, the
    // active account plays no part) and is true only when that fails with "remote_host_revoked". Every
    // other outcome, a challenge, another error or a cancellation, is false. Never fails.
    core::asio::awaitable<bool> savedCredentialRejected(HostCredential credential);

    // One presence renewal within HostPresenceRenewalPolicy::budget (past it: core::URLError timedOut),
    // its stages written to the recorder. `appVersion` 1 to 32 and `connectionGeneration` 1 to 64
    // characters, else invalid_input. Without `features` the list is built here (the presence
    // features, agent control while available, the privacy release, the privacy cover while one of
    // ours is on screen, then `nearbyPrivacyFeature`); given ones are sent as they are. The receipt
    // must name the proven host id and credential version, else invalid_response.
    core::asio::awaitable<HostPresenceReceipt> publishPresence(
        std::string appVersion, std::string connectionGeneration, bool sessionReady,
        HostPresenceAvailability availability, std::optional<std::string> hardwareName = std::nullopt,
        std::optional<std::string> hardwareModel = std::nullopt, std::optional<std::string> osVersion = std::nullopt,
        std::optional<std::vector<std::string>> features = std::nullopt,
        std::optional<std::string> nearbyPrivacyFeature = std::nullopt);
    core::asio::awaitable<void> leavePresence();

    static constexpr std::int64_t maximumClaimWaitMilliseconds = 25'000;
    static constexpr std::size_t maximumApprovalIdCharacters = 64;

    // The features every claim announces, in order, with agent control while it is available.
    std::vector<std::string> claimFeatureList() const;
    // One claim, waiting 0 to 25,000 ms (else invalid_input); a session and every approval must name
    // the proven host, else invalid_response. `roomDelivery` is cancelled on every way out.
    core::asio::awaitable<HostSessionClaim> claimSession(
        std::int64_t waitMilliseconds, std::shared_ptr<protocol::RemoteHostClaimDelivery> roomDelivery = nullptr);
    // `approvalId` 1 to 64 characters, else invalid_input.
    core::asio::awaitable<void> submitApprovalDecision(std::string approvalId, HostApprovalDecision decision);

    static constexpr std::size_t maximumSessionIdCharacters = 64;
    static constexpr std::size_t maximumReasonCharacters = 64;
    static constexpr std::size_t tokenDigestCharacters = 64;

    // The agent states that may be reported.
    static const std::set<std::string>& agentStates();

    // Admitted only with a session id of 1 to 64 characters, a state among "connected", "streaming",
    // "reconnecting", "closed" and a path type among the transport path texts (each when given), a
    // close reason of at most 64 characters, and a state or a path type; else invalid_input.
    core::asio::awaitable<void> reportSessionState(std::string sessionId, std::optional<std::string> state,
                                                   std::optional<std::string> pathType,
                                                   std::optional<std::string> closeReason);
    // `sessionId` 1 to 64 characters and `tokenSha256` 64 lower-case hex digits, else invalid_input;
    // the answer must name the same session, else invalid_response.
    core::asio::awaitable<HostAgentClaimedSession> claimAgentSession(std::string sessionId, std::string tokenSha256);
    // `sessionId` 1 to 64 characters, `agentState` one of agentStates(), each reason at most 64
    // characters, else invalid_input. The service's close reason passes through.
    core::asio::awaitable<std::optional<std::string>> reportAgentState(std::string sessionId, std::string agentState,
                                                                       std::optional<std::string> agentReason,
                                                                       std::optional<std::string> closeReason);

    // The signalling room's credential.
    core::asio::awaitable<HostRoomSignalCredentials> requestRoomSignalCredential();
    // A session's signalling credential; `sessionId` must be a UUID text, else invalid_input before
    // anything is sent.
    core::asio::awaitable<HostSessionSignalCredentials> refreshSessionSignal(std::string sessionId);

    // A cover JPEG that the cover policy accepts, else invalid_input. After the proof and before the
    // upload the receipt must name the proven host id and credential version, else rejected.
    core::asio::awaitable<void> uploadCover(std::vector<std::uint8_t> jpeg, HostPresenceReceipt receipt);
    // The active account's host id in lower case, without any request; no active account or no
    // credential is rejected.
    core::asio::awaitable<std::string> diagnosticHostID();
    // `sessionId` a UUID text that the chunk's session id equals exactly, else invalid_input. After the
    // proof the proven host id must equal `expectedHostID` ignoring letter case, else
    // "remote_host_identity_account_changed" with nothing sent. The receipt must accept the chunk,
    // else invalid_response.
    core::asio::awaitable<webrtc::RemotePathArtifactReceipt> uploadPathArtifact(std::string sessionId,
                                                                                std::string expectedHostID,
                                                                                webrtc::RemotePathChunk chunk);
    // As for path artifacts; the service's list passes through.
    core::asio::awaitable<std::vector<std::string>> uploadDiagnostics(std::string sessionId,
                                                                      std::string expectedHostID,
                                                                      webrtc::RemoteDiagnosticBatch batch);
    // Answers a controller's wallpaper request with the picture sealed for it. Ends quietly, sending
    // nothing, unless the service is a HostControlPlaneClient, the key has 32 bytes, the version is a
    // wallpaper version, the client's picture source gives an envelope and the proven credential has
    // `hostID` and `credentialVersion`. Then the cancellation check and the account fence come before
    // the reply.
    static constexpr std::size_t wallpaperKeyBytes = 32;
    core::asio::awaitable<void> answerWallpaper(protocol::RemoteWallpaperQuery query, std::string hostID,
                                                std::int64_t credentialVersion);

    // The signed message: context, id, challenge and the decimal expiry, joined by single zero bytes.
    static std::vector<std::uint8_t> message(const HostAuthenticationChallenge& challenge);

private:
    friend struct HostControlPlaneCoordinatorTestAccess;

    // A proof and what it was made for.
    struct Proven {
        HostAuthenticationProof proof;
        HostCredential credential;
        HostIdentityAccountContext context;
    };
    using Call = std::function<core::asio::awaitable<void>(const Proven&)>;
    using Check = std::function<void(const Proven&)>;

    // A proof for a copy of the active context, fenced after each of its three waits.
    core::asio::awaitable<Proven> freshProof();
    void requireCurrent(const HostIdentityAccountContext& context) const;
    // The common course of a signed operation once its arguments passed: the proof, `check` against the
    // proven credential, a cancellation check, `call` (its own result kept by the caller) and the account
    // fence. Returns the proof's credential and context for the answer checks.
    core::asio::awaitable<Proven> signedCourse(Check check, Call call);

    struct PresenceCall {
        std::string appVersion;
        std::string connectionGeneration;
        bool sessionReady = false;
        HostPresenceAvailability availability;
        std::optional<std::string> hardwareName, hardwareModel, osVersion;
        std::vector<std::string> features;
    };
    std::vector<std::string> presenceFeatureList(const std::optional<std::string>& nearbyPrivacyFeature) const;
    bool privacyCoverOnScreen() const;
    core::asio::awaitable<HostPresenceReceipt> performPresence(PresenceCall call);
    core::asio::awaitable<HostPresenceReceipt> renewalBudget();
    void recordRenewal(const std::string& generation, HostPresenceEnvironment::Fields fields) const;

    std::shared_ptr<HostIdentitySigner> identityStore_;
    std::unique_ptr<HostControlPlaneServing> service_;
    std::optional<HostIdentityAccountContext> accountContext_;
    bool agentControlAvailable_ = false;
    HostPresenceEnvironment presence_;
};

}  // namespace lumorra::host
