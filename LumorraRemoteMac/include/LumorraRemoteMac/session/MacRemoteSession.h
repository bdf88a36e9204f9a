#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/net/WebSocketClient.h"
#include "LumorraRemoteMac/capture/HostCaptureRuntimeEvent.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"
#include "LumorraRemoteMac/controlplane/HostClaimedSession.h"
#include "LumorraRemoteMac/controlplane/HostSessionSignalCredentials.h"
#include "LumorraRemoteMac/files/HostFileTransferActivityCoordinator.h"
#include "LumorraRemoteMac/identity/AutoUnlockSecretStore.h"
#include "LumorraRemoteMac/privacy/HostPrivacyCoordinator.h"
#include "LumorraRemoteMac/privacy/HostScreenLockOutcome.h"
#include "LumorraRemoteMac/session/HostDirectSignalReplay.h"
#include "LumorraRemoteMac/session/HostRecoveryWatchdog.h"
#include "LumorraRemoteMac/session/HostSessionCoordinator.h"
#include "LumorraRemoteMac/session/HostSessionStateReporter.h"
#include "LumorraRemoteMac/session/HostSignalSendPolicy.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentBindingRequest.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentContext.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardEvent.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentObservationLease.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentResolutionAbandonReason.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentResolveRequest.h"
#include "LumorraRemoteProtocol/host/RemoteAutoUnlockOutcome.h"
#include "LumorraRemoteProtocol/host/RemoteCursorState.h"
#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"
#include "LumorraRemoteProtocol/input/RemoteInputReceipt.h"
#include "LumorraRemoteProtocol/input/RemotePointerButton.h"
#include "LumorraRemoteProtocol/quality/RemoteQualityProfile.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoQualityPreset.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalMessage.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"
#include "LumorraRemoteProtocol/transport/RemoteNetworkSnapshot.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportEvent.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportPath.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumorra::core {
class WebSocketClient;
}

namespace lumorra::protocol {
class RemoteClipboardSession;
class RemoteControlPlaneEndpoints;
class RemoteFileTaskEngine;
class RemoteSignalSocket;
}  // namespace lumorra::protocol

namespace lumorra::webrtc {
class NativeWebRTCEngine;
class WebRTCVideoSource;
}  // namespace lumorra::webrtc

namespace lumorra::host {

class HostAgentFrameMailbox;
class HostAgentObservationSignals;
class HostAutoUnlockCoordinator;
class HostControlReadyRetryScheduler;
class HostDisplayCapture;
class HostFirstFrameWaiter;
class HostInputInjector;
class HostSessionCoordinator;
class HostSessionDiagnosticJournal;
struct HostSessionResourceLease;
class HostShareableContentQuery;
class HostSignalSessionLifetime;
class HostSystemAudioCapture;
class MacCaptureEventRelay;
class MacPrivacyEnvironmentRelay;
class MacRemotePeer;
class MacRemoteSessionParts;
class MacTransportEventRelay;
struct HostDisplayGeometry;

// The fenced control-ready send throws this when its retry has been superseded.
struct MacControlReadyRetrySuperseded : std::exception {
    const char* what() const noexcept override { return "control-ready retry superseded"; }
};

// What a retried control-ready message was scheduled under; it is written only while all still hold.
struct MacControlReadyRetryFence {
    HostRecoveryWatchdogToken token;
    std::uint64_t inputEpoch = 0;
    std::uint64_t observedInputEpoch = 0;
    bool operator==(const MacControlReadyRetryFence&) const = default;
};

// One remote-desktop session on the host, from a claimed session to its end: an actor whose fields
// are touched only on its strand. Construction builds every component and starts nothing; run() (in
// its own source) starts the work. The runtime hears of the session only through `eventHandler` and,
// once run() returned, through finishCode, finishWasLocalCaptureFailure and streamingStarted. The
// session's concerns live in separate sources (MacRemoteSession*.cpp); this one holds the assembly.
class MacRemoteSession final : public core::Actor, public std::enable_shared_from_this<MacRemoteSession> {
    struct Key {};

public:
    // What the session reports to the runtime; each report is awaited.
    struct Event {
        struct Closed {
            std::string code;
            bool operator==(const Closed&) const = default;
        };
        struct Connected {
            bool operator==(const Connected&) const = default;
        };
        struct Reconnecting {
            bool operator==(const Reconnecting&) const = default;
        };
        std::variant<Closed, Connected, Reconnecting> value;

        static Event closed(std::string code) { return {Closed{std::move(code)}}; }
        static Event connected() { return {Connected{}}; }
        static Event reconnecting() { return {Reconnecting{}}; }
        bool operator==(const Event&) const = default;
    };

    using EventHandler = std::function<core::asio::awaitable<void>(Event)>;
    using RefreshSignalCredentials = std::function<core::asio::awaitable<HostSessionSignalCredentials>()>;
    // A cancellable task the session owns; none is running while the pointer is empty.
    using Task = std::shared_ptr<core::TaskGroup>;

    static constexpr core::Duration recoveryWatchdogTimeout = std::chrono::seconds(10);
    static constexpr std::array<core::Duration, 2> controlReadyRetryDelays{std::chrono::milliseconds(150),
                                                                          std::chrono::milliseconds(500)};

