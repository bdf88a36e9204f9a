#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraRemoteProtocol/nat/RemoteIceServerPolicy.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <exception>
#include <utility>

namespace lumorra::webrtc {

namespace asio = core::asio;
using protocol::RemoteTransportEvent;
using Outcome = WebRTCIceRestartRequestOutcome;

namespace {

RemoteTransportEvent offerEvent(const protocol::RemoteConnectionGeneration& generation,
                                protocol::RemoteSessionDescription offer) {
    return RemoteTransportEvent(generation, RemoteTransportEvent::Kind::localDescription(), std::nullopt,
                                std::move(offer));
}

std::string textOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

asio::awaitable<void> WebRTCPeer::updateNetworkPolicy(protocol::RemoteConnectionGeneration generation) {
    return onStrand([self = shared_from_this(), generation = std::move(generation)]() -> asio::awaitable<void> {
        const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
        if (self->isClosed_ || !self->configuration_ || self->configuration_->generation != generation ||
            !self->connectionAttemptID_)
            throw protocol::RemoteTransportError::closed();
        const core::Uuid attemptID = *self->connectionAttemptID_;
        Generation forEngine = generation;
        co_await self->engine_->updateNetworkPolicy(std::move(forEngine));
        self->checkConnectionActive(attemptID, generation, cancellation);
    });
}

asio::awaitable<void> WebRTCPeer::updateIceServers(std::vector<protocol::RemoteICEServer> servers,
                                                   protocol::RemoteConnectionGeneration generation) {
    return onStrand([self = shared_from_this(), servers = std::move(servers),
                     generation = std::move(generation)]() -> asio::awaitable<void> {
        const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
        if (self->isClosed_ || !self->configuration_ || self->configuration_->generation != generation ||
            !self->connectionAttemptID_)
            throw protocol::RemoteTransportError::closed();
        const core::Uuid attemptID = *self->connectionAttemptID_;
        // The codec's limits and checks are the ones the list would meet on the wire.
        if (!servers.empty())
            (void)protocol::RemoteSignalCodec::encode({protocol::RemoteSignalMessage::IceServers{servers}});
        std::vector<protocol::RemoteICEServer> connection = protocol::RemoteIceServerPolicy::connectionServers(servers);
        Generation forEngine = generation;
        co_await self->engine_->updateIceServers(std::move(connection), std::move(forEngine));
        self->checkConnectionActive(attemptID, generation, cancellation);
    });
}

asio::awaitable<void> WebRTCPeer::restartIce() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> { co_await self->restartIceOnStrand(); });
}

asio::awaitable<Outcome> WebRTCPeer::handleIceRestartRequest() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<Outcome> {
        co_return co_await self->handleIceRestartRequestOnStrand();
    });
}

asio::awaitable<Outcome> WebRTCPeer::retryFailedDirectConnection(bool peerReportedFailure) {
    return onStrand([self = shared_from_this(), peerReportedFailure]() -> asio::awaitable<Outcome> {
        if (!self->isHost()) co_return Outcome::ignored;
        // The direct transport is up and nobody reported it broken.
        if (self->nativeTransportReady_ && !peerReportedFailure) co_return Outcome::ignored;
        if (self->signalingState_ && self->signalingState_->phase == NegotiationPhase::awaitingAnswer)
            co_return co_await self->handleIceRestartRequestOnStrand();
        if (!self->nativeIceFailed_ && !peerReportedFailure) co_return Outcome::ignored;
        if (peerReportedFailure) {
            self->nativeTransportReady_ = false;
            self->pendingReconnected_ = false;
        }
        co_return co_await self->handleIceRestartRequestOnStrand();
    });
}

asio::awaitable<bool> WebRTCPeer::isDirectTransportReady() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<bool> { co_return self->nativeTransportReady_; });
}

asio::awaitable<bool> WebRTCPeer::isAwaitingAnswer() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<bool> {
        co_return self->isHost() && self->signalingState_ &&
            self->signalingState_->phase == NegotiationPhase::awaitingAnswer;
    });
}

