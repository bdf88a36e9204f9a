#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/net/HttpClient.h"
#include "LumorraRemoteMac/controlplane/HostAuthenticationChallenge.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneMetadataServing.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneWire.h"
#include "LumorraRemoteMac/identity/HostCredential.h"
#include "LumorraRemoteMac/identity/HostMachineIdentity.h"
#include "LumorraRemoteMac/privacy/HostCoverCapture.h"
#include "LumorraPlatform/desktop/DesktopPictureSource.h"
#include "LumorraRemoteProtocol/controller/RemoteWallpaperEnvelope.h"
#include "LumorraRemoteProtocol/controller/RemoteWallpaperQuery.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::host {

// How an unsuccessful status is reported: mapped to a code, or (diagnostic uploads) as
// webrtc::RemoteDiagnosticUploadFailure with the status and the server's retry delay.
enum class HostControlPlaneStatusMode { mapped, diagnostic };

// One operation of the control plane: its path (with the session id between `path` and `pathSuffix`
// when `sessionPath`), its time-out (none: computed from the claim's wait), its status mode and the
// server codes it keeps.
struct HostControlPlaneOperation {
    std::string_view name;
    std::string_view path;
    std::string_view pathSuffix;
    bool sessionPath = false;
    std::optional<std::chrono::milliseconds> timeout;
    HostControlPlaneStatusMode mode = HostControlPlaneStatusMode::mapped;
    std::set<std::string> keptCodes;
};

// The remote host's HTTP client of the control plane: JSON POSTs under "/api/v1/remote-host/" through
// the endpoint holder over `session` (in production the origin-pinned client). It keeps no state, so one
// client serves any number of callers at once.
class HostControlPlaneClient final : public HostControlPlaneMetadataServing {
public:
    static constexpr std::size_t maximumResponseBytes = 1'048'576;

    // The feature texts claim validation reads and the claim's feature list carries.
    static const std::string& displaySwitchFeature();
    static const std::string& localCursorFeature();
    static const std::string& videoCursorFeature();
    static const std::string& spriteCursorFeature();
    static const std::string& iceRestartRequestFeature();
    static const std::string& controlReadyRequestFeature();

    static constexpr std::size_t opaqueTokenCharacters = 43;
    static constexpr std::size_t maximumIceServers = 16;
    static constexpr std::size_t maximumIceUsernameCharacters = 512;
    static constexpr std::size_t maximumIceCredentialCharacters = 2048;

    // Exactly 43 characters, each an ASCII letter, digit, "_" or "-".
    static bool isOpaqueToken(std::string_view text);
    // A lower-case "stun", "stuns", "turn" or "turns", ":", then one or more characters none of which
    // is white space.
    static bool isIceURL(std::string_view url);
    // At least one URL, each an ICE URL; a username of at most 512 and a credential of at most 2048
    // characters when present.
    static bool isAcceptableIceServer(const protocol::RemoteICEServer& server);

    // The server codes the agent-session claim keeps.
    static const std::set<std::string>& agentClaimErrors();
    // The fourteen operations: the operation set's in its slot order, then the wallpaper reply.
    static const std::vector<HostControlPlaneOperation>& operations();
    // The entry named `name` (a programming error stops the process for an unknown name).
    static const HostControlPlaneOperation& operation(std::string_view name);
    // The claim's long poll: its wait plus 10 s.
    static std::chrono::milliseconds claimTimeout(std::int64_t waitMilliseconds);

    // The code of an unsuccessful answer that names no kept code: a 4xx "invalid_host_credential" is
    // "remote_host_revoked", a 4xx terminal end code stays as it is; then 401 and 403 are rejected and
    // every other status is unavailable.
    static std::string rejection(int status, std::span<const std::uint8_t> body);

