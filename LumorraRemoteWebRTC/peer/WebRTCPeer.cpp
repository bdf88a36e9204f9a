/*
 * Drives one side of a remote session: caller requests and signalling messages become calls on a
 * WebRTC engine, and engine events become RemoteTransportEvent reports to one handler. Public
 * calls hop onto the peer's strand, where the connection state lives. Connecting draws a random
 * attempt ID, and that ID together with the generation is checked again after waits, so work
 * resumed after a close or reconnect stops. A host makes the offer while connecting, whereas a
 * controller only prepares and answers once receive brings an offer. Closing resets the state
 * first and then tears down the engine, and a later connect waits for that to finish.
 */
#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraRemoteProtocol/host/RemoteHostMessageCodec.h"
#include "LumorraRemoteProtocol/input/RemoteInputCodec.h"
#include "LumorraRemoteProtocol/input/RemoteInputRedundancyCodec.h"
#include "LumorraRemoteProtocol/input/RemoteInputRedundancyPolicy.h"
#include "LumorraRemoteProtocol/nat/RemoteIceServerPolicy.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoFeedbackCodec.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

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

// Stands for an unused payload in RemoteTransportEvent, whose payloads are positional. Counting
// the generation as 1 and the kind as 2, input is slot 7, a host message 9, an error code 11,
// wallpaper 12, clipboard 13 and a file frame 14. The last three all accept Bytes, so one `none`
// too many or too few still compiles and fills the wrong slot.
constexpr auto none = std::nullopt;
using Bytes = std::vector<std::uint8_t>;

RemoteTransportEvent inputEvent(const protocol::RemoteConnectionGeneration& generation, protocol::RemoteInputEvent input) {
    return {generation, RemoteTransportEvent::Kind::input(), none, none, none, none, std::move(input)};
}

RemoteTransportEvent hostMessageEvent(const protocol::RemoteConnectionGeneration& generation,
                                      protocol::RemoteHostMessage message) {
    return {generation, RemoteTransportEvent::Kind::hostMessage(), none, none, none, none, none, none,
            std::move(message)};
}

// Frames whose bytes the peer passes on unchanged.
RemoteTransportEvent wallpaperEvent(const protocol::RemoteConnectionGeneration& generation, Bytes bytes) {
    return {generation, RemoteTransportEvent::Kind::wallpaperFrame(), none, none, none, none, none, none, none,
            none, none, std::move(bytes)};
}
RemoteTransportEvent clipboardEvent(const protocol::RemoteConnectionGeneration& generation, Bytes bytes) {
    return {generation, RemoteTransportEvent::Kind::clipboard(), none, none, none, none, none, none, none,
            none, none, none, std::move(bytes)};
}
RemoteTransportEvent fileFrameEvent(const protocol::RemoteConnectionGeneration& generation, Bytes bytes) {
    return {generation, RemoteTransportEvent::Kind::fileFrame(), none, none, none, none, none, none, none,
            none, none, none, none, std::move(bytes)};
}

// An undecodable host message that still names itself agent context: a form this side does not know.
bool namesAgentContext(const Bytes& data) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    // That matters because handleHostMessage calls this outside its try block, on data that has
    // just failed to decode.
    const nlohmann::json object = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) return false;
    const auto type = object.find("type");
    // The type test must come before get_ref, which throws when the value is not a string.
    return type != object.end() && type->is_string() && type->get_ref<const std::string&>() == "agentContext";
}

// Decides whether closeCurrent writes a summary line, so a session that never used redundancy
// leaves no trace. A counter added to the diagnostics has to be added here too, or a session where
// only that one moved stays silent.
bool anyCounter(const protocol::RemoteInputRedundancyDiagnostics& c) {
    return c.fastPathWins || c.reliablePathWins || c.duplicatesDropped || c.reorderWaits || c.reliableGapSkips ||
           c.staleEpochDropped || c.holdOverflowDrops || c.fastCopiesSent || c.fastCopiesAbandoned;
}

}  // namespace

// tasks_ gets a strand of its own on the same underlying executor. Reliable sends and fast-copy
// schedules therefore run beside the peer's strand, and a task that needs peer state has to hop
// back, as runFastCopies does.
WebRTCPeer::WebRTCPeer(asio::any_io_executor pool, std::shared_ptr<WebRTCPeerEngine> engine,
                       protocol::RemoteTransportEventHandler eventHandler, const WebRTCDiag& trace,
                       core::Clock& clock)
    : Actor(std::move(pool)),
      engine_(std::move(engine)),
      eventHandler_(std::move(eventHandler)),
      trace_(trace),
      clock_(clock),
      tasks_(asio::make_strand(strand().get_inner_executor())) {}

// As in the other public calls, the closure holds shared_from_this, so the peer must already be
// owned by a shared_ptr, and it stays alive while the call is under way. The arguments are
// captured by value because the work may start after the caller's own objects are gone.
asio::awaitable<void> WebRTCPeer::connect(protocol::RemoteTransportConfiguration configuration) {
    return onStrand([self = shared_from_this(), configuration = std::move(configuration)]() -> asio::awaitable<void> {
        co_await self->connectOnStrand(configuration);
    });
}

asio::awaitable<void> WebRTCPeer::send(protocol::RemoteInputEvent event, protocol::RemoteInputDelivery delivery) {
    return onStrand([self = shared_from_this(), event = std::move(event),
                     delivery = std::move(delivery)]() -> asio::awaitable<void> {
        co_await self->sendOnStrand(event, delivery);
    });
}

asio::awaitable<void> WebRTCPeer::offerInputRedundancy() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> {
        // Closing does not clear this flag, so one call also covers later connections of this
        // peer. It has two effects: sendHostMessage announces redundancy before each control-ready
        // message, and handleInputEvent starts to admit numbered events on the motion channel.
        self->inputRedundancyOffered_ = true;
        co_return;
    });
}

asio::awaitable<protocol::RemoteInputRedundancyDiagnostics> WebRTCPeer::inputRedundancyDiagnostics() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<protocol::RemoteInputRedundancyDiagnostics> {
        // The sequencer counts what a host receives and the other struct counts what a controller
        // sends, so on either side one half normally stays at zero. Closing replaces both, which
        // makes the numbers cover the current connection only.
        co_return combined(self->inputSequencer_.diagnostics(), self->controllerRedundancyDiagnostics_);
    });
}

asio::awaitable<void> WebRTCPeer::sendHostMessage(protocol::RemoteHostMessage message) {
    return onStrand([self = shared_from_this(), message = std::move(message)]() -> asio::awaitable<void> {
        self->checkHostSend();
        Bytes data = protocol::RemoteHostMessageCodec::encode(message);
        const auto kind = message.kind();
        // The choice has to agree with what the receiving controller accepts. handleHostMessage
        // ends the attempt when a message that is not disposable arrives on the motion channel,
        // and the agent channel takes nothing but agent context there.
        const std::string_view channel = kind == protocol::RemoteHostMessage::Kind::agentContext ? agentChannelLabel
                                         : kind == protocol::RemoteHostMessage::Kind::cursor  ? motionChannelLabel
                                                                                              : controlChannelLabel;
        // Announced before every control-ready message: the controller may have reconnected meanwhile.
        if (kind == protocol::RemoteHostMessage::Kind::controlReady && self->inputRedundancyOffered_)
            co_await self->sendOn(controlChannelLabel, protocol::RemoteInputRedundancyCodec::announcement());
        // An announcement sent just above used the same ordered control channel as the
        // control-ready message. The controller therefore switches redundancy on before it learns
        // that it may send input.
        try {
            co_await self->sendOn(channel, std::move(data));
        } catch (...) {
            // Only the send sits inside the try. A cursor position that could not be sent is given
            // up quietly, as the motion channel is lossy anyway, while a closed peer, a wrong role
            // or an encoding error still reaches the caller for every kind.
            if (kind != protocol::RemoteHostMessage::Kind::cursor) throw;
        }
    });
}

