#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraMacKit/feedback/MacFeedbackEventRecording.h"
#include "LumorraMacKit/remote/MacPermission.h"
#include "LumorraMacKit/remote/MacRemoteLockAgentServing.h"
#include "LumorraMacKit/runtime/MacAgentControlServices.h"
#include "LumorraMacKit/runtime/MacAppModel.h"
#include "LumorraMacKit/runtime/MacAppRelaunching.h"
#include "LumorraMacKit/runtime/MacEnrollmentTokenSource.h"
#include "LumorraMacKit/runtime/MacLaunchAtLoginServing.h"
#include "LumorraMacKit/runtime/MacPermissionRefreshTrigger.h"
#include "LumorraMacKit/runtime/MacRemoteHostRecycling.h"
#include "LumorraMacKit/runtime/MacRemoteHostStatusStoring.h"
#include "LumorraMacKit/runtime/MacRemoteProcessRole.h"
#include "LumorraMacKit/runtime/MacRemoteSessionRunning.h"
#include "LumorraMacKit/runtime/MacRuntimeEnrollmentAuthorization.h"
#include "LumorraMacKit/runtime/MacTerminalHostServices.h"
#include "LumorraMacKit/runtime/RemoteHostCredentialRejection.h"
#include "LumorraPlatform/app/HostPermissions.h"
#include "LumorraPlatform/app/MainBundle.h"
#include "LumorraPlatform/bluetooth/BlePeripheral.h"
#include "LumorraPlatform/defaults/UserDefaults.h"
#include "LumorraPlatform/notifications/DistributedNotificationCenter.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneCoordinator.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneServing.h"
#include "LumorraRemoteMac/controlplane/HostPresenceReceipt.h"
#include "LumorraRemoteMac/controlplane/HostPendingApproval.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentCoordinator.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentServing.h"
#include "LumorraRemoteMac/identity/HostIdentityAccountContext.h"
#include "LumorraRemoteMac/identity/HostIdentityStore.h"
#include "LumorraRemoteMac/power/HostPowerAssertionBackend.h"
#include "LumorraRemoteMac/power/HostPowerSettingsReading.h"
#include "LumorraRemoteMac/privacy/HostScreenLocking.h"
#include "LumorraRemoteProtocol/agent/AgentControlReason.h"
#include "LumorraRemoteProtocol/host/RemoteHostCoverPolicy.h"
#include "LumorraRemoteWebRTC/encoder/WebRTCEncoderPrewarmer.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

namespace lumorra::platform {
class DesktopPictureSource;
class RunningApplications;
class WindowServer;
}  // namespace lumorra::platform

namespace lumorra::core {
class HttpClient;
class TaskGroup;
class WebSocketClient;
}  // namespace lumorra::core

namespace lumorra::protocol {
class RemoteControlPlaneEndpoints;
class RemoteHostClaimDelivery;
class RemoteSignalRoom;
}  // namespace lumorra::protocol

namespace lumorra::webrtc {
class RemoteDiagnosticUploader;
class RemoteMediaActivity;
}  // namespace lumorra::webrtc

namespace lumorra::host {
class HostCoverPublisher;
class HostNearbyPrivacy;
class HostPowerCoordinator;
class HostSessionDiagnosticJournal;
class HostShareableContentQuery;
}  // namespace lumorra::host

