#include "LumorraRemoteMac/session/MacRemoteSessionParts.h"

#include "LumorraRemoteMac/agent/HostStandInAgentContextProbe.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/crypto/Random.h"
#include "LumorraPlatform/clipboard/Pasteboard.h"
#include "LumorraPlatform/clipboard/PasteboardImages.h"
#include "LumorraPlatform/defaults/UserDefaults.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteMac/clipboard/MacPasteboardClipboard.h"
#include "LumorraRemoteMac/identity/SystemAutoUnlockSecretStore.h"
#include "LumorraRemoteMac/identity/SystemHostKeychain.h"
#include "LumorraRemoteMac/input/HostEventPoster.h"
#include "LumorraRemoteMac/input/HostInputInjector.h"
#include "LumorraRemoteMac/privacy/HostCarbonPrivacyHotkeys.h"
#include "LumorraRemoteMac/privacy/HostOutputMuter.h"
#include "LumorraRemoteMac/privacy/HostPostSessionPrivacyHold.h"
#include "LumorraRemoteMac/privacy/HostPrivacyCoverWindows.h"
#include "LumorraRemoteMac/privacy/HostPrivacyPreferenceStore.h"
#include "LumorraRemoteMac/privacy/HostShortcutScreenLocker.h"
#include "LumorraRemoteMac/unlock/HostAutoUnlockCoordinator.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCConnectionDiagnostics.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticJournal.h"
#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"
#include "LumorraRemoteMac/session/MacRemoteWebRTCPeer.h"

#include <chrono>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;
using namespace std::chrono_literals;

MacRemoteSessionParts::MacRemoteSessionParts(MacRemoteSessionServices services, PeerFactory makePeer)
    : services_(std::move(services)),
      makePeer_(std::move(makePeer)),
      clock_(services_.clock ? services_.clock : &core::defaultClock()),
      random_(services_.random ? services_.random : &core::systemRandom()),
      // The shared recorders live as long as the process: held without ownership.
      connectionDiagnostics_(services_.connectionDiagnostics
                                 ? services_.connectionDiagnostics
                                 : std::shared_ptr<webrtc::WebRTCConnectionDiagnostics>(
                                       &webrtc::WebRTCConnectionDiagnostics::shared(),
                                       [](webrtc::WebRTCConnectionDiagnostics*) {})),
      agentProbe_(services_.agentProbe ? services_.agentProbe : std::make_shared<HostStandInAgentContextProbe>()) {}

bool MacRemoteSessionParts::hostEncodesHEVC() const {
    return services_.hostEncodesHEVC && services_.hostEncodesHEVC();
}

std::optional<std::string> MacRemoteSessionParts::machineId() const {
    return services_.machineId ? services_.machineId() : HostMachineIdentity::hashedId();
}

webrtc::WebRTCConnectionDiagnostics& MacRemoteSessionParts::connectionDiagnostics() const {
    return *connectionDiagnostics_;
}

std::shared_ptr<HostAutoUnlockCoordinator> MacRemoteSessionParts::makeAutoUnlockCoordinator() const {
    auto keychain = std::make_shared<SystemHostKeychain>(std::string(SystemAutoUnlockSecretStore::service),
                                                         services_.keychain, services_.pool);
    auto store = std::make_shared<SystemAutoUnlockSecretStore>(std::move(keychain), services_.pool);
    auto unlocker = std::make_shared<HostLoginWindowUnlocker>(services_.unlocker);
    HostAutoUnlockLimits limits;
    limits.maxAttemptsPerWindow = 3;
    limits.windowDuration = 600;
    limits.maxConsecutiveFailures = 2;
    limits.lockoutDuration = 600;
    return std::make_shared<HostAutoUnlockCoordinator>(
        std::move(store), std::move(unlocker),
        HostAutoUnlockCoordinator::currentScreenIsLocked(services_.windowServer, services_.blocking), services_.pool,
        *clock_, limits);
}

std::shared_ptr<HostSessionStateReporter> MacRemoteSessionParts::makeStateReporter(
    protocol::RemoteConnectionGeneration generation, HostSessionStateReporter::Diagnostic diagnostic,
    HostSessionStateReporter::Write write) const {
    return HostSessionStateReporter::create(services_.pool, std::move(generation), std::move(diagnostic),
                                            std::move(write), hostContinuousSleep(*clock_));
}

std::shared_ptr<webrtc::NativeWebRTCEngine> MacRemoteSessionParts::makeEngine(
    webrtc::NativeWebRTCEngine::Settings settings) const {
    return std::make_shared<webrtc::NativeWebRTCEngine>(
        services_.pool, std::move(settings),
        webrtc::WebRTCIceDiagnosticJournal(webrtc::WebRTCIceDiagnosticJournal::defaultURL(),
                                           webrtc::NativeWebRTCEngine::kJournalMaximumBytes),
        nullptr, nullptr, services_.engine);
}

std::shared_ptr<HostDisplayCapture> MacRemoteSessionParts::makeDisplayCapture(
    bool includeCursor, protocol::RemoteConnectionGeneration generation) const {
    auto capture = services_.capture;
    // The capture records its stages in the session's connection journal unless told otherwise.
    if (!capture.stages) capture.stages = connectionDiagnostics_;
    return HostDisplayCapture::create(std::move(capture), std::nullopt, includeCursor, std::move(generation));
}

