/*
 * Runs one WebRTC peer connection between a source and a target, from the first offer to the
 * close. Public operations and engine events are handed to the peer's strand, where they share the
 * phase, the stream map and four timers. The target makes the control channel and the offer, the
 * source answers, and the peer is ready once the connection is up, the control channel is open and
 * a path is known. From then on the source can open streams, each on a data channel of its own. A
 * co_await can let another handler run, so closed() is read again after many of them.
 */
#include "LumorraNetwork/peer/NetworkPeer.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Timeout.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraNetwork/identity/NetworkIdentityProof.h"
#include "LumorraNetwork/peer/NetworkPathClassifier.h"
#include "LumorraNetwork/peer/NetworkStreamLabel.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace lumorra::network {

namespace asio = core::asio;
using webrtc::DataChannelPeerState;

// The base is initialised before the members, so Actor gets its copy of pool before pool_ takes it
// by move. work_ is built on strand(), which needs that base to exist.
NetworkPeer::NetworkPeer(NetworkPeerConfig config, std::shared_ptr<webrtc::DataChannelEngine> engine,
                         NetworkPeerPorts ports, asio::any_io_executor pool, core::Clock& clock)
    : core::Actor(pool),
      config_(std::move(config)),
      engine_(std::move(engine)),
      ports_(std::move(ports)),
      pool_(std::move(pool)),
      clock_(clock),
      work_(strand()) {}

NetworkPeer::~NetworkPeer() = default;

// ---- the public operations -------------------------------------------------------------------------

asio::awaitable<void> NetworkPeer::start() {
    // The lambda holds the shared_ptr because startHere itself runs on a plain this. The other
    // public operations follow the same pattern.
    return onStrand([self = shared_from_this()] { return self->startHere(); });
}

asio::awaitable<void> NetworkPeer::receive(protocol::RemoteSignalMessage message) {
    return onStrand([self = shared_from_this(), message = std::move(message)]() mutable {
        return self->receiveHere(std::move(message));
    });
}

asio::awaitable<NetworkOpenedStream> NetworkPeer::openStream(NetworkStreamOpen open) {
    return onStrand([self = shared_from_this(), open = std::move(open)]() mutable {
        return self->openStreamHere(std::move(open));
    });
}

asio::awaitable<void> NetworkPeer::networkChanged() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> {
        // Timers that fell due while the machine slept are settled first: one of them may close
        // the peer, and the phase is read only after that.
        co_await self->runOverdueTimers();
        // Only a link that worked is recovered; before that the escalation timer watches it.
        if (self->phase_ == Phase::negotiating && self->readyAnnounced_) co_await self->recover();
    });
}

asio::awaitable<void> NetworkPeer::close(std::string reason) {
    return onStrand([self = shared_from_this(), reason = std::move(reason)]() mutable {
        return self->closeHere(std::move(reason), true);
    });
}

asio::awaitable<std::optional<NetworkPath>> NetworkPeer::path() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<std::optional<NetworkPath>> { co_return self->path_; });
}

asio::awaitable<std::size_t> NetworkPeer::streamCount() {
    // Streams whose open is still pending count too, since they enter the map before their channel
    // is made.
    return onStrand([self = shared_from_this()]() -> asio::awaitable<std::size_t> { co_return self->streams_.size(); });
}

// A lost link is waited for, not given up: its recovery ends within the reconnect bound, one way or the other,
// and a caller that took a new session meanwhile would leave this one's streams to end with it.
asio::awaitable<bool> NetworkPeer::usable() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<bool> {
        co_await self->runOverdueTimers();
        if (self->closed()) co_return false;
        // A peer that is still starting or connecting has lost nothing yet and counts as usable.
        if (!self->linkLost_) co_return true;
        // The promise is answered by stateChanged with true when the link is connected again, or
        // by closeHere with false, for example when the reconnect timer fires.
        auto recovered = std::make_shared<core::Promise<bool>>();
        self->recoveryWaiters_.push_back(recovered);
        co_return co_await recovered->get();
    });
}

asio::awaitable<NetworkPeer::Phase> NetworkPeer::phase() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<Phase> { co_return self->phase_; });
}

// ---- start -----------------------------------------------------------------------------------------