namespace lumorra::mackit {

class MacHostFileTransferNotifier;

// What the runtime takes from its process besides its constructor's arguments: where it runs, its
// clock and paths, the bundle, the process's arguments and the services the members built on first
// use need. The clock, bundle, upload session and media activity must outlive the diagnostic
// uploader, which a running upload may keep a little past the runtime (process-wide in production).
struct MacRuntimeEnvironment {
    core::asio::any_io_executor main;      // the main thread's context
    core::asio::any_io_executor pool;      // the actors' worker pool
    core::asio::any_io_executor blocking;  // blocking file work
    core::Clock* clock = &core::defaultClock();
    platform::PlatformPaths paths;
    std::shared_ptr<const platform::MainBundle> bundle;
    // The diagnostic uploader's HTTP client; LumorraOrigin::session() when none.
    core::HttpClient* uploadSession = nullptr;
    // RemoteMediaActivity::shared() when none.
    webrtc::RemoteMediaActivity* mediaActivity = nullptr;
    // The process's command line, the program path first.
    std::vector<std::string> arguments;
    std::shared_ptr<platform::DistributedNotificationCenter> notifications;
    std::shared_ptr<host::HostDiagLog> log;
    platform::BlePeripheralFactory peripherals;
    // Builds the session of each claim; a claim is not run without it.
    MacRemoteSessionFactory makeSession;
    // Builds the agent-control socket's server and coordinators; none serves no agent control.
    std::shared_ptr<MacAgentControlServices> agentControlServices;
    // Tells the user of finished file tasks; none shows nothing.
    std::shared_ptr<MacHostFileTransferNotifier> fileTransferNotifier;
    // The user's defaults, read for the stored quality preset.
    std::shared_ptr<platform::UserDefaults> defaults;
    // Warmed before the first capture of a session; none warms nothing.
    std::shared_ptr<host::HostShareableContentQuery> shareableContent;
    // Ends the process; std::exit when empty.
    std::function<void(int)> exit;
    // The on-screen window list and the running applications, read to tell whether a local-privacy
    // cover is shown; without both no cover is seen.
    std::shared_ptr<platform::WindowServer> windowServer;
    std::shared_ptr<platform::RunningApplications> runningApplications;
    // The desktop picture the host's cover is made of; none uploads no cover.
    std::shared_ptr<platform::DesktopPictureSource> desktopPicture;
    // The control-plane endpoints whose current base URL the host room is opened on;
    // RemoteControlPlaneEndpoints::shared() when none.
    std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints;
    // The WebSocket client of the host room; one with the origin trust (LumorraOrigin) when none.
    std::shared_ptr<core::WebSocketClient> webSocketSession;
    // Builds the terminal host; none starts none.
    std::shared_ptr<MacTerminalHostServices> terminalHostServices;
};

// The profile and first preset a claimed session is built with.
struct MacSessionQuality {
    protocol::RemoteQualityProfile profile = protocol::RemoteQualityProfile::sharp;
    std::optional<protocol::RemoteVideoQualityPreset> initialPreset;
    bool operator==(const MacSessionQuality&) const = default;
};

// The remote-host runtime coordinator of a process: one per process, kept for its life. Confined to
// the main thread; its tasks run on the main context and hold it weakly. Building it starts nothing.
class MacRuntime final : public std::enable_shared_from_this<MacRuntime> {
public:
    // A cancellable task the runtime owns; none runs while the pointer is empty.
    using Task = std::shared_ptr<core::TaskGroup>;
    using FeedbackClock = std::function<core::WallPoint()>;

    static constexpr std::string_view defaultAppVersion = "0.1.0";
    static constexpr core::Duration defaultPresenceInterval = std::chrono::seconds(20);
    static constexpr core::Duration powerMonitoringInterval = std::chrono::seconds(30);

    // The arguments in their fixed order. An absent `identityStore` is made by makeIdentityStore(); an
    // empty `feedbackNow` reads the clock's wall time. Every other service must be given.
    MacRuntime(std::shared_ptr<platform::HostPermissions> permissions,
               std::shared_ptr<host::HostIdentityStore> identityStore,
               std::shared_ptr<host::HostEnrollmentServing> enrollmentService,
               std::unique_ptr<host::HostControlPlaneServing> controlPlaneService,
               std::shared_ptr<MacFeedbackEventRecording> feedbackEvents, FeedbackClock feedbackNow,
               std::shared_ptr<MacLaunchAtLoginServing> launchAtLoginService,
               std::shared_ptr<MacRemoteLockAgentServing> lockAgentService,
               std::shared_ptr<MacRemoteLockAgentServing> hostAgentService,
               std::shared_ptr<MacRemoteHostStatusStoring> hostStatusStore,
               std::shared_ptr<MacRemoteHostRecycling> sessionRecycler,
               std::shared_ptr<webrtc::WebRTCEncoderPrewarming> encoderPrewarmer,
               std::optional<MacRemoteProcessRole> processKind, core::Duration presenceInterval,
               std::shared_ptr<MacAppRelaunching> relauncher,
               std::shared_ptr<host::HostPowerAssertionBackend> powerBackend,
               std::shared_ptr<host::HostScreenLocking> screenLocker,
               std::shared_ptr<host::HostPowerSettingsReading> powerSettings, bool reclaimsRejectedHostCredential,
               MacRuntimeEnvironment environment);
    // Stops the encoder warm-up, cancels every task and ends an active session with "host_terminated".
    ~MacRuntime();

