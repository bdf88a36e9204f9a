#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraRemoteProtocol/nat/RemoteIceServerPolicy.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"

#include <exception>
#include <utility>

namespace lumorra::webrtc {

namespace asio = core::asio;
using protocol::RemoteTransportEvent;

namespace {

bool isCancelled(const asio::cancellation_state& cancellation) {
    return cancellation.cancelled() != asio::cancellation_type::none;
}

// The first seven counters come from the receiving side, the last two from the sending side.
protocol::RemoteInputRedundancyDiagnostics combined(const protocol::RemoteInputRedundancyDiagnostics& receiving,
                                                    const protocol::RemoteInputRedundancyDiagnostics& sending) {
    protocol::RemoteInputRedundancyDiagnostics counters = receiving;
    counters.fastCopiesSent = sending.fastCopiesSent;
    counters.fastCopiesAbandoned = sending.fastCopiesAbandoned;
    return counters;
}

bool anyCounter(const protocol::RemoteInputRedundancyDiagnostics& c) {
    return c.fastPathWins || c.reliablePathWins || c.duplicatesDropped || c.reorderWaits || c.reliableGapSkips ||
           c.staleEpochDropped || c.holdOverflowDrops || c.fastCopiesSent || c.fastCopiesAbandoned;
}

}  // namespace

WebRTCPeer::WebRTCPeer(asio::any_io_executor pool, std::shared_ptr<WebRTCPeerEngine> engine,
                       protocol::RemoteTransportEventHandler eventHandler, const WebRTCDiag& trace)
    : Actor(std::move(pool)), engine_(std::move(engine)), eventHandler_(std::move(eventHandler)), trace_(trace) {}

asio::awaitable<void> WebRTCPeer::connect(protocol::RemoteTransportConfiguration configuration) {
    return onStrand([self = shared_from_this(), configuration = std::move(configuration)]() -> asio::awaitable<void> {
        co_await self->connectOnStrand(configuration);
    });
}

asio::awaitable<void> WebRTCPeer::send(protocol::RemoteInputEvent, protocol::RemoteInputDelivery) {
    throw protocol::RemoteTransportError::adapterUnavailable();
    co_return;
}

asio::awaitable<void> WebRTCPeer::close() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> { co_await self->closeCurrent(); });
}

asio::awaitable<void> WebRTCPeer::setLocalAudioMuted(bool muted) {
    return onStrand([self = shared_from_this(), muted]() -> asio::awaitable<void> {
        co_await self->engine_->setLocalAudioMuted(muted);
    });
}

