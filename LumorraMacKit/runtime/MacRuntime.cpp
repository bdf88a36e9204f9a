#include "LumorraMacKit/runtime/MacRuntime.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraMacKit/feedback/MacAuthSessionFailure.h"
#include "LumorraMacKit/feedback/MacRuntimeAccountScope.h"
#include "LumorraMacKit/identity/HostIdentityStoreConfiguration.h"
#include "LumorraMacKit/origin/LumorraOrigin.h"
#include "LumorraPlatform/auth/MacAuthStoragePolicy.h"
#include "LumorraRemoteMac/power/HostPowerCoordinator.h"
#include "LumorraRemoteMac/privacy/HostNearbyPrivacy.h"
#include "LumorraRemoteMac/session/HostSessionDiagnosticJournal.h"
#include "LumorraRemoteProtocol/host/RemoteHostAgentPolicy.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRoom.h"
#include "LumorraRemoteWebRTC/upload/RemoteDiagnosticUploader.h"
#include "LumorraRemoteWebRTC/upload/RemoteMediaActivity.h"

#include <exception>

namespace lumorra::mackit {

namespace asio = core::asio;

namespace {

constexpr std::string_view terminatedCode = "host_terminated";

[[noreturn]] void accountChanged() { throw MacAuthSessionFailure(MacAuthSessionFailure::Kind::accountChanged); }

// The control plane's operations for the uploader, each holding the coordinator only while it runs.
using WeakControlPlane = std::weak_ptr<host::HostControlPlaneCoordinator>;

std::shared_ptr<host::HostControlPlaneCoordinator> lockOrCancel(const WeakControlPlane& weak) {
    auto controlPlane = weak.lock();
    if (!controlPlane) std::rethrow_exception(core::cancellationError());
    return controlPlane;
}

asio::awaitable<std::string> diagnosticHostID(WeakControlPlane weak) {
    auto controlPlane = lockOrCancel(weak);
    co_return co_await controlPlane->diagnosticHostID();
}

asio::awaitable<std::vector<std::string>> uploadDiagnostics(WeakControlPlane weak, std::string sessionID,
                                                            std::string hostID, webrtc::RemoteDiagnosticBatch batch) {
    auto controlPlane = lockOrCancel(weak);
    co_return co_await controlPlane->uploadDiagnostics(std::move(sessionID), std::move(hostID), std::move(batch));
}

asio::awaitable<webrtc::RemotePathArtifactReceipt> uploadPathArtifact(WeakControlPlane weak, std::string sessionID,
                                                                      std::string hostID,
                                                                      webrtc::RemotePathChunk chunk) {
    auto controlPlane = lockOrCancel(weak);
    co_return co_await controlPlane->uploadPathArtifact(std::move(sessionID), std::move(hostID), std::move(chunk));
}

}  // namespace

MacRuntime::MacRuntime(std::shared_ptr<platform::HostPermissions> permissions,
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
                       std::shared_ptr<host::HostPowerSettingsReading> powerSettings,
                       bool reclaimsRejectedHostCredential, MacRuntimeEnvironment environment)
    : environment_(std::move(environment)), presenceInterval_(presenceInterval), hostRoomEpoch_(core::Uuid::random()) {
    core::HttpClient& uploadSession = environment_.uploadSession ? *environment_.uploadSession : LumorraOrigin::session();
    webrtc::RemoteMediaActivity& mediaActivity =
        environment_.mediaActivity ? *environment_.mediaActivity : webrtc::RemoteMediaActivity::shared();
    diagnosticUploader_ = webrtc::RemoteDiagnosticUploader::create(
        environment_.pool, webrtc::RemoteDiagnosticUploaderRole::host,
        protocol::RemoteControlPlaneEndpoints::primaryURL(), std::nullopt, std::nullopt, uploadSession, mediaActivity,
        {}, *environment_.clock, *environment_.bundle, webrtc::WebRTCDiag::shared(), environment_.paths);

    processGeneration_ = core::Uuid::random().lowerText();

    reclaimsRejectedHostCredential_ = reclaimsRejectedHostCredential;
    powerBackend_ = std::move(powerBackend);
    screenLocker_ = std::move(screenLocker);
    powerSettings_ = std::move(powerSettings);

    identityStore_ = identityStore ? std::move(identityStore) : makeIdentityStore(environment_.paths, environment_.pool);

    permissions_ = std::move(permissions);
    feedbackEvents_ = std::move(feedbackEvents);
    core::Clock* clock = environment_.clock;
    feedbackNow_ = feedbackNow ? std::move(feedbackNow) : FeedbackClock([clock] { return clock->wall(); });
    launchAtLoginService_ = std::move(launchAtLoginService);
    lockAgentService_ = std::move(lockAgentService);
    hostAgentService_ = std::move(hostAgentService);
    hostStatusStore_ = std::move(hostStatusStore);
    sessionRecycler_ = std::move(sessionRecycler);
    encoderPrewarmer_ = std::move(encoderPrewarmer);
    processKindOverride_ = processKind;
    relauncher_ = std::move(relauncher);

    enrollment_ =
        std::make_unique<host::HostEnrollmentCoordinator>(identityStore_, std::move(enrollmentService), environment_.pool);
    host::HostPresenceEnvironment presence;
    presence.clock = environment_.clock;
    controlPlane_ = std::make_shared<host::HostControlPlaneCoordinator>(identityStore_, std::move(controlPlaneService),
                                                                        environment_.pool, std::move(presence));
}

MacRuntime::~MacRuntime() {
    if (encoderPrewarmer_) encoderPrewarmer_->stop();
    for (Task* task : {&enrollmentTask_, &bootstrapTask_, &wallpaperTask_, &presenceTask_, &availabilityTask_,
                       &accountTransitionCleanupTask_, &permissionRefreshTask_, &hostStatusMirrorTask_,
                       &hostRoomWarmup_}) {
        if (*task) (*task)->cancel();
    }
    if (hostRoomSignal_) hostRoomSignal_->disconnect();
    if (agentControlChain_) agentControlChain_->cancel();
    if (agentControl_) agentControl_->server->stop();
    for (const auto& [id, task] : approvalDecisionTasks_) {
        if (task) task->cancel();
    }
    if (activeSession_) {
        asio::co_spawn(environment_.main, endSession(activeSession_, std::string(terminatedCode)),
                       [](std::exception_ptr) {});
    }
}

std::shared_ptr<host::HostIdentityStore> MacRuntime::makeIdentityStore(const platform::PlatformPaths& paths,
                                                                       asio::any_io_executor pool) {
    return makeHostIdentityStore(currentHostIdentityStoreConfiguration(), paths, std::move(pool));
}

bool MacRuntime::signedForCredentialReclaim() {
    return platform::MacAuthStoragePolicy::isProduction(platform::MacAuthStoragePolicy::resolvedSigning());
}

std::string MacRuntime::appVersion(const platform::MainBundle& bundle) {
    return bundle.infoString("CFBundleShortVersionString").value_or(std::string(defaultAppVersion));
}

std::string MacRuntime::runtimeVersion(const platform::MainBundle& bundle) {
    std::string version = appVersion(bundle);
    const std::optional<std::string> build = bundle.infoString("CFBundleVersion");
    if (build && !build->empty()) version += "(" + *build + ")";
    return version;
}

bool MacRuntime::ownsRemoteHostLoops() const noexcept {
    return mackit::ownsRemoteHostLoops(processKindOverride_, environment_.arguments);
}

void MacRuntime::adoptSession(std::shared_ptr<MacRemoteSessionRunning> session, std::string sessionID) {
    activeSession_ = std::move(session);
    activeSessionID_ = std::move(sessionID);
}

const std::shared_ptr<host::HostSessionDiagnosticJournal>& MacRuntime::remoteSessionDiagnostics() {
    if (!remoteSessionDiagnostics_) {
        remoteSessionDiagnostics_ = host::HostSessionDiagnosticJournal::applicationSupport(
            environment_.paths, environment_.blocking, *environment_.clock);
    }
    return remoteSessionDiagnostics_;
}

host::HostNearbyPrivacy& MacRuntime::nearbyPrivacy() {
    if (!nearbyPrivacy_) {
        std::weak_ptr<MacRuntime> weak = weak_from_this();
        nearbyPrivacy_ = std::make_unique<host::HostNearbyPrivacy>(
            [weak] {
                if (auto self = weak.lock()) self->republishPresenceNow();
            },
            environment_.main, environment_.peripherals, *environment_.clock);
    }
    return *nearbyPrivacy_;
}

const std::shared_ptr<host::HostPowerCoordinator>& MacRuntime::hostPower() {
    if (!hostPower_) {
        const bool isLockAgent = processKindOverride_ == MacRemoteProcessRole::lock ||
                                 protocol::RemoteLockAgentPolicy::isAgentProcess(environment_.arguments);
        hostPower_ = host::HostPowerCoordinator::create(environment_.main, powerBackend_, screenLocker_, powerSettings_,
                                                        isLockAgent, environment_.notifications, environment_.log,
                                                        *environment_.clock);
        hostPower_->startMonitoring(powerMonitoringInterval);
    }
    return hostPower_;
}

asio::awaitable<host::HostIdentityAccountContext> MacRuntime::activateRemoteAccount(
    MacRuntimeEnrollmentAuthorization authorization, std::shared_ptr<MacEnrollmentTokenSource> tokenSource) {
    auto self = shared_from_this();
    if (!authorization.context) accountChanged();
    const MacAuthRequestContext requestContext = *authorization.context;
    auto* bound = dynamic_cast<MacBoundEnrollmentTokenSource*>(tokenSource.get());
    if (!bound || !bound->isCurrent(requestContext)) accountChanged();

    if (Task cleanup = accountTransitionCleanupTask_) co_await cleanup->join();
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) std::rethrow_exception(core::cancellationError());
    if (!bound->isCurrent(requestContext)) accountChanged();