    MacRuntime(const MacRuntime&) = delete;
    MacRuntime& operator=(const MacRuntime&) = delete;

    // The production identity store when the running code is signed for production keychains, else
    // the development store; both with the default machine identifier.
    static std::shared_ptr<host::HostIdentityStore> makeIdentityStore(const platform::PlatformPaths& paths,
                                                                      core::asio::any_io_executor pool);
    // What every agent passes as `reclaimsRejectedHostCredential`: whether the running code is
    // signed as a Developer ID application of a team (never on an unsigned Linux build).
    static bool signedForCredentialReclaim();

    // The bundle's short version, "0.1.0" when it has none.
    static std::string appVersion(const platform::MainBundle& bundle);
    // appVersion, then "(" bundle version ")" when the bundle version is not empty: "2.4.1(812)".
    static std::string runtimeVersion(const platform::MainBundle& bundle);

    // Activates the owner account of `authorization` in the identity store and the control plane.
    // Throws MacAuthSessionFailure accountChanged when the authorization has no context, the source
    // is not bound or the context stops being current at any of three checks (a store activated by
    // then is deactivated again); the cancellation error when cancelled after the account clean-up;
    // the store's own failure unchanged. The three account fields change only on success.
    core::asio::awaitable<host::HostIdentityAccountContext> activateRemoteAccount(
        MacRuntimeEnrollmentAuthorization authorization, std::shared_ptr<MacEnrollmentTokenSource> tokenSource);

    // Takes over the stored host identity and credential and starts hosting. A credential the control
    // plane rejected is never hosted again by this step. Never fails; failures are traced.
    core::asio::awaitable<void> becomeLockHost(std::shared_ptr<MacAppModel> model);
    // Who runs the lock-host step: the name its trace lines start with ("remote-lock-agent" unless
    // set) and where it says, once each, what it waits for (an enrolled identity, a claim). Main
    // thread only.
    void setLockHostReporting(std::string agentName, std::function<void(std::string_view)> notice);

    // Starts the presence task when the model wants presence and none runs.
    void startPresence(const std::shared_ptr<MacAppModel>& model);
    // Stops the presence task, its wallpaper answer and the nearby-privacy peripheral.
    void stopPresence();
    // Publishes presence at once: a sleeping task is replaced by a new one, a busy one publishes once more.
    void republishPresenceNow();

    // Wires the host's diagnostic upload to the control plane; a later call replaces the earlier one.
    core::asio::awaitable<void> startHostDiagnosticUpload();

    // Shows the snapshot's missing permissions on the model, then starts or stops what this process
    // runs to match: presence and availability in an agent, the status mirror elsewhere, and the two
    // agent jobs in the dashboard process.
    void applyPermissions(const platform::HostPermissionSnapshot& snapshot, const std::shared_ptr<MacAppModel>& model);
    // Applies a fresh snapshot. While an enrolment authorization is active it runs as one task off the
    // main thread; a newer refresh or a change of the signed-in account makes an older one apply nothing.
    void refreshPermissions(const std::shared_ptr<MacAppModel>& model, MacPermissionRefreshTrigger trigger);
    // Register or unregister the lock-screen and remote-host agent jobs. Never throw: failures are
    // traced and the next permission step tries again.
    void syncLockAgent(bool enabled);
    void syncHostAgent(bool enabled);
    // Hands one event to the feedback recorder, if any, with the given context or else the one of the
    // active authorization. Without `startedAt` the duration is the shortest bucket.
    void recordFeedbackEvent(MacFeedbackDiagnosticEventCategory category, MacFeedbackClientDiagnosticCode code,
                             MacFeedbackDiagnosticOutcome outcome, std::optional<core::WallPoint> startedAt = std::nullopt,
                             std::optional<MacAuthRequestContext> context = std::nullopt);
    // The control plane no longer takes the stored credential: remember it, stop hosting and publish it.
    core::asio::awaitable<void> hostCredentialRejected(std::shared_ptr<MacAppModel> model);
    // In the dashboard process: a published rejection of the credential this process holds starts one
    // new enrolment, at most once per rejection for the life of the process.
    core::asio::awaitable<void> recoverRejectedHostCredential(protocol::RemoteHostPublishedStatus status,
                                                              std::shared_ptr<MacAppModel> model);
    // In a process that owns the remote-host loops: writes the model's state to the host status store.
    // A failed write is dropped; the next publication rewrites the whole status.
    void publishHostStatus(MacAppModel& model);
    // In the dashboard process: one task that mirrors the host status store into the model every 2 s
    // while remote access is wanted, keeps the host agent's job maintained while an enrolment
    // authorization is active, and hands each status to the credential reclaim.
    void startHostStatusMirror(const std::shared_ptr<MacAppModel>& model);