asio::awaitable<void> WebRTCPeer::connectOnStrand(protocol::RemoteTransportConfiguration configuration) {
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;

    // A quiet, closed peer first: wait out a running teardown, close an open connection.
    while (teardownState_ || !isClosed_) {
        if (teardownState_)
            co_await waitForTeardownCompletion();
        else
            co_await closeCurrent();
    }
    if (isCancelled(cancellation)) std::rethrow_exception(core::cancellationError());

    const core::Uuid attemptID = core::Uuid::random();
    const Generation generation = configuration.generation;
    const bool host = configuration.role.rawValue == protocol::RemoteRole::host().rawValue;
    configuration_ = configuration;
    connectionAttemptID_ = attemptID;
    selectedTransportPath_.reset();
    codecRenegotiationPending_ = false;
    fileChannelOpen_ = false;
    signalingState_ = SignalingState{attemptID,
                                     host ? NegotiationPhase::awaitingAnswer : NegotiationPhase::awaitingOffer,
                                     false,
                                     false,
                                     {},
                                     {},
                                     {},
                                     std::nullopt,
                                     std::nullopt,
                                     std::nullopt,
                                     std::nullopt,
                                     std::nullopt,
                                     std::nullopt,
                                     std::nullopt};
    isClosed_ = false;

    std::exception_ptr failure;
    try {
        co_await connectSteps(attemptID, std::move(configuration), cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await closeAfterFailedConnect(attemptID, generation);
        std::rethrow_exception(failure);
    }
}

asio::awaitable<void> WebRTCPeer::connectSteps(core::Uuid attemptID, protocol::RemoteTransportConfiguration configuration,
                                               asio::cancellation_state cancellation) {
    const Generation& generation = configuration.generation;
    checkConnectionActive(attemptID, generation, cancellation);

    // The engine never keeps the peer alive; each event is handled on the peer's strand.
    WebRTCPeerEngine::EventHandler handler = [weak = weak_from_this(), attemptID](WebRTCPeerEngineEvent event) {
        const auto peer = weak.lock();
        if (!peer) return;
        asio::post(peer->strand(), [weak, attemptID, event = std::move(event)] {
            if (const auto current = weak.lock()) current->handle(event, attemptID);
        });
    };
    co_await engine_->setEventHandler(std::move(handler));

    checkConnectionActive(attemptID, generation, cancellation);
    // Temporaries stay out of co_await expressions (g++ 12 may destroy them twice).
    std::vector<protocol::RemoteICEServer> servers =
        protocol::RemoteIceServerPolicy::connectionServers(configuration.iceServers);
    co_await engine_->configure(std::move(servers), generation);

    checkConnectionActive(attemptID, generation, cancellation);
    const std::string& role = configuration.role.rawValue;
    if (role == protocol::RemoteRole::host().rawValue) {
        co_await connectHost(attemptID, configuration, cancellation);
    } else if (role == protocol::RemoteRole::controller().rawValue) {
        co_await connectController(attemptID, configuration, cancellation);
    } else {
        throw protocol::RemoteTransportError::adapterUnavailable();
    }
}

asio::awaitable<void> WebRTCPeer::connectHost(core::Uuid attemptID,
                                              const protocol::RemoteTransportConfiguration& configuration,
                                              const asio::cancellation_state& cancellation) {
    const Generation& generation = configuration.generation;
    if (configuration.sendsMedia) {
        co_await engine_->addVideoTransceiver(WebRTCVideoDirection::sendOnly);
        bool audioFailed = false;
        try {
            co_await engine_->addAudioTransceiver(WebRTCVideoDirection::sendOnly);
        } catch (...) {
            audioFailed = true;
        }
        if (audioFailed) trace_.write("audio setup unavailable; video/control continue");
    }
    checkConnectionActive(attemptID, generation, cancellation);
    co_await openChannel(controlChannelLabel, true, std::nullopt);
    checkConnectionActive(attemptID, generation, cancellation);
    co_await openChannel(motionChannelLabel, false, 0);
    checkConnectionActive(attemptID, generation, cancellation);
    if (configuration.sendsMedia) {
        // These channels are optional: a failure is dropped and the session goes on without them.
        try {
            co_await openChannel(agentChannelLabel, true, 0);
        } catch (...) {
        }
        try {
            co_await openChannel(wallpaperChannelLabel, true, std::nullopt);
        } catch (...) {
        }
        checkConnectionActive(attemptID, generation, cancellation);
        try {
            co_await openChannel(clipboardChannelLabel, true, std::nullopt);
        } catch (...) {
        }
    }
    checkConnectionActive(attemptID, generation, cancellation);
    if (configuration.opensFileChannel) {
        bool fileFailed = false;
        try {
            co_await openChannel(fileChannelLabel, true, std::nullopt);
        } catch (...) {
            fileFailed = true;
        }
        if (fileFailed) trace_.write("file channel unavailable; video/control continue");
        checkConnectionActive(attemptID, generation, cancellation);
    }

    protocol::RemoteSDPType offerType = protocol::RemoteSDPType::offer();
    protocol::RemoteSessionDescription offer = co_await engine_->makeDescription(std::move(offerType));
    if (signalingState_) signalingState_->lastLocalOffer = offer;
    checkConnectionActive(attemptID, generation, cancellation);
    eventHandler_(RemoteTransportEvent(generation, RemoteTransportEvent::Kind::localDescription(), std::nullopt,
                                       std::move(offer)));

    checkConnectionActive(attemptID, generation, cancellation);
    co_await enableLocalCandidatesAndFlush(attemptID, generation);
}

asio::awaitable<void> WebRTCPeer::connectController(core::Uuid attemptID,
                                                    const protocol::RemoteTransportConfiguration& configuration,
                                                    const asio::cancellation_state& cancellation) {
    if (configuration.sendsMedia) {
        co_await engine_->addVideoTransceiver(WebRTCVideoDirection::receiveOnly);
        bool audioFailed = false;
        try {
            co_await engine_->addAudioTransceiver(WebRTCVideoDirection::receiveOnly);
        } catch (...) {
            audioFailed = true;
        }
        if (audioFailed) trace_.write("audio setup unavailable; video/control continue");
    }
    checkConnectionActive(attemptID, configuration.generation, cancellation);
}

asio::awaitable<void> WebRTCPeer::openChannel(std::string_view label, bool ordered,
                                              std::optional<std::int64_t> maximumRetransmits) {
    WebRTCDataChannelPolicy policy{.label = std::string(label), .ordered = ordered, .maximumRetransmits = maximumRetransmits};
    co_await engine_->openDataChannel(std::move(policy));
}

void WebRTCPeer::checkConnectionActive(const core::Uuid& attemptID, const Generation& generation,
                                       const asio::cancellation_state& cancellation) const {
    if (isCancelled(cancellation) || isClosed_ || connectionAttemptID_ != attemptID || !configuration_ ||
        configuration_->generation != generation)
        std::rethrow_exception(core::cancellationError());
}

void WebRTCPeer::checkReceiveActive(const core::Uuid& attemptID, const Generation& generation,
                                    const asio::cancellation_state& cancellation) const {
    checkConnectionActive(attemptID, generation, cancellation);
    if (!signalingState_ || signalingState_->attemptID != attemptID) std::rethrow_exception(core::cancellationError());
}

asio::awaitable<void> WebRTCPeer::closeAfterFailedConnect(core::Uuid attemptID, Generation generation) {
    if (connectionAttemptID_ == attemptID && configuration_ && configuration_->generation == generation)
        co_await closeCurrent();
    else
        co_await closeUnownedEngineResources();
}

asio::awaitable<void> WebRTCPeer::enableLocalCandidatesAndFlush(core::Uuid attemptID, Generation generation) {
    if (!signalingState_ || signalingState_->attemptID != attemptID) co_return;
    signalingState_->canEmitLocalCandidates = true;
    std::vector<protocol::RemoteICECandidate> held = std::move(signalingState_->pendingLocalCandidates);
    signalingState_->pendingLocalCandidates.clear();
    for (auto& candidate : held) {
        signalingState_->emittedLocalCandidates.push_back(candidate);
        eventHandler_(RemoteTransportEvent(generation, RemoteTransportEvent::Kind::localCandidate(), std::nullopt,
                                           std::nullopt, std::move(candidate)));
        if (!signalingState_ || signalingState_->attemptID != attemptID) co_return;
    }
}

void WebRTCPeer::handle(const WebRTCPeerEngineEvent& event, const core::Uuid& attemptID) {
    if (isClosed_ || connectionAttemptID_ != attemptID || !configuration_ ||
        configuration_->generation != event.generation())
        return;
    // The reactions to the engine's connection and channel events come with their handling.
}

asio::awaitable<void> WebRTCPeer::fail(core::Uuid attemptID, Generation generation, std::string code) {
    // Always reported, also for a stale attempt: the session fences the event by its generation.
    eventHandler_(RemoteTransportEvent(generation, RemoteTransportEvent::Kind::error(), std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, std::move(code)));
    if (isClosed_ || !configuration_ || configuration_->generation != generation ||
        connectionAttemptID_ != attemptID || !signalingState_ || signalingState_->attemptID != attemptID)
        co_return;
    co_await closeCurrent();
}

asio::awaitable<void> WebRTCPeer::closeCurrent() {
    if (teardownState_) {
        co_await waitForTeardownCompletion();
        co_return;
    }
    if (isClosed_) co_return;
    const core::Uuid id = core::Uuid::random();
    teardownState_ = TeardownState{.id = id, .waiters = {}};

    // Everything is reset before the first suspension: whatever runs during the engine calls sees a
    // closed peer, never a half-reset one.
    isClosed_ = true;
    configuration_.reset();
    connectionAttemptID_.reset();
    pendingReconnected_ = false;
    nativeTransportReady_ = false;
    nativeIceFailed_ = false;
    selectedTransportPath_.reset();
    restartAwaitingAnswer_ = false;
    signalingState_.reset();
    receiverFeedbackRequested_ = false;
    receiverFeedbackEnabled_ = false;
    receiverFeedbackLatestOnly_ = false;
    lastReceiverFeedbackSequence_ = 0;
    receiverFeedbackSendID_.reset();

    const auto counters = combined(inputSequencer_.diagnostics(), controllerRedundancyDiagnostics_);
    if (anyCounter(counters)) trace_.write("input redundancy " + counters.summary());

    inputRedundancyEnabled_ = false;
    inputOrderCounter_ = {};
    inputSequencer_ = protocol::RemoteInputSequencer(kMaximumHeldInputEvents);
    controllerRedundancyDiagnostics_ = {};
    fileChannelOpen_ = false;

    co_await performEngineTeardown();
    finishTeardown(id);
}

asio::awaitable<void> WebRTCPeer::closeUnownedEngineResources() {
    while (teardownState_) co_await waitForTeardownCompletion();
    if (connectionAttemptID_) co_return;  // a live attempt owns the engine
    const core::Uuid id = core::Uuid::random();
    teardownState_ = TeardownState{.id = id, .waiters = {}};
    isClosed_ = true;
    co_await performEngineTeardown();
    finishTeardown(id);
}

asio::awaitable<void> WebRTCPeer::performEngineTeardown() {
    static constexpr std::string_view kOrder[] = {controlChannelLabel,   motionChannelLabel, agentChannelLabel,
                                                  clipboardChannelLabel, wallpaperChannelLabel, fileChannelLabel};
    // The engine's closes never fail; an error here (a cancelled wait) must not leave the teardown open.
    for (const std::string_view label : kOrder) {
        try {
            std::string channel(label);
            co_await engine_->closeDataChannel(std::move(channel));
        } catch (...) {
        }
    }
    try {
        co_await engine_->close();
    } catch (...) {
    }
}

asio::awaitable<void> WebRTCPeer::waitForTeardownCompletion() {
    if (!teardownState_) co_return;
    auto waiter = std::make_shared<core::Promise<std::monostate>>();
    teardownState_->waiters.push_back(waiter);
    co_await waiter->get();
}

void WebRTCPeer::finishTeardown(const core::Uuid& id) {
    if (!teardownState_ || teardownState_->id != id) return;
    // Removed first, so a released waiter that connects again finds no teardown running.
    auto waiters = std::move(teardownState_->waiters);
    teardownState_.reset();
    for (const auto& waiter : waiters) waiter->setValue(std::monostate{});
}

}  // namespace lumorra::webrtc
