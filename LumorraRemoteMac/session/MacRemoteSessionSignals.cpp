// Signalling messages out (one binary frame each, on the socket current when the send began) and in
// (the relay's receipt for the host's offer, then decoding and routing).
#include "LumorraRemoteMac/session/MacRemoteSession.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/text/ShortestDecimal.h"
#include "LumorraRemoteMac/session/HostSignalReceiveRoute.h"
#include "LumorraRemoteMac/session/HostSignalSendOperation.h"
#include "LumorraRemoteMac/session/MacRemotePeer.h"
#include "LumorraRemoteMac/session/MacRemoteSessionParts.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalDelivery.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalSocket.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCConnectionDiagnostics.h"

#include <chrono>
#include <exception>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;

namespace {

using Diagnostics = webrtc::WebRTCConnectionDiagnostics;
using Lifecycle = Diagnostics::SignalLifecycleEvent;
using Message = protocol::RemoteSignalMessage;
using Identity = const void*;
constexpr auto host = Diagnostics::SignalLifecycleDirection::host;

// Keeps fractions of a millisecond, so 1500 microseconds give 1.5.
double millisecondsSince(core::UptimePoint start, const core::Clock& clock) {
    return std::chrono::duration<double, std::milli>(clock.uptime() - start).count();
}

// Marks the one send error that says nothing about the socket: sendRetriedSignalIfCurrent throws
// it before it writes, so it must not be treated as a transport failure.
bool isSupersededRetry(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MacControlReadyRetrySuperseded&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Text and binary frames end up as the same bytes, so routing has one kind of input. The binary
// case moves its buffer out instead of copying it.
std::vector<std::uint8_t> frameBytes(protocol::RemoteSignalSocket::Message frame) {
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&frame)) return std::move(*bytes);
    const auto& text = std::get<std::string>(frame);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace

// An empty retryFence marks an ordinary send. With a fence the message goes out only if the
// recovery state it was made for still holds.
asio::awaitable<HostSignalDeliveryResult> MacRemoteSession::sendSignal(Message message,
                                                                       std::optional<MacControlReadyRetryFence> retryFence) {
    return onStrand([this, message = std::move(message), retryFence]() { return sendSignalOnStrand(message, retryFence); });
}

asio::awaitable<HostSignalDeliveryResult> MacRemoteSession::sendSignalOnStrand(
    Message message, std::optional<MacControlReadyRetryFence> retryFence) {
    auto self = shared_from_this();
    if (stopped_) throw protocol::RemoteTransportError::closed();
    // The write goes to the socket of this moment, never to one installed while it suspends.
    const auto socket = socket_;
    // Identity and generation are captured with the socket, so a failure that shows up after the
    // write began is charged to the socket that was used.
    const Identity identity = signalSocketIdentity_;
    const auto generation = generation_;
    auto payload = protocol::RemoteSignalCodec::encode(message);
    const core::Uuid signalId = core::Uuid::random(parts_->random());
    auto& clock = parts_->clock();
    auto& journal = parts_->connectionDiagnostics();
    const auto start = clock.uptime();
    const bool description = std::holds_alternative<Message::Description>(message.value);
    if (description) {
        // The receipt entry is stored before the write, because the relay's receipt can be read
        // while the send is still suspended. A second description replaces the entry, and a
        // receipt for the first then no longer matches the pending id.
        offerReceipt_ = std::make_pair(signalId, start);
        // Only descriptions carry the id on the wire; for other kinds it links the journal entries
        // of one message.
        payload = protocol::RemoteSignalDelivery::description(payload, signalId);
        journal.recordHostConnection({{"stage", "host.offerWriteStarted"}}, generation);
    }
    const std::string kind = protocol::RemoteSignalDelivery::kind(message);
    journal.recordSignalLifecycle(Lifecycle::queued, kind, generation, host, std::nullopt, std::nullopt, std::nullopt,
                                  signalId);

    const std::optional<Identity> captured = identity ? std::optional<Identity>(identity) : std::nullopt;
    // The callbacks use this without holding the session themselves, which works because self
    // above lives until the operation they are passed to has been awaited.
    std::function<asio::awaitable<std::optional<Identity>>()> currentIdentity =
        [this]() -> asio::awaitable<std::optional<Identity>> {
        co_return signalSocketIdentity_ ? std::optional<Identity>(signalSocketIdentity_) : std::nullopt;
    };
    std::function<asio::awaitable<HostSignalSendDisposition>()> unavailableDisposition =
        [this]() -> asio::awaitable<HostSignalSendDisposition> {
        // A stopped session fails the send, while a live one that has merely lost its socket lets
        // the message go unsent, so the loss does not count against the media peer.
        co_return stopped_ ? HostSignalSendDisposition::failAttempt : HostSignalSendDisposition::ignoreForEstablishedPeer;
    };
    std::function<protocol::RemoteTransportError()> unavailableError = [] {
        return protocol::RemoteTransportError::closed();
    };
    std::function<asio::awaitable<bool>(Identity)> invalidateCurrent =
        [this, socket, generation](Identity failed) -> asio::awaitable<bool> {
        co_return invalidateSignalTransportIfCurrent(socket, failed, generation, true);
    };
    std::function<bool(const std::exception_ptr&)> ignoreSendError = isSupersededRetry;
    std::function<asio::awaitable<void>()> send = [this, socket, identity, retryFence, payload, generation, kind,
                                                   signalId, start, description]() -> asio::awaitable<void> {
        // With no socket at the start the send throws closed, so a message is never journalled as
        // sent without a write.
        if (!socket) throw protocol::RemoteTransportError::closed();
        if (retryFence) {
            co_await sendRetriedSignalIfCurrent(payload, socket, identity, *retryFence);
        } else {
            protocol::RemoteSignalSocket::Message frame = payload;
            co_await socket->send(std::move(frame));
        }
        auto& journal = parts_->connectionDiagnostics();
        journal.recordSignalLifecycle(Lifecycle::sent, kind, generation, host, millisecondsSince(start, parts_->clock()),
                                      std::nullopt, std::nullopt, signalId);
        if (!retryFence && description) journal.recordHostConnection({{"stage", "host.offerSent"}}, generation);
    };
    // The operation gets its rules as callbacks and answers with a disposition. Anything but send
    // is journalled as deferred, asks for a recovery and comes back as ignored, so callers must
    // not read a normal return as proof that the message was written.
    const auto disposition = co_await HostSignalSendOperation::run<Identity, protocol::RemoteTransportError>(
        captured, currentIdentity, unavailableDisposition, unavailableError, invalidateCurrent, ignoreSendError, send);
    if (disposition == HostSignalSendDisposition::send) co_return HostSignalDeliveryResult::sent;
    journal.recordSignalLifecycle(Lifecycle::deferred, kind, generation, host, std::nullopt, std::nullopt,
                                  "transport_closed", signalId);
    startSignalRecovery();
    parts_->diag().log("deferring signaling send while preserving the direct peer");
    co_return HostSignalDeliveryResult::ignored;
}

asio::awaitable<void> MacRemoteSession::sendRetriedSignalIfCurrent(std::vector<std::uint8_t> data,
                                                                   std::shared_ptr<protocol::RemoteSignalSocket> capturedSocket,
                                                                   const void* capturedIdentity,
                                                                   MacControlReadyRetryFence fence) {
    // Compares the fence with the session as it is right before the write, with no suspension in
    // between. A fence taken in outage epoch 3 is superseded once the epoch is 4, and a new
    // recovery attempt or another socket voids it as well.
    const bool current = !stopped_ && !transportOutageActive_ && fence.token.outage == transportOutageEpoch_ &&
                         fence.token.attempt == recoveryAttempt_ && fence.inputEpoch == fence.observedInputEpoch &&
                         signalSocketIdentity_ && signalSocketIdentity_ == capturedIdentity && socket_ &&
                         socket_ == capturedSocket;
    if (!current) throw MacControlReadyRetrySuperseded();
    protocol::RemoteSignalSocket::Message frame = std::move(data);
    co_await capturedSocket->send(std::move(frame));
}

bool MacRemoteSession::invalidateSignalTransportIfCurrent(const std::shared_ptr<protocol::RemoteSignalSocket>& task,
                                                          const void* identity,
                                                          const protocol::RemoteConnectionGeneration& generation,
                                                          bool cancelKeepalive) {
    // The identity must be the address of the task itself, so a mismatched pair or a missing
    // socket changes nothing.
    if (!task || identity != task.get()) return false;
    const std::optional<Identity> current =
        signalSocketIdentity_ ? std::optional<Identity>(signalSocketIdentity_) : std::nullopt;
    if (!HostSignalTransportFailurePolicy::shouldHandle(identity, current, generation, generation_, stopped_)) {
        return false;
    }
    if (socket_ && socket_ == task) {
        // Cleared before the cancel: the read loop that the cancel wakes then finds socket_
        // changed and returns, instead of reporting a failure for a socket that the session itself
        // dropped.
        socket_.reset();
        task->cancel(protocol::RemoteSignalCloseCode::goingAway, std::nullopt);
    }
    if (cancelKeepalive) {
        cancelTask(signalKeepaliveTask_);
    } else {
        signalKeepaliveTask_.reset();  // the failing keepalive is ending by itself
    }
    return true;
}

// Reads frame by frame until the session stops, the caller is cancelled, the socket is replaced or
// a close message arrives, and then returns normally. Failed reads, invalid frames and messages
// the peer cannot apply are thrown, and runSteps or recoverSignalTransport treats them as a lost
// socket.
asio::awaitable<void> MacRemoteSession::receiveSignals(std::shared_ptr<protocol::RemoteSignalSocket> socket) {
    auto& clock = parts_->clock();
    auto& journal = parts_->connectionDiagnostics();
    while (true) {
        const auto state = co_await asio::this_coro::cancellation_state;
        if (stopped_ || state.cancelled() != asio::cancellation_type::none) co_return;
        protocol::RemoteSignalSocket::Message frame;
        std::exception_ptr readFailure;
        try {
            frame = co_await socket->receive();
        } catch (...) {
            readFailure = std::current_exception();
        }
        // Has to come before the rethrow below, or the error from a retired socket would count as
        // a new failure.
        if (stopped_ || socket_ != socket) co_return;  // a retired or replaced socket's loop routes nothing
        if (readFailure) std::rethrow_exception(readFailure);
        const auto bytes = frameBytes(std::move(frame));
        std::optional<core::Uuid> pendingOffer;
        if (offerReceipt_) pendingOffer = offerReceipt_->first;
        auto route = HostSignalReceiveRoute::of(bytes, pendingOffer);
        const auto& kind = route.kind;
        const auto& signalId = route.signalId;
        using Action = HostSignalReceiveRoute::Action;
        if (route.action == Action::offerAccepted) {
            auto fields = protocol::RemoteSignalDelivery::observation(bytes);
            fields["stage"] = "host.offerAccepted";
            // Reads offerReceipt_ without a check, so the route may choose offerAccepted only for
            // the pending id given to it. The time runs from before the write to the arrival of
            // the receipt.
            fields["signalReceiptMs"] = core::shortestDecimal(millisecondsSince(offerReceipt_->second, clock));
            journal.recordHostConnection(fields, generation_);
            journal.recordSignalLifecycle(Lifecycle::received, kind, generation_, host, std::nullopt, std::nullopt,
                                          std::nullopt, signalId);
            // The receipt is used up, so a repeat of it is routed with no pending offer.
            offerReceipt_.reset();
            continue;
        }
        if (route.action == Action::invalid) {
            journal.recordSignalLifecycle(Lifecycle::dropped, kind, generation_, host, std::nullopt, std::nullopt,
                                          "invalid_wire_value", signalId);
            // One invalid frame ends the whole loop, and with it the use of this socket.
            std::rethrow_exception(route.failure);
        }
        auto& message = *route.message;
        journal.recordSignalLifecycle(Lifecycle::received, kind, generation_, host, std::nullopt, std::nullopt,
                                      std::nullopt, signalId);

        const bool answer = route.answer;
        switch (route.action) {
            case Action::close: {
                journal.recordSignalLifecycle(Lifecycle::handled, kind, generation_, host, std::nullopt, std::nullopt,
                                              "close_notification", signalId);
                const std::string reason = std::get<Message::Close>(message.value).reason;
                // The reason in the close message becomes the code the session finishes with, and
                // later frames are not read.
                co_await finishOnStrand(reason, false, false);
                co_return;
            }
            case Action::restart: {
                auto reason = std::get<Message::RestartRequest>(message.value).reason;
                // Handled by the session itself and not passed to the peer from here; the loop
                // takes the next frame once the handling returns.
                co_await handleIceRestartRequest(std::move(reason));
                continue;
            }
            case Action::controlReady: {
                parts_->diag().log("controlReady requested by controller");
                try {
                    co_await signalControlReadyIfAvailable(std::nullopt, std::nullopt);
                } catch (...) {
                    // Control that cannot be announced now is announced when it can.
                }
                continue;
            }
            case Action::peer:
                // The break leaves the switch and goes on to the peer below; the other cases
                // return or continue, so nothing but this action reaches peer_->receive.
                if (answer) journal.recordHostConnection({{"stage", "host.answerReceived"}}, generation_);
                break;
            case Action::offerAccepted:
            case Action::invalid:
            case Action::discard:
                continue;
        }

        const auto received = clock.uptime();
        std::exception_ptr applyFailure;
        try {
            // Awaited before the next frame is read, so the peer gets messages one at a time in
            // the order they arrived.
            co_await peer_->receive(std::move(message), generation_);
        } catch (...) {
            applyFailure = std::current_exception();
        }
        if (applyFailure) {
            // A cancelled apply is rethrown like the others but not journalled as a failure, since
            // it says nothing about the message.
            if (!core::isCancellation(applyFailure)) {
                journal.recordSignalLifecycle(Lifecycle::applyFailed, kind, generation_, host,
                                              millisecondsSince(received, clock), std::nullopt, "peer_apply_failed",
                                              signalId);
            }
            std::rethrow_exception(applyFailure);
        }
        journal.recordSignalLifecycle(Lifecycle::handled, kind, generation_, host, millisecondsSince(received, clock),
                                      std::nullopt, std::nullopt, signalId);
        // Both entries are written only after the peer took the answer, so host.answerReceived
        // without host.answerApplied in the journal points to an apply that failed, was cancelled
        // or has not ended.
        if (answer) {
            journal.recordHostConnection({{"stage", "host.answerApplied"}}, generation_);
            journal.recordHostAnswerApplied(millisecondsSince(received, clock), generation_);
        }
    }
}

}  // namespace lumorra::host