    // Enrols this Mac afresh with the account of `tokenSource`: stops hosting, shows linking and leaves
    // one run as `enrollmentTask`, which replaces (and cancels) the one before. A run started by the user
    // reports its outcome as one feedback event; an account change under way ends it silently.
    void beginEnrollment(const std::shared_ptr<MacAppModel>& model,
                         std::shared_ptr<MacEnrollmentTokenSource> tokenSource, bool userInitiated);
    // The feedback code and outcome an enrolment that ended in `phase` reports.
    static std::pair<MacFeedbackClientDiagnosticCode, MacFeedbackDiagnosticOutcome> enrollmentEventResult(
        const MacAppPhase& phase);
    // Unless the user manages the setting: registers the app to open at login (a failure is reported and
    // passed over) and shows the registration's status and approval hint.
    void ensureLaunchAtLoginRegisteredByDefault(MacAppModel& model);
    // Not cleared when a run ends.
    const Task& enrollmentTask() const noexcept { return enrollmentTask_; }

    // Built on first use, then kept.
    const std::shared_ptr<host::HostSessionDiagnosticJournal>& remoteSessionDiagnostics();
    host::HostNearbyPrivacy& nearbyPrivacy();
    const std::shared_ptr<host::HostPowerCoordinator>& hostPower();

    // Makes the Mac available while remote access is wanted and not paused: keep-awake, encoder
    // warm-up, one availability loop, presence. A second call starts no second loop.
    void startAvailability(const std::shared_ptr<MacAppModel>& model);
    // Ends the loop and ends any active session with `sessionCloseCode` from a main-context task.
    void stopAvailability(std::string sessionCloseCode, bool endingAgentControl);
    // The agent's last step before it exits: presence is left, an active session is ended with
    // "host_restarting" (announced to the controller), availability stops and agent control is given
    // up to 2 s to stop. Never fails.
    core::asio::awaitable<void> prepareForAgentExit();
    static constexpr core::Duration agentExitChainWait = std::chrono::seconds(2);

    // Serve or stop serving the agent-control socket. Repeated calls of one kind do nothing; starts and
    // stops take effect in the order they were asked for.
    void startAgentControl(const std::shared_ptr<MacAppModel>& model);
    void stopAgentControl(protocol::AgentControlReason reason);
    // A main-context task that awaits `previous`, when there is one, and then `operation`.
    Task enqueueAgentControl(Task previous, std::function<core::asio::awaitable<void>()> operation);
    // Builds and starts the server and coordinators unless they are served already.
    core::asio::awaitable<void> performAgentControlStart(std::shared_ptr<MacAppModel> model);
    // The remote-access state agent control is told: "off" without a model, then "paused", "off",
    // "needs_permission" or "ready".
    static std::string remoteAccessState(const MacAppModel* model);
    // Hands an app-control frame to `app` and every other frame to `agent`.
    static MacAgentControlFrameHandler agentControlRouter(std::shared_ptr<MacAgentControlCoordinating> agent,
                                                          std::shared_ptr<MacAppControlCoordinating> app);
    static constexpr core::Duration agentControlTickInterval = std::chrono::seconds(1);
    static constexpr core::Duration agentControlReportInterval = std::chrono::seconds(20);
    // Starts this process's one terminal host for the enrolled account `accountID` and its host `hostID`.
    // Throws TerminalWireError contextMismatch when one runs, HostIdentityError accountChanged when the
    // stored credential is of another host or missing, the identity store's errors unchanged, and the
    // start's error after the host has been closed and forgotten.
    core::asio::awaitable<std::shared_ptr<MacTerminalHostRuntime>> startTerminalHost(std::string accountID,
                                                                                     std::string hostID,
                                                                                     std::string socketPath,
                                                                                     std::string nonce,
                                                                                     MacTerminalHostRuntime::OnState onState);
    const std::shared_ptr<MacTerminalHostRuntime>& terminalHostRuntime() const noexcept { return terminalHostRuntime_; }
    // Empties the slot and gives what it held: the host, started or still starting, is then the caller's
    // to close.
    std::shared_ptr<MacTerminalHostRuntime> takeTerminalHostRuntime() noexcept { return std::move(terminalHostRuntime_); }