    // With `baseURL` the client uses a holder of that one URL of its own and ignores `endpoints`.
    // A base URL (or any URL of `endpoints`) that is not "https", or plain "http" to 127.0.0.1, ::1 or
    // "localhost", is refused with invalid_input.
    // `session` must outlive the client. The provider is asked afresh by each challenge and presence
    // request. Presence names the version of the wallpaper `pictures` reports, looked up on `main`
    // (on the caller's executor when none is given); without `pictures` it names none.
    HostControlPlaneClient(std::optional<std::string> baseURL,
                           std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints, core::HttpClient& session,
                           MachineIdProvider machineIdProvider = &HostMachineIdentity::hashedId,
                           core::Clock& clock = core::defaultClock(),
                           std::shared_ptr<platform::DesktopPictureSource> pictures = nullptr,
                           core::asio::any_io_executor main = {});

    const std::shared_ptr<protocol::RemoteControlPlaneEndpoints>& endpoints() const { return endpoints_; }
    // Where the wallpaper that presence names a version of is looked up (on `main` when given); none
    // without a picture source.
    std::optional<HostCoverCapture::WallpaperSource> wallpaperSource() const;

    using HostControlPlaneServing::claimSession;
    using HostControlPlaneMetadataServing::publishPresence;

    core::asio::awaitable<HostAuthenticationChallenge> startAuthentication(HostCredential credential) override;

    // The presence forms: without hardware details or features, with hardware details, with both. An
    // empty feature list is sent as none.
    core::asio::awaitable<HostPresenceReceipt> publishPresence(HostAuthenticationProof proof, std::string appVersion,
                                                               std::string capabilityDigest,
                                                               std::string connectionGeneration, bool sessionReady,
                                                               HostPresenceAvailability availability) override;
    core::asio::awaitable<HostPresenceReceipt> publishPresence(
        HostAuthenticationProof proof, std::string appVersion, std::string capabilityDigest,
        std::string connectionGeneration, bool sessionReady, HostPresenceAvailability availability,
        std::optional<std::string> hardwareName, std::optional<std::string> hardwareModel,
        std::optional<std::string> osVersion) override;
    core::asio::awaitable<HostPresenceReceipt> publishPresence(
        HostAuthenticationProof proof, std::string appVersion, std::string capabilityDigest,
        std::string connectionGeneration, bool sessionReady, HostPresenceAvailability availability,
        std::optional<std::string> hardwareName, std::optional<std::string> hardwareModel,
        std::optional<std::string> osVersion, std::vector<std::string> features) override;
    core::asio::awaitable<void> leavePresence(HostAuthenticationProof proof) override;

    // The long poll of a claim (its wait plus 10 s), its answer checked whole.
    core::asio::awaitable<HostSessionClaim> claimSession(HostAuthenticationProof proof, std::int64_t waitMilliseconds,
                                                         std::vector<std::string> features) override;
    // With a delivery, the same claim raced against the signalling room: the first session wins, a
    // room answer that is no valid session is dropped, an HTTP failure fails the claim.
    core::asio::awaitable<HostSessionClaim> claimSession(
        HostAuthenticationProof proof, std::int64_t waitMilliseconds, std::vector<std::string> features,
        std::shared_ptr<protocol::RemoteHostClaimDelivery> roomDelivery) override;
    // The answer must echo `approvalId` exactly, else invalid_response.
    core::asio::awaitable<void> submitApprovalDecision(HostAuthenticationProof proof, std::string approvalId,
                                                       HostApprovalDecision decision) override;

    // A session's state, path type and close reason, each only when given and unchecked; the answer
    // must echo `sessionId` exactly, else invalid_response.
    core::asio::awaitable<void> reportSessionState(HostAuthenticationProof proof, std::string sessionId,
                                                   std::optional<std::string> state,
                                                   std::optional<std::string> pathType,
                                                   std::optional<std::string> closeReason) override;
    // The service's confirmation of an agent session; "ok" must be true. The agent-claim codes are kept.
    core::asio::awaitable<HostAgentClaimedSession> claimAgentSession(HostAuthenticationProof proof,
                                                                     std::string sessionId,
                                                                     std::string tokenSha256) override;
    // None when the service took the report; its close reason when it answers "session_closed" with
    // one; anything else is invalid_response. The reasons are sent as null when absent.
    core::asio::awaitable<std::optional<std::string>> reportAgentState(HostAuthenticationProof proof,
                                                                       std::string sessionId, std::string agentState,
                                                                       std::optional<std::string> agentReason,
                                                                       std::optional<std::string> closeReason) override;