    // The initialiser's arguments in their order; `diagnosticJournal`, `persistentSignal` and
    // `autoUnlockAccountHash` may be absent. Cannot fail; starts nothing.
    static std::shared_ptr<MacRemoteSession> create(
        std::shared_ptr<const MacRemoteSessionParts> parts, HostClaimedSession claim,
        protocol::RemoteQualityProfile profile, std::optional<protocol::RemoteVideoQualityPreset> initialPreset,
        std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints,
        std::shared_ptr<core::WebSocketClient> webSocketSession, HostSessionStateReporter::Write stateReporter,
        std::shared_ptr<HostSessionDiagnosticJournal> diagnosticJournal,
        RefreshSignalCredentials refreshSignalCredentials, std::optional<std::string> autoUnlockAccountHash,
        std::shared_ptr<protocol::RemoteSignalSocket> persistentSignal,
        HostFileTransferActivityCoordinator::OnTaskFinished onFileTaskFinished, EventHandler eventHandler);

    MacRemoteSession(Key, std::shared_ptr<const MacRemoteSessionParts> parts, HostClaimedSession claim,
                     protocol::RemoteQualityProfile profile,
                     std::optional<protocol::RemoteVideoQualityPreset> initialPreset,
                     std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints,
                     std::shared_ptr<core::WebSocketClient> webSocketSession,
                     HostSessionStateReporter::Write stateReporter,
                     std::shared_ptr<HostSessionDiagnosticJournal> diagnosticJournal,
                     RefreshSignalCredentials refreshSignalCredentials, std::optional<std::string> autoUnlockAccountHash,
                     std::shared_ptr<protocol::RemoteSignalSocket> persistentSignal,
                     HostFileTransferActivityCoordinator::OnTaskFinished onFileTaskFinished, EventHandler eventHandler);
    ~MacRemoteSession() override;

    // Does the session's work from the signalling socket to its end; returns only once finish has
    // completed, whatever ended it. Never fails. Called once.
    core::asio::awaitable<void> run();
    // The connection mark of a file-only session; the first call reports it, later ones do nothing.
    core::asio::awaitable<void> markFileOnlyConnected();
    // One event of the display capture, once run() has installed the relay handler.
    core::asio::awaitable<void> handleCaptureEvent(HostCaptureRuntimeEvent event);

    // Sends one signalling message as one binary frame on the current socket. A message that cannot
    // reach the relay while the session runs is dropped (`ignored`) and signalling recovery starts;
    // once stopped it throws RemoteTransportError "remote_transport_closed". Encoding errors are
    // thrown. Only control-ready retries pass a fence.
    core::asio::awaitable<HostSignalDeliveryResult> sendSignal(protocol::RemoteSignalMessage message,
                                                               std::optional<MacControlReadyRetryFence> retryFence);

    // The runtime's end before the process exits: whether the session already stopped, and the end
    // code that wins over the one a later finish is called with. On the session's strand.
    bool stopped() const noexcept { return stopped_; }
    const std::optional<std::string>& endingCode() const noexcept { return endingCode_; }
    void setEndingCode(std::string code) { endingCode_ = std::move(code); }

    // The capture start codes that end a session when early capture meets them.
    static bool endsSessionWhenEarlyCaptureFails(std::string_view code);

    // Ends the session once: stops its tasks, releases every component, tells the runtime, optionally
    // the controller, closes the socket and reports the final state. Later calls wait for the first.
    // Never fails.
    core::asio::awaitable<void> finish(std::string code, bool notifyPeer, bool localCaptureFailure);
    // Tells the controller and the control plane that the session is about to end; does not stop it.
    core::asio::awaitable<void> announceEnd(std::string code);
    // Milliseconds since run() began, -1 before; on the session's strand.
    std::int64_t elapsedMs() const;

    // Read by the runtime once run() has returned.
    const std::optional<std::string>& finishCode() const noexcept { return finishCode_; }
    bool finishWasLocalCaptureFailure() const noexcept { return finishWasLocalCaptureFailure_; }
    bool streamingStarted() const noexcept { return streamingStarted_; }

    static constexpr std::size_t maximumCloseReasonBytes = 64;
    static constexpr std::string_view emptyCloseReason = "host_disconnected";
    static constexpr core::Duration closeSendTimeout = std::chrono::milliseconds(250);
    static constexpr core::Duration captureFailureFlushTimeout = std::chrono::seconds(2);
    static constexpr core::Duration announceFlushTimeout = std::chrono::milliseconds(1500);
    // How long the end waits for each of its release steps (the clipboard's close, the system audio's
    // stop, the coordinator's disconnect, the file transfer's close, the privacy end, the media peer's
    // close) before it calls the step off and goes on: none of them has a limit of its own, and a stuck
    // one must not hold back the runtime's "closed", the socket's close, the final report and the next
    // claim.
    static constexpr core::Duration releaseStepLimit = std::chrono::seconds(5);
    static constexpr core::Duration peerCloseLimit = releaseStepLimit;

    // The close message's reason: "host_disconnected" for an empty code, else its longest prefix of
    // whole characters within 64 bytes.
    static std::string closeReason(std::string_view code);
    // A code as a trace line shows it: control characters become "?".
    static std::string traceSafe(std::string_view text);
    // Sends the close message with `reason` on `socket` within 0.25 s; an unencodable message is not
    // sent and the outcome is ignored. Never fails.
    static core::asio::awaitable<void> sendClose(std::string reason, std::shared_ptr<protocol::RemoteSignalSocket> socket,
                                                 core::asio::any_io_executor executor, core::Clock& clock);