    const std::string ownerAccountHash = MacRuntimeAccountScope::hash(requestContext.accountIdentifier);
    const host::HostIdentityAccountContext context = co_await identityStore_->activateAccount(ownerAccountHash);
    if (!bound->isCurrent(requestContext)) {
        co_await identityStore_->deactivateAccount(context);
        accountChanged();
    }

    co_await controlPlane_->activateAccount(context);
    identityAccountContext_ = context;
    activeEnrollmentAuthorization_ = std::move(authorization);
    activeEnrollmentTokenSource_ = std::move(tokenSource);

    if (ownsRemoteHostLoops()) co_await startHostDiagnosticUpload();
    co_return context;
}

asio::awaitable<void> MacRuntime::startHostDiagnosticUpload() {
    auto uploader = diagnosticUploader_;
    const WeakControlPlane weak = controlPlane_;
    webrtc::RemoteDiagnosticUploader::OwnerScope scope = [weak] { return diagnosticHostID(weak); };
    webrtc::RemoteDiagnosticUploader::HostUpload upload = [weak](std::string sessionID, std::string hostID,
                                                                 webrtc::RemoteDiagnosticBatch batch) {
        return uploadDiagnostics(weak, std::move(sessionID), std::move(hostID), std::move(batch));
    };
    webrtc::RemoteDiagnosticUploader::HostPathUpload pathUpload = [weak](std::string sessionID, std::string hostID,
                                                                         webrtc::RemotePathChunk chunk) {
        return uploadPathArtifact(weak, std::move(sessionID), std::move(hostID), std::move(chunk));
    };
    co_await uploader->startHost(std::move(scope), std::move(upload), std::move(pathUpload));
}

}  // namespace lumorra::mackit
