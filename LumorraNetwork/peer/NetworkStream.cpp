/*
 * Runs one two-way byte stream over a message channel that is reached through three callbacks:
 * transmit, buffered and closeChannel. Most operations run their body through onStrand(), so the
 * open handshake, the end state and the waiters change without locks. Incoming messages pass
 * through route(), which queues data for read() or acts on a control; outgoing data passes through
 * write(), which splits it and waits while too much is buffered. Both sides send a fin to finish.
 * end() fixes terminal_ once, settles the open, closes the read queue and wakes a waiting writer.
 */
#include "LumorraNetwork/peer/NetworkStream.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraNetwork/peer/NetworkStreamCodec.h"
#include "LumorraNetwork/peer/NetworkStreamError.h"

#include <boost/asio/post.hpp>

#include <utility>

namespace lumorra::network {

namespace {

using Control = NetworkStreamControl;

// How `bytes` ends when the peer finished: read() turns it into the end of the sequence.
class StreamFinished final : public std::exception {
public:
    const char* what() const noexcept override { return "stream finished"; }
};

}  // namespace

// Ownership by a shared_ptr starts here; shared_from_this() and weak_from_this(), which nearly all
// operations use, need it.
std::shared_ptr<NetworkStream> NetworkStream::make(core::Uuid id, Transmit transmit, Buffered buffered,
                                                   CloseChannel closeChannel, core::asio::any_io_executor pool,
                                                   core::Clock& clock) {
    return std::make_shared<NetworkStream>(MadeByMake{}, id, std::move(transmit), std::move(buffered),
                                           std::move(closeChannel), std::move(pool), clock);
}

// The Actor base is built before the members, so strand() can already be used for timers_.
NetworkStream::NetworkStream(MadeByMake, core::Uuid id, Transmit transmit, Buffered buffered,
                             CloseChannel closeChannel, core::asio::any_io_executor pool, core::Clock& clock)
    : core::Actor(std::move(pool)),
      id_(id),
      clock_(clock),
      transmit_(std::move(transmit)),
      buffered_(std::move(buffered)),
      closeChannel_(std::move(closeChannel)),
      timers_(strand()) {}

// Gives nullopt when the peer finished; when the stream failed, the NetworkPeerError that end()
// put into the queue is thrown to the reader instead.
core::asio::awaitable<std::optional<NetworkStream::Bytes>> NetworkStream::read() {
    std::optional<Bytes> payload;
    try {
        payload = co_await bytes_.receive();
    } catch (const StreamFinished&) {
        co_return std::nullopt;
    }
    // Gives back the room that deliver() counted for this payload. Without it unread_ would only
    // grow and the stream would fail at the limit even with a quick reader.
    unread_ -= payload->size();
    co_return payload;
}

// Before an end is recorded there is no reason to report, so the text falls back to stream_closed.
NetworkPeerError NetworkStream::closedError() const {
    return NetworkPeerError::closed(terminal_.value_or("stream_closed"));
}

core::asio::awaitable<void> NetworkStream::sendControl(NetworkStreamControl control) {
    Bytes encoded = NetworkStreamCodec::encode({std::move(control)});
    // end() clears transmit_, so an empty callback here is reported with the reason the stream
    // ended.
    if (!transmit_) throw closedError();
    // A copy: end() clears the member while the send is under way.
    Transmit send = transmit_;
    co_await send(std::move(encoded));
}

// For controls sent on the way out: a failed send must not stop the caller from ending the stream
// on this side. Cancellation is still passed on.
core::asio::awaitable<void> NetworkStream::sendControlQuietly(NetworkStreamControl control) {
    try {
        co_await sendControl(std::move(control));
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
}

// The first result wins and later ones are ignored. route() relies on this when it settles a
// refusal before end() settles the same open as closed.
void NetworkStream::settleOpen(OpenResult result) {
    if (openResult_) return;
    openResult_ = result;
    // The list is emptied before the first waiter is woken, so no promise is left there to be set
    // twice.
    for (const auto& waiter : std::exchange(openWaiters_, {})) {
        if (const auto* path = std::get_if<NetworkPath>(&result)) {
            waiter->setValue(*path);
        } else {
            waiter->setError(std::make_exception_ptr(std::get<NetworkPeerError>(result)));
        }
    }
}

// No reason means a clean finish, recorded as "finished". notifyChannel is false when the channel
// is already gone, or when its closing is left to someone else.
core::asio::awaitable<void> NetworkStream::end(std::optional<std::string> reason, bool notifyChannel) {
    if (terminal_) co_return;
    // Set before the first suspension, so a second end() returns at once and a write() that
    // resumes later sees why it must stop.
    terminal_ = reason.value_or("finished");
    settleOpen(NetworkPeerError::closed(*terminal_));
    // The exception chosen here decides what read() reports: StreamFinished becomes nullopt, while
    // a NetworkPeerError reaches the reader as it is.
    bytes_.close(reason ? std::make_exception_ptr(NetworkPeerError::closed(*reason))
                        : std::make_exception_ptr(StreamFinished{}));
    // A writer parked in waitForDrain() has to wake now to find terminal_ set and throw.
    resumeDrain();
    transmit_ = nullptr;
    if (!notifyChannel) co_return;
    // The engine drops what it still holds when its channel closes: a finished stream lets its last bytes out.
    if (!reason) co_await flushBeforeClose();
    CloseChannel close = closeChannel_;
    try {
        co_await close();
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
}

// Waits for the buffered amount to reach zero, but not for ever: it gives up after a fixed number
// of rounds, or at once if the query fails. The caller closes the channel in either case.
core::asio::awaitable<void> NetworkStream::flushBeforeClose() {
    // A round sleeps for about drainRecheck at most, so the sleeps add up to roughly flushBound.
    // If the bound were ten times the recheck, there would be ten rounds.
    constexpr int rounds = static_cast<int>(flushBound / drainRecheck);
    for (int round = 0; round < rounds; ++round) {
        std::uint64_t amount = 0;
        try {
            Buffered query = buffered_;
            amount = co_await query();
        } catch (const std::exception& error) {
            if (core::isCancellation(error)) throw;
            co_return;
        }
        if (amount == 0) co_return;
        co_await waitForDrain();
    }
}

// Taking the waiter out of the slot first lets drained(), the recheck timer and end() all call
// this, while the promise is set just once.
void NetworkStream::resumeDrain() {
    if (auto waiter = std::exchange(drainWaiter_, nullptr)) waiter->setValue({});
}

// Returns on a drain signal, after drainRecheck or when the stream ends, without saying which.
// Callers must therefore ask for the amount again. The timer matters because a signal that comes
// while the query is still running finds no waiter to wake.
core::asio::awaitable<void> NetworkStream::waitForDrain() {
    auto waiter = std::make_shared<core::Promise<std::monostate>>();
    drainWaiter_ = waiter;
    // The weak pointer keeps a sleeping timer from holding the stream alive.
    timers_.spawn([weak = weak_from_this(), &clock = clock_]() -> core::asio::awaitable<void> {
        try {
            co_await core::Timer(clock, core::TimeBase::uptime).wait(drainRecheck);
        } catch (const std::exception&) {
            // A cancelled sleep still wakes the writer.
        }
        if (const auto self = weak.lock()) self->resumeDrain();
    });
    co_await waiter->get();
}

// Posts to the strand instead of waking the writer directly, so drainWaiter_ is not touched from
// the caller's thread.
void NetworkStream::drained() {
    core::asio::post(strand(), [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->resumeDrain();
    });
}

// Sends the data as messages of limited size, one after another. If it throws midway, the earlier
// messages have already gone out and been counted. Empty data gives no messages, so nothing is
// sent and the end state is not checked.
core::asio::awaitable<void> NetworkStream::write(Bytes data) {
    return onStrand([self = shared_from_this(), data = std::move(data)]() -> core::asio::awaitable<void> {
        std::vector<Bytes> messages = NetworkStreamCodec::chunks(data);
        for (Bytes& message : messages) {
            for (;;) {
                // Checked on every turn, because the stream can end while the loop waits for the
                // drain.
                if (self->terminal_) throw NetworkPeerError::closed(*self->terminal_);
                Buffered query = self->buffered_;
                const std::uint64_t amount = co_await query();
                if (self->backpressure_.update(amount)) break;
                co_await self->waitForDrain();
            }
            // The query above also suspends, so the stream may have ended since the check at the
            // top of the loop.
            if (self->terminal_) throw NetworkPeerError::closed(*self->terminal_);
            if (!self->transmit_) throw NetworkPeerError::closed("stream_closed");
            Transmit send = self->transmit_;
            // Leaves out the leading kind byte: 5 bytes of data travel as a 6-byte message and
            // count as 5. It is taken before the move below, which gives the message away.
            const auto payload = static_cast<std::int64_t>(message.size() - 1);
            co_await send(std::move(message));
            self->bytesSent_ += payload;
        }
    });
}

// Closes the sending half. If the peer has not finished yet, the stream stays readable and route()
// ends it when the peer's fin arrives.
core::asio::awaitable<void> NetworkStream::finish() {
    return onStrand([self = shared_from_this()]() -> core::asio::awaitable<void> {
        if (self->terminal_ || self->sentFin_) co_return;
        // Set before the send, so a second finish() does not send another fin. If the peer's fin
        // comes in during the send, route() sees this flag and ends the stream itself.
        self->sentFin_ = true;
        NetworkStreamControl fin{Control::Fin{}};
        co_await self->sendControlQuietly(std::move(fin));
        if (!self->receivedEnd_) co_return;
        // This fin may still be on its way, behind the last data: the far side closes the channel once it has
        // read them.
        std::optional<std::string> finished;
        co_await self->end(std::move(finished), false);
        self->leaveCloseToPeer();
    });
}

// A fallback for a peer that never closes the channel: after peerCloseBound this side closes it,
// if the stream still exists.
void NetworkStream::leaveCloseToPeer() {
    timers_.spawn([weak = weak_from_this(), &clock = clock_]() -> core::asio::awaitable<void> {
        co_await core::Timer(clock, core::TimeBase::uptime).waitRetrying(peerCloseBound);
        if (const auto self = weak.lock()) co_await self->closeUnlessClosed();
    });
}

core::asio::awaitable<void> NetworkStream::closeUnlessClosed() {
    if (channelClosed_) co_return;
    co_await flushBeforeClose();
    // The flush suspends, and channelClosed() may have run in the meantime.
    if (channelClosed_) co_return;
    CloseChannel close = closeChannel_;
    try {
        co_await close();
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
}

core::asio::awaitable<void> NetworkStream::fail(std::string code) {
    return onStrand([self = shared_from_this(), code = std::move(code)]() -> core::asio::awaitable<void> {
        co_await self->failHere(code);
    });
}

// For callers already on the strand. The error control goes out before end(), because end() drops
// the transmit callback.
core::asio::awaitable<void> NetworkStream::failHere(std::string code) {
    if (terminal_) co_return;
    NetworkStreamControl error{Control::Error{code}};
    co_await sendControlQuietly(std::move(error));
    std::optional<std::string> reason = std::move(code);
    co_await end(std::move(reason), true);
}

// Answers the open that route() handed out. Unlike refuse(), it throws when the stream has ended
// or the send fails.
core::asio::awaitable<void> NetworkStream::accept(NetworkPath path) {
    return onStrand([self = shared_from_this(), path]() -> core::asio::awaitable<void> {
        if (self->terminal_) throw NetworkPeerError::closed(*self->terminal_);
        self->pendingOpen_.reset();
        NetworkStreamControl opened{Control::Opened{path}};
        co_await self->sendControl(std::move(opened));
    });
}

core::asio::awaitable<void> NetworkStream::refuse(std::string error) {
    return onStrand([self = shared_from_this(), error = std::move(error)]() -> core::asio::awaitable<void> {
        if (self->terminal_) co_return;
        self->pendingOpen_.reset();
        NetworkStreamControl refused{Control::Refused{error}};
        co_await self->sendControlQuietly(std::move(refused));
        std::optional<std::string> reason = error;
        co_await self->end(std::move(reason), true);
    });
}

// A payload that fills the limit exactly still fits: with 10 bytes of room left, 10 are taken and
// 11 fail the stream.
core::asio::awaitable<void> NetworkStream::deliver(Bytes payload) {
    if (unread_ + payload.size() > maximumUnreadBytes) {
        // The local reader is not keeping up; the peer would fill this process's memory.
        std::string code = "service_unavailable";
        co_await failHere(std::move(code));
        co_return;
    }
    unread_ += payload.size();
    bytesReceived_ += static_cast<std::int64_t>(payload.size());
    bytes_.send(std::move(payload));
}

// Returns a value just for a new open, which the caller answers with accept() or refuse().
// Everything else is handled here and gives nullopt.
core::asio::awaitable<std::optional<NetworkStreamOpen>> NetworkStream::route(Bytes message) {
    return onStrand([self = shared_from_this(), message = std::move(message)]()
                        -> core::asio::awaitable<std::optional<NetworkStreamOpen>> {
        if (self->terminal_) co_return std::nullopt;
        std::optional<NetworkStreamMessage> decoded;
        try {
            decoded = NetworkStreamCodec::decode(message);
        } catch (const NetworkStreamError&) {
        }
        // The failure is handled after the try block because co_await is not allowed inside a
        // catch handler. Every codec fault is sent to the peer as "malformed", an oversized
        // message included.
        if (!decoded) {
            std::string code = "malformed";
            co_await self->failHere(std::move(code));
            co_return std::nullopt;
        }
        if (auto* payload = std::get_if<Bytes>(&decoded->value)) {
            // Data that arrives after the peer's fin is dropped.
            if (!self->receivedEnd_) co_await self->deliver(std::move(*payload));
            co_return std::nullopt;
        }
        Control& control = std::get<Control>(decoded->value);
        if (auto* open = std::get_if<Control::Open>(&control.value)) {
            // A repeated open is ignored while one is pending, and so is one that arrives once the
            // open has a result.
            if (self->pendingOpen_ || self->openResult_) co_return std::nullopt;
            self->pendingOpen_ = open->request;
            co_return open->request;
        }
        if (const auto* opened = std::get_if<Control::Opened>(&control.value)) {
            self->settleOpen(opened->path);
        } else if (const auto* refused = std::get_if<Control::Refused>(&control.value)) {
            std::optional<std::string> reason = refused->error;
            // Must come before end(), which would otherwise settle the open as closed and hide the
            // refusal from waitOpened().
            self->settleOpen(NetworkPeerError::refused(*reason));
            co_await self->end(std::move(reason), true);
        } else if (const auto* failed = std::get_if<Control::Error>(&control.value)) {
            std::optional<std::string> reason = failed->code;
            self->settleOpen(NetworkPeerError::closed(*reason));
            co_await self->end(std::move(reason), true);
        } else {
            // Fin is the one kind left here. Reading is over, but this side may go on writing
            // until it has sent its own fin.
            self->receivedEnd_ = true;
            self->bytes_.close(std::make_exception_ptr(StreamFinished{}));
            std::optional<std::string> finished;
            if (self->sentFin_) co_await self->end(std::move(finished), true);
        }
        co_return std::nullopt;
    });
}

core::asio::awaitable<NetworkPath> NetworkStream::waitOpened(core::Duration timeout) {
    return onStrand([self = shared_from_this(), timeout]() -> core::asio::awaitable<NetworkPath> {
        if (self->openResult_) {
            if (const auto* path = std::get_if<NetworkPath>(&*self->openResult_)) co_return *path;
            throw std::get<NetworkPeerError>(*self->openResult_);
        }
        auto waiter = std::make_shared<core::Promise<NetworkPath>>();
        self->openWaiters_.push_back(waiter);
        // The timeout settles the open for all waiters, so the shortest one decides. It does
        // nothing if a result came first, and it does not end the stream.
        self->timers_.spawn([weak = self->weak_from_this(), &clock = self->clock_, timeout]() -> core::asio::awaitable<void> {
            try {
                co_await core::Timer(clock, core::TimeBase::uptime).wait(timeout);
            } catch (const std::exception&) {
                // A cancelled sleep still times the open out.
            }
            if (const auto stream = weak.lock()) stream->settleOpen(NetworkPeerError::openTimeout());
        });
        co_return co_await waiter->get();
    });
}

core::asio::awaitable<void> NetworkStream::channelClosed() {
    return onStrand([self = shared_from_this()]() -> core::asio::awaitable<void> {
        // Recorded even when the stream has already ended, because closeUnlessClosed() looks at it
        // later.
        self->channelClosed_ = true;
        self->settleOpen(self->closedError());
        if (self->terminal_) co_return;
        std::optional<std::string> reason;
        // A channel that closes after the peer's fin counts as a clean finish; before it, the
        // reader gets an error.
        if (!self->receivedEnd_) reason = "stream_closed";
        co_await self->end(std::move(reason), false);
    });
}

// Ends the stream locally: unlike fail(), it neither tells the peer nor closes the channel.
core::asio::awaitable<void> NetworkStream::terminate(std::string reason) {
    return onStrand([self = shared_from_this(), reason = std::move(reason)]() -> core::asio::awaitable<void> {
        if (self->terminal_) co_return;
        self->settleOpen(NetworkPeerError::closed(reason));
        std::optional<std::string> ended = reason;
        co_await self->end(std::move(ended), false);
    });
}

core::asio::awaitable<std::optional<NetworkStreamOpen>> NetworkStream::pendingOpen() {
    return onStrand([self = shared_from_this()]() -> core::asio::awaitable<std::optional<NetworkStreamOpen>> {
        co_return self->pendingOpen_;
    });
}

core::asio::awaitable<std::optional<std::string>> NetworkStream::terminal() {
    return onStrand([self = shared_from_this()]() -> core::asio::awaitable<std::optional<std::string>> {
        co_return self->terminal_;
    });
}

// Failures reach the caller here, in contrast to sendControlQuietly().
core::asio::awaitable<void> NetworkStream::transmitControl(NetworkStreamControl control) {
    return onStrand([self = shared_from_this(), control = std::move(control)]() -> core::asio::awaitable<void> {
        if (self->terminal_) throw NetworkPeerError::closed(*self->terminal_);
        co_await self->sendControl(control);
    });
}

}  // namespace lumorra::network
