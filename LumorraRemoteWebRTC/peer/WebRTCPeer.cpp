#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraRemoteProtocol/nat/RemoteIceServerPolicy.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <chrono>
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
                       protocol::RemoteTransportEventHandler eventHandler, const WebRTCDiag& trace,
                       const core::Clock& clock)
    : Actor(std::move(pool)),
      engine_(std::move(engine)),
      eventHandler_(std::move(eventHandler)),
      trace_(trace),
      clock_(clock) {}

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

asio::awaitable<void> WebRTCPeer::receive(protocol::RemoteSignalMessage message, Generation generation) {
    return onStrand([self = shared_from_this(), message = std::move(message),
                     generation = std::move(generation)]() -> asio::awaitable<void> {
        co_await self->receiveOnStrand(message, generation);
    });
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

bool WebRTCPeer::isCurrent(const Generation& generation) const {
    return !isClosed_ && configuration_ && configuration_->generation == generation;
}

asio::awaitable<void> WebRTCPeer::receiveOnStrand(protocol::RemoteSignalMessage message, Generation generation) {
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    if (isClosed_ || !configuration_ || configuration_->generation != generation || !connectionAttemptID_ ||
        !signalingState_ || signalingState_->attemptID != *connectionAttemptID_)
        co_return;
    const core::Uuid attemptID = *connectionAttemptID_;

    using Message = protocol::RemoteSignalMessage;
    switch (message.kind()) {
        case Message::Kind::description: {
            protocol::RemoteSessionDescription description = std::get<Message::Description>(message.value).description;
            co_await receiveDescription(std::move(description), attemptID, generation, cancellation);
            co_return;
        }
        case Message::Kind::candidate: {
            protocol::RemoteICECandidate candidate = std::get<Message::Candidate>(message.value).candidate;
            co_await receiveCandidate(std::move(candidate), attemptID, generation, cancellation);
            co_return;
        }
        case Message::Kind::iceServers:
            // New servers come through updateIceServers, never through signalling.
            throw protocol::RemoteWireError::invalidValue("ice servers are not taken from signalling");
        case Message::Kind::path:
            eventHandler_(RemoteTransportEvent(generation, RemoteTransportEvent::Kind::pathChanged(),
                                               std::get<Message::Path>(message.value).path.path));
            checkReceiveActive(attemptID, generation, cancellation);
            co_return;
        case Message::Kind::controlReady:
            eventHandler_(RemoteTransportEvent(generation, RemoteTransportEvent::Kind::controlReady(), std::nullopt,
                                               std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                               std::get<Message::ControlReady>(message.value).inputEpoch));
            checkReceiveActive(attemptID, generation, cancellation);
            co_return;
        case Message::Kind::close:
            co_await closeCurrent();
            co_return;
        case Message::Kind::natPunch:
        case Message::Kind::restartRequest:
        case Message::Kind::join:
        case Message::Kind::leave:
        case Message::Kind::sessionOffered:
        case Message::Kind::identity:
        case Message::Kind::controlReadyRequest:
        case Message::Kind::roomReady:
        case Message::Kind::ignored:
            co_return;
    }
}

asio::awaitable<void> WebRTCPeer::receiveDescription(protocol::RemoteSessionDescription description,
                                                     core::Uuid attemptID, Generation generation,
                                                     asio::cancellation_state cancellation) {
    const std::string& role = configuration_->role.rawValue;
    const bool host = role == protocol::RemoteRole::host().rawValue;
    const bool controller = role == protocol::RemoteRole::controller().rawValue;
    const bool answer = description.type.rawValue == protocol::RemoteSDPType::answer().rawValue;
    const bool offer = description.type.rawValue == protocol::RemoteSDPType::offer().rawValue;
    const SignalingState& state = *signalingState_;

    if (host && answer) {
        const bool accepted = state.lastAcceptedRemoteAnswer == description;
        if (accepted || state.pendingRemoteAnswer == description) {
            // A repeat: the other side did not see our candidates yet, or the first copy is still applying.
            if (accepted && state.phase == NegotiationPhase::stable) co_await replayHostCandidates(attemptID, generation);
            co_return;
        }
    }
    if (controller && offer) {
        if (state.pendingRemoteOffer == description) co_return;
        if (state.lastAnsweredRemoteOffer == description && state.lastLocalAnswer) {
            eventHandler_(RemoteTransportEvent(generation, RemoteTransportEvent::Kind::localDescription(), std::nullopt,
                                               *state.lastLocalAnswer));
            checkReceiveActive(attemptID, generation, cancellation);
            co_return;
        }
        if (state.phase == NegotiationPhase::awaitingAnswer)
            throw protocol::RemoteWireError::invalidValue("an offer while our own offer is out");
        co_await answerOffer(std::move(description), attemptID, generation, cancellation);
        co_return;
    }
    if (host && answer && state.phase == NegotiationPhase::awaitingAnswer) {
        co_await acceptAnswer(std::move(description), attemptID, generation, cancellation);
        co_return;
    }
    if (host && offer) throw protocol::RemoteTransportError::adapterUnavailable();
    throw protocol::RemoteWireError::invalidValue("a session description out of place");
}

asio::awaitable<void> WebRTCPeer::receiveCandidate(protocol::RemoteICECandidate candidate, core::Uuid attemptID,
                                                   Generation generation, asio::cancellation_state cancellation) {
    if (signalingState_->hasCurrentRemoteDescription) {
        checkReceiveActive(attemptID, generation, cancellation);
        co_await engine_->addRemoteCandidate(std::move(candidate));
        checkReceiveActive(attemptID, generation, cancellation);
        co_return;
    }
    if (!signalingState_ || signalingState_->attemptID != attemptID) std::rethrow_exception(core::cancellationError());
    if (signalingState_->pendingRemoteCandidates.size() >= kMaximumHeldCandidates)
        throw protocol::RemoteWireError::messageTooLarge("too many remote candidates before a description");
    signalingState_->pendingRemoteCandidates.push_back(std::move(candidate));
}

asio::awaitable<void> WebRTCPeer::acceptAnswer(protocol::RemoteSessionDescription answer, core::Uuid attemptID,
                                               Generation generation, asio::cancellation_state cancellation) {
    signalingState_->pendingRemoteAnswer = answer;
    signalingState_->hasCurrentRemoteDescription = false;

    std::exception_ptr failure;
    try {
        protocol::RemoteSessionDescription applied = answer;
        co_await engine_->setRemoteDescription(std::move(applied));
        checkReceiveActive(attemptID, generation, cancellation);
        signalingState_->lastAcceptedRemoteAnswer = answer;
        signalingState_->hasCurrentRemoteDescription = true;
        co_await flushPendingRemoteCandidates(attemptID, generation);
        // The flush ends with the fence, so the state is still this attempt's.
        signalingState_->phase = NegotiationPhase::stable;
        const bool reconnectionDue = pendingReconnected_ || (restartAwaitingAnswer_ && nativeTransportReady_);
        restartAwaitingAnswer_ = false;
        co_await replayHostCandidates(attemptID, generation);
        if (reconnectionDue) {
            pendingReconnected_ = false;
            eventHandler_(RemoteTransportEvent(generation, RemoteTransportEvent::Kind::reconnected()));
        }
        if (codecRenegotiationPending_) co_await renegotiateVideoCodec(attemptID);
    } catch (...) {
        failure = std::current_exception();
    }
    if (signalingState_ && signalingState_->attemptID == attemptID && signalingState_->pendingRemoteAnswer == answer)
        signalingState_->pendingRemoteAnswer.reset();
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> WebRTCPeer::answerOffer(protocol::RemoteSessionDescription offer, core::Uuid attemptID,
                                              Generation generation, asio::cancellation_state cancellation) {
    signalingState_->pendingRemoteOffer = offer;
    signalingState_->phase = NegotiationPhase::awaitingAnswer;
    signalingState_->hasCurrentRemoteDescription = false;
    signalingState_->canEmitLocalCandidates = false;

    std::exception_ptr failure;
    try {
        protocol::RemoteSessionDescription applied = offer;
        co_await engine_->setRemoteDescription(std::move(applied));
        checkReceiveActive(attemptID, generation, cancellation);
        signalingState_->hasCurrentRemoteDescription = true;
        co_await flushPendingRemoteCandidates(attemptID, generation);
        protocol::RemoteSDPType answerType = protocol::RemoteSDPType::answer();
        protocol::RemoteSessionDescription answer = co_await engine_->makeDescription(std::move(answerType));
        checkReceiveActive(attemptID, generation, cancellation);
        signalingState_->lastAnsweredRemoteOffer = offer;
        signalingState_->lastLocalAnswer = answer;
        eventHandler_(RemoteTransportEvent(generation, RemoteTransportEvent::Kind::localDescription(), std::nullopt,
                                           std::move(answer)));
        checkReceiveActive(attemptID, generation, cancellation);
        // Candidates gathered since the offer was taken leave only now, after the answer.
        co_await enableLocalCandidatesAndFlush(attemptID, generation);
        signalingState_->phase = NegotiationPhase::stable;
    } catch (...) {
        failure = std::current_exception();
    }
    if (signalingState_ && signalingState_->attemptID == attemptID && signalingState_->pendingRemoteOffer == offer)
        signalingState_->pendingRemoteOffer.reset();
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> WebRTCPeer::renegotiateVideoCodec(core::Uuid) {
    // The renegotiation itself comes with the ICE-restart and codec handling.
    co_return;
}

asio::awaitable<void> WebRTCPeer::enableLocalCandidatesAndFlush(core::Uuid attemptID, Generation generation) {
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    // The gate opens only on an empty queue, so a candidate found while one is being passed on is queued
    // behind it and leaves in the order found.
    for (;;) {
        checkReceiveActive(attemptID, generation, cancellation);
        if (!signalingState_ || signalingState_->attemptID != attemptID)
            std::rethrow_exception(core::cancellationError());
        auto& queue = signalingState_->pendingLocalCandidates;
        if (queue.empty()) {
            signalingState_->canEmitLocalCandidates = true;
            co_return;
        }
        protocol::RemoteICECandidate candidate = std::move(queue.front());
        queue.erase(queue.begin());
        emitLocalCandidate(candidate, attemptID, generation);
    }
}

asio::awaitable<void> WebRTCPeer::flushPendingRemoteCandidates(core::Uuid attemptID, Generation generation) {
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    checkReceiveActive(attemptID, generation, cancellation);
    // Taken before the first wait: a second flush meanwhile finds nothing of these.
    std::vector<protocol::RemoteICECandidate> taken;
    taken.swap(signalingState_->pendingRemoteCandidates);
    signalingState_->pendingRemoteCandidates.reserve(taken.capacity());
    for (auto& candidate : taken) {
        checkReceiveActive(attemptID, generation, cancellation);
        co_await engine_->addRemoteCandidate(std::move(candidate));
        checkReceiveActive(attemptID, generation, cancellation);
    }
}

void WebRTCPeer::emitLocalCandidate(const protocol::RemoteICECandidate& candidate, const core::Uuid& attemptID,
                                    const Generation& generation) {
    if (!isCurrent(generation) || connectionAttemptID_ != attemptID) return;
    if (configuration_->role.rawValue == protocol::RemoteRole::host().rawValue && signalingState_) {
        auto& record = signalingState_->emittedLocalCandidates;
        if (record.size() < kMaximumHeldCandidates && std::find(record.begin(), record.end(), candidate) == record.end())
            record.push_back(candidate);
    }
    eventHandler_(RemoteTransportEvent(generation, RemoteTransportEvent::Kind::localCandidate(), std::nullopt,
                                       std::nullopt, candidate));
}

asio::awaitable<void> WebRTCPeer::replayHostCandidates(core::Uuid attemptID, Generation generation) {
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    if (!configuration_ || configuration_->role.rawValue != protocol::RemoteRole::host().rawValue) co_return;
    if (nativeTransportReady_ || !signalingState_ || signalingState_->phase != NegotiationPhase::stable ||
        signalingState_->emittedLocalCandidates.empty())
        co_return;
    const core::ContinuousPoint now = clock_.continuous();
    if (signalingState_->lastCandidateReplayAt && now - *signalingState_->lastCandidateReplayAt < std::chrono::seconds(1))
        co_return;
    signalingState_->lastCandidateReplayAt = now;
    const std::vector<protocol::RemoteICECandidate> candidates = signalingState_->emittedLocalCandidates;
    const std::optional<protocol::RemoteSessionDescription> offer = signalingState_->lastLocalOffer;

    for (const auto& candidate : candidates) {
        checkReceiveActive(attemptID, generation, cancellation);
        // A restart or renegotiation has begun, or the transport came up: the old candidates are moot.
        if (nativeTransportReady_ || !signalingState_ || signalingState_->phase != NegotiationPhase::stable ||
            signalingState_->lastLocalOffer != offer)
            co_return;
        eventHandler_(RemoteTransportEvent(generation, RemoteTransportEvent::Kind::localCandidate(), std::nullopt,
                                           std::nullopt, candidate));
    }
}

void WebRTCPeer::handleLocalCandidate(const protocol::RemoteICECandidate& candidate, const core::Uuid& attemptID,
                                      const Generation& generation) {
    if (!signalingState_ || signalingState_->attemptID != attemptID) return;
    if (signalingState_->canEmitLocalCandidates) {
        emitLocalCandidate(candidate, attemptID, generation);
        return;
    }
    if (signalingState_->pendingLocalCandidates.size() >= kMaximumHeldCandidates) {
        auto failure = [self = shared_from_this(), attemptID, generation]() -> asio::awaitable<void> {
            co_await self->fail(attemptID, generation, "webrtc_local_candidate_overflow");
        };
        asio::co_spawn(strand(), std::move(failure), asio::detached);
        return;
    }
    signalingState_->pendingLocalCandidates.push_back(candidate);
}

void WebRTCPeer::handle(const WebRTCPeerEngineEvent& event, const core::Uuid& attemptID) {
    if (isClosed_ || connectionAttemptID_ != attemptID || !configuration_ ||
        configuration_->generation != event.generation())
        return;
    // Local candidates are gated here; the reactions to the other events come with their handling.
    if (const auto* local = std::get_if<WebRTCPeerEngineEvent::LocalCandidate>(&event.value))
        handleLocalCandidate(local->candidate, attemptID, event.generation());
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