// Carries the same cursor message as sendHostMessage but on the control channel, where it is
// retransmitted and a failed send reaches the caller. The controller accepts this because
// handleHostMessage lets disposable messages arrive on either channel.
asio::awaitable<void> WebRTCPeer::sendReliableCursorState(protocol::RemoteCursorState cursor) {
    return onStrand([self = shared_from_this(), cursor = std::move(cursor)]() -> asio::awaitable<void> {
        self->checkHostSend();
        const protocol::RemoteHostMessage message{protocol::RemoteHostMessage::Cursor{cursor}};
        co_await self->sendOn(controlChannelLabel, protocol::RemoteHostMessageCodec::encode(message));
    });
}

asio::awaitable<void> WebRTCPeer::sendWallpaperFrame(Bytes frame) {
    return onStrand([self = shared_from_this(), frame = std::move(frame)]() mutable -> asio::awaitable<void> {
        // An oversized frame gets the same error as a closed peer, so a caller that wants to tell
        // the two apart must compare the size itself. The configuration is tested before it is
        // read, since closing empties it.
        if (self->isClosed_ || !self->configuration_ || !self->configuration_->sendsMedia ||
            frame.size() > kMaximumWallpaperFrameBytes)
            throw protocol::RemoteTransportError::closed();
        co_await self->sendOn(wallpaperChannelLabel, std::move(frame));
    });
}

// No size is checked here, but handleReceivedInput on the other side drops clipboard frames above
// 32768 bytes without a report. Callers have to keep within that limit themselves.
asio::awaitable<void> WebRTCPeer::sendClipboard(Bytes frame) {
    return onStrand([self = shared_from_this(), frame = std::move(frame)]() mutable -> asio::awaitable<void> {
        if (self->isClosed_) throw protocol::RemoteTransportError::closed();
        co_await self->sendOn(clipboardChannelLabel, std::move(frame));
    });
}

asio::awaitable<void> WebRTCPeer::sendFileFrame(Bytes frame) {
    return onStrand([self = shared_from_this(), frame = std::move(frame)]() mutable -> asio::awaitable<void> {
        // fileChannelOpen_ follows the engine's channel events, so file frames are accepted only
        // between the fileChannelOpened report and the matching fileChannelClosed report or a
        // close of the peer.
        if (self->isClosed_ || !self->fileChannelOpen_) throw protocol::RemoteTransportError::closed();
        co_await self->sendOn(fileChannelLabel, std::move(frame));
    });
}

// The order of the tests decides the error. Closing clears the configuration, and isHost is then
// false, so testing the role first would report a closed host as an unavailable adapter.
void WebRTCPeer::checkHostSend() const {
    if (isClosed_) throw protocol::RemoteTransportError::closed();
    if (!isHost()) throw protocol::RemoteTransportError::adapterUnavailable();
}

asio::awaitable<void> WebRTCPeer::sendOn(std::string_view channel, Bytes data) {
    std::string label(channel);
    co_await engine_->send(std::move(data), std::move(label));
}

// Picks the channel in a fixed order: agent kinds go to the agent channel whatever delivery was
// asked for, then disposable events go to motion, and everything else goes to control. Only events
// bound for control are candidates for redundancy, and only on a controller that has received the
// host's announcement.
asio::awaitable<void> WebRTCPeer::sendOnStrand(protocol::RemoteInputEvent event, protocol::RemoteInputDelivery delivery) {
    if (isClosed_) throw protocol::RemoteTransportError::closed();
    const bool disposable = delivery == protocol::RemoteInputDelivery::disposableUnordered();
    const bool agent = event.kind == protocol::RemoteInputKind::agentObserve() ||
                       event.kind == protocol::RemoteInputKind::agentResolve();
    const std::string_view channel = agent ? agentChannelLabel : disposable ? motionChannelLabel : controlChannelLabel;
    if (channel == controlChannelLabel && inputRedundancyEnabled_ && isController()) {
        protocol::RemoteInputEvent stamped = inputOrderCounter_.stamp(event);
        // Without an order number (no epoch, or an older one) the event goes the plain way.
        if (stamped.orderSequence) {
            co_await sendRedundant(std::move(stamped));
            co_return;
        }
    }
    // Encodes the event without an order number, not the stamped copy. The receiver treats a
    // numbered event as part of the redundant stream and judges it by different channel rules, so
    // the two forms must not be mixed.
    Bytes data = protocol::RemoteInputCodec::encode(event);
    try {
        co_await sendOn(channel, std::move(data));
    } catch (...) {
        // The caller's choice of disposable delivery decides this, not the channel. A failed
        // disposable send looks like success, and every other failure is passed on.
        if (!disposable) throw;
    }
}

// Sends one numbered event on the control channel, waits for that, and then plans extra copies on
// the motion channel for the kinds that qualify. Both carry the same bytes and the same order
// number, which lets the host's sequencer match the copies.
asio::awaitable<void> WebRTCPeer::sendRedundant(protocol::RemoteInputEvent stamped) {
    Bytes data = protocol::RemoteInputCodec::encode(stamped);
    // The tail is replaced before the wait below, so a call arriving meanwhile queues behind this one.
    auto previous = std::move(reliableInputTail_);
    // Two promises with different audiences: `finished` releases the next queued send and carries
    // no error, while `result` tells this caller how its own send went. With one promise, a failed
    // send would pass its error on to the event queued behind it.
    auto finished = std::make_shared<core::Promise<std::monostate>>();
    auto result = std::make_shared<core::Promise<std::monostate>>();
    // Builds a chain in call order. With calls A, B and C, A finds no predecessor, B waits for A's
    // promise and C for B's, so the engine gets the bytes as A, B, C although each send is a
    // separate task.
    reliableInputTail_ = finished;
    // Holds the engine and the bytes only: a copy in flight never keeps the peer alive.
    auto reliableCopy = [engine = engine_, data, previous, finished, result]() -> asio::awaitable<void> {
        std::exception_ptr error;
        try {
            if (previous) {
                try {
                    // Waits only for the predecessor to be over. Its outcome belongs to the caller
                    // that sent it, so an error here must not stop this event.
                    co_await previous->get();
                } catch (...) {
                }
            }
            // The closure's captures are const, so the payload is copied first and the copy is
            // moved into the engine.
            Bytes payload = data;
            std::string channel(controlChannelLabel);
            co_await engine->send(std::move(payload), std::move(channel));
        } catch (...) {
            error = std::current_exception();
        }
        // Set after a failed send as well. Leaving it unset would block every later redundant
        // event of this connection behind the failed one.
        finished->setValue(std::monostate{});
        if (error)
            result->setError(error);
        else
            result->setValue(std::monostate{});
    };
    tasks_.spawn(std::move(reliableCopy));
    // A failed reliable send throws here, before any fast copy is planned, so an event reported as
    // failed to the caller does not arrive later through the motion channel.
    co_await result->get();

    // The attempt ID is tested after the wait because the peer may have been closed during it, and
    // there is then no attempt to bind the copies to.
    if (!protocol::RemoteInputRedundancyPolicy::isFastPathKind(stamped.kind) || !connectionAttemptID_) co_return;
    // The schedule holds the peer weakly and the clock by reference. runFastCopies sleeps on the
    // clock before it looks whether the peer still exists, so the clock has to outlive these tasks
    // and not merely the peer.
    auto schedule = [weak = weak_from_this(), &clock = clock_, data = std::move(data), attemptID = *connectionAttemptID_,
                     epoch = stamped.inputEpoch]() -> asio::awaitable<void> {
        co_await runFastCopies(weak, clock, data, attemptID, epoch);
    };
    tasks_.spawn(std::move(schedule));
}

