#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardPolicy.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferCapability.h"
#include "LumorraRemoteProtocol/host/RemoteCursorState.h"
#include "LumorraRemoteProtocol/host/RemoteHostMessage.h"
#include "LumorraRemoteProtocol/input/RemoteInputOrderCounter.h"
#include "LumorraRemoteProtocol/input/RemoteInputRedundancyDiagnostics.h"
#include "LumorraRemoteProtocol/input/RemoteInputSequencer.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalMessage.h"
#include "LumorraRemoteProtocol/nat/RemoteICECandidate.h"
#include "LumorraRemoteProtocol/nat/RemoteSessionDescription.h"
#include "LumorraRemoteProtocol/transport/RemoteTransport.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportConfiguration.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportEvent.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportPath.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCDiag.h"
#include "LumorraRemoteWebRTC/peer/WebRTCPeerEngine.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumorra::webrtc {

// The peer session of one remote-desktop session over a WebRTCPeerEngine: it starts connect attempts
// (the host makes the offer), fences every step after a wait by the attempt's identifier and the
// configuration's generation, and tears the engine down in a fixed order. An actor: every operation
// runs on its strand, and other operations may run at each await on the engine or the event handler.
// Build it with std::make_shared; the engine's event handler holds it weakly.
//
// Data-channel messages are checked only for their channel, size, form and the peer's own state. The peer
// does not check the sender's role or claim scopes of clipboard frames or agent inputs: the host session
// must do that before it acts on them.
class WebRTCPeer final : public core::Actor,
                         public protocol::RemoteTransport,
                         public std::enable_shared_from_this<WebRTCPeer> {
public:
    static constexpr std::string_view controlChannelLabel = "control";
    static constexpr std::string_view motionChannelLabel = "motion";
    static constexpr std::string_view agentChannelLabel = "agent-context";
    static constexpr std::string_view wallpaperChannelLabel = "wallpaper-v1";
    static constexpr std::string_view clipboardChannelLabel = protocol::RemoteClipboardPolicy::channelLabel;
    static constexpr std::string_view fileChannelLabel = protocol::RemoteFileTransferCapability::channelLabel;
    static constexpr std::size_t kMaximumHeldInputEvents = 64;
    // Remote candidates held before a remote description, local ones before the gate opens, and the
    // host's record of candidates passed on.
    static constexpr std::size_t kMaximumHeldCandidates = 256;
    static constexpr std::size_t kMaximumWallpaperFrameBytes = 24000;

    enum class NegotiationPhase { awaitingOffer, awaitingAnswer, stable };

    // The offer/answer record of one connect attempt.
    struct SignalingState {
        core::Uuid attemptID;
        NegotiationPhase phase = NegotiationPhase::awaitingOffer;
        bool hasCurrentRemoteDescription = false;
        bool canEmitLocalCandidates = false;
        std::vector<protocol::RemoteICECandidate> pendingRemoteCandidates;
        std::vector<protocol::RemoteICECandidate> pendingLocalCandidates;
        std::vector<protocol::RemoteICECandidate> emittedLocalCandidates;
        std::optional<core::ContinuousPoint> lastCandidateReplayAt;
        std::optional<protocol::RemoteSessionDescription> lastAcceptedRemoteAnswer;
        std::optional<protocol::RemoteSessionDescription> lastAnsweredRemoteOffer;
        std::optional<protocol::RemoteSessionDescription> lastLocalAnswer;
        std::optional<protocol::RemoteSessionDescription> lastLocalOffer;
        std::optional<protocol::RemoteSessionDescription> pendingRemoteAnswer;
        std::optional<protocol::RemoteSessionDescription> pendingRemoteOffer;
    };

    // A teardown in progress; only the teardown that stored it removes it.
    struct TeardownState {
        core::Uuid id;
        std::vector<std::shared_ptr<core::Promise<std::monostate>>> waiters;  // in arrival order
    };

    // The strand runs over `pool`; trace lines go to `trace` and the candidate replay and the fast copies use `clock`; both
    // must outlive the peer.
    WebRTCPeer(core::asio::any_io_executor pool, std::shared_ptr<WebRTCPeerEngine> engine,
               protocol::RemoteTransportEventHandler eventHandler, const WebRTCDiag& trace = WebRTCDiag::shared(),
               core::Clock& clock = core::defaultClock());

    // Starts a new attempt: waits for a running teardown, closes an open connection, configures the
    // engine and, for the host, opens the channels, makes the offer and hands it over. Fails with the
    // engine's error, the task-cancellation error when the attempt stopped being current, or
    // "remote_transport_adapter_unavailable" for a role other than host or controller; the peer is then
    // closed if the attempt still owned it.
    core::asio::awaitable<void> connect(protocol::RemoteTransportConfiguration configuration) override;
    // One input event: agent kinds on "agent-context", disposable ones on "motion", the rest on "control".
    // A controller whose host announced redundancy numbers its "control" events, sends them reliably in
    // call order and repeats button and key events on "motion". Fails with "remote_transport_closed",
    // the codec's error or the engine's; engine failures of disposable events are swallowed.
    core::asio::awaitable<void> send(protocol::RemoteInputEvent event, protocol::RemoteInputDelivery delivery) override;
    // The host announces redundancy with every control-ready message from now on, across reconnects.
    core::asio::awaitable<void> offerInputRedundancy();
    // The receiving sequencer's counters with the fast copies sent and abandoned.
    core::asio::awaitable<protocol::RemoteInputRedundancyDiagnostics> inputRedundancyDiagnostics();
    // Host only ("remote_transport_adapter_unavailable" otherwise). Cursor messages go on "motion" and
    // their engine failures are swallowed; the reliable cursor state goes on "control".
    core::asio::awaitable<void> sendHostMessage(protocol::RemoteHostMessage message);
    core::asio::awaitable<void> sendReliableCursorState(protocol::RemoteCursorState cursor);
    // Refused with "remote_transport_closed" without media or above kMaximumWallpaperFrameBytes.
    core::asio::awaitable<void> sendWallpaperFrame(std::vector<std::uint8_t> frame);
    core::asio::awaitable<void> sendClipboard(std::vector<std::uint8_t> frame);
    // Refused with "remote_transport_closed" until the file channel is open.
    core::asio::awaitable<void> sendFileFrame(std::vector<std::uint8_t> frame);
    // The full teardown; a close during a running one waits for it. Never fails.
    core::asio::awaitable<void> close() override;
    // One signalling message of the other side. A message of another generation or attempt, or reaching a
    // closed peer, is dropped silently. Out-of-place messages throw RemoteWireError ("invalid_wire_value",
    // "wire_message_too_large") or "remote_transport_adapter_unavailable" (an offer to a host); engine
    // errors pass unchanged; an attempt that ends meanwhile gives the task-cancellation error. The peer
    // is neither closed nor failed by a thrown error.
    core::asio::awaitable<void> receive(protocol::RemoteSignalMessage message, protocol::RemoteConnectionGeneration generation);
    // Forwarded to the engine whatever the peer's state; its failure is passed on.
    core::asio::awaitable<void> setLocalAudioMuted(bool muted);
    // One engine event for the current attempt; false when there is none or the event was fenced off
    // (closed peer, no configuration, another generation or attempt). Never fails.
    core::asio::awaitable<bool> handle(WebRTCPeerEngineEvent event);

    // Recovery of a running attempt: ICE servers, network policy, ICE restart, direct retry.
    // Both updates refuse with "remote_transport_closed" on a closed peer, without a configuration or
    // attempt, or for another generation; a server list the signalling codec refuses is its error.
    core::asio::awaitable<void> updateNetworkPolicy(protocol::RemoteConnectionGeneration generation);
    core::asio::awaitable<void> updateIceServers(std::vector<protocol::RemoteICEServer> servers,
                                                 protocol::RemoteConnectionGeneration generation);
    // Host only ("remote_transport_adapter_unavailable"); does nothing while an offer is outstanding and
    // fails with "invalid_wire_value" for a stale attempt or before the first answer. When it fails before
    // its new offer was recorded, the negotiation goes back to where it was, so a later restart can run.
    core::asio::awaitable<void> restartIce();
    core::asio::awaitable<WebRTCIceRestartRequestOutcome> handleIceRestartRequest();
    core::asio::awaitable<WebRTCIceRestartRequestOutcome> retryFailedDirectConnection(bool peerReportedFailure);
    core::asio::awaitable<bool> isDirectTransportReady();
    // A host of a configuration whose offer is out and not yet answered.
    core::asio::awaitable<bool> isAwaitingAnswer();
    // Receiver feedback. The host asks the controller for reports at most once per attempt; a failed
    // request may be repeated. "remote_transport_closed" without an open attempt,
    // "remote_transport_adapter_unavailable" on a controller, else the codec's or engine's error.
    core::asio::awaitable<void> requestVideoReceiverFeedback();
    // The controller's viewer chose a quality: handed to the engine for a media controller of this
    // generation, else dropped. Never fails.
    core::asio::awaitable<void> setReceiverQuality(protocol::RemoteVideoQualityPreset preset,
                                                   std::optional<std::int64_t> viewportLongestEdge,
                                                   protocol::RemoteConnectionGeneration generation);

private:
    friend struct WebRTCPeerProbe;  // tests
    using Generation = protocol::RemoteConnectionGeneration;

    core::asio::awaitable<void> connectOnStrand(protocol::RemoteTransportConfiguration configuration);
    core::asio::awaitable<void> connectSteps(core::Uuid attemptID, protocol::RemoteTransportConfiguration configuration,
                                             core::asio::cancellation_state cancellation);
    core::asio::awaitable<void> connectHost(core::Uuid attemptID, const protocol::RemoteTransportConfiguration& configuration,
                                            const core::asio::cancellation_state& cancellation);
    core::asio::awaitable<void> connectController(core::Uuid attemptID,
                                                  const protocol::RemoteTransportConfiguration& configuration,
                                                  const core::asio::cancellation_state& cancellation);
    core::asio::awaitable<void> openChannel(std::string_view label, bool ordered,
                                            std::optional<std::int64_t> maximumRetransmits);
    // Throws the task-cancellation error unless the attempt and generation are still current.
    void checkConnectionActive(const core::Uuid& attemptID, const Generation& generation,
                               const core::asio::cancellation_state& cancellation) const;
    void checkReceiveActive(const core::Uuid& attemptID, const Generation& generation,
                            const core::asio::cancellation_state& cancellation) const;
    core::asio::awaitable<void> closeAfterFailedConnect(core::Uuid attemptID, Generation generation);
    // True while the peer is open with a configuration of this generation.
    bool isCurrent(const Generation& generation) const;

    core::asio::awaitable<void> receiveOnStrand(protocol::RemoteSignalMessage message, Generation generation);
    core::asio::awaitable<void> receiveDescription(protocol::RemoteSessionDescription description, core::Uuid attemptID,
                                                   Generation generation, core::asio::cancellation_state cancellation);
    core::asio::awaitable<void> receiveCandidate(protocol::RemoteICECandidate candidate, core::Uuid attemptID,
                                                 Generation generation, core::asio::cancellation_state cancellation);
    core::asio::awaitable<void> acceptAnswer(protocol::RemoteSessionDescription answer, core::Uuid attemptID,
                                             Generation generation, core::asio::cancellation_state cancellation);
    core::asio::awaitable<void> answerOffer(protocol::RemoteSessionDescription offer, core::Uuid attemptID,
                                            Generation generation, core::asio::cancellation_state cancellation);
    // The codec renegotiation that had to wait for a stable negotiation; never fails.
    core::asio::awaitable<void> renegotiateVideoCodec(core::Uuid attemptID);

    // Candidate gating: local candidates leave only after the local description they belong to.
    core::asio::awaitable<void> enableLocalCandidatesAndFlush(core::Uuid attemptID, Generation generation);
    core::asio::awaitable<void> flushPendingRemoteCandidates(core::Uuid attemptID, Generation generation);
    void emitLocalCandidate(const protocol::RemoteICECandidate& candidate, const core::Uuid& attemptID,
                            const Generation& generation);
    core::asio::awaitable<void> replayHostCandidates(core::Uuid attemptID, Generation generation);
    // Engine events of one attempt, handled one at a time in the order raised.
    struct EngineEventQueue {
        std::vector<WebRTCPeerEngineEvent> events;
        bool draining = false;
    };
    static core::asio::awaitable<void> drainEngineEvents(std::weak_ptr<WebRTCPeer> weak,
                                                         std::shared_ptr<EngineEventQueue> queue,
                                                         core::Uuid attemptID);
    // Engine events of the attempt: false when fenced off, true otherwise.
    core::asio::awaitable<bool> handle(WebRTCPeerEngineEvent event, core::Uuid attemptID);
    core::asio::awaitable<bool> handleLocalCandidate(protocol::RemoteICECandidate candidate, core::Uuid attemptID,
                                                     Generation generation);
    core::asio::awaitable<void> forwardReceiverFeedback(protocol::RemoteVideoReceiverFeedback feedback,
                                                        core::Uuid attemptID, Generation generation);
    core::asio::awaitable<void> handleReceivedInput(std::vector<std::uint8_t> data, std::string channel,
                                                    core::Uuid attemptID, Generation generation);
    core::asio::awaitable<void> handleFeedbackFrame(const std::vector<std::uint8_t>& data, const std::string& channel,
                                                    core::Uuid attemptID, Generation generation);
    // False when the message was no host message and should be tried as input.
    core::asio::awaitable<bool> handleHostMessage(const std::vector<std::uint8_t>& data, const std::string& channel,
                                                  core::Uuid attemptID, Generation generation);
    core::asio::awaitable<void> handleInputEvent(const std::vector<std::uint8_t>& data, const std::string& channel,
                                                 core::Uuid attemptID, Generation generation);
    // The attempt still owns the peer and the generation is current.
    bool isCurrentAttempt(const core::Uuid& attemptID, const Generation& generation) const;
    bool isHost() const;
    bool isController() const;

    core::asio::awaitable<void> sendOnStrand(protocol::RemoteInputEvent event, protocol::RemoteInputDelivery delivery);
    core::asio::awaitable<void> sendRedundant(protocol::RemoteInputEvent stamped);
    core::asio::awaitable<bool> sendFastCopy(std::vector<std::uint8_t> data, core::Uuid attemptID,
                                             std::optional<std::uint64_t> epoch);
    static core::asio::awaitable<void> runFastCopies(std::weak_ptr<WebRTCPeer> weak, core::Clock& clock,
                                                     std::vector<std::uint8_t> data, core::Uuid attemptID,
                                                     std::optional<std::uint64_t> epoch);
    // Host messages and the reliable cursor state: open, and a host.
    void checkHostSend() const;
    core::asio::awaitable<void> sendOn(std::string_view channel, std::vector<std::uint8_t> data);

    core::asio::awaitable<void> fail(core::Uuid attemptID, Generation generation, std::string code);
    core::asio::awaitable<void> closeCurrent();
    core::asio::awaitable<void> closeUnownedEngineResources();
    core::asio::awaitable<void> performEngineTeardown();
    core::asio::awaitable<void> waitForTeardownCompletion();
    void finishTeardown(const core::Uuid& id);

    // ICE restart and the restart request, run on the strand.
    core::asio::awaitable<void> restartIceOnStrand();
    core::asio::awaitable<WebRTCIceRestartRequestOutcome> handleIceRestartRequestOnStrand();

    std::shared_ptr<WebRTCPeerEngine> engine_;
    protocol::RemoteTransportEventHandler eventHandler_;
    const WebRTCDiag& trace_;
    core::Clock& clock_;
    std::optional<protocol::RemoteTransportConfiguration> configuration_;
    std::optional<core::Uuid> connectionAttemptID_;
    std::optional<TeardownState> teardownState_;
    std::optional<SignalingState> signalingState_;
    bool isClosed_ = true;
    bool pendingReconnected_ = false;
    bool nativeTransportReady_ = false;
    bool nativeIceFailed_ = false;
    std::optional<protocol::RemoteTransportPath> selectedTransportPath_;
    bool restartAwaitingAnswer_ = false;
    bool codecRenegotiationPending_ = false;
    bool receiverFeedbackRequested_ = false;
    bool receiverFeedbackEnabled_ = false;
    bool receiverFeedbackLatestOnly_ = false;
    std::uint64_t lastReceiverFeedbackSequence_ = 0;
    std::optional<core::Uuid> receiverFeedbackSendID_;
    bool inputRedundancyOffered_ = false;
    bool inputRedundancyEnabled_ = false;
    protocol::RemoteInputOrderCounter inputOrderCounter_;
    protocol::RemoteInputSequencer inputSequencer_{kMaximumHeldInputEvents};
    protocol::RemoteInputRedundancyDiagnostics controllerRedundancyDiagnostics_;
    bool fileChannelOpen_ = false;
    // Settled when the last reliable redundant copy has finished, whatever its outcome.
    std::shared_ptr<core::Promise<std::monostate>> reliableInputTail_;
    // The reliable copies and fast-copy schedules; declared last, so they are cancelled first.
    core::TaskGroup tasks_;
};

}  // namespace lumorra::webrtc