    bool agentControlWanted() const noexcept { return agentControlWanted_; }
    bool agentControlServed() const noexcept { return agentControl_.has_value(); }
    const Task& agentControlChain() const noexcept { return agentControlChain_; }
    // Logs a phone's request to release local privacy and posts it to the privacy cover.
    void relayPrivacyRelease(const std::string& requestId, std::string_view via);
    // Once: republishes presence at every change of local privacy.
    void observeLocalPrivacyIfNeeded();

    // The identity a claim's controller is shown with: "iPhone · " and the last six characters of its
    // device id without "-", in upper case.
    static RemoteControllerIdentity controllerIdentity(const host::HostClaimedSession& claim);
    // Adaptive controllers get sharp and their preset (auto when none); others the requested profile
    // capped by the user's stored preset.
    static MacSessionQuality sessionQuality(const host::HostClaimedSession& claim,
                                            const platform::UserDefaults* defaults);
    static protocol::AgentControlReason agentControlEndReason(std::string_view sessionCloseCode);

    // Opens the host room for `hostId` unless a warm-up runs or a connected room exists. Returns at
    // once; a failed or closed room is tried again by the next call (there is no back-off of its own).
    void warmHostRoomSignal(const std::string& hostId);
    // Drops the room and any warm-up; a warm-up or readiness timer still running changes nothing.
    void invalidateHostRoom();
    // The room's WebSocket address on `baseURL`: its path with the room path appended, the scheme
    // "wss" and exactly the query items hostId, generation and routing=1; none when it does not parse.
    static std::optional<std::string> hostRoomURL(const std::string& baseURL, const std::string& hostId,
                                                  const std::string& generation);
    static constexpr std::string_view hostRoomPath = "/api/v1/remote-host/room-signal";
    static constexpr core::Duration hostRoomRequestTimeout = std::chrono::seconds(60);
    static constexpr core::Duration hostRoomReadinessTimeout = std::chrono::seconds(10);

    static constexpr std::int64_t claimWaitMilliseconds = 15'000;
    static constexpr core::Duration idlePollInterval = std::chrono::seconds(1);
    static constexpr core::Duration firstRetryDelay = std::chrono::seconds(1);
    static constexpr core::Duration longestRetryDelay = std::chrono::seconds(30);

    const Task& availabilityTask() const noexcept { return availabilityTask_; }
    const std::optional<core::Uuid>& availabilityGeneration() const noexcept { return availabilityGeneration_; }
    const Task& presenceTask() const noexcept { return presenceTask_; }
    const Task& wallpaperTask() const noexcept { return wallpaperTask_; }
    bool presenceSleeping() const noexcept { return presenceSleeping_; }
    const std::shared_ptr<host::HostCoverPublisher>& coverPublisher() const noexcept { return coverPublisher_; }
    const std::optional<RemoteHostCredentialRejection>& rejectedHostCredential() const noexcept {
        return rejectedHostCredential_;
    }
    const std::optional<RemoteHostCredentialRejection>& recoveredHostCredential() const noexcept {
        return recoveredHostCredential_;
    }
    const Task& permissionRefreshTask() const noexcept { return permissionRefreshTask_; }
    const Task& hostStatusMirrorTask() const noexcept { return hostStatusMirrorTask_; }
    const std::optional<core::Uuid>& permissionRefreshGeneration() const noexcept {
        return permissionRefreshGeneration_;
    }
    std::set<std::string>& resolvingApprovalIDs() noexcept { return resolvingApprovalIDs_; }
    const std::shared_ptr<protocol::RemoteSignalRoom>& hostRoomSignal() const noexcept { return hostRoomSignal_; }
    void setHostRoomSignal(std::shared_ptr<protocol::RemoteSignalRoom> room) { hostRoomSignal_ = std::move(room); }
    const Task& hostRoomWarmup() const noexcept { return hostRoomWarmup_; }