// Sends copies at moments counted from the start of the schedule, so the policy's delays are
// offsets, not pauses, and are expected in ascending order. With offsets of 0, 10 and 25 ms, for
// example, the first copy goes at once, the second after a sleep of 10 ms and the third after a
// further 15 ms. An offset that is not beyond the previous one adds no sleep.
asio::awaitable<void> WebRTCPeer::runFastCopies(std::weak_ptr<WebRTCPeer> weak, core::Clock& clock, Bytes data,
                                                core::Uuid attemptID, std::optional<std::uint64_t> epoch) {
    core::Duration elapsed{0};
    for (const auto delay : protocol::RemoteInputRedundancyPolicy::fastCopyDelays) {
        if (elapsed < delay) {
            const core::Duration deadline = clock.now(core::TimeBase::continuous) + (delay - elapsed);
            // A sleep that ends early or fails still leads to the copy; a gone peer ends the schedule.
            try {
                co_await clock.waitUntil(core::TimeBase::continuous, deadline);
            } catch (...) {
            }
            // Takes over the planned offset rather than a measured time. Sending time and a late
            // wake-up are not subtracted from the next sleep, so the real gaps can be longer than
            // planned but the copies do not bunch up.
            elapsed = delay;
        }
        // The strong reference lasts for one round of the loop, so the peer is held while a copy
        // is being sent but not during the sleep before the next one.
        auto peer = weak.lock();
        if (!peer) co_return;
        auto copy = [peer, data, attemptID, epoch]() -> asio::awaitable<bool> {
            co_return co_await peer->sendFastCopy(data, attemptID, epoch);
        };
        // sendFastCopy reads and counts peer state, so it has to run on the peer's strand and not
        // on the strand of the tasks.
        const bool sent = co_await core::call(peer->strand(), std::move(copy));
        // The first refused or failed copy ends the schedule, and the copies after it are not
        // counted. If the second of three fails, the counters grow by one sent and one abandoned.
        if (!sent) co_return;
    }
}

asio::awaitable<bool> WebRTCPeer::sendFastCopy(Bytes data, core::Uuid attemptID, std::optional<std::uint64_t> epoch) {
    // The state is judged again for every copy because it may have changed during the sleep. A
    // copy from an older attempt or an older input epoch must not reach the motion channel of the
    // connection that replaced it.
    const bool refused = isClosed_ || connectionAttemptID_ != attemptID || !inputRedundancyEnabled_ ||
                         !inputOrderCounter_.isCurrent(epoch);
    if (!refused) {
        bool sent = true;
        try {
            co_await sendOn(motionChannelLabel, std::move(data));
        } catch (...) {
            sent = false;
        }
        if (sent) {
            ++controllerRedundancyDiagnostics_.fastCopiesSent;
            co_return true;
        }
    }
    // A copy refused because the peer has closed is counted after closeCurrent has already reset
    // the counters, so it shows up in the totals of the next connection.
    ++controllerRedundancyDiagnostics_.fastCopiesAbandoned;
    co_return false;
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

// Goes straight to the engine without a look at the connection state. The peer keeps no copy of
// the setting and connecting does not apply it again.
asio::awaitable<void> WebRTCPeer::setLocalAudioMuted(bool muted) {
    return onStrand([self = shared_from_this(), muted]() -> asio::awaitable<void> {
        co_await self->engine_->setLocalAudioMuted(muted);
    });
}

asio::awaitable<void> WebRTCPeer::connectOnStrand(protocol::RemoteTransportConfiguration configuration) {
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;

    // A quiet, closed peer first: wait out a running teardown, close an open connection.
    while (teardownState_ || !isClosed_) {
        // Both conditions are tested again after each wait, since several connects can be released
        // by the same teardown. If the first of them has opened the peer by the time the second
        // resumes, the second closes that connection and goes on, so the latest to run wins.
        if (teardownState_)
            co_await waitForTeardownCompletion();
        else
            co_await closeCurrent();
    }
    // Nothing has been set up yet at this point, so a cancelled connect can leave without any
    // cleanup.
    if (isCancelled(cancellation)) std::rethrow_exception(core::cancellationError());

    // The generation comes from the caller and may be the same for two connects. The random ID is
    // what tells those two attempts apart when an old engine call resumes.
    const core::Uuid attemptID = core::Uuid::random();
    const Generation generation = configuration.generation;
    const bool host = configuration.role.rawValue == protocol::RemoteRole::host().rawValue;
    configuration_ = configuration;
    connectionAttemptID_ = attemptID;
    selectedTransportPath_.reset();
    // closeCurrent does not touch this flag, so a renegotiation still pending from the last
    // connection has to be dropped here.
    codecRenegotiationPending_ = false;
    fileChannelOpen_ = false;
    // A host starts by waiting for an answer because connecting makes it send the offer. Both
    // gates start shut: remote candidates are held until a remote description is applied, and
    // local ones until the own description has been reported.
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
    // Set after the other fields and with no suspension since the attempt ID was drawn, so other
    // work on the strand sees either a closed peer or a completely initialised one.
    isClosed_ = false;

    // C++ does not allow co_await inside a catch block. The error is kept, the cleanup runs after
    // the block, and the original error is thrown again; acceptAnswer and answerOffer do the same.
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
    // This check follows the waits in the connect path because a close or another connect may run
    // on the strand meanwhile. Without it a superseded attempt would go on adding channels to an
    // engine that now belongs to someone else.
    checkConnectionActive(attemptID, generation, cancellation);

    // The engine never keeps the peer alive; the events of this handler are handled on the peer's strand,
    // one at a time and in the order raised, each to its end before the next.
    auto queue = std::make_shared<EngineEventQueue>();
    // The attempt ID is fixed when the handler is made. An event the engine raises late, after a
    // reconnect, therefore still carries the old ID and is dropped in handle, even if the new
    // connection uses the same generation.
    WebRTCPeerEngine::EventHandler handler = [weak = weak_from_this(), queue, attemptID](WebRTCPeerEngineEvent event) {
        const auto peer = weak.lock();
        if (!peer) return;
        asio::post(peer->strand(), [weak, queue, attemptID, event = std::move(event)]() mutable {
            const auto current = weak.lock();
            if (!current) return;
            queue->events.push_back(std::move(event));
            // While a drain is suspended in an engine call, newly posted events are only appended.
            // A second drain would interleave with the first at its waits and break the order.
            if (queue->draining) return;
            queue->draining = true;
            asio::co_spawn(current->strand(), drainEngineEvents(weak, queue, attemptID), asio::detached);
        });
    };
    // Installed before configure, so events raised while the engine is being configured already
    // have somewhere to go.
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
        // Reached when the role is neither host nor controller. connectOnStrand then closes the
        // peer and passes this error to the caller.
        throw protocol::RemoteTransportError::adapterUnavailable();
    }
}