    // The opening request of the session's own signalling socket: "/api/v1/remote/signal" below the
    // current base URL with "sessionId", "role" and "generation", the bearer token and the receipts
    // header, 15 s. Throws HostControlPlaneError "remote_host_control_invalid_input" for a base URL
    // that forms none.
    core::WebSocketRequest signalRequest(const std::string& token) const;
    // A new, unstarted socket for that request.
    std::shared_ptr<protocol::RemoteSignalSocket> makeSignalTask(const std::string& token) const;
    // The room join of this session (no host id) on the room's socket; no time-out of its own.
    core::asio::awaitable<void> sendRoomJoin(std::shared_ptr<protocol::RemoteSignalSocket> socket) const;
    // Replaces the keepalive: none for the room's socket, else (after one probe when asked) a ping
    // every 15 s that a pong must answer within 5 s. On the session's strand.
    void startSignalKeepalive(std::shared_ptr<protocol::RemoteSignalSocket> socket,
                              protocol::RemoteConnectionGeneration generation, bool probeImmediately);
    // One ping answered by a pong within 5 s.
    static core::asio::awaitable<void> sendPing(std::shared_ptr<protocol::RemoteSignalSocket> socket, core::Clock& clock);

    static constexpr core::Duration signalRequestTimeout = std::chrono::seconds(15);

    // Built on first read and kept; on the session's strand. Each holds the session weakly.
    const std::shared_ptr<HostRecoveryWatchdog>& recoveryWatchdog();
    const std::shared_ptr<HostControlReadyRetryScheduler>& controlReadyRetryScheduler();

    // Sends the display list with `activeId` active; false (with a trace line on a failure) when it
    // was not sent. Touches no session state.
    static core::asio::awaitable<bool> reportDisplayCatalog(std::shared_ptr<MacRemotePeer> peer, std::string activeId,
                                                            std::shared_ptr<HostShareableContentQuery> content,
                                                            std::shared_ptr<HostDiagLog> diag);
    // One trace line per clipboard event; never a change id or content.
    static void logClipboardEvent(HostDiagLog& diag, const protocol::RemoteClipboardEvent& event);
    // The trace line of a network snapshot: round trip in whole ms, loss in percent, Mbit/s.
    static std::string networkLine(const protocol::RemoteNetworkSnapshot& metrics);
    // The "known" version of a wallpaper request that may be served (empty or a version), or none for
    // a frame that is absent, too long or not such a request.
    static std::optional<std::string> wallpaperRequestKnown(const std::optional<std::vector<std::uint8_t>>& frame);
    static constexpr std::size_t maximumWallpaperRequestBytes = 100;
    static constexpr std::int64_t maximumWallpaperSends = 3;
    static constexpr core::Duration agentAdvertisementInterval = std::chrono::seconds(4);
    // The feeds' pacing: the cursor pump's pause after each update, the clipboard hello's attempts
    // and the pasteboard poll.
    static constexpr core::Duration cursorPumpPause = std::chrono::milliseconds(16);
    static constexpr int clipboardHelloAttempts = 40;
    static constexpr core::Duration clipboardHelloInterval = std::chrono::milliseconds(250);
    static constexpr core::Duration clipboardWatchInterval = std::chrono::milliseconds(500);

    // Every forwarded frame goes first to the agent mailbox, then into the video source. Synchronous on
    // the capture path; touches no session.
    static HostMarkedFrameHandler makeFrameHandler(std::shared_ptr<HostAgentFrameMailbox> agentFrames,
                                                   std::shared_ptr<webrtc::WebRTCVideoSource> videoSource);

private:
    friend struct MacRemoteSessionProbe;  // tests read the assembled fields
    friend struct MacRemoteSessionFeedsProbe;  // tests drive the cursor, clipboard and wallpaper feeds
    friend struct MacRemoteSessionRecoveryProbe;  // tests drive the signalling recovery

    // The construction steps that build components, in their order.
    void buildStateReporting(HostSessionStateReporter::Write write,
                             std::shared_ptr<HostSessionDiagnosticJournal> diagnosticJournal);
    void buildMedia(HostFileTransferActivityCoordinator::OnTaskFinished onFileTaskFinished);
    void buildControl();
    // The callbacks wired during construction; none of them holds the session.
    HostSessionCoordinator::DisplaySwitchHandler makeDisplaySwitchHandler() const;
    HostPrivacyCoordinator::Publish makePrivacyPublish() const;
    HostPrivacyCoordinator::LockOnEndUnconfirmed makeLockOnEndUnconfirmed() const;

