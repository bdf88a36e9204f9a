#include "LumorraRemoteMac/session/MacRemoteSession.h"

#include "LumorraCore/async/Call.h"
#include "LumorraRemoteMac/agent/HostAgentFrameMailbox.h"
#include "LumorraRemoteMac/capture/HostDisplayCapture.h"
#include "LumorraRemoteMac/capture/HostSystemAudioCapture.h"
#include "LumorraRemoteMac/input/HostInputInjector.h"
#include "LumorraRemoteMac/session/HostControlReadyRetryScheduler.h"
#include "LumorraRemoteMac/session/HostFirstFrameWaiter.h"
#include "LumorraRemoteMac/session/HostSessionDiagnosticJournal.h"
#include "LumorraRemoteMac/session/HostSignalSessionLifetime.h"
#include "LumorraRemoteMac/session/MacCaptureEventRelay.h"
#include "LumorraRemoteMac/session/MacPrivacyEnvironmentRelay.h"
#include "LumorraRemoteMac/session/MacRemotePeer.h"
#include "LumorraRemoteMac/session/MacRemoteSessionParts.h"
#include "LumorraRemoteMac/session/MacTransportEventRelay.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardSession.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"
#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace lumorra::host {

namespace asio = core::asio;

namespace {

bool hasScope(const HostClaimedSession& claim, std::string_view scope) {
    return std::find(claim.scopes.begin(), claim.scopes.end(), scope) != claim.scopes.end();
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

std::optional<AutoUnlockCredentialContext> autoUnlockContextFor(const std::optional<std::string>& accountHash,
                                                               const MacRemoteSessionParts& parts) {
    if (!accountHash) return std::nullopt;
    auto machineId = parts.machineId();
    if (!machineId) return std::nullopt;
    return AutoUnlockCredentialContext{*accountHash, std::move(*machineId)};
}

asio::awaitable<void> logClipboardEventAsync(std::shared_ptr<HostDiagLog> diag, protocol::RemoteClipboardEvent event) {
    MacRemoteSession::logClipboardEvent(*diag, event);
    co_return;
}

void spawnCaptureEvent(const std::shared_ptr<MacCaptureEventRelay>& relay, const asio::any_io_executor& executor,
                       const HostCaptureRuntimeEvent& event) {
    asio::co_spawn(
        executor, [relay, event]() -> asio::awaitable<void> { co_await relay->emit(event); },
        [](std::exception_ptr) {});
}

}  // namespace

std::shared_ptr<MacRemoteSession> MacRemoteSession::create(
    std::shared_ptr<const MacRemoteSessionParts> parts, HostClaimedSession claim, protocol::RemoteQualityProfile profile,
    std::optional<protocol::RemoteVideoQualityPreset> initialPreset,
    std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints,
    std::shared_ptr<core::WebSocketClient> webSocketSession, HostSessionStateReporter::Write stateReporter,
    std::shared_ptr<HostSessionDiagnosticJournal> diagnosticJournal, RefreshSignalCredentials refreshSignalCredentials,
    std::optional<std::string> autoUnlockAccountHash, std::shared_ptr<protocol::RemoteSignalSocket> persistentSignal,
    HostFileTransferActivityCoordinator::OnTaskFinished onFileTaskFinished, EventHandler eventHandler) {
    return std::make_shared<MacRemoteSession>(
        Key{}, std::move(parts), std::move(claim), profile, std::move(initialPreset), std::move(endpoints),
        std::move(webSocketSession), std::move(stateReporter), std::move(diagnosticJournal),
        std::move(refreshSignalCredentials), std::move(autoUnlockAccountHash), std::move(persistentSignal),
        std::move(onFileTaskFinished), std::move(eventHandler));
}

// Steps 1 to 4 are the member initialisers, in declaration order; the body runs the rest in order.
MacRemoteSession::MacRemoteSession(
    Key, std::shared_ptr<const MacRemoteSessionParts> parts, HostClaimedSession claim,
    protocol::RemoteQualityProfile profile, std::optional<protocol::RemoteVideoQualityPreset> initialPreset,
    std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints,
    std::shared_ptr<core::WebSocketClient> webSocketSession, HostSessionStateReporter::Write stateReporter,
    std::shared_ptr<HostSessionDiagnosticJournal> diagnosticJournal, RefreshSignalCredentials refreshSignalCredentials,
    std::optional<std::string> autoUnlockAccountHash, std::shared_ptr<protocol::RemoteSignalSocket> persistentSignal,
    HostFileTransferActivityCoordinator::OnTaskFinished onFileTaskFinished, EventHandler eventHandler)
    : core::Actor(parts->services().pool),
      parts_(std::move(parts)),
      agentObservationNotBefore_(parts_->clock().uptime()),
      agentFrames_(std::make_shared<HostAgentFrameMailbox>()),
      claim_(std::move(claim)),
      profile_(profile),
      initialPreset_(std::move(initialPreset)),
      generation_(claim_.id),
      endpoints_(std::move(endpoints)),
      webSocketSession_(std::move(webSocketSession)),
      persistentSignal_(std::move(persistentSignal)),
      eventHandler_(std::move(eventHandler)),
      refreshSignalCredentials_(std::move(refreshSignalCredentials)),
      privacyRelay_(std::make_shared<MacPrivacyEnvironmentRelay>(parts_->services().pool)),
      signalLifetime_(std::make_shared<HostSignalSessionLifetime>(parts_->services().pool)),
      finishCompletion_(std::make_shared<HostSignalSessionLifetime>(parts_->services().pool)),
      directRetryToken_(core::Uuid::random()) {
    autoUnlockContext_ = autoUnlockContextFor(autoUnlockAccountHash, *parts_);
    autoUnlockCoordinator_ = parts_->makeAutoUnlockCoordinator();
    buildStateReporting(std::move(stateReporter), std::move(diagnosticJournal));
    // Peer events are handled one after another on the session's own strand.
    relay_ = std::make_shared<MacTransportEventRelay>(strand());
    captureRelay_ = std::make_shared<MacCaptureEventRelay>();
    buildMedia(std::move(onFileTaskFinished));
    buildControl();
}

MacRemoteSession::~MacRemoteSession() = default;

void MacRemoteSession::buildStateReporting(HostSessionStateReporter::Write write,
                                           std::shared_ptr<HostSessionDiagnosticJournal> diagnosticJournal) {
    HostSessionStateReporter::Diagnostic diagnostic;
    if (diagnosticJournal) {
        diagnostic = [journal = diagnosticJournal, sessionId = claim_.id, hostId = claim_.hostId,
                      clock = &parts_->clock()](const HostSessionStateReporter::Text& state,
                                                const HostSessionStateReporter::Text& pathType,
                                                const HostSessionStateReporter::Text& closeReason) {
            journal->record(sessionId, hostId, view(state), view(pathType), view(closeReason), clock->wall());
        };
    }
    stateReporter_ = parts_->makeStateReporter(generation_, std::move(diagnostic), std::move(write));
    if (diagnosticJournal) {
        diagnosticJournal->record(claim_.id, claim_.hostId, "signaling", std::nullopt, std::nullopt,
                                  parts_->clock().wall());
    }
}

void MacRemoteSession::buildMedia(HostFileTransferActivityCoordinator::OnTaskFinished onFileTaskFinished) {
    const bool fileOnly = claim_.isFileOnly();
    const auto codec = fileOnly ? protocol::RemoteVideoCodec::h264 : claim_.videoCodec(parts_->hostEncodesHEVC());
    if (fileOnly) {
        parts_->diag().log("session file-only (no media)");
    } else {
        parts_->diag().log(std::string("session video codec=") +
                           (codec == protocol::RemoteVideoCodec::h265 ? "h265" : "h264") +
                           " controllerHEVC=" + (claim_.supportsHEVC ? "true" : "false"));
    }

    webrtc::NativeWebRTCEngine::Settings settings;
    settings.outgoingVideoProfile = profile_;
    settings.outgoingVideoPreset = initialPreset_;
    settings.initialViewportLongestEdge = claim_.requestedViewportLongestEdge;
    settings.supportsAdaptiveInput = claim_.supportsAdaptiveInput;
    settings.sendsSystemAudio = hasScope(claim_, "audio");
    settings.videoCodec = codec;
    auto engine = parts_->makeEngine(std::move(settings));

    auto displayCapture = parts_->makeDisplayCapture(claim_.burnsSystemCursor(), generation_);
    if (hasScope(claim_, "audio")) systemAudioCapture_ = parts_->makeSystemAudioCapture(engine->systemAudioSource());
    engine_ = std::move(engine);
    displayCapture_ = std::move(displayCapture);

    if (hasScope(claim_, "file")) fileTransfer_ = parts_->makeFileTaskEngine(std::move(onFileTaskFinished));
    relay_->setFileSink(fileTransfer_ ? std::optional(MacTransportEventRelay::FileSink{generation_, fileTransfer_})
                                      : std::nullopt);

    peer_ = parts_->makePeer(engine_, [relay = relay_](protocol::RemoteTransportEvent event) {
        relay->deliver(std::move(event));
    });
}

void MacRemoteSession::buildControl() {
    const auto diag = parts_->services().diag;
    if (hasScope(claim_, "clipboard")) {
        clipboard_ = parts_->makeClipboard(
            [peer = peer_](std::vector<std::uint8_t> data) { return peer->sendClipboard(std::move(data)); },
            [diag](protocol::RemoteClipboardEvent event) { return logClipboardEventAsync(diag, std::move(event)); });
    }

    if (claim_.supportsPrivacy && !claim_.isFileOnly()) {
        std::weak_ptr<MacPrivacyEnvironmentRelay> weakRelay = privacyRelay_;
        privacy_ = parts_->makePrivacy(
            displayCapture_,
            [weakRelay] {
                if (auto relay = weakRelay.lock()) relay->environmentChanged();
            },
            makeLockOnEndUnconfirmed(), makePrivacyPublish());
        privacyRelay_->setCoordinator(privacy_);
    }

    injector_ = parts_->makeInjector();
    firstFrameWaiter_ = parts_->makeFirstFrameWaiter();
    coordinator_ = std::make_shared<HostSessionCoordinator>(
        parts_->services().pool, displayCapture_, injector_, makeFrameHandler(agentFrames_, engine_->videoSource()),
        firstFrameWaiter_,
        [relay = captureRelay_, executor = parts_->services().pool](const HostCaptureRuntimeEvent& event) {
            spawnCaptureEvent(relay, executor, event);
        },
        []() -> asio::awaitable<void> { co_return; }, makeDisplaySwitchHandler());
}

const std::shared_ptr<HostRecoveryWatchdog>& MacRemoteSession::recoveryWatchdog() {
    if (!recoveryWatchdog_) {
        std::weak_ptr<MacRemoteSession> weak = weak_from_this();
        recoveryWatchdog_ = HostRecoveryWatchdog::create(
            parts_->services().pool, recoveryWatchdogTimeout, hostContinuousSleep(parts_->clock()),
            [weak](HostRecoveryWatchdogToken token) { return recoveryTimedOut(weak, token); });
    }
    return recoveryWatchdog_;
}

const std::shared_ptr<HostControlReadyRetryScheduler>& MacRemoteSession::controlReadyRetryScheduler() {
    if (!controlReadyRetryScheduler_) {
        std::weak_ptr<MacRemoteSession> weak = weak_from_this();
        controlReadyRetryScheduler_ = HostControlReadyRetryScheduler::create(
            parts_->services().pool,
            std::vector<core::Duration>(controlReadyRetryDelays.begin(), controlReadyRetryDelays.end()),
            hostContinuousSleep(parts_->clock()),
            [weak](HostRecoveryWatchdogToken token, std::uint64_t inputEpoch) {
                return controlReadyRetryDue(weak, token, inputEpoch);
            });
    }
    return controlReadyRetryScheduler_;
}

asio::awaitable<void> MacRemoteSession::recoveryTimedOut(std::weak_ptr<MacRemoteSession> weak,
                                                         HostRecoveryWatchdogToken token) {
    auto self = weak.lock();
    if (!self) co_return;
    auto onSession = [self, token]() -> asio::awaitable<void> {
        if (self->recoveryTimeoutApplies(token)) co_await self->scheduleDirectRetry();
    };
    co_await core::call(self->strand(), onSession);
}

asio::awaitable<void> MacRemoteSession::controlReadyRetryDue(std::weak_ptr<MacRemoteSession> weak,
                                                             HostRecoveryWatchdogToken token, std::uint64_t inputEpoch) {
    auto self = weak.lock();
    if (!self) co_return;
    auto onSession = [self, token, inputEpoch]() -> asio::awaitable<void> {
        co_await self->retryControlReady(token, inputEpoch);
    };
    co_await core::call(self->strand(), onSession);
}

bool MacRemoteSession::recoveryTimeoutApplies(const HostRecoveryWatchdogToken& token) const {
    return !stopped_ && transportOutageActive_ && token.outage == transportOutageEpoch_ &&
           token.attempt == recoveryAttempt_;
}

}  // namespace lumorra::host