    // The room's token, with an expiry after now. invalid_response for any other token or expiry.
    core::asio::awaitable<HostRoomSignalCredentials> requestRoomSignalCredential(HostAuthenticationProof proof) override;
    // A session's token with its 1 to 16 ICE servers, checked in that order; `sessionId` must be a UUID
    // text (else invalid_input, nothing sent) and goes into the path as given.
    core::asio::awaitable<HostSessionSignalCredentials> refreshSessionSignal(HostAuthenticationProof proof,
                                                                             std::string sessionId) override;

    static constexpr std::size_t coverDigestCharacters = 64;

    // The JPEG as padded standard base64, not inspected; the answer must name a "coverSha256" of 64
    // characters (any) and a "coverUpdatedAt", else invalid_response.
    core::asio::awaitable<void> uploadCover(HostAuthenticationProof proof, std::vector<std::uint8_t> jpeg) override;
    // `sessionId` must be a UUID text (else invalid_input, nothing sent). Status failures come as
    // webrtc::RemoteDiagnosticUploadFailure. The answer's "ok" must be true and "accepted" hold at
    // most 64 texts of 64 characters each; they are returned unchanged.
    core::asio::awaitable<std::vector<std::string>> uploadDiagnostics(HostAuthenticationProof proof,
                                                                      std::string sessionId,
                                                                      webrtc::RemoteDiagnosticBatch batch) override;
    // The session id is not checked here. Status failures as for diagnostics; the receipt must accept
    // the chunk, else invalid_response, and comes back unchanged.
    core::asio::awaitable<webrtc::RemotePathArtifactReceipt> uploadPathArtifact(HostAuthenticationProof proof,
                                                                                std::string sessionId,
                                                                                webrtc::RemotePathChunk chunk) override;
    // The wallpaper sealed for one controller. The answer's "accepted" must be a boolean and is not
    // acted upon. Only the coordinator calls this, after checking the key and the version.
    core::asio::awaitable<void> replyWallpaper(HostAuthenticationProof proof, protocol::RemoteWallpaperQuery query,
                                               protocol::RemoteWallpaperEnvelope envelope);

    // The one request routine: `path` in place of the base URL's path, "Content-Type" only, `body` in
    // the canonical JSON form with "/" escaped (a JsonWriteError passes on), sent through the endpoint
    // holder. Answers over 1,048,576 bytes are refused first, whatever the status; then the status rule
    // of `mode` and `keptCodes`. Returns the body of a 2xx answer; transport errors pass unchanged.
    core::asio::awaitable<std::vector<std::uint8_t>> post(std::string path, const nlohmann::json& body,
                                                          std::chrono::milliseconds timeout,
                                                          HostControlPlaneStatusMode mode,
                                                          const std::set<std::string>& keptCodes);

private:
    std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints_;
    core::HttpClient* session_;
    core::asio::awaitable<HostSessionClaim> httpClaim(HostControlPlaneWire::ProofBody body);
    // Wall-clock milliseconds since 1970, the fraction dropped.
    std::int64_t nowMilliseconds() const;
    // The version of the current wallpaper, when there is one.
    core::asio::awaitable<std::optional<std::string>> wallpaperVersion();

    MachineIdProvider machineIdProvider_;
    core::Clock* clock_;
    std::shared_ptr<platform::DesktopPictureSource> pictures_;
    core::asio::any_io_executor main_;
};

}  // namespace lumorra::host