    static core::asio::awaitable<void> recoveryTimedOut(std::weak_ptr<MacRemoteSession> weak,
                                                        HostRecoveryWatchdogToken token);
    static core::asio::awaitable<void> controlReadyRetryDue(std::weak_ptr<MacRemoteSession> weak,
                                                            HostRecoveryWatchdogToken token, std::uint64_t inputEpoch);
    static core::asio::awaitable<void> keepSignalAlive(std::weak_ptr<MacRemoteSession> weak,
                                                       std::shared_ptr<protocol::RemoteSignalSocket> socket,
                                                       protocol::RemoteConnectionGeneration generation,
                                                       bool probeImmediately);
    // A failed signalling socket (MacRemoteSessionSignalRecovery.cpp): a failed opening counts against
    // its control-plane endpoint; a socket still current is retired and signalling recovery starts.
    // A stale failure changes nothing. The media peer is left alone.
    core::asio::awaitable<void> handleSignalTransportFailure(std::exception_ptr error,
                                                             std::shared_ptr<protocol::RemoteSignalSocket> task,
                                                             const void* identity,
                                                             protocol::RemoteConnectionGeneration generation,
                                                             bool cancelKeepalive);
    // The one recovery task: rounds of back-off, fresh credentials, an own socket, the replay and its
    // receive loop, without an attempt limit, until the session stops, the task is cancelled or the
    // control plane answers with a terminal code. It clears signalRecoveryTask_ when it ends.
    static core::asio::awaitable<void> recoverSignalTransportOf(std::weak_ptr<MacRemoteSession> weak,
                                                                const core::TaskGroup* group);
    core::asio::awaitable<void> recoverSignalTransport();
    // One back-off wait on the continuous clock; a cancellation of the waiting task ends it with the
    // cancellation error.
    core::asio::awaitable<void> waitForSignalRecovery(core::Duration delay);
    // Writes the recorded offer and its candidates on a new socket while the peer still needs them;
    // stops at a newer offer, and fails with the cancellation error once `task` is no longer current.
    core::asio::awaitable<void> replayDirectSignals(std::shared_ptr<protocol::RemoteSignalSocket> task);
    core::asio::awaitable<void> runOnStrand();
    core::asio::awaitable<void> runSteps();
    // Fails with the cancellation error once the calling task is cancelled or the session stopped.
    core::asio::awaitable<void> checkRunning() const;
    // Whether the calling task has been cancelled.
    static core::asio::awaitable<bool> taskCancelled();
    void installRelayHandlers();
    // What the relays and the lease task call; each holds the session only while it runs.
    static core::asio::awaitable<void> deliverTransportEvent(std::weak_ptr<MacRemoteSession> weak,
                                                             protocol::RemoteTransportEvent event);
    static core::asio::awaitable<void> deliverCaptureEvent(std::weak_ptr<MacRemoteSession> weak,
                                                           HostCaptureRuntimeEvent event);
    static core::asio::awaitable<void> watchResourceLeases(std::weak_ptr<MacRemoteSession> weak, HostRecoverySleep sleep,
                                                           core::Clock* clock);
    // Starts the capture on its own task, before ICE; only a refusal of the screen ends the session.
    void startEarlyCapture();
    static core::asio::awaitable<void> startCaptureEarly(std::weak_ptr<MacRemoteSession> weak,
                                                         std::shared_ptr<HostSessionCoordinator> coordinator,
                                                         std::shared_ptr<HostDiagLog> diag,
                                                         protocol::RemoteQualityProfile profile,
                                                         protocol::RemoteConnectionGeneration generation);
    core::asio::awaitable<void> handleCaptureEventOnStrand(HostCaptureRuntimeEvent event);
    core::asio::awaitable<void> markFileOnlyConnectedOnStrand();
    void cancelDirectRetry();
    // Filled in by the parts that own them: the transport events, the resource lease monitor,
    // control readiness and agent observation.
    core::asio::awaitable<void> handleTransportEvent(protocol::RemoteTransportEvent event);
    // The transport events (MacRemoteSessionTransport.cpp); each throws what ends the session.
    core::asio::awaitable<void> dispatchTransportEvent(const protocol::RemoteTransportEvent& event);
    core::asio::awaitable<void> onTransportConnected(std::optional<protocol::RemoteTransportPath> path);
    core::asio::awaitable<void> onTransportDisconnected();
    core::asio::awaitable<void> onTransportReconnected();
    // Tells the runtime the peer is connected; awaited.
    core::asio::awaitable<void> reportConnected();
    void admitWallpaperRequest(const std::optional<std::vector<std::uint8_t>>& frame);
    core::asio::awaitable<void> routeInput(protocol::RemoteInputEvent event);
    core::asio::awaitable<void> displaySwitchFailed(std::exception_ptr failure);
    // The session's own tasks; each holds the session only while it touches it.
    static core::asio::awaitable<void> advertiseAgentContext(std::weak_ptr<MacRemoteSession> weak);
    static core::asio::awaitable<void> sendWallpaperOf(std::weak_ptr<MacRemoteSession> weak, const core::TaskGroup* group,
                                                       std::string known, std::shared_ptr<MacRemotePeer> peer);
    static core::asio::awaitable<void> syncClipboardOf(std::weak_ptr<MacRemoteSession> weak);
    static core::asio::awaitable<void> pumpCursorOf(std::weak_ptr<MacRemoteSession> weak);
    // Filled in by the parts that own them: the outage, input permission, fenced input, auto-unlock and
    // privacy requests, agent resolution and observation, clipboard sync, cursor and wallpaper.
    core::asio::awaitable<void> beginTransportOutageIfNeeded();
    core::asio::awaitable<void> refreshInputPermission();
    void startInputPermissionMonitor();
    core::asio::awaitable<bool> receiveFencedInput(protocol::RemoteInputEvent event);
    core::asio::awaitable<void> handleAutoUnlockRequest(protocol::RemoteInputEvent event);
    core::asio::awaitable<void> handlePrivacySet(protocol::RemoteInputEvent event);
    // The feeds (MacRemoteSessionFeeds.cpp). The clipboard watch holds only the clipboard session.
    static core::asio::awaitable<void> syncClipboard(std::shared_ptr<protocol::RemoteClipboardSession> clipboard,
                                                     std::shared_ptr<const MacRemoteSessionParts> parts);
    // Without a receipt only a visible change is sent; with one the state is always sent, carrying it.
    core::asio::awaitable<void> sendCursorStateIfAvailable(
        std::optional<protocol::RemoteInputReceipt> receipt = std::nullopt);
    static core::asio::awaitable<void> sendWallpaper(std::string known, std::shared_ptr<MacRemotePeer> peer,
                                                     std::shared_ptr<const MacRemoteSessionParts> parts);
    core::asio::awaitable<void> signalControlReadyIfAvailable(std::optional<std::uint64_t> inputEpoch,
                                                              std::optional<HostRecoveryWatchdogToken> retryToken);
    // Reads the socket until it fails (thrown), the session stops, the socket is no longer current or
    // the controller closes; routes each message. A read that fails once the socket was retired or
    // replaced ends the loop quietly: the retirement is no failure of this loop.
    core::asio::awaitable<void> receiveSignals(std::shared_ptr<protocol::RemoteSignalSocket> socket);
    core::asio::awaitable<HostSignalDeliveryResult> sendSignalOnStrand(protocol::RemoteSignalMessage message,
                                                                       std::optional<MacControlReadyRetryFence> retryFence);
    // Writes a retried control-ready only while nothing it was scheduled under has changed; throws
    // MacControlReadyRetrySuperseded otherwise.
    core::asio::awaitable<void> sendRetriedSignalIfCurrent(std::vector<std::uint8_t> data,
                                                           std::shared_ptr<protocol::RemoteSignalSocket> capturedSocket,
                                                           const void* capturedIdentity, MacControlReadyRetryFence fence);
    // Retires a failed socket (close 1001) if it is still the current one of this generation; true
    // when it was. The identity stays until a new socket is installed.
    bool invalidateSignalTransportIfCurrent(const std::shared_ptr<protocol::RemoteSignalSocket>& task,
                                            const void* identity, const protocol::RemoteConnectionGeneration& generation,
                                            bool cancelKeepalive);
    // Starts the recovery task unless the session stopped, a socket stands or a recovery runs. The
    // restart request is the outage handling's (MacRemoteSessionOutage.cpp).
    void startSignalRecovery();
    core::asio::awaitable<void> handleIceRestartRequest(std::optional<std::string> reason);
    core::asio::awaitable<void> finishOnStrand(std::string code, bool notifyPeer, bool localCaptureFailure);
    // One release step of the end within releaseStepLimit: a failure is ignored; a time-out is traced
    // ("session <what> timed out after 5s") and the step called off, without waiting for it to stop.
    core::asio::awaitable<void> releaseWithinLimit(std::string what, std::function<core::asio::awaitable<void>()> step);
    // The clipboard's close and its summary line.
    static core::asio::awaitable<void> closeClipboard(std::shared_ptr<protocol::RemoteClipboardSession> clipboard,
                                                      std::shared_ptr<HostDiagLog> diag);
    core::asio::awaitable<void> announceEndOnStrand(std::string code);
    void stopAgentWork();
    static void cancelTask(Task& task);
    // The recovery watchdog's time-out applies only to the outage and attempt still current.
    bool recoveryTimeoutApplies(const HostRecoveryWatchdogToken& token) const;
    // The direct retry is the outage handling's (MacRemoteSessionOutage.cpp); the control-ready retry its own.
    core::asio::awaitable<void> scheduleDirectRetry();
    core::asio::awaitable<void> retryControlReady(HostRecoveryWatchdogToken token, std::uint64_t inputEpoch);
    // Control readiness and input permission (MacRemoteSessionControlReady.cpp).
    friend struct MacRemoteSessionControlProbe;  // tests drive reviews and retries
    static constexpr core::Duration inputPermissionReviewInterval = std::chrono::seconds(1);
    // The "input" scope, then no suspension, then Accessibility trust, in that order.
    bool controlAvailable() const;
    // One control-ready for exactly that epoch: on the data channel when the controller takes control
    // availability there, else on the signalling socket. A superseded epoch or lost trust is a cancellation.
    core::asio::awaitable<HostSignalDeliveryResult> sendCurrentControlReady(std::uint64_t inputEpoch);
    // The same for a retry, only while the outage, its attempt and the epoch are the ones it was armed for.
    core::asio::awaitable<HostSignalDeliveryResult> sendRetriedControlReadyIfCurrent(HostRecoveryWatchdogToken token,
                                                                                      std::uint64_t inputEpoch);
    static core::asio::awaitable<void> monitorInputPermission(std::weak_ptr<MacRemoteSession> weak,
                                                              HostRecoverySleep sleep);
    // The monitor's fresh accessibility check, on the blocking pool, whose answer the reviews and every
    // input event then read; false when the session is gone or the monitor was called off.
    static core::asio::awaitable<bool> refreshTrust(std::weak_ptr<MacRemoteSession> weak);
    // Transport outage, direct retry and the resource lease (MacRemoteSessionOutage.cpp).
    friend struct MacRemoteSessionOutageProbe;  // tests arm two recovery attempts at once, which no event does
    static constexpr core::Duration recoveryAttemptTimeout = std::chrono::seconds(30);
    static constexpr std::int64_t iceCredentialRefreshMarginSeconds = 60;
    static constexpr core::Duration iceCredentialRefreshLimit = std::chrono::seconds(2);
    static constexpr core::Duration restartRequestInterval = std::chrono::seconds(2);
    static constexpr std::int64_t directRetryIndexLimit = 8;
    static constexpr core::Duration resourceLeaseSampleInterval = std::chrono::seconds(1);
    // Opens a recovery attempt under the watchdog and refreshes TURN credentials close to expiry. A
    // superseded attempt is a cancellation; a terminal control-plane refusal is rethrown.
    core::asio::awaitable<void> armRecoveryAndRefreshCredentials();
    core::asio::awaitable<void> performDirectRetry(core::Uuid token);
    static core::asio::awaitable<void> directRetryAfter(std::weak_ptr<MacRemoteSession> weak, HostRecoverySleep sleep,
                                                        core::Duration delay, core::Uuid token);
    void startResourceLeaseMonitor();
    // One sample of the lease; true once the monitor has nothing more to do.
    core::asio::awaitable<bool> sampleResourceLease(HostSessionResourceLease& lease);
    // Agent session resolution (MacRemoteSessionAgentResolution.cpp): at most one resolution at a
    // time in a task of its own that re-enters the session for every state access; each request that
    // takes the slot gets exactly one outcome, guarded by agentResolutionSettled_.
    friend struct MacRemoteSessionAgentProbe;  // tests read the slot and drive abandonment
    using AgentFields = std::map<std::string, std::string>;
    using AbandonReason = protocol::RemoteAgentResolutionAbandonReason;
    // What the resolution task captures when a request takes the slot.
    struct AgentResolutionJob {
        protocol::RemoteInputEvent event;
        core::UptimePoint started;
        core::Duration wait{};
        Task observation;
        std::string displayId;
        std::optional<protocol::RemoteAgentBindingRequest> binding;
        std::optional<protocol::RemoteAgentResolveRequest> request;
        std::string deviceId;
        std::shared_ptr<const MacRemoteSessionParts> parts;
    };
    // The entry for "agent.resolve" events and those made from "agent.bind" (with the binding).
    core::asio::awaitable<void> resolveAgentSession(protocol::RemoteInputEvent event,
                                                    std::optional<protocol::RemoteAgentBindingRequest> binding);
    // An immediate answer to a request that does not take the slot.
    void refuseAgentResolution(const protocol::RemoteInputEvent& event, protocol::RemoteAgentResolutionFailure failure,
                               core::UptimePoint now);
    void startAgentResolution(AgentResolutionJob job);
    // Cancels the running resolution and answers it with the reason's failure unless it was settled;
    // superseded answers nothing. The task's completion releases the slot.
    void abandonAgentResolution(AbandonReason reason, std::optional<std::string> cancelInput);
    core::asio::awaitable<std::optional<AbandonReason>> agentResolutionStaleReason(protocol::RemoteInputEvent event);
    core::asio::awaitable<bool> agentResolutionIsCurrent(protocol::RemoteInputEvent event, core::UptimePoint started);
    core::asio::awaitable<void> expireAgentResolution(protocol::RemoteInputEvent event);
    // `cancelled`: the task was cancelled before it completed.
    core::asio::awaitable<void> completeAgentResolution(std::optional<protocol::RemoteAgentContext> context,
                                                        protocol::RemoteInputEvent input, core::UptimePoint started,
                                                        std::optional<std::string> step, bool cancelled);
    core::asio::awaitable<void> settleCompletedAgentResolution(std::optional<protocol::RemoteAgentContext> context,
                                                               protocol::RemoteInputEvent input,
                                                               core::UptimePoint started,
                                                               std::optional<std::string> step, bool cancelled);
    void settleOwnedAgentResolution(const std::optional<protocol::RemoteAgentContext>& context,
                                    const protocol::RemoteInputEvent& input,
                                    std::optional<protocol::RemoteAgentResolutionFailure> failure,
                                    std::optional<AbandonReason> abandon, std::optional<std::string> cancelInput,
                                    std::optional<std::string> step);
    // Sends the reply in a task of its own (or drops an unaddressable one) and returns its fields.
    AgentFields sendAgentResolution(const std::optional<protocol::RemoteAgentContext>& context,
                                    const protocol::RemoteInputEvent& input,
                                    std::optional<protocol::RemoteAgentResolutionFailure> failure,
                                    std::optional<AbandonReason> abandon, const std::optional<std::string>& cancelInput,
                                    std::optional<core::UptimePoint> started);
    AgentFields agentResolutionFields(const protocol::RemoteInputEvent& input,
                                      std::optional<protocol::RemoteAgentEngine> engine, std::string_view outcome,
                                      std::optional<AbandonReason> abandon, const std::optional<std::string>& cancelInput,
                                      std::optional<core::UptimePoint> started) const;
    void recordAgentResolution(const AgentFields& fields) const;
    static core::asio::awaitable<void> runAgentResolution(std::weak_ptr<MacRemoteSession> weak, AgentResolutionJob job);
    static core::asio::awaitable<void> expireAgentResolutionAt(std::weak_ptr<MacRemoteSession> weak,
                                                               protocol::RemoteInputEvent event,
                                                               core::UptimePoint deadline, core::Clock* clock);
    // The resolution task's re-entries; plain functions, so no lambda is made inside a coroutine body.
    static core::asio::awaitable<bool> agentResolutionIsCurrentOf(std::weak_ptr<MacRemoteSession> weak,
                                                                  protocol::RemoteInputEvent event,
                                                                  core::UptimePoint started);
    static std::function<core::asio::awaitable<bool>()> agentResolutionIsCurrentCallback(
        std::weak_ptr<MacRemoteSession> weak, protocol::RemoteInputEvent event, core::UptimePoint started);
    static Task armAgentResolutionExpiry(core::asio::any_io_executor executor, std::weak_ptr<MacRemoteSession> weak,
                                         protocol::RemoteInputEvent event, core::UptimePoint deadline,
                                         core::Clock* clock);
    static core::asio::awaitable<void> markAgentProbeStartedOf(std::shared_ptr<MacRemoteSession> self);
    static core::asio::awaitable<void> expireAgentResolutionOf(std::shared_ptr<MacRemoteSession> self,
                                                               protocol::RemoteInputEvent event);
    static core::asio::awaitable<void> completeAgentResolutionOf(std::shared_ptr<MacRemoteSession> self,
                                                                 std::optional<protocol::RemoteAgentContext> context,
                                                                 protocol::RemoteInputEvent input,
                                                                 core::UptimePoint started,
                                                                 std::optional<std::string> step, bool cancelled);
    static core::asio::awaitable<void> sendAgentReply(std::shared_ptr<MacRemotePeer> peer,
                                                      protocol::RemoteAgentContext context);
    // Agent observation and context publication (MacRemoteSessionAgentObservation.cpp): while the
    // controller holds the lease, one loop in a task of its own probes the agent in front of the shown
    // display, paced by its signals, and publishes a context that changed (or one 4 s old again). Each
    // start takes a new revision; a loop that ends after another began leaves the newer one alone.
    friend struct MacRemoteSessionObservationProbe;  // tests read the loop's fields
    static constexpr core::Duration agentObservationSuspension = std::chrono::seconds(3);
    static constexpr core::Duration agentContextRepeatInterval = std::chrono::seconds(4);
    static constexpr core::Duration agentObservationProbeLimit = std::chrono::milliseconds(1500);
    // Starts or stops the loop; nothing without the agent context capability or once stopped.
    void updateAgentObservation(bool enabled);
    // A transport outage, display switch or capture interruption: the lease is revoked, a resolution
    // abandoned, and neither observation nor resolution runs for 3 s.
    void suspendAgentObservation(AbandonReason reason);
    // Clears the frames, finishes the signals, cancels the loop and forgets the last context; the loop's
    // own end releases its fields.
    void stopAgentObservation();
    // The display to observe, or none when the loop of `revision` must end.
    core::asio::awaitable<std::optional<std::string>> agentObservationDisplay(std::int64_t revision);
    core::asio::awaitable<void> publishAgentContext(std::optional<protocol::RemoteAgentContext> context,
                                                    std::string display, std::int64_t revision,
                                                    std::uint64_t focusRevision,
                                                    std::shared_ptr<HostAgentObservationSignals> signals);
    void endAgentObservation(std::int64_t revision);
    static core::asio::awaitable<void> runAgentObservation(std::weak_ptr<MacRemoteSession> weak,
                                                           std::shared_ptr<HostAgentObservationSignals> signals,
                                                           std::int64_t revision,
                                                           std::shared_ptr<const MacRemoteSessionParts> parts);
    // One paced run for focus revision `focusRevision`; false ends the loop.
    static core::asio::awaitable<bool> observeAgentContext(std::weak_ptr<MacRemoteSession> weak,
                                                           std::shared_ptr<HostAgentObservationSignals> signals,
                                                           std::int64_t revision,
                                                           std::shared_ptr<const MacRemoteSessionParts> parts,
                                                           std::uint64_t focusRevision);
    // The loop's re-entries; plain functions, so no lambda is made inside a coroutine body.
    static std::function<core::asio::awaitable<bool>(std::uint64_t)> agentObservationHandler(
        std::weak_ptr<MacRemoteSession> weak, std::shared_ptr<HostAgentObservationSignals> signals,
        std::int64_t revision, std::shared_ptr<const MacRemoteSessionParts> parts);
    static core::asio::awaitable<std::optional<std::string>> agentObservationDisplayOf(
        std::shared_ptr<MacRemoteSession> self, std::int64_t revision);
    static core::asio::awaitable<void> publishAgentContextOf(std::shared_ptr<MacRemoteSession> self,
                                                             std::optional<protocol::RemoteAgentContext> context,
                                                             std::string display, std::int64_t revision,
                                                             std::uint64_t focusRevision,
                                                             std::shared_ptr<HostAgentObservationSignals> signals);
    static core::asio::awaitable<void> endAgentObservationOf(std::shared_ptr<MacRemoteSession> self,
                                                             std::int64_t revision);
    // Fenced input and the security requests (MacRemoteSessionInput.cpp).
    friend struct MacRemoteSessionInputProbe;  // tests give the auto-unlock a coordinator of doubles
    // The epoch the coordinator issued, or none while it has issued none.
    static bool passesInputEpochFence(const protocol::RemoteInputEvent& event, std::uint64_t currentEpoch);
    bool isOfThisGeneration(const protocol::RemoteInputEvent& event) const;
    // A failed send is ignored.
    core::asio::awaitable<void> sendAutoUnlockResult(std::uint64_t requestId, protocol::RemoteAutoUnlockOutcome outcome);