    // Makes `session` the active one.
    void adoptSession(std::shared_ptr<MacRemoteSessionRunning> session, std::string sessionID);

    bool ownsRemoteHostLoops() const noexcept;
    bool isDashboardProcess() const noexcept { return !ownsRemoteHostLoops(); }

    const std::shared_ptr<host::HostIdentityStore>& identityStore() const noexcept { return identityStore_; }
    const std::shared_ptr<webrtc::RemoteDiagnosticUploader>& diagnosticUploader() const noexcept {
        return diagnosticUploader_;
    }
    host::HostEnrollmentCoordinator& enrollment() noexcept { return *enrollment_; }
    host::HostControlPlaneCoordinator& controlPlane() noexcept { return *controlPlane_; }
    const std::string& processGeneration() const noexcept { return processGeneration_; }
    const core::Uuid& hostRoomEpoch() const noexcept { return hostRoomEpoch_; }
    core::Duration presenceInterval() const noexcept { return presenceInterval_; }
    std::optional<MacRemoteProcessRole> processKindOverride() const noexcept { return processKindOverride_; }
    bool reclaimsRejectedHostCredential() const noexcept { return reclaimsRejectedHostCredential_; }
    bool agentExiting() const noexcept { return agentExiting_; }
    const std::optional<host::HostIdentityAccountContext>& identityAccountContext() const noexcept {
        return identityAccountContext_;
    }
    const std::optional<MacRuntimeEnrollmentAuthorization>& activeEnrollmentAuthorization() const noexcept {
        return activeEnrollmentAuthorization_;
    }
    const std::shared_ptr<MacEnrollmentTokenSource>& activeEnrollmentTokenSource() const noexcept {
        return activeEnrollmentTokenSource_;
    }
    const std::shared_ptr<MacRemoteSessionRunning>& activeSession() const noexcept { return activeSession_; }
    const std::optional<std::string>& activeSessionID() const noexcept { return activeSessionID_; }

private:
    static core::asio::awaitable<void> presenceLoop(std::weak_ptr<MacRuntime> weak,
                                                    std::weak_ptr<MacAppModel> weakModel, core::Uuid generation);
    // One publication; the receipt on success.
    core::asio::awaitable<host::HostPresenceReceipt> publishPresenceOnce();
    void answerWallpaperRequest(const host::HostPresenceReceipt& receipt);
    // Uploads the cover when the service does not hold the current one; the receipt is the latest presence.
    void publishCover(protocol::RemoteHostCoverEvent event, host::HostPresenceReceipt receipt);
    void trace(const std::string& line) const;
    void noticeOnce(std::string_view text);
    // The stored credential of the account; nothing when there is none or the store fails.
    core::asio::awaitable<std::optional<host::HostCredential>> storedCredential(host::HostIdentityAccountContext context);
    static core::asio::awaitable<void> hostStatusMirror(std::weak_ptr<MacRuntime> weak,
                                                        std::weak_ptr<MacAppModel> weakModel);
    static core::asio::awaitable<void> permissionRefresh(std::weak_ptr<MacRuntime> weak,
                                                         std::weak_ptr<MacAppModel> weakModel, core::Uuid generation,
                                                         MacRuntimeEnrollmentAuthorization authorization,
                                                         std::shared_ptr<MacEnrollmentTokenSource> tokenSource);
    // One enrolment run, holding the runtime and the model from its first step to its end.
    static core::asio::awaitable<void> enrollmentRun(std::weak_ptr<MacRuntime> weak,
                                                     std::weak_ptr<MacAppModel> weakModel,
                                                     std::shared_ptr<MacEnrollmentTokenSource> tokenSource,
                                                     std::optional<core::WallPoint> startedAt,
                                                     std::optional<MacAuthRequestContext> feedbackContext);
    // The run's steps up to the end of the poll; every failure is thrown.
    core::asio::awaitable<void> enroll(std::shared_ptr<MacAppModel> model,
                                       std::shared_ptr<MacEnrollmentTokenSource> tokenSource);
    core::asio::awaitable<host::HostEnrollmentAttempt> startEnrollment(std::string accessToken,
                                                                       host::HostIdentityAccountContext accountContext);
    core::asio::awaitable<void> poll(host::HostEnrollmentAttempt attempt, std::shared_ptr<MacAppModel> model,
                                     std::shared_ptr<MacEnrollmentTokenSource> tokenSource,
                                     MacRuntimeEnrollmentAuthorization authorization,
                                     host::HostIdentityAccountContext accountContext);
    // Whether `tokenSource` still speaks for the authorization's account session; one without a
    // context always passes.
    static bool accepts(MacEnrollmentTokenSource* tokenSource, const MacRuntimeEnrollmentAuthorization& authorization);