asio::awaitable<void> NetworkPeer::startHere() {
    // phase_ stays idle across the awaits below, so starting_ is what turns away a second start
    // that comes in meanwhile.
    if (phase_ != Phase::idle || starting_) co_return;
    starting_ = true;
    // The handler holds a weak reference: the peer holds the engine, and a strong one back could
    // keep both alive.
    webrtc::DataChannelEngine::EventHandler handler = [weak = weak_from_this()](Event event) {
        return forwardEvent(weak, std::move(event));
    };
    const std::shared_ptr<webrtc::DataChannelEngine> engine = engine_;
    try {
        co_await engine->setEventHandler(std::move(handler));
        std::vector<protocol::RemoteICEServer> servers = config_.iceServers;
        co_await engine->configure(std::move(servers));
    } catch (...) {
        // The peer stays idle; a later start may try again.
        starting_ = false;
        throw;
    }
    // With relayFirst the relay servers are in place before any description is made. The argument
    // is false because there is no negotiation to restart yet.
    if (config_.relayFirst) co_await escalateToRelay(false);
    // The peer may have been closed during the awaits above; without this check the next line
    // would take it out of the closed phase.
    if (closed()) co_return;
    phase_ = Phase::awaitingPeerIdentity;
    armIdle(config_.timing.idle);
    // The source now waits for the target's identity and offer. Its escalation timer is armed in
    // receiveDescription, once it has answered.
    if (config_.role == NetworkRole::source) co_return;

    std::exception_ptr failure;
    protocol::RemoteSessionDescription offer;
    try {
        // The control channel comes before the offer, since WebRTC describes data channels in an
        // offer only if one exists by then.
        std::string control(NetworkStreamLabel::control);
        co_await engine->createChannel(std::move(control));
        protocol::RemoteSDPType type = protocol::RemoteSDPType::offer();
        offer = co_await engine->makeDescription(std::move(type));
        // The identity must go out before the description: a receiver that has no proven
        // fingerprint yet closes with "identity_required".
        co_await sendIdentity(offer);
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        failure = std::current_exception();
    }
    // C++ allows no co_await inside a catch block, so the exception is kept there and the close
    // runs here. The caller then gets the original failure, not the close reason.
    if (failure) {
        std::string reason = "network_lost";
        co_await closeHere(std::move(reason), true);
        std::rethrow_exception(failure);
    }
    if (closed()) co_return;
    co_await sendDescription(std::move(offer));
    if (closed()) co_return;
    arm(TimerKind::escalation, config_.timing.relayEscalation);
}

// ---- engine events ---------------------------------------------------------------------------------

asio::awaitable<void> NetworkPeer::forwardEvent(std::weak_ptr<NetworkPeer> weak, Event event) {
    // An event for a peer that is already gone is dropped. Otherwise self keeps the peer alive
    // until handle has finished.
    const std::shared_ptr<NetworkPeer> self = weak.lock();
    if (!self) co_return;
    auto handleOnStrand = [self, event = std::move(event)]() mutable { return self->handle(std::move(event)); };
    co_await core::call(self->strand(), std::move(handleOnStrand));
}

asio::awaitable<void> NetworkPeer::handle(Event event) {
    if (closed()) co_return;
    try {
        // A limit that has passed takes effect before the event does. If the reconnect bound ran
        // out during sleep, a late connected report finds the peer closed and changes nothing.
        co_await runOverdueTimers();
        if (closed()) co_return;
        if (auto* candidate = std::get_if<Event::LocalCandidate>(&event.value)) {
            co_await localCandidate(std::move(candidate->candidate));
        } else if (auto* selected = std::get_if<Event::SelectedPair>(&event.value)) {
            co_await selectedPair(std::move(selected->pair));
        } else if (const auto* state = std::get_if<Event::State>(&event.value)) {
            co_await stateChanged(state->state);
        } else if (auto* opened = std::get_if<Event::ChannelOpened>(&event.value)) {
            co_await channelOpened(std::move(opened->label));
        } else if (auto* closedChannel = std::get_if<Event::ChannelClosed>(&event.value)) {
            co_await channelClosed(std::move(closedChannel->label));
        } else if (auto* received = std::get_if<Event::Message>(&event.value)) {
            co_await message(std::move(received->label), std::move(received->data));
        } else if (const auto* low = std::get_if<Event::BufferedAmountLow>(&event.value)) {
            if (const auto stream = streamFor(low->label)) stream->drained();
        }
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        // Every step handles its own failures; nothing else may stop the next event.
    }
}