    const std::shared_ptr<const MacRemoteSessionParts> parts_;

    // Fields in declaration order; "set at build" ones never change after construction.
    core::UptimePoint agentObservationNotBefore_;
    Task agentAdvertisementTask_;
    std::shared_ptr<protocol::RemoteClipboardSession> clipboard_;
    Task clipboardWatchTask_;
    Task agentObservationTask_;
    std::shared_ptr<HostAgentObservationSignals> agentObservationSignals_;
    std::shared_ptr<HostAgentFrameMailbox> agentFrames_;
    Task agentResolutionTask_;
    bool agentResolutionSettled_ = false;
    std::optional<std::string> agentResolutionRequestId_;
    std::optional<core::UptimePoint> agentResolutionLastStarted_;
    std::optional<protocol::RemoteInputEvent> agentResolutionRequest_;
    std::optional<core::UptimePoint> agentResolutionStarted_;
    std::unordered_set<protocol::RemotePointerButton> remoteHeldButtons_;
    std::unordered_set<protocol::RemotePointerButton> agentResolutionHeldButtons_;
    protocol::RemoteAgentObservationLease agentObservationLease_;
    std::int64_t agentObservationRevision_ = 0;
    std::optional<core::UptimePoint> lastAgentContextSentAt_;
    std::optional<protocol::RemoteAgentContext> lastAgentContext_;
    const HostClaimedSession claim_;
    const protocol::RemoteQualityProfile profile_;
    const std::optional<protocol::RemoteVideoQualityPreset> initialPreset_;
    const protocol::RemoteConnectionGeneration generation_;
    const std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints_;
    const std::shared_ptr<core::WebSocketClient> webSocketSession_;
    const std::shared_ptr<protocol::RemoteSignalSocket> persistentSignal_;
    const EventHandler eventHandler_;
    std::shared_ptr<HostSessionStateReporter> stateReporter_;
    const RefreshSignalCredentials refreshSignalCredentials_;
    std::shared_ptr<HostSystemAudioCapture> systemAudioCapture_;
    std::shared_ptr<webrtc::NativeWebRTCEngine> engine_;
    std::shared_ptr<MacRemotePeer> peer_;
    std::shared_ptr<HostSessionCoordinator> coordinator_;
    std::shared_ptr<HostAutoUnlockCoordinator> autoUnlockCoordinator_;
    std::optional<AutoUnlockCredentialContext> autoUnlockContext_;
    std::shared_ptr<MacTransportEventRelay> relay_;
    std::shared_ptr<MacCaptureEventRelay> captureRelay_;
    std::shared_ptr<HostDisplayCapture> displayCapture_;
    std::shared_ptr<HostPrivacyCoordinator> privacy_;
    std::shared_ptr<MacPrivacyEnvironmentRelay> privacyRelay_;
    std::optional<std::uint64_t> lastPrivacySequence_;
    std::shared_ptr<HostSignalSessionLifetime> signalLifetime_;
    std::shared_ptr<HostSignalSessionLifetime> finishCompletion_;
    std::shared_ptr<protocol::RemoteFileTaskEngine> fileTransfer_;
    std::int64_t signalSocketAttempt_ = 1;
    std::optional<std::pair<core::Uuid, core::UptimePoint>> offerReceipt_;
    std::shared_ptr<protocol::RemoteSignalSocket> socket_;
    const void* signalSocketIdentity_ = nullptr;
    Task signalKeepaliveTask_;
    Task signalRecoveryTask_;
    std::optional<std::pair<core::Uuid, Task>> signalRecoveryDelay_;
    std::int64_t wallpaperAttempts_ = 0;
    Task wallpaperTask_;
    bool streamingStarted_ = false;
    bool fileOnlyConnected_ = false;
    std::optional<protocol::RemoteTransportPath> transportPath_;
    bool transportOutageActive_ = false;
    std::uint64_t transportOutageEpoch_ = 0;
    std::uint64_t recoveryAttempt_ = 0;
    std::optional<std::int64_t> iceCredentialsExpireAt_;
    Task directRetryTask_;
    std::int64_t directRetryIndex_ = 0;
    bool directRetryPending_ = false;
    HostDirectSignalReplay directSignalReplay_;
    core::Uuid directRetryToken_;
    std::optional<std::string> peerReportedDirectFailure_;
    std::int64_t restartRequestsHandledForOutage_ = 0;
    std::optional<core::UptimePoint> lastRestartRequestHandledAt_;
    bool inputPermissionSuspended_ = false;
    bool inputPermissionReviewInProgress_ = false;
    Task inputPermissionTask_;
    bool stopped_ = false;
    std::optional<std::string> endingCode_;
    Task cursorPumpTask_;
    std::optional<protocol::RemoteCursorState> lastPublishedCursor_;
    std::optional<core::UptimePoint> runStarted_;
    Task resourceLeaseTask_;
    std::optional<std::string> finishCode_;
    bool finishWasLocalCaptureFailure_ = false;
    std::shared_ptr<HostRecoveryWatchdog> recoveryWatchdog_;
    std::shared_ptr<HostControlReadyRetryScheduler> controlReadyRetryScheduler_;
    // The components no field of the session names but the coordinator runs.
    std::shared_ptr<HostInputInjector> injector_;
    std::shared_ptr<HostFirstFrameWaiter> firstFrameWaiter_;
};

}  // namespace lumorra::host