    static core::asio::awaitable<void> availabilityLoop(std::weak_ptr<MacRuntime> weak,
                                                        std::weak_ptr<MacAppModel> weakModel, core::Uuid generation);
    // One claimed session from its start to the end of its run.
    static core::asio::awaitable<void> runClaimedSession(std::weak_ptr<MacRuntime> weak,
                                                         std::weak_ptr<MacAppModel> weakModel, core::Uuid generation,
                                                         host::HostClaimedSession claim, bool viaRoom,
                                                         core::Duration waited);
    static core::asio::awaitable<void> handleSessionEvent(std::weak_ptr<MacRuntime> weak,
                                                          std::weak_ptr<MacAppModel> weakModel, core::Uuid generation,
                                                          std::string sessionID, bool fileOnly,
                                                          RemoteControllerIdentity controller,
                                                          host::MacRemoteSession::Event event);
    // Ends a session from outside: announced only when it still runs without an ending code, finished
    // with `code` in every case.
    static core::asio::awaitable<void> endSession(std::shared_ptr<MacRemoteSessionRunning> session, std::string code);
    // stopAvailability without the session's end: the active session, no longer active, to be ended.
    std::shared_ptr<MacRemoteSessionRunning> stopAvailabilityTakingSession(const std::string& sessionCloseCode,
                                                                           bool endingAgentControl);
    void showApprovals(MacAppModel& model, const std::vector<host::HostPendingApproval>& approvals);
    void revokeAvailability(MacAppModel& model, const core::Uuid& generation);

    // One warm-up of the host room under `epoch`, and its readiness time-out.
    static core::asio::awaitable<void> hostRoomWarmup(std::weak_ptr<MacRuntime> weak, core::Uuid epoch,
                                                      std::string hostId);
    static core::asio::awaitable<void> openHostRoom(std::weak_ptr<MacRuntime> weak, core::Uuid epoch,
                                                    std::string hostId);
    static core::asio::awaitable<void> hostRoomReadiness(std::weak_ptr<MacRuntime> weak, core::Uuid epoch,
                                                         std::shared_ptr<protocol::RemoteSignalSocket> socket,
                                                         core::Clock* clock);
    const std::shared_ptr<protocol::RemoteControlPlaneEndpoints>& endpoints();
    const std::shared_ptr<core::WebSocketClient>& roomWebSocketSession();

    void publishCoverAfterSession();
    static core::asio::awaitable<void> performAgentControlStop(std::weak_ptr<MacRuntime> weak,
                                                               protocol::AgentControlReason reason);

    MacRuntimeEnvironment environment_;