asio::awaitable<void> NetworkPeer::stateChanged(DataChannelPeerState state) {
    switch (state) {
        case DataChannelPeerState::connected: {
            // Runs on each connected report, also after an ICE restart, and before anything is
            // marked connected, so a wrong certificate cannot lead to ready.
            if (!(co_await certificateMatches())) {
                std::string reason = "fingerprint_mismatch";
                co_await closeHere(std::move(reason), true);
                co_return;
            }
            if (closed()) co_return;
            peerConnected_ = true;
            linkLost_ = false;
            cancelTimer(TimerKind::grace);
            cancelTimer(TimerKind::reconnect);
            // The list is emptied before the waiters are answered, so each promise is set once and
            // a later loss starts with a new list.
            for (const auto& waiter : std::exchange(recoveryWaiters_, {})) waiter->setValue(true);
            co_await maybeReady();
            break;
        }
        case DataChannelPeerState::disconnected:
            // A repeated report does not extend the grace: with 5 s of grace and reports at 0 s
            // and 3 s, the timer still fires at 5 s. Until then the link is not marked lost and
            // usable() answers true.
            if (!timerPending(TimerKind::grace)) arm(TimerKind::grace, config_.timing.disconnectedGrace);
            break;
        case DataChannelPeerState::failed:
            cancelTimer(TimerKind::grace);
            // A failed link gets no grace. The loss is marked before the recovery starts, so
            // callers of usable() wait while it runs.
            loseLink();
            co_await recover();
            break;
        default:
            break;
    }
}