asio::awaitable<void> WebRTCPeer::connectHost(core::Uuid attemptID,
                                              const protocol::RemoteTransportConfiguration& configuration,
                                              const asio::cancellation_state& cancellation) {
    const Generation& generation = configuration.generation;
    if (configuration.sendsMedia) {
        // Tracks and channels are set up before the offer is made so that the first offer
        // describes them. Added afterwards, they would need another round of negotiation. Video is
        // required, so its failure ends the connect, while audio may fail and leaves only a trace
        // line.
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
    // The last argument limits retransmissions, and as usual in WebRTC no limit means reliable
    // delivery. Control is ordered and reliable. Motion is unordered with 0 retransmissions, so a
    // lost position is not resent and does not hold up newer ones.
    co_await openChannel(controlChannelLabel, true, std::nullopt);
    checkConnectionActive(attemptID, generation, cancellation);
    co_await openChannel(motionChannelLabel, false, 0);
    checkConnectionActive(attemptID, generation, cancellation);
    if (configuration.sendsMedia) {
        // These channels are optional: a failure is dropped and the session goes on without them.
        try {
            // Ordered but with 0 retransmissions: a lost message is not resent, yet an older
            // message does not arrive after a newer one.
            co_await openChannel(agentChannelLabel, true, 0);
        } catch (...) {
        }
        try {
            co_await openChannel(wallpaperChannelLabel, true, std::nullopt);
        } catch (...) {
        }
        // The catch blocks above swallow every error, including one caused by a cancellation or a
        // close during the wait. This check notices that case and stops the attempt.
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
    // Stored before the check, so the state has to be tested first: a close during makeDescription
    // has reset it. replayHostCandidates compares against this offer to notice that a newer one
    // has replaced it.
    if (signalingState_) signalingState_->lastLocalOffer = offer;
    checkConnectionActive(attemptID, generation, cancellation);
    eventHandler_(RemoteTransportEvent(generation, RemoteTransportEvent::Kind::localDescription(), std::nullopt,
                                       std::move(offer)));

    // The handler has just run session code, which may have ended the attempt. The offer must also
    // be out before the next step, since the other side can place candidates only once it knows
    // the description they belong to.
    checkConnectionActive(attemptID, generation, cancellation);
    co_await enableLocalCandidatesAndFlush(attemptID, generation);
}

// Adds the receiving tracks and then returns without a description or any channel of its own. The
// host opens the channels, and the negotiation goes on in answerOffer once its offer arrives.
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

// Treats a cancelled call, a closed peer, a newer attempt and a changed generation alike and
// throws the cancellation error for each. A caller therefore cannot tell from the error which of
// them happened, only that its work is no longer wanted.
void WebRTCPeer::checkConnectionActive(const core::Uuid& attemptID, const Generation& generation,
                                       const asio::cancellation_state& cancellation) const {
    if (isCancelled(cancellation) || isClosed_ || connectionAttemptID_ != attemptID || !configuration_ ||
        configuration_->generation != generation)
        std::rethrow_exception(core::cancellationError());
}

// Also proves that signalingState_ exists and belongs to this attempt. Code that has waited calls
// this before it touches the signalling state again, because a close during the wait empties it.
void WebRTCPeer::checkReceiveActive(const core::Uuid& attemptID, const Generation& generation,
                                    const asio::cancellation_state& cancellation) const {
    checkConnectionActive(attemptID, generation, cancellation);
    if (!signalingState_ || signalingState_->attemptID != attemptID) std::rethrow_exception(core::cancellationError());
}

// If the attempt still owns the peer, this is an ordinary close. Otherwise a close has already
// reset the peer, but this attempt may have opened a channel in the engine while that teardown
// ran, so the engine is closed once more unless a newer attempt is using it.
asio::awaitable<void> WebRTCPeer::closeAfterFailedConnect(core::Uuid attemptID, Generation generation) {
    if (connectionAttemptID_ == attemptID && configuration_ && configuration_->generation == generation)
        co_await closeCurrent();
    else
        co_await closeUnownedEngineResources();
}

// Compares the generation only. After a reconnect under the same generation this is true for work
// of the old attempt as well, and isCurrentAttempt is the test that tells them apart.
bool WebRTCPeer::isCurrent(const Generation& generation) const {
    return !isClosed_ && configuration_ && configuration_->generation == generation;
}

asio::awaitable<void> WebRTCPeer::receiveOnStrand(protocol::RemoteSignalMessage message, Generation generation) {
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    // A message for an older generation, or one that arrives on a closed peer, is dropped without
    // an error. Such messages are normal when signalling is slower than a reconnect.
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
        // Only reported. selectedTransportPath_, which decides how a disconnect is judged, follows
        // the engine's own events and not what the other side says.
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
        // The kinds that need no action are listed instead of using a default label, so a compiler
        // with switch warnings points here when a new kind is added.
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
    // This reference and `role` are valid only up to the first wait, because a close meanwhile
    // resets both objects. That is why each branch below returns right after its wait.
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
        // The same offer is still being answered, and its answer will serve this copy too.
        if (state.pendingRemoteOffer == description) co_return;
        // The offer was answered before, so the answer may have been lost on its way. The stored
        // answer is reported again without asking the engine, which would otherwise start a
        // negotiation for a description already in force.
        if (state.lastAnsweredRemoteOffer == description && state.lastLocalAnswer) {
            eventHandler_(RemoteTransportEvent(generation, RemoteTransportEvent::Kind::localDescription(), std::nullopt,
                                               *state.lastLocalAnswer));
            checkReceiveActive(attemptID, generation, cancellation);
            co_return;
        }
        // answerOffer also sets this phase while it works, so a different offer that arrives
        // before the current one is answered is refused here.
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
    // Left over are, for instance, a new answer when the host is not waiting for one, an answer
    // sent to a controller, and description types other than offer and answer.
    throw protocol::RemoteWireError::invalidValue("a session description out of place");
}

asio::awaitable<void> WebRTCPeer::receiveCandidate(protocol::RemoteICECandidate candidate, core::Uuid attemptID,
                                                   Generation generation, asio::cancellation_state cancellation) {
    // A WebRTC engine can use a remote candidate only once it has a remote description. Until then
    // candidates are held below, and flushPendingRemoteCandidates hands them over after the
    // description is applied.
    if (signalingState_->hasCurrentRemoteDescription) {
        checkReceiveActive(attemptID, generation, cancellation);
        co_await engine_->addRemoteCandidate(std::move(candidate));
        checkReceiveActive(attemptID, generation, cancellation);
        co_return;
    }
    if (!signalingState_ || signalingState_->attemptID != attemptID) std::rethrow_exception(core::cancellationError());
    // Tested before the candidate is added, so the list never grows beyond the limit. The
    // candidate that would exceed it is refused with an error, and those already held are kept.
    if (signalingState_->pendingRemoteCandidates.size() >= kMaximumHeldCandidates)
        throw protocol::RemoteWireError::messageTooLarge("too many remote candidates before a description");
    signalingState_->pendingRemoteCandidates.push_back(std::move(candidate));
}

asio::awaitable<void> WebRTCPeer::acceptAnswer(protocol::RemoteSessionDescription answer, core::Uuid attemptID,
                                               Generation generation, asio::cancellation_state cancellation) {
    // Set before the first wait, so a repeat of this answer that arrives during it is recognised
    // in receiveDescription. Clearing the flag in the next line makes candidates that arrive
    // meanwhile wait for the new description.
    signalingState_->pendingRemoteAnswer = answer;
    signalingState_->hasCurrentRemoteDescription = false;

    std::exception_ptr failure;
    try {
        protocol::RemoteSessionDescription applied = answer;
        co_await engine_->setRemoteDescription(std::move(applied));
        checkReceiveActive(attemptID, generation, cancellation);
        // Recorded only after the engine has taken the answer. If the engine refuses it, the phase
        // is still awaitingAnswer, and a repeat of the same answer is applied afresh.
        signalingState_->lastAcceptedRemoteAnswer = answer;
        // Must precede the flush. The flush takes the held list once, so a candidate that arrives
        // while it runs has to go straight to the engine, since in the list it would stay behind.
        signalingState_->hasCurrentRemoteDescription = true;
        co_await flushPendingRemoteCandidates(attemptID, generation);
        // The flush ends with the fence, so the state is still this attempt's.
        signalingState_->phase = NegotiationPhase::stable;
        // Worked out before restartAwaitingAnswer_ is cleared. A reconnection is due in two cases:
        // the engine reported one while negotiation was open, or a restart was answered while the
        // transport is up, where the report must not depend on a further engine event.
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
    // Runs after success and failure alike. The comparison keeps an old attempt from clearing the
    // entry of a newer one.
    if (signalingState_ && signalingState_->attemptID == attemptID && signalingState_->pendingRemoteAnswer == answer)
        signalingState_->pendingRemoteAnswer.reset();
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> WebRTCPeer::answerOffer(protocol::RemoteSessionDescription offer, core::Uuid attemptID,
                                              Generation generation, asio::cancellation_state cancellation) {
    // Remembers the offer before the first wait so that a repeat is ignored, and shuts both
    // candidate gates. Local candidates found from here on belong to this negotiation and must not
    // overtake the answer.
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
        // Saved before the report, so a repeat of this offer finds an answer to send again even if
        // the first one gets lost.
        signalingState_->lastAnsweredRemoteOffer = offer;
        signalingState_->lastLocalAnswer = answer;
        eventHandler_(RemoteTransportEvent(generation, RemoteTransportEvent::Kind::localDescription(), std::nullopt,
                                           std::move(answer)));
        checkReceiveActive(attemptID, generation, cancellation);
        // Candidates gathered since the offer was taken leave only now, after the answer.
        co_await enableLocalCandidatesAndFlush(attemptID, generation);
        // Needs no further check: enableLocalCandidatesAndFlush ends with a check followed by no
        // wait, so the state is still this attempt's.
        signalingState_->phase = NegotiationPhase::stable;
    } catch (...) {
        failure = std::current_exception();
    }
    if (signalingState_ && signalingState_->attemptID == attemptID && signalingState_->pendingRemoteOffer == offer)
        signalingState_->pendingRemoteOffer.reset();
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> WebRTCPeer::enableLocalCandidatesAndFlush(core::Uuid attemptID, Generation generation) {
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    // The gate opens only on an empty queue, so a candidate found while one is being passed on is queued
    // behind it and leaves in the order found.
    for (;;) {
        checkReceiveActive(attemptID, generation, cancellation);
        if (!signalingState_ || signalingState_->attemptID != attemptID)
            std::rethrow_exception(core::cancellationError());
        // The reference is taken anew in each round, and the candidate leaves the queue before it
        // is reported. The handler runs inside emitLocalCandidate and may end the attempt, which
        // would destroy the queue.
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
        // An error for one candidate ends the flush and passes to the caller. The remaining ones
        // were already taken off the held list and are not put back.
        co_await engine_->addRemoteCandidate(std::move(candidate));
        checkReceiveActive(attemptID, generation, cancellation);
    }
}

void WebRTCPeer::emitLocalCandidate(const protocol::RemoteICECandidate& candidate, const core::Uuid& attemptID,
                                    const Generation& generation) {
    if (!isCurrent(generation) || connectionAttemptID_ != attemptID) return;
    // Only the host keeps a record, because only replayHostCandidates reads it. A duplicate, or a
    // candidate beyond the limit, is still reported but not recorded, so a full record shortens
    // the replay and costs nothing else.
    if (configuration_->role.rawValue == protocol::RemoteRole::host().rawValue && signalingState_) {
        auto& record = signalingState_->emittedLocalCandidates;
        if (record.size() < kMaximumHeldCandidates && std::find(record.begin(), record.end(), candidate) == record.end())
            record.push_back(candidate);
    }
    eventHandler_(RemoteTransportEvent(generation, RemoteTransportEvent::Kind::localCandidate(), std::nullopt,
                                       std::nullopt, candidate));
}

// Reports the host's candidates again when a repeated answer suggests that the controller may have
// missed them. There is nothing to do once the transport is up, or while a negotiation is open.
asio::awaitable<void> WebRTCPeer::replayHostCandidates(core::Uuid attemptID, Generation generation) {
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    if (!configuration_ || configuration_->role.rawValue != protocol::RemoteRole::host().rawValue) co_return;
    if (nativeTransportReady_ || !signalingState_ || signalingState_->phase != NegotiationPhase::stable ||
        signalingState_->emittedLocalCandidates.empty())
        co_return;
    const core::ContinuousPoint now = clock_.continuous();
    // At most one replay starts per second, and skipped requests do not move the mark. For
    // requests at 0.0, 0.4 and 1.1 seconds, the first and third are served.
    if (signalingState_->lastCandidateReplayAt && now - *signalingState_->lastCandidateReplayAt < std::chrono::seconds(1))
        co_return;
    signalingState_->lastCandidateReplayAt = now;
    // Copies are used because the handler called in the loop may change or end the signalling
    // state while the loop is still running.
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

// Binds the event to the attempt that is current when this runs on the strand, unlike the engine's
// handler, which uses the attempt it was installed for. The result is false when there is no
// attempt or the event is stale.
asio::awaitable<bool> WebRTCPeer::handle(WebRTCPeerEngineEvent event) {
    return onStrand([self = shared_from_this(), event = std::move(event)]() -> asio::awaitable<bool> {
        if (!self->connectionAttemptID_) co_return false;
        const core::Uuid attemptID = *self->connectionAttemptID_;
        WebRTCPeerEngineEvent handled = event;
        co_return co_await self->handle(std::move(handled), attemptID);
    });
}

asio::awaitable<void> WebRTCPeer::drainEngineEvents(std::weak_ptr<WebRTCPeer> weak,
                                                    std::shared_ptr<EngineEventQueue> queue, core::Uuid attemptID) {
    while (!queue->events.empty()) {
        WebRTCPeerEngineEvent event = std::move(queue->events.front());
        // The event is removed before it is handled, so entries appended during the wait below
        // land behind the remaining ones and none is handled twice.
        queue->events.erase(queue->events.begin());
        const auto peer = weak.lock();
        if (!peer) break;
        co_await peer->handle(std::move(event), attemptID);
    }
    // Queue and flag are used on the strand only, and there is no wait between finding the queue
    // empty and clearing the flag. An event posted afterwards therefore starts a new drain and
    // cannot be left lying.
    queue->draining = false;
}

bool WebRTCPeer::isCurrentAttempt(const core::Uuid& attemptID, const Generation& generation) const {
    return connectionAttemptID_ == attemptID && isCurrent(generation);
}

bool WebRTCPeer::isHost() const {
    return configuration_ && configuration_->role.rawValue == protocol::RemoteRole::host().rawValue;
}

bool WebRTCPeer::isController() const {
    return configuration_ && configuration_->role.rawValue == protocol::RemoteRole::controller().rawValue;
}

asio::awaitable<bool> WebRTCPeer::handle(WebRTCPeerEngineEvent event, core::Uuid attemptID) {
    // A stale event yields false and changes nothing. True means that the event was taken, even if
    // handling it ended the attempt.
    if (isClosed_ || !configuration_ || configuration_->generation != event.generation() ||
        connectionAttemptID_ != attemptID)
        co_return false;
    using E = WebRTCPeerEngineEvent;
    using Kind = RemoteTransportEvent::Kind;
    const Generation generation = event.generation();

    // The event types that need to wait are handled before the std::visit below, because its
    // visitor is an ordinary lambda and cannot use co_await on behalf of this coroutine.
    if (auto* local = std::get_if<E::LocalCandidate>(&event.value)) {
        protocol::RemoteICECandidate candidate = std::move(local->candidate);
        co_return co_await handleLocalCandidate(std::move(candidate), attemptID, generation);
    }
    if (auto* input = std::get_if<E::ReceivedInput>(&event.value)) {
        std::vector<std::uint8_t> data = std::move(input->data);
        std::string channel = std::move(input->channel);
        co_await handleReceivedInput(std::move(data), std::move(channel), attemptID, generation);
        co_return true;
    }
    if (auto* feedback = std::get_if<E::VideoReceiverFeedback>(&event.value)) {
        protocol::RemoteVideoReceiverFeedback report = std::move(feedback->feedback);
        co_await forwardReceiverFeedback(std::move(report), attemptID, generation);
        co_return true;
    }
    if (std::holds_alternative<E::VideoCodecRenegotiationRequired>(event.value)) {
        co_await renegotiateVideoCodec(attemptID);
        co_return true;
    }

    // The rest report at most one event or end the attempt with one code; fields change before the report.
    std::optional<RemoteTransportEvent> report;
    std::optional<std::string> failure;
    std::visit(
        [&](auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, E::Connected>) {
                selectedTransportPath_ = e.path;
                nativeIceFailed_ = false;
                nativeTransportReady_ = true;
                report.emplace(generation, Kind::connected(), e.path);
            } else if constexpr (std::is_same_v<T, E::Disconnected>) {
                nativeTransportReady_ = false;
                // Depends on the path that was selected before the loss: a disconnect marks ICE as
                // failed only if that path was direct. RecoveryRequired below sets the flag
                // whatever the path was.
                nativeIceFailed_ = protocol::RemoteIceServerPolicy::isDirectPath(selectedTransportPath_);
                // A reconnection still waiting for a stable negotiation is no longer true once the
                // transport is lost again, so acceptAnswer must not report it.
                pendingReconnected_ = false;
                report.emplace(generation, Kind::disconnected());
            } else if constexpr (std::is_same_v<T, E::Reconnected>) {
                nativeIceFailed_ = false;
                nativeTransportReady_ = true;
                // A host reports it once negotiation is stable again.
                if (isHost() && (!signalingState_ || signalingState_->phase != NegotiationPhase::stable))
                    pendingReconnected_ = true;
                else
                    report.emplace(generation, Kind::reconnected());
            } else if constexpr (std::is_same_v<T, E::ConnectivityChanged>) {
                report.emplace(generation,
                               e.interrupted ? Kind::connectivityInterrupted() : Kind::connectivityRestored());
            } else if constexpr (std::is_same_v<T, E::RecoveryRequired>) {
                nativeIceFailed_ = true;
                nativeTransportReady_ = false;
                pendingReconnected_ = false;
                report.emplace(generation, Kind::recoveryRequired(), none, none, none, none, none, none, none, none,
                               e.code);
            } else if constexpr (std::is_same_v<T, E::DecodedFrame>) {
                report.emplace(generation, Kind::decodedFrame(), none, none, none, e.frame);
            } else if constexpr (std::is_same_v<T, E::Metrics>) {
                // validate throws on an invalid snapshot. Caught here, that ends the attempt with
                // one code and the bad numbers are not reported.
                try {
                    e.snapshot.validate();
                    report.emplace(generation, Kind::metrics(), none, none, none, none, none, none, none, e.snapshot);
                } catch (...) {
                    failure = "webrtc_invalid_metrics";
                }
            } else if constexpr (std::is_same_v<T, E::ConnectionStatistics>) {
                report.emplace(generation, Kind::connectionStatistics(), none, none, none, none, none, none, none,
                               none, none, none, none, none, e.statistics);
            } else if constexpr (std::is_same_v<T, E::VideoStalled>) {
                // Without the host's feedback request, or on the host itself, a stall is dropped
                // without a report.
                if (isController() && receiverFeedbackEnabled_) report.emplace(generation, Kind::videoStalled());
            } else if constexpr (std::is_same_v<T, E::PathChanged>) {
                selectedTransportPath_ = e.path;
                report.emplace(generation, Kind::pathChanged(), e.path);
            } else if constexpr (std::is_same_v<T, E::SecurityFailure>) {
                failure = "webrtc_" + std::string(toWireText(e.reason));
            } else if constexpr (std::is_same_v<T, E::PeerFailure>) {
                failure = e.code;
            } else if constexpr (std::is_same_v<T, E::DataChannelState>) {
                // Wallpaper reports only its opening, and only to a controller with media. The
                // file channel reports changes: for open, open, closed the session sees one opened
                // and one closed. The flag changes before the report, so a session that reacts by
                // sending a file frame is already admitted. Other labels cause no report.
                if (e.label == wallpaperChannelLabel) {
                    if (e.isOpen && isController() && configuration_->sendsMedia)
                        report.emplace(generation, Kind::wallpaperOpened());
                } else if (e.label == fileChannelLabel && e.isOpen != fileChannelOpen_) {
                    fileChannelOpen_ = e.isOpen;
                    report.emplace(generation, e.isOpen ? Kind::fileChannelOpened() : Kind::fileChannelClosed());
                }
            } else if constexpr (std::is_same_v<T, E::IceGatheringSummary>) {
                report.emplace(generation, Kind::iceGatheringSummary(), none, none, none, none, none, none, none,
                               none, none, none, none, none, none, e.summary);
            }
        },
        event.value);

    if (failure) {
        std::string code = std::move(*failure);
        co_await fail(attemptID, generation, std::move(code));
    } else if (report) {
        eventHandler_(std::move(*report));
    }
    co_return true;
}

asio::awaitable<bool> WebRTCPeer::handleLocalCandidate(protocol::RemoteICECandidate candidate, core::Uuid attemptID,
                                                       Generation generation) {
    if (!signalingState_ || signalingState_->attemptID != attemptID) co_return false;
    if (signalingState_->canEmitLocalCandidates) {
        emitLocalCandidate(candidate, attemptID, generation);
        co_return true;
    }
    // Losing a local candidate could leave the other side without a working path, so a full queue
    // ends the attempt instead of dropping the entry.
    if (signalingState_->pendingLocalCandidates.size() >= kMaximumHeldCandidates) {
        std::string code = "webrtc_local_candidate_overflow";
        co_await fail(attemptID, generation, std::move(code));
        co_return true;
    }
    signalingState_->pendingLocalCandidates.push_back(std::move(candidate));
    co_return true;
}

asio::awaitable<void> WebRTCPeer::forwardReceiverFeedback(protocol::RemoteVideoReceiverFeedback feedback,
                                                          core::Uuid attemptID, Generation generation) {
    // Reports go out one at a time; one that finds a send in flight is not kept.
    if (!isController() || !receiverFeedbackEnabled_ || receiverFeedbackSendID_) co_return;
    // The request for a refresh is also reported locally as a stall. The handler may end the
    // attempt in doing so, hence the check before anything is sent.
    if (feedback.refreshRequested == true) {
        eventHandler_(RemoteTransportEvent(generation, RemoteTransportEvent::Kind::videoStalled()));
        if (!isCurrentAttempt(attemptID, generation)) co_return;
    }
    const core::Uuid sendID = core::Uuid::random();
    receiverFeedbackSendID_ = sendID;
    std::optional<std::vector<std::uint8_t>> frame;
    try {
        const auto message = protocol::RemoteVideoFeedbackMessage::report(std::move(feedback));
        frame = protocol::RemoteVideoFeedbackCodec::encode(message, false);
    } catch (...) {
    }
    if (frame) {
        // The host chooses the channel through its feedback request. With latest-only reports the
        // motion channel is used, where a lost report is not resent; otherwise reports go over
        // control. An error while encoding or sending costs just this one report.
        std::string channel(receiverFeedbackLatestOnly_ ? motionChannelLabel : controlChannelLabel);
        try {
            co_await engine_->send(std::move(*frame), std::move(channel));
        } catch (...) {
        }
    }
    // A teardown or a newer send may have replaced the marker meanwhile.
    if (receiverFeedbackSendID_ == sendID) receiverFeedbackSendID_.reset();
}

// Sorts incoming data first by channel label and then, for control and motion, by content. On the
// wallpaper, file, clipboard and agent channels unsuitable data is dropped and the session goes
// on, while on control and motion it can end the attempt.
asio::awaitable<void> WebRTCPeer::handleReceivedInput(std::vector<std::uint8_t> data, std::string channel,
                                                      core::Uuid attemptID, Generation generation) {
    if (channel == wallpaperChannelLabel) {
        if (configuration_->sendsMedia && data.size() <= 24000) eventHandler_(wallpaperEvent(generation, std::move(data)));
        co_return;
    }
    if (channel == fileChannelLabel) {
        if (fileChannelOpen_) eventHandler_(fileFrameEvent(generation, std::move(data)));
        co_return;
    }
    if (channel == clipboardChannelLabel) {
        if (data.size() <= 32768) eventHandler_(clipboardEvent(generation, std::move(data)));
        co_return;
    }
    if (channel == agentChannelLabel) {
        if (data.size() > 4096) co_return;
        try {
            // Each side takes only what the other may send here: a controller takes agent context,
            // and a host takes the two agent input kinds. Anything else that decodes is dropped in
            // the same way as data that does not.
            if (isController()) {
                protocol::RemoteHostMessage message = protocol::RemoteHostMessageCodec::decode(data);
                if (message.kind() == protocol::RemoteHostMessage::Kind::agentContext)
                    eventHandler_(hostMessageEvent(generation, std::move(message)));
            } else if (isHost()) {
                protocol::RemoteInputEvent input = protocol::RemoteInputCodec::decode(data);
                if (input.kind == protocol::RemoteInputKind::agentObserve() ||
                    input.kind == protocol::RemoteInputKind::agentResolve())
                    eventHandler_(inputEvent(generation, std::move(input)));
            }
        } catch (...) {
            // Undecodable agent context is dropped.
        }
        co_return;
    }

    // The special frames have to be recognised before the general decoders run. A feedback frame
    // or announcement that fell through to handleInputEvent and did not decode there would end the
    // attempt as invalid input.
    if (protocol::RemoteVideoFeedbackCodec::isFeedbackFrame(data)) {
        co_await handleFeedbackFrame(data, channel, attemptID, generation);
        co_return;
    }
    if (protocol::RemoteInputRedundancyCodec::isAnnouncement(data)) {
        if (isController() && channel == controlChannelLabel) {
            // From now on sendOnStrand numbers the controller's reliable input. Closing clears the
            // flag, so each connection needs a new announcement from the host.
            inputRedundancyEnabled_ = true;
        } else {
            std::string code = "webrtc_input_redundancy_channel_mismatch";
            co_await fail(attemptID, generation, std::move(code));
        }
        co_return;
    }
    // False means that the data is no host message, and it is then tried as input. A host skips
    // this step, since host messages travel only towards the controller.
    if (isController() && co_await handleHostMessage(data, channel, attemptID, generation)) co_return;
    co_await handleInputEvent(data, channel, attemptID, generation);
}

asio::awaitable<void> WebRTCPeer::handleFeedbackFrame(const std::vector<std::uint8_t>& data, const std::string& channel,
                                                      core::Uuid attemptID, Generation generation) {
    // Requests travel to the controller on control. Reports travel to the host on control as well,
    // and on motion only if this host has asked for feedback.
    const bool admitted =
        channel == controlChannelLabel || (channel == motionChannelLabel && isHost() && receiverFeedbackRequested_);
    if (!admitted) {
        std::string code = "webrtc_feedback_channel_mismatch";
        co_await fail(attemptID, generation, std::move(code));
        co_return;
    }
    bool invalid = false;
    try {
        protocol::RemoteVideoFeedbackMessage message = protocol::RemoteVideoFeedbackCodec::decode(data);
        if (std::holds_alternative<protocol::RemoteVideoFeedbackMessage::Request>(message.value)) {
            if (!isController()) {
                invalid = true;
            } else {
                // A repeated request may still switch between latest-only and reliable reports,
                // but the engine is told to start feedback only once per connection.
                receiverFeedbackLatestOnly_ = protocol::RemoteVideoFeedbackCodec::requestsLatestOnly(data);
                if (!receiverFeedbackEnabled_) {
                    receiverFeedbackEnabled_ = true;
                    Generation enabled = generation;
                    co_await engine_->enableVideoReceiverFeedback(std::move(enabled));
                }
            }
        } else {
            auto& report = std::get<protocol::RemoteVideoFeedbackMessage::Report>(message.value).feedback;
            if (!isHost() || !receiverFeedbackRequested_) {
                invalid = true;
            } else if (report.sequence > lastReceiverFeedbackSequence_) {
                lastReceiverFeedbackSequence_ = report.sequence;
                Generation received = generation;
                co_await engine_->receiveVideoReceiverFeedback(std::move(report), std::move(received));
            }
        }
    } catch (...) {
        // Only the code leaves the peer, never the decoding or engine error.
        invalid = true;
    }
    // An engine call can also fail because the peer was closed meanwhile. Only a failure within a
    // live attempt is blamed on the feedback.
    if (invalid && isCurrentAttempt(attemptID, generation)) {
        std::string code = "webrtc_invalid_receiver_feedback";
        co_await fail(attemptID, generation, std::move(code));
    }
}

asio::awaitable<bool> WebRTCPeer::handleHostMessage(const std::vector<std::uint8_t>& data, const std::string& channel,
                                                    core::Uuid attemptID, Generation generation) {
    std::optional<protocol::RemoteHostMessage> message;
    try {
        message = protocol::RemoteHostMessageCodec::decode(data);
    } catch (...) {
    }
    // True stops the data from being tried as input, which would end the attempt. This is how an
    // agent context form that this side cannot decode is ignored on control, whereas other
    // undecodable data goes on to the input decoder.
    if (!message) co_return channel == controlChannelLabel && namesAgentContext(data);
    // A disposable message may use motion or control, which covers sendReliableCursorState. Any
    // other message must arrive on control, and on motion it ends the attempt.
    const std::string_view own = message->isDisposable() ? motionChannelLabel : controlChannelLabel;
    if (channel == own || (message->isDisposable() && channel == controlChannelLabel)) {
        eventHandler_(hostMessageEvent(generation, std::move(*message)));
    } else {
        std::string code = "webrtc_host_message_channel_mismatch";
        co_await fail(attemptID, generation, std::move(code));
    }
    co_return true;
}

asio::awaitable<void> WebRTCPeer::handleInputEvent(const std::vector<std::uint8_t>& data, const std::string& channel,
                                                   core::Uuid attemptID, Generation generation) {
    std::optional<protocol::RemoteInputEvent> event;
    try {
        event = protocol::RemoteInputCodec::decode(data);
    } catch (...) {
    }
    // This is the last decoder to be tried, so data that fails here fits nothing this side knows.
    if (!event) {
        std::string code = "webrtc_invalid_input";
        co_await fail(attemptID, generation, std::move(code));
        co_return;
    }
    const bool onControl = channel == controlChannelLabel;
    const bool onMotion = channel == motionChannelLabel;
    // An event without an order number bypasses the sequencer and must arrive on the one channel
    // that matches its reliability.
    if (!event->orderSequence) {
        const std::string_view own = event->isReliable() ? controlChannelLabel : motionChannelLabel;
        if (channel == own) {
            eventHandler_(inputEvent(generation, std::move(*event)));
        } else {
            std::string code = "webrtc_input_channel_mismatch";
            co_await fail(attemptID, generation, std::move(code));
        }
        co_return;
    }
    // Numbered events are accepted only by a host and only if reliable. On control that is enough;
    // on motion the host must also have offered redundancy, and the kind must be one that is sent
    // as fast copies.
    const bool admitted =
        isHost() && event->isReliable() &&
        (onControl ||
         (onMotion && inputRedundancyOffered_ && protocol::RemoteInputRedundancyPolicy::isFastPathKind(event->kind)));
    if (!admitted) {
        std::string code = "webrtc_input_channel_mismatch";
        co_await fail(attemptID, generation, std::move(code));
        co_return;
    }
    const auto path = onMotion ? protocol::RemoteInputSequencer::Path::fast : protocol::RemoteInputSequencer::Path::reliable;
    // The result may be empty or hold several events, because the sequencer decides when an event
    // is due. They are reported in the order of the list.
    std::vector<protocol::RemoteInputEvent> released = inputSequencer_.accept(*event, path);
    for (std::size_t index = 0; index < released.size(); ++index) {
        // Whatever ran during the previous report may have ended the attempt.
        if (index > 0 && !isCurrentAttempt(attemptID, generation)) co_return;
        eventHandler_(inputEvent(generation, std::move(released[index])));
    }
}
asio::awaitable<void> WebRTCPeer::fail(core::Uuid attemptID, Generation generation, std::string code) {
    // Always reported, also for a stale attempt: the session fences the event by its generation.
    eventHandler_(RemoteTransportEvent(generation, RemoteTransportEvent::Kind::error(), std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, std::move(code)));
    // Checked after the report because the handler may already have closed the peer or connected
    // again. Closing without this test could end a connection that has nothing to do with the
    // failure.
    if (isClosed_ || !configuration_ || configuration_->generation != generation ||
        connectionAttemptID_ != attemptID || !signalingState_ || signalingState_->attemptID != attemptID)
        co_return;
    co_await closeCurrent();
}

asio::awaitable<void> WebRTCPeer::closeCurrent() {
    // A second close joins the running teardown instead of starting another, so both callers
    // return only after the engine has been closed.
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

    // Read before the resets below, which would otherwise leave nothing to log.
    const auto counters = combined(inputSequencer_.diagnostics(), controllerRedundancyDiagnostics_);
    if (anyCounter(counters)) trace_.write("input redundancy " + counters.summary());

    inputRedundancyEnabled_ = false;
    inputOrderCounter_ = {};
    inputSequencer_ = protocol::RemoteInputSequencer(kMaximumHeldInputEvents);
    controllerRedundancyDiagnostics_ = {};
    // Drops only the peer's reference. Sends still in flight hold the promises they need, and the
    // first redundant send of the next connection does not queue behind them.
    reliableInputTail_.reset();
    fileChannelOpen_ = false;

    co_await performEngineTeardown();
    finishTeardown(id);
}

// Closes what a superseded attempt may have left in the engine. Ownership is judged only after the
// loop, since a released waiter may have connected again in the meantime, and its channels must
// not be closed here.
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
    // All six labels are closed whether or not this attempt opened them, and the engine itself
    // comes last. Each channel has its own try block, so an error at one does not skip the others.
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

// Says only that the teardown seen on entry is over. Another waiter may have connected or started
// a new teardown before this one resumes, so callers that go on to use the peer have to test its
// state again.
asio::awaitable<void> WebRTCPeer::waitForTeardownCompletion() {
    if (!teardownState_) co_return;
    // Shared between the waiter list and this coroutine, so finishTeardown can still set the value
    // after a cancelled wait has left.
    auto waiter = std::make_shared<core::Promise<std::monostate>>();
    teardownState_->waiters.push_back(waiter);
    co_await waiter->get();
}

void WebRTCPeer::finishTeardown(const core::Uuid& id) {
    // The ID ties the release to the teardown that asked for it, so a late call cannot end a newer
    // teardown and wake its waiters early.
    if (!teardownState_ || teardownState_->id != id) return;
    // Removed first, so a released waiter that connects again finds no teardown running.
    auto waiters = std::move(teardownState_->waiters);
    teardownState_.reset();
    for (const auto& waiter : waiters) waiter->setValue(std::monostate{});
}

}  // namespace lumorra::webrtc