    // The stored fields, in their order.
    std::shared_ptr<platform::HostPermissions> permissions_;
    std::shared_ptr<webrtc::RemoteDiagnosticUploader> diagnosticUploader_;
    std::shared_ptr<host::HostIdentityStore> identityStore_;
    std::unique_ptr<host::HostEnrollmentCoordinator> enrollment_;
    std::shared_ptr<host::HostControlPlaneCoordinator> controlPlane_;
    std::shared_ptr<host::HostSessionDiagnosticJournal> remoteSessionDiagnostics_;
    std::shared_ptr<MacFeedbackEventRecording> feedbackEvents_;
    FeedbackClock feedbackNow_;
    std::shared_ptr<MacLaunchAtLoginServing> launchAtLoginService_;
    std::shared_ptr<MacRemoteLockAgentServing> lockAgentService_;
    std::shared_ptr<MacAppRelaunching> relauncher_;
    core::Duration presenceInterval_;
    std::string processGeneration_;
    Task enrollmentTask_;
    Task bootstrapTask_;
    std::unique_ptr<host::HostNearbyPrivacy> nearbyPrivacy_;
    Task wallpaperTask_;
    Task presenceTask_;
    std::optional<platform::DistributedNotificationCenter::ObserverToken> localPrivacyObserver_;
    std::weak_ptr<MacAppModel> presenceModel_;
    bool presenceSleeping_ = false;
    bool presenceNudged_ = false;
    Task availabilityTask_;
    std::shared_ptr<MacRemoteSessionRunning> activeSession_;
    bool agentExiting_ = false;
    std::optional<std::string> activeSessionID_;
    std::shared_ptr<protocol::RemoteSignalRoom> hostRoomSignal_;
    Task hostRoomWarmup_;
    core::Uuid hostRoomEpoch_;
    std::shared_ptr<core::WebSocketClient> roomWebSocketSession_;
    std::optional<core::Uuid> availabilityGeneration_;
    std::optional<core::Uuid> presenceGeneration_;
    std::optional<host::HostIdentityAccountContext> identityAccountContext_;
    std::optional<MacRuntimeEnrollmentAuthorization> activeEnrollmentAuthorization_;
    std::shared_ptr<MacEnrollmentTokenSource> activeEnrollmentTokenSource_;
    Task permissionRefreshTask_;
    std::optional<core::Uuid> permissionRefreshGeneration_;
    std::optional<std::pair<MacPermission, core::WallPoint>> pendingPermissionFeedback_;
    // Clean-up of a previous account, awaited by an activation; nothing sets it yet.
    Task accountTransitionCleanupTask_;
    std::map<std::string, Task> approvalDecisionTasks_;
    std::set<std::string> resolvingApprovalIDs_;
    std::shared_ptr<MacRemoteLockAgentServing> hostAgentService_;
    std::shared_ptr<MacRemoteHostStatusStoring> hostStatusStore_;
    // Held for the runtime's life; nothing calls it.
    std::shared_ptr<MacRemoteHostRecycling> sessionRecycler_;
    std::optional<MacRemoteProcessRole> processKindOverride_;
    std::shared_ptr<webrtc::WebRTCEncoderPrewarming> encoderPrewarmer_;
    Task hostStatusMirrorTask_;
    std::optional<RemoteHostCredentialRejection> rejectedHostCredential_;
    std::string lockHostAgentName_ = "remote-lock-agent";
    std::function<void(std::string_view)> lockHostNotice_;
    std::set<std::string, std::less<>> lockHostNoticesSaid_;
    std::optional<RemoteHostCredentialRejection> recoveredHostCredential_;
    bool reclaimsRejectedHostCredential_ = false;
    bool agentControlWanted_ = false;
    Task agentControlChain_;
    struct ServedAgentControl {
        std::shared_ptr<MacAgentControlServer> server;
        std::shared_ptr<MacAgentControlCoordinating> coordinator;
    };
    std::optional<ServedAgentControl> agentControl_;
    std::shared_ptr<MacTerminalHostRuntime> terminalHostRuntime_;
    std::shared_ptr<host::HostPowerAssertionBackend> powerBackend_;
    std::shared_ptr<host::HostScreenLocking> screenLocker_;
    std::shared_ptr<host::HostPowerSettingsReading> powerSettings_;
    std::shared_ptr<host::HostPowerCoordinator> hostPower_;
    // The cover: its publisher (built on first use), the wallpaper file its inspection reads (set on the
    // main thread before each publication, read on the publisher's strand), its uploads and the latest
    // presence answer.
    struct CoverWallpaper;
    std::shared_ptr<host::HostCoverPublisher> coverPublisher_;
    std::shared_ptr<CoverWallpaper> coverWallpaper_;
    Task coverTask_;
    std::optional<host::HostPresenceReceipt> lastPresenceReceipt_;
    bool coverBindingPending_ = false;
};

}  // namespace lumorra::mackit