// The WebRTC layer here does not refuse a DTLS certificate that the remote description does not name, so the
// binding of that description's fingerprint to the remote device's key would prove nothing by itself: the
// certificate the connection actually got must be the one the remote identity proved.
asio::awaitable<bool> NetworkPeer::certificateMatches() {
    const std::shared_ptr<webrtc::DataChannelEngine> engine = engine_;
    std::optional<Bytes> certificate;
    try {
        // If the engine throws, certificate stays empty and the check below fails, so an
        // unreadable certificate counts as a mismatch.
        certificate = co_await engine->remoteCertificate();
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
    if (closed()) co_return true;  // nothing more happens anyway
    if (!certificate || !peerFingerprint_) co_return false;
    // peerFingerprint_ was normalised in receiveIdentity, so this plain string comparison needs
    // certificateFingerprint to give the same form.
    co_return NetworkIdentityProof::certificateFingerprint(*certificate) == *peerFingerprint_;
}

asio::awaitable<void> NetworkPeer::selectedPair(webrtc::DataChannelSelectedPair pair) {
    const NetworkCandidatePair candidates{std::move(pair.localType), std::move(pair.remoteType),
                                          std::move(pair.localAddress), std::move(pair.remoteAddress)};
    const std::optional<NetworkPath> path = NetworkPathClassifier::path(candidates);
    // A pair the classifier cannot place leaves the last known path as it was.
    if (!path) co_return;
    // The path is stored before maybeReady, which needs it. Once ready has been announced, only a
    // path that differs from the previous one is reported.
    const std::optional<NetworkPath> previous = std::exchange(path_, path);
    if (!readyAnnounced_) {
        co_await maybeReady();
    } else if (previous != path) {
        NetworkPeerEvent changed{NetworkPeerEvent::PathChanged{*path}};
        co_await report(std::move(changed));
    }
}

asio::awaitable<void> NetworkPeer::channelOpened(std::string label) {
    if (label == NetworkStreamLabel::control) {
        controlOpen_ = true;
        co_await maybeReady();
    } else if (NetworkStreamLabel::streamId(label)) {
        co_await streamChannelOpened(std::move(label));
    }
}

asio::awaitable<void> NetworkPeer::channelClosed(std::string label) {
    if (label == NetworkStreamLabel::control) {
        if (!readyAnnounced_) co_return;
        // After ready, the loss of the control channel ends the peer at once, with no ICE restart
        // tried.
        std::string reason = "network_lost";
        co_await closeHere(std::move(reason), true);
        co_return;
    }
    // The stream hears of the close while it is still in the map; dropStream then removes it and
    // may start the idle timer.
    if (const auto stream = streamFor(label)) co_await stream->channelClosed();
    dropStream(label);
}

asio::awaitable<void> NetworkPeer::message(std::string label, Bytes data) {
    const std::shared_ptr<NetworkStream> stream = streamFor(label);
    if (!stream) co_return;  // also the control channel: it carries nothing
    std::optional<NetworkStreamOpen> open = co_await stream->route(std::move(data));
    // route hands back a value only when the peer itself has an open request to deal with. The
    // peer may have closed during that await, and then the request is dropped.
    if (open && !closed()) co_await incomingOpen(std::move(*open), stream, std::move(label));
}

asio::awaitable<void> NetworkPeer::maybeReady() {
    // The three conditions can come true in any order, so each handler that sets one calls this
    // method and the last one gets through.
    if (!peerConnected_ || !controlOpen_ || !path_ || readyAnnounced_ || closed()) co_return;
    // Set before the await in report, so an event handled meanwhile cannot announce ready a second
    // time.
    readyAnnounced_ = true;
    cancelTimer(TimerKind::escalation);
    NetworkPeerEvent ready{NetworkPeerEvent::Ready{*path_}};
    co_await report(std::move(ready));
}

// ---- streams ---------------------------------------------------------------------------------------

std::shared_ptr<NetworkStream> NetworkPeer::streamFor(const std::string& label) const {
    const auto found = streams_.find(label);
    return found == streams_.end() ? nullptr : found->second;
}

asio::awaitable<NetworkOpenedStream> NetworkPeer::openStreamHere(NetworkStreamOpen open) {
    co_await runOverdueTimers();
    if (closed()) throw NetworkPeerError::closed("closed");
    // Streams are opened by the source alone, and only after ready.
    if (config_.role == NetworkRole::target || !readyAnnounced_) throw NetworkPeerError::notReady();
    // The new stream is not in the map yet, hence >=. incomingOpen compares with > because its
    // stream has been added already.
    if (streams_.size() >= maximumStreams) throw NetworkPeerError::streamLimit();

    const core::Uuid id = core::Uuid::random();
    std::string label = NetworkStreamLabel::stream(id);
    const std::shared_ptr<NetworkStream> stream = makeStream(id, label);
    // The stream, its request and its unopened mark are recorded before the channel is made: the
    // channel's open event may be handled during the await below, and streamChannelOpened looks
    // them up.
    streams_[label] = stream;
    pendingOpenRequests_[label] = std::move(open);
    unopened_.insert(label);
    // The idle timer stays off while the map holds a stream; dropStream arms it again after the
    // last one.
    cancelTimer(TimerKind::idle);

    std::exception_ptr failure;
    NetworkPath path = NetworkPath::direct;
    try {
        const std::shared_ptr<webrtc::DataChannelEngine> engine = engine_;
        std::string channel = label;
        co_await engine->createChannel(std::move(channel));
        // Making the channel is not enough. The request goes out from streamChannelOpened, and
        // this waits for the stream to be opened or for openTimeout to pass.
        path = co_await stream->waitOpened(config_.timing.openTimeout);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // From here on the stream counts as one that worked, so dropping it later starts a full
        // idle spell.
        unopened_.erase(label);
        co_return NetworkOpenedStream{stream, path};
    }

    // Erased before the awaits below, so a channel that opens late finds no request and sends
    // nothing.
    pendingOpenRequests_.erase(label);
    if (core::isCancellation(failure)) {
        // The caller went away: the stream still must not stay behind.
        work_.spawn([stream] { return stream->terminate("refused"); });
        // The label is still in unopened_, so dropStream treats this as a failed open and does not
        // grant a fresh idle spell.
        dropStream(label);
        std::rethrow_exception(failure);
    }
    std::string refused = "refused";
    co_await stream->terminate(std::move(refused));
    dropStream(label);
    try {
        // Rethrown only to sort by type: a NetworkPeerError reaches the caller unchanged, anything
        // else becomes closed with "network_lost".
        std::rethrow_exception(failure);
    } catch (const NetworkPeerError&) {
        throw;
    } catch (...) {
        throw NetworkPeerError::closed("network_lost");
    }
}

asio::awaitable<void> NetworkPeer::streamChannelOpened(std::string label) {
    if (config_.role == NetworkRole::source) {
        const std::shared_ptr<NetworkStream> stream = streamFor(label);
        const auto pending = pendingOpenRequests_.find(label);
        // The request is missing when openStreamHere has already given up on this stream.
        if (!stream || pending == pendingOpenRequests_.end()) co_return;
        NetworkStreamControl open{NetworkStreamControl::Open{std::move(pending->second)}};
        // The request was moved out above, so its entry goes before the await and cannot be sent
        // twice.
        pendingOpenRequests_.erase(pending);
        bool sent = false;
        try {
            co_await stream->transmitControl(std::move(open));
            sent = true;
        } catch (const std::exception& error) {
            if (core::isCancellation(error)) throw;
        }
        // The waiting openStream then fails.
        if (!sent) {
            std::string lost = "network_lost";
            co_await stream->terminate(std::move(lost));
        }
        co_return;
    }
    // On the target the remote side's channel creates the stream. A second open report for the
    // same label must not replace the one in the map.
    if (streams_.contains(label)) co_return;
    const std::optional<core::Uuid> id = NetworkStreamLabel::streamId(label);
    if (!id) co_return;
    const std::shared_ptr<NetworkStream> stream = makeStream(*id, label);
    streams_[label] = stream;
    // The stream stays marked unopened until its request arrives in incomingOpen; the watchdog
    // below limits how long that may take.
    unopened_.insert(label);
    cancelTimer(TimerKind::idle);
    std::weak_ptr<NetworkStream> weakStream = stream;
    // The watchdog gets weak references, so waiting out the delay keeps neither the peer nor the
    // stream alive.
    work_.spawn([weak = weak_from_this(), weakStream = std::move(weakStream), label, delay = config_.timing.openTimeout,
                 clock = &clock_] { return openWatchdog(weak, weakStream, label, delay, clock); });
}

asio::awaitable<void> NetworkPeer::openWatchdog(std::weak_ptr<NetworkPeer> weak, std::weak_ptr<NetworkStream> weakStream,
                                                std::string label, core::Duration delay, core::Clock* clock) {
    co_await core::Timer(*clock, core::TimeBase::continuous).waitRetrying(delay);
    const std::shared_ptr<NetworkStream> stream = weakStream.lock();
    // incomingOpen sets the decided flag once the request is in, and the watchdog then has nothing
    // left to do.
    if (!stream || stream->hasBeenDecided()) co_return;
    if (co_await stream->terminal()) co_return;
    std::string unavailable = "service_unavailable";
    co_await stream->refuse(std::move(unavailable));
    if (const auto self = weak.lock()) self->dropStream(label);
}

asio::awaitable<void> NetworkPeer::incomingOpen(NetworkStreamOpen open, std::shared_ptr<NetworkStream> stream,
                                                std::string label) {
    if (config_.role == NetworkRole::source) co_return;
    // Set before any await, so the watchdog cannot refuse a stream whose request is already being
    // handled.
    stream->setHasBeenDecided(true);
    // This stream is in the map already: with a maximum of 8, the eighth stream passes and a ninth
    // makes the size 9 and is refused.
    if (streams_.size() > maximumStreams) {
        std::string limit = "stream_limit";
        co_await stream->refuse(std::move(limit));
        dropStream(label);
        co_return;
    }
    // Its open came: from now on it is the owner's to accept or refuse.
    unopened_.erase(label);
    NetworkPeerEvent incoming{NetworkPeerEvent::Incoming{std::move(stream), std::move(open)}};
    co_await report(std::move(incoming));
}

std::shared_ptr<NetworkStream> NetworkPeer::makeStream(const core::Uuid& id, const std::string& label) {
    // The callbacks hold the engine, not the peer: a stream its owner keeps must not keep the peer.
    const std::shared_ptr<webrtc::DataChannelEngine> engine = engine_;
    NetworkStream::Transmit transmit = [engine, label](Bytes message) { return engine->send(std::move(message), label); };
    NetworkStream::Buffered buffered = [engine, label] { return engine->bufferedAmount(label); };
    NetworkStream::CloseChannel closeChannel = [engine, label, weak = weak_from_this(), clock = &clock_] {
        return closeStreamChannel(engine, label, weak, clock);
    };
    return NetworkStream::make(id, std::move(transmit), std::move(buffered), std::move(closeChannel), pool_, clock_);
}

asio::awaitable<void> NetworkPeer::closeStreamChannel(std::shared_ptr<webrtc::DataChannelEngine> engine,
                                                      std::string label, std::weak_ptr<NetworkPeer> weak,
                                                      core::Clock* clock) {
    try {
        std::string channel = label;
        asio::awaitable<void> closing = engine->closeChannel(std::move(channel));
        // The wait is bounded, so a channel that hangs on closing cannot hold up the drop below.
        co_await core::withTimeout(std::move(closing), releaseBound, *clock);
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        // A channel that would not close in time is left to the engine's close.
    }
    const std::shared_ptr<NetworkPeer> self = weak.lock();
    if (!self) co_return;
    auto drop = [self, label]() -> asio::awaitable<void> {
        self->dropStream(label);
        co_return;
    };
    // The drop goes through the strand, because streams are made on the pool and this may run
    // outside the peer's strand.
    co_await core::call(self->strand(), std::move(drop));
}

// A client that keeps trying to open streams on a session that cannot carry them must not keep it alive: a
// stream whose open failed leaves the idle spell running on from when the peer last had no stream.
void NetworkPeer::dropStream(const std::string& label) {
    // A stream can be dropped from several places, such as channelClosed and closeStreamChannel.
    // Only the first call finds it, so the idle timer is not armed again by the others.
    if (streams_.erase(label) == 0) return;
    pendingOpenRequests_.erase(label);
    const bool failedOpen = unopened_.erase(label) > 0;
    if (!streams_.empty() || closed()) return;
    if (!failedOpen) {
        armIdle(config_.timing.idle);
        return;
    }
    // With an idle time of 60 s, an open that fails 45 s into the streamless spell leaves 15 s. At
    // 70 s the rest would be -10 s, which max turns into zero, so the timer is due at once.
    const core::Duration spent = clock_.continuous() - streamlessSince_;
    arm(TimerKind::idle, std::max(config_.timing.idle - spent, core::Duration::zero()));
}

void NetworkPeer::armIdle(core::Duration delay) {
    // The start of the spell is recorded here and not in arm, so that dropStream can arm a
    // shortened rest without moving it.
    streamlessSince_ = clock_.continuous();
    arm(TimerKind::idle, delay);
}

asio::awaitable<void> NetworkPeer::idleFired() {
    // The action runs as a separate task after the timer fired, and a stream may have been added
    // in between.
    if (!streams_.empty()) co_return;
    std::string reason = "idle";
    co_await closeHere(std::move(reason), true);
}

// ---- close -----------------------------------------------------------------------------------------

asio::awaitable<void> NetworkPeer::closeHere(std::string reason, bool notifyPeer) {
    if (closed()) co_return;
    // Set before the first await, so a second close returns at once and the closed() checks
    // elsewhere take hold while this one is still running.
    phase_ = Phase::closed;
    cancelTimer(TimerKind::escalation);
    cancelTimer(TimerKind::idle);
    cancelTimer(TimerKind::grace);
    cancelTimer(TimerKind::reconnect);
    for (const auto& waiter : std::exchange(recoveryWaiters_, {})) waiter->setValue(false);
    // The streams are taken out of the member first: the loop awaits, and a dropStream that runs
    // meanwhile finds nothing and cannot disturb the iteration.
    const std::map<std::string, std::shared_ptr<NetworkStream>> taken = std::exchange(streams_, {});
    pendingOpenRequests_.clear();
    unopened_.clear();
    for (const auto& entry : taken) {
        // An "error" control with the reason, then the end; a stream that has ended already is left alone.
        std::string code = reason;
        co_await entry.second->fail(std::move(code));
    }
    // The flag is false when the close came from the remote side, which needs no message back.
    if (notifyPeer) {
        protocol::RemoteSignalMessage close{protocol::RemoteSignalMessage::Close{reason}};
        co_await signal(std::move(close));
    }
    try {
        const std::shared_ptr<webrtc::DataChannelEngine> engine = engine_;
        asio::awaitable<void> closing = engine->close();
        // A close of the engine that fails or takes longer than releaseBound does not keep the
        // Closed event from being reported.
        co_await core::withTimeout(std::move(closing), releaseBound, clock_);
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        // The engine ends with the peer in any case.
    }
    NetworkPeerEvent ended{NetworkPeerEvent::Closed{std::move(reason)}};
    co_await report(std::move(ended));
}

asio::awaitable<void> NetworkPeer::report(NetworkPeerEvent event) {
    // The port is copied, so the callable lives through the await whatever happens to ports_. A
    // failure in the owner's handler stops here; only cancellation passes on.
    auto port = ports_.event;
    if (!port) co_return;
    try {
        co_await port(std::move(event));
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
}

asio::awaitable<void> NetworkPeer::signal(protocol::RemoteSignalMessage message) {
    auto port = ports_.sendSignal;
    if (!port) co_return;
    try {
        co_await port(std::move(message));
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        // Delivery is the owner's concern.
    }
}

// ---- timers ----------------------------------------------------------------------------------------

void NetworkPeer::arm(TimerKind kind, core::Duration delay) {
    TimerSlot& timer = slot(kind);
    timer.task.reset();
    // Each arming gets a new number, which fire compares, so a wake-up left over from an earlier
    // arming of the same slot does nothing. Zero means not armed.
    timer.armed = ++nextTimer_;
    // The due time is kept in the slot as well, because runOverdueTimers reads it without waiting
    // for the task to wake.
    timer.due = clock_.continuous() + delay;
    timer.task = std::make_unique<core::TaskGroup>(strand());
    timer.task->spawn([weak = weak_from_this(), kind, number = timer.armed, due = timer.due, clock = &clock_] {
        return sleepThenFire(weak, kind, number, due, clock);
    });
}

void NetworkPeer::cancelTimer(TimerKind kind) {
    TimerSlot& timer = slot(kind);
    timer.armed = 0;
    timer.task.reset();
}

bool NetworkPeer::timerPending(TimerKind kind) const { return slot(kind).armed != 0; }

asio::awaitable<void> NetworkPeer::sleepThenFire(std::weak_ptr<NetworkPeer> weak, TimerKind kind, std::uint64_t number,
                                                 core::ContinuousPoint due, core::Clock* clock) {
    // The continuous base: the time limits go on counting while the machine sleeps. A wait that cannot be
    // armed is tried again rather than left pending with its field marked armed.
    co_await core::Timer(*clock, core::TimeBase::continuous).waitUntilRetrying(due);
    if (const auto self = weak.lock()) self->fire(kind, number);
}

void NetworkPeer::fire(TimerKind kind, std::uint64_t number) {
    TimerSlot& timer = slot(kind);
    // The timer was cancelled or armed anew after this wake-up was on its way.
    if (timer.armed != number) return;
    timer.armed = 0;
    // The action runs apart from the timer's task, which clearing the field cancels.
    std::unique_ptr<core::TaskGroup> finished = std::move(timer.task);
    work_.spawn([self = shared_from_this(), kind] { return self->act(kind); });
}

asio::awaitable<void> NetworkPeer::act(TimerKind kind) {
    switch (kind) {
        case TimerKind::escalation: co_await escalationFired(); break;
        case TimerKind::idle: co_await idleFired(); break;
        case TimerKind::grace: co_await graceFired(); break;
        case TimerKind::reconnect: co_await reconnectFired(); break;
    }
}

asio::awaitable<void> NetworkPeer::runOverdueTimers() {
    // Acts on overdue timers one at a time, earliest first, and looks again after each, since an
    // action may arm or cancel others or close the peer. With grace due at 30, idle at 40 and now
    // at 50, grace acts first; if that closes the peer, idle does not act.
    for (;;) {
        if (closed()) co_return;
        const core::ContinuousPoint now = clock_.continuous();
        std::optional<TimerKind> next;
        for (const TimerKind kind : {TimerKind::escalation, TimerKind::idle, TimerKind::grace, TimerKind::reconnect}) {
            const TimerSlot& timer = slot(kind);
            if (timer.armed == 0 || timer.due > now) continue;
            if (!next || timer.due < slot(*next).due) next = kind;
        }
        if (!next) co_return;
        // Cancelled before the action, so the timer's own task cannot fire for the same arming.
        cancelTimer(*next);
        co_await act(*next);
    }
}

}  // namespace lumorra::network