asio::awaitable<void> WebRTCPeer::restartIceOnStrand() {
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    if (!isHost()) throw protocol::RemoteTransportError::adapterUnavailable();
    // An offer is already out: its answer ends this round, a second restart would only race it.
    if (signalingState_ && signalingState_->phase == NegotiationPhase::awaitingAnswer) co_return;
    if (!connectionAttemptID_ || !signalingState_ || signalingState_->attemptID != *connectionAttemptID_)
        throw protocol::RemoteWireError::invalidValue("an ice restart outside the current attempt");
    if (signalingState_->phase != NegotiationPhase::stable)
        throw protocol::RemoteWireError::invalidValue("an ice restart before the first answer");
    const core::Uuid attemptID = *connectionAttemptID_;
    const Generation generation = configuration_->generation;

    // What the restart changes, all before its first wait; put back when it fails before its offer exists.
    SignalingState& state = *signalingState_;
    const bool restartAwaitingBefore = restartAwaitingAnswer_;
    const bool nativeIceFailedBefore = nativeIceFailed_;
    const bool remoteDescriptionBefore = state.hasCurrentRemoteDescription;
    const bool gateBefore = state.canEmitLocalCandidates;
    const std::vector<protocol::RemoteICECandidate> queuedBefore = state.pendingLocalCandidates;
    const std::vector<protocol::RemoteICECandidate> emittedBefore = state.emittedLocalCandidates;
    const std::optional<core::ContinuousPoint> replayBefore = state.lastCandidateReplayAt;

    restartAwaitingAnswer_ = true;
    state.phase = NegotiationPhase::awaitingAnswer;
    state.hasCurrentRemoteDescription = false;  // remote candidates are held until the new answer
    state.canEmitLocalCandidates = false;       // new local candidates wait for the new offer
    state.emittedLocalCandidates.clear();
    state.lastCandidateReplayAt.reset();
    nativeIceFailed_ = false;

    bool offerRecorded = false;
    std::exception_ptr failure;
    try {
        co_await engine_->restartIce();
        checkReceiveActive(attemptID, generation, cancellation);
        protocol::RemoteSDPType offerType = protocol::RemoteSDPType::offer();
        protocol::RemoteSessionDescription offer = co_await engine_->makeDescription(std::move(offerType));
        if (signalingState_ && signalingState_->attemptID == attemptID) {
            signalingState_->lastLocalOffer = offer;
            offerRecorded = true;
        }
        checkReceiveActive(attemptID, generation, cancellation);
        eventHandler_(offerEvent(generation, std::move(offer)));
        checkReceiveActive(attemptID, generation, cancellation);
        co_await enableLocalCandidatesAndFlush(attemptID, generation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // Left awaiting an answer to an offer that was never made, the attempt could not restart again.
    if (!offerRecorded && isCurrentAttempt(attemptID, generation) && signalingState_ &&
        signalingState_->attemptID == attemptID && signalingState_->phase == NegotiationPhase::awaitingAnswer) {
        SignalingState& current = *signalingState_;
        current.phase = NegotiationPhase::stable;
        current.hasCurrentRemoteDescription = remoteDescriptionBefore;
        current.canEmitLocalCandidates = gateBefore;
        current.pendingLocalCandidates = queuedBefore;
        current.emittedLocalCandidates = emittedBefore;
        current.lastCandidateReplayAt = replayBefore;
        restartAwaitingAnswer_ = restartAwaitingBefore;
        nativeIceFailed_ = nativeIceFailedBefore;
    }
    std::rethrow_exception(failure);
}

asio::awaitable<Outcome> WebRTCPeer::handleIceRestartRequestOnStrand() {
    if (!isHost() || !connectionAttemptID_ || !signalingState_ || signalingState_->attemptID != *connectionAttemptID_)
        co_return Outcome::ignored;
    if (signalingState_->phase == NegotiationPhase::awaitingAnswer && signalingState_->lastLocalOffer) {
        eventHandler_(offerEvent(configuration_->generation, *signalingState_->lastLocalOffer));
        co_return Outcome::reoffered;
    }
    if (signalingState_->phase != NegotiationPhase::stable) co_return Outcome::ignored;
    bool restarted = true;
    try {
        co_await restartIceOnStrand();
    } catch (...) {
        restarted = false;
    }
    co_return restarted ? Outcome::restarted : Outcome::ignored;
}

asio::awaitable<void> WebRTCPeer::renegotiateVideoCodec(core::Uuid attemptID) {
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    if (!isHost() || connectionAttemptID_ != attemptID || !signalingState_ || signalingState_->attemptID != attemptID)
        co_return;
    if (signalingState_->phase != NegotiationPhase::stable) {
        // Started again once the outstanding answer has been accepted.
        codecRenegotiationPending_ = true;
        co_return;
    }
    const Generation generation = configuration_->generation;
    codecRenegotiationPending_ = false;
    // The same ICE session: remote description, candidate gate and records stay as they are.
    signalingState_->phase = NegotiationPhase::awaitingAnswer;

    std::exception_ptr failure;
    try {
        protocol::RemoteSDPType offerType = protocol::RemoteSDPType::offer();
        protocol::RemoteSessionDescription offer = co_await engine_->makeDescription(std::move(offerType));
        checkReceiveActive(attemptID, generation, cancellation);
        signalingState_->lastLocalOffer = offer;
        eventHandler_(offerEvent(generation, std::move(offer)));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (connectionAttemptID_ == attemptID && signalingState_ && signalingState_->attemptID == attemptID &&
        signalingState_->phase == NegotiationPhase::awaitingAnswer)
        signalingState_->phase = NegotiationPhase::stable;
    trace_.write("video codec renegotiation failed: " + textOf(failure));
}

}  // namespace lumorra::webrtc