std::shared_ptr<HostSystemAudioCapture> MacRemoteSessionParts::makeSystemAudioCapture(
    std::shared_ptr<webrtc::WebRTCSystemAudioSource> source) const {
    return HostSystemAudioCapture::make(std::move(source), services_.audio);
}

std::shared_ptr<protocol::RemoteFileTaskEngine> MacRemoteSessionParts::makeFileTaskEngine(
    HostFileTransferActivityCoordinator::OnTaskFinished onTaskFinished) const {
    return HostFileTransfer::makeTaskEngine(*services_.files, *services_.paths, *services_.standardDefaults, nullptr,
                                            1500ms, std::move(onTaskFinished))
        .engine;
}

std::shared_ptr<MacRemotePeer> MacRemoteSessionParts::makePeer(std::shared_ptr<webrtc::NativeWebRTCEngine> engine,
                                                               protocol::RemoteTransportEventHandler eventHandler) const {
    if (makePeer_) return makePeer_(std::move(engine), std::move(eventHandler));
    return std::make_shared<MacRemoteWebRTCPeer>(std::make_shared<webrtc::WebRTCPeer>(
        services_.pool, std::move(engine), std::move(eventHandler), webrtc::WebRTCDiag::shared(), *clock_));
}

std::shared_ptr<protocol::RemoteClipboardSession> MacRemoteSessionParts::makeClipboard(
    protocol::RemoteClipboardSession::SendFunction send, protocol::RemoteClipboardSession::EventFunction onEvent) const {
    protocol::RemoteClipboardSession::ApplyFunction apply =
        [main = services_.main, board = services_.pasteboard,
         images = services_.pasteboardImages](protocol::RemoteClipboardContent content) -> asio::awaitable<bool> {
        if (!board || !images) co_return false;
        auto write = [board, images, content = std::move(content)]() -> asio::awaitable<bool> {
            co_return MacPasteboardClipboard::write(content, *board, *images);
        };
        co_return co_await core::call(main, write);
    };
    return protocol::RemoteClipboardSession::create(services_.pool, protocol::RemoteClipboardSession::Role::host, true,
                                                    40ms, 20s, std::move(send), std::move(apply), std::move(onEvent),
                                                    *clock_, *random_);
}

std::shared_ptr<HostPrivacyCoordinator> MacRemoteSessionParts::makePrivacy(
    std::shared_ptr<HostDisplayCapture> capture, std::function<void()> onScreensChanged,
    HostPrivacyCoordinator::LockOnEndUnconfirmed onLockOnEndUnconfirmed, HostPrivacyCoordinator::Publish publish) const {
    HostPrivacyCoordinator::Dependencies dependencies;
    dependencies.store = std::make_shared<HostPrivacyPreferenceStore>(services_.standardDefaults);
    dependencies.covers = std::make_shared<HostPrivacyCoverWindows>(
        services_.coverShield, std::make_shared<HostPrivacyPreferenceStore>(services_.standardDefaults),
        services_.languages, std::move(onScreensChanged));
    dependencies.capture = std::move(capture);
    dependencies.muter = std::make_shared<HostOutputMuter>(services_.audioOutputs, services_.diag);
    dependencies.locker = HostShortcutScreenLocker::system(services_.pool, services_.windowServer, services_.permissions,
                                                           services_.screenLockRequest, *clock_);
    dependencies.hotkeys = std::make_shared<HostCarbonPrivacyHotkeys>(services_.main, services_.hotkeyCenter);
    dependencies.retryDelay = 300ms;
    dependencies.maximumPendingAttempts = 20;
    dependencies.verifyDelay = 100ms;
    dependencies.maximumVerifyAttempts = 5;
    dependencies.recoveryDelay = 2s;
    dependencies.onLockOnEndUnconfirmed = std::move(onLockOnEndUnconfirmed);
    dependencies.publish = std::move(publish);
    return HostPrivacyCoordinator::create(services_.pool, std::move(dependencies), *clock_);
}

void MacRemoteSessionParts::restoreStaleMute() const {
    HostPrivacyPreferenceStore store(services_.standardDefaults);
    HostOutputMuter muter(services_.audioOutputs, services_.diag);
    HostPrivacyCoordinator::restoreStaleMute(store, muter, [diag = services_.diag](std::string_view line) { diag->log(line); });
}

std::shared_ptr<HostInputInjector> MacRemoteSessionParts::makeInjector() const {
    return HostInputInjector::create(
        services_.pool, HostEventPoster::create(services_.pool, services_.inputSink, services_.windowServer,
                                                std::nullopt, *clock_));
}

std::shared_ptr<HostFirstFrameWaiter> MacRemoteSessionParts::makeFirstFrameWaiter() const {
    HostFirstFrameWaiterSettings settings;
    settings.timeout = 6s;
    settings.markerLifetime = 45s;
    return HostFirstFrameWaiter::create(services_.pool, settings, *clock_, *random_);
}

HostLocalPrivacyMode::EnterResult MacRemoteSessionParts::enterLocalPrivacy() const {
    return services_.localPrivacy->enter();
}

void MacRemoteSessionParts::activatePostSessionHold() const { services_.postSessionHold->activate(); }

}  // namespace lumorra::host
