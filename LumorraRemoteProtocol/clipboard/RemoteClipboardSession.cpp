/*
 * Runs one end of clipboard sync: it exchanges hellos, sends local content as an offer with
 * chunks, applies content from the peer and reports events. Public methods move onto the actor's
 * strand, where the state is used without locks, but that state may have changed after any
 * co_await. An outgoing change waits in pending_ until a result frame, its time-out, a newer
 * transfer or close removes it. transferToken_ stops a transfer that is still sending, and echo_
 * keeps content that came from the peer from being sent back.
 */
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardSession.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardCodec.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardPolicy.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"

#include <exception>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

namespace lumorra::protocol {

namespace asio = core::asio;
using Event = RemoteClipboardEvent;

// One result time-out: its signal (the spawned task's slot lives in it) and a flag that latches what
// the signal does not.
struct RemoteClipboardSession::TimeoutTask {
    asio::cancellation_signal signal;
    // Needed for a timer that has already fired when it is cancelled: the signal then finds no
    // wait to stop, and runTimeout checks this flag before it acts.
    bool cancelled = false;
};

// The session must be owned by a shared_ptr, because its methods call shared_from_this. The clock
// and random source are kept as plain pointers and must outlive the session; the clock must also
// outlive a time-out still winding down after it.
std::shared_ptr<RemoteClipboardSession> RemoteClipboardSession::create(asio::any_io_executor pool, Role role,
                                                                       bool localEnabled, core::Duration retryDelay,
                                                                       core::Duration resultTimeout, SendFunction send,
                                                                       ApplyFunction apply, EventFunction onEvent,
                                                                       core::Clock& clock, core::Random& random) {
    return std::shared_ptr<RemoteClipboardSession>(
        new RemoteClipboardSession(std::move(pool), role, localEnabled, retryDelay, resultTimeout, std::move(send),
                                   std::move(apply), std::move(onEvent), clock, random));
}

RemoteClipboardSession::RemoteClipboardSession(asio::any_io_executor pool, Role role, bool localEnabled,
                                               core::Duration retryDelay, core::Duration resultTimeout,
                                               SendFunction send, ApplyFunction apply, EventFunction onEvent,
                                               core::Clock& clock, core::Random& random)
    : Actor(std::move(pool)),
      role_(role),
      sendFrame_(std::move(send)),
      apply_(std::move(apply)),
      onEvent_(std::move(onEvent)),
      retryDelay_(retryDelay),
      resultTimeout_(resultTimeout),
      clock_(&clock),
      random_(&random),
      localEnabled_(localEnabled),
      assembler_(RemoteClipboardHello(localEnabled)) {}

// Time-outs hold only a weak reference and can outlive the session, so they are told to stop
// instead of sleeping to their end. The posted work captures the task and not this object.
RemoteClipboardSession::~RemoteClipboardSession() {
    for (auto& [id, entry] : pending_) cancelTimeout(entry.timeout);
}

// Sync needs both sides enabled, and the peer's setting is unknown until its first hello. Code
// that changes one of these inputs compares the value before and after to report Availability;
// close is the exception and reports nothing.
bool RemoteClipboardSession::available() const noexcept {
    return localEnabled_ && peerHello_ && peerHello_->enabled && !closed_;
}

RemoteClipboardHello RemoteClipboardSession::ownHello() const noexcept { return RemoteClipboardHello(localEnabled_); }

asio::awaitable<RemoteClipboardCounters> RemoteClipboardSession::counters() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<RemoteClipboardCounters> {
        co_return self->counters_;
    });
}

asio::awaitable<bool> RemoteClipboardSession::isAvailable() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<bool> { co_return self->available(); });
}

asio::awaitable<void> RemoteClipboardSession::start(int attempts, core::Duration interval) {
    return onStrand([self = shared_from_this(), attempts, interval]() -> asio::awaitable<void> {
        co_await self->runStart(attempts, interval);
    });
}

// Replaces the whole guard, so digests noted earlier no longer count.
asio::awaitable<void> RemoteClipboardSession::setBaseline(std::optional<std::string> digest) {
    return onStrand([self = shared_from_this(), digest = std::move(digest)]() -> asio::awaitable<void> {
        self->echo_ = RemoteClipboardEchoGuard(digest);
        co_return;
    });
}

asio::awaitable<void> RemoteClipboardSession::setLocalEnabled(bool enabled) {
    return onStrand([self = shared_from_this(), enabled]() -> asio::awaitable<void> {
        co_await self->runSetLocalEnabled(enabled);
    });
}

// Waiting changes are dropped without an event. A transfer in the middle of its frames stops at
// its next check, and an explicit one then reports unavailable. Nothing sets closed_ back, so a
// closed session stays closed.
asio::awaitable<void> RemoteClipboardSession::close() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> {
        self->closed_ = true;
        ++self->transferToken_;
        for (auto& [id, entry] : self->pending_) self->cancelTimeout(entry.timeout);
        self->pending_.clear();
        co_return;
    });
}

// The guard has to be asked before availability, since && would otherwise skip the recording. A
// clipboard seen while sync is unavailable is therefore not sent when the same content is observed
// again later.
asio::awaitable<void> RemoteClipboardSession::localClipboardChanged(RemoteClipboardContent content) {
    return onStrand([self = shared_from_this(), content = std::move(content)]() -> asio::awaitable<void> {
        // Recorded as observed whether or not it goes out.
        if (self->echo_.shouldSendObserved(content.sha256()) && self->available()) {
            co_await self->transfer(content, false);
        }
    });
}

// Skips the guard's question, so the same content can be sent repeatedly on request. The returned
// id means that the frames were handed to the channel; whether the peer applied them arrives later
// as an event. An empty result follows a SendFailed event.
asio::awaitable<std::optional<std::string>> RemoteClipboardSession::sendExplicit(RemoteClipboardContent content) {
    return onStrand([self = shared_from_this(),
                     content = std::move(content)]() -> asio::awaitable<std::optional<std::string>> {
        if (!self->available()) {
            ++self->counters_.failed;
            Event event{Event::SendFailed{std::nullopt, RemoteClipboardReason::unavailable(), true}};
            co_await self->report(std::move(event));
            co_return std::nullopt;
        }
        // Noted even if transfer then refuses the content, so a later observation of it does not
        // start an automatic send.
        self->echo_.noteSynced(content.sha256());
        co_return co_await self->transfer(content, true);
    });
}

asio::awaitable<void> RemoteClipboardSession::observeWithoutSending(std::optional<std::string> digest) {
    return onStrand([self = shared_from_this(), digest = std::move(digest)]() -> asio::awaitable<void> {
        self->echo_.noteObserved(digest);
        co_return;
    });
}

asio::awaitable<void> RemoteClipboardSession::localClipboardSkipped(std::string uniformType, std::int64_t byteCount,
                                                                    std::optional<std::string> digest) {
    return onStrand([self = shared_from_this(), uniformType = std::move(uniformType), byteCount,
                     digest = std::move(digest)]() -> asio::awaitable<void> {
        co_await self->runSkipped(uniformType, byteCount, digest);
    });
}

asio::awaitable<void> RemoteClipboardSession::receive(Bytes data) {
    return onStrand([self = shared_from_this(), data = std::move(data)]() -> asio::awaitable<void> {
        co_await self->runReceive(data);
    });
}

// Only the host speaks first; the controller answers from receiveHello. Up to the given number of
// sends are tried, ending early once one succeeds or the peer's hello has arrived.
asio::awaitable<void> RemoteClipboardSession::runStart(int attempts, core::Duration interval) {
    if (role_ != Role::host) co_return;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Checked in every round, as either may have changed during the pause.
        if (closed_ || peerHello_) co_return;
        // Carries the outcome out of the try block, because co_await is not allowed inside a catch
        // handler.
        bool sent = false;
        try {
            Bytes bytes = RemoteClipboardCodec::encode(RemoteClipboardFrame{ownHello()});
            co_await sendFrame_(std::move(bytes));
            sent = true;
        } catch (...) {
            // Typically the channel is not open yet.
        }
        if (sent) co_return;
        co_await pause(interval);
    }
}

asio::awaitable<void> RemoteClipboardSession::runSetLocalEnabled(bool enabled) {
    if (enabled == localEnabled_) co_return;
    const bool before = available();
    localEnabled_ = enabled;
    // Uses the new value of localEnabled_, so it must follow the assignment.
    assembler_.updateLimits(ownHello());
    // Makes a transfer that is still sending stop before its next frame; an explicit one then
    // reports superseded.
    if (!enabled) ++transferToken_;
    // A controller that has not heard from the host stays silent. Its reply to the first hello
    // will carry the setting current at that time.
    if (role_ == Role::host || peerHello_) {
        RemoteClipboardFrame frame{ownHello()};
        co_await sendWithBackpressure(std::move(frame));
    }
    const bool after = available();
    if (after != before) {
        Event event{Event::Availability{after}};
        co_await report(std::move(event));
    }
}

// Routes a decoded frame by kind. Hellos and results are handled even while sync is unavailable: a
// hello may be what makes it available, and a result can still settle a change sent earlier.
// Offers and chunks fall through to the assembler.
asio::awaitable<void> RemoteClipboardSession::runReceive(Bytes data) {
    if (closed_) co_return;
    std::optional<RemoteClipboardFrame> frame;
    try {
        frame = RemoteClipboardCodec::decode(data);
    } catch (...) {
        co_return;  // dropped: no reply, no event, no counter
    }
    if (const auto* hello = std::get_if<RemoteClipboardHello>(&frame->value)) {
        co_await receiveHello(*hello);
    } else if (const auto* result = std::get_if<RemoteClipboardFrame::Result>(&frame->value)) {
        co_await receiveResult(*result);
    } else if (const auto* skipped = std::get_if<RemoteClipboardFrame::Skipped>(&frame->value)) {
        if (available()) {
            Event event{Event::PeerSkipped{skipped->uniformType, skipped->byteCount, skipped->reason}};
            co_await report(std::move(event));
        }
    } else {
        co_await receiveTransferFrame(*frame);
    }
}

asio::awaitable<void> RemoteClipboardSession::receiveHello(RemoteClipboardHello hello) {
    const bool before = available();
    // Must be read before peerHello_ is assigned, or it would always be false.
    const bool first = !peerHello_;
    peerHello_ = hello;
    // Only the controller answers, and only the first time, so two ends cannot keep answering each
    // other. Later hellos just update the stored limits and setting.
    if (role_ == Role::controller && first) {
        RemoteClipboardFrame frame{ownHello()};
        co_await sendWithBackpressure(std::move(frame));
    }
    // Stops a transfer in progress, as the peer no longer wants its chunks.
    if (!hello.enabled) ++transferToken_;
    const bool after = available();
    if (after != before) {
        Event event{Event::Availability{after}};
        co_await report(std::move(event));
    }
}

asio::awaitable<void> RemoteClipboardSession::receiveResult(RemoteClipboardFrame::Result result) {
    const auto found = pending_.find(result.changeId);
    if (found == pending_.end()) co_return;  // unknown, dropped or timed out
    // Taken out of the map before anything suspends, so neither the time-out nor a repeated result
    // can settle the same change twice.
    const PendingEntry entry = std::move(found->second);
    pending_.erase(found);
    cancelTimeout(entry.timeout);
    if (result.applied) {
        Event event{Event::Delivered{result.changeId, entry.explicit_}};
        co_await report(std::move(event));
    } else {
        ++counters_.failed;
        // The reason is optional on the wire, so a rejection without one is reported as invalid.
        Event event{Event::SendFailed{result.changeId, result.reason.value_or(RemoteClipboardReason::invalid()),
                                      entry.explicit_}};
        co_await report(std::move(event));
    }
}

// Feeds offers and chunks to the assembler and acts only when it rejects or completes a transfer;
// any other outcome needs no reply yet.
asio::awaitable<void> RemoteClipboardSession::receiveTransferFrame(const RemoteClipboardFrame& frame) {
    RemoteClipboardAssembler::Outcome outcome = assembler_.receive(frame);
    if (auto* rejected = std::get_if<RemoteClipboardAssembler::Rejected>(&outcome)) {
        ++counters_.rejected;
        // Such a rejection is still counted and answered, but raises no local event.
        if (rejected->reason != RemoteClipboardReason::disabled()) {
            Event event{Event::ReceiveFailed{rejected->reason}};
            co_await report(std::move(event));
        }
        RemoteClipboardFrame frame{RemoteClipboardFrame::Result{rejected->changeId, false, rejected->reason}};
        co_await sendWithBackpressure(std::move(frame));
    } else if (auto* complete = std::get_if<RemoteClipboardAssembler::Complete>(&outcome)) {
        // Before the apply, so the clipboard change it causes is not sent back.
        echo_.noteSynced(complete->content.sha256());
        bool applied = false;
        // A throwing apply_ counts as a refused write, so the peer still gets a result instead of
        // waiting for its time-out.
        try {
            applied = co_await apply_(complete->content);
        } catch (...) {
            applied = false;
        }
        const auto byteCount = static_cast<std::int64_t>(complete->content.data().size());
        if (applied) {
            ++counters_.received;
            counters_.receivedBytes += byteCount;
            Event event{Event::Received{complete->content.uniformType(), byteCount}};
            // The event sink is awaited before the result goes out, so a slow sink uses up part of
            // the peer's time-out.
            co_await report(std::move(event));
            RemoteClipboardFrame frame{RemoteClipboardFrame::Result{complete->changeId, true}};
            co_await sendWithBackpressure(std::move(frame));
        } else {
            ++counters_.failed;
            Event event{Event::ReceiveFailed{RemoteClipboardReason::writeFailed()}};
            co_await report(std::move(event));
            RemoteClipboardFrame frame{
                RemoteClipboardFrame::Result{complete->changeId, false, RemoteClipboardReason::writeFailed()}};
            co_await sendWithBackpressure(std::move(frame));
        }
    }
}

asio::awaitable<void> RemoteClipboardSession::runSkipped(std::string uniformType, std::int64_t byteCount,
                                                         std::optional<std::string> digest) {
    if (digest) {
        // Must be computed before noteObserved changes the guard. Without a digest there is
        // nothing to compare, and each call is announced.
        const bool seen = digest == echo_.observedDigest || digest == echo_.syncedDigest;
        echo_.noteObserved(digest);
        if (seen) co_return;  // the same oversized clipboard is announced once
    }
    // Comes after the digest is noted, so an oversized clipboard seen while sync is unavailable is
    // not announced later either.
    if (!available()) co_return;
    // Counts the skipped clipboard itself, whether or not the announcement gets through.
    ++counters_.skipped;
    // Once, without back-pressure retries; a failure is not reported.
    try {
        Bytes bytes = RemoteClipboardCodec::encode(RemoteClipboardFrame{
            RemoteClipboardFrame::Skipped{std::move(uniformType), byteCount, RemoteClipboardReason::tooLarge()}});
        co_await sendFrame_(std::move(bytes));
    } catch (...) {
    }
}

// Checks the content, registers it as pending and sends its frames in order. It returns the change
// id once the last frame is handed over; the peer's verdict arrives separately through
// receiveResult.
asio::awaitable<std::optional<std::string>> RemoteClipboardSession::transfer(RemoteClipboardContent content,
                                                                             bool explicit_) {
    const std::string& type = content.uniformType();
    const auto limit = RemoteClipboardPolicy::limit(type);
    // Empty content is refused here because its offer would have byteCount 0, which the decoder
    // rejects.
    if (!limit || content.data().empty()) {
        ++counters_.skipped;
        Event event{Event::SendFailed{std::nullopt, RemoteClipboardReason::unsupportedType(), explicit_}};
        co_await report(std::move(event));
        co_return std::nullopt;
    }
    const auto size = static_cast<std::int64_t>(content.data().size());
    std::optional<std::int64_t> peerLimit;
    if (peerHello_) peerLimit = content.isText() ? peerHello_->maxTextBytes : peerHello_->maxImageBytes;
    // The smaller of the two limits decides, and a size equal to it passes: with a peer maximum of
    // 1000, 1000 bytes go out and 1001 are refused.
    if (size > *limit || (peerLimit && size > *peerLimit)) {
        ++counters_.skipped;
        Event event{Event::SendFailed{std::nullopt, RemoteClipboardReason::tooLarge(), explicit_}};
        co_await report(std::move(event));
        co_return std::nullopt;
    }

    echo_.noteSynced(content.sha256());
    // Identifies this run. If this transfer holds 5 and a newer one takes 6 while it is suspended,
    // it finds 6 at its next check and stops. Switching sync off on either side and close raise
    // the number too.
    const std::uint64_t token = ++transferToken_;
    const std::string changeId = core::Uuid::random(*random_).lowerText();

    // A newer transfer replaces the automatic change awaiting its result, silently; explicit ones stay.
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.explicit_) {
            ++it;
            continue;
        }
        cancelTimeout(it->second.timeout);
        it = pending_.erase(it);
    }
    // The time-out runs from here, sending included.
    pending_[changeId] = PendingEntry{explicit_, content.sha256(), startTimeout(changeId)};

    // The entry is already registered at this point, so a result that arrives while chunks are
    // still going out finds it.
    std::vector<RemoteClipboardFrame> frames = RemoteClipboardCodec::frames(content, changeId);
    for (RemoteClipboardFrame& frame : frames) {
        // Checked before each frame but not after the last, so a transfer overtaken during its
        // final send still counts as sent.
        if (transferToken_ != token || closed_) {
            removePending(changeId);
            // A replaced automatic transfer ends without a word, while the user hears about one
            // they asked for.
            if (explicit_) {
                const auto reason = closed_ ? RemoteClipboardReason::unavailable() : RemoteClipboardReason::superseded();
                Event event{Event::SendFailed{changeId, reason, true}};
                co_await report(std::move(event));
            }
            co_return std::nullopt;
        }
        if (!co_await sendWithBackpressure(std::move(frame))) {
            removePending(changeId);
            ++counters_.failed;
            Event event{Event::SendFailed{changeId, RemoteClipboardReason::unavailable(), explicit_}};
            co_await report(std::move(event));
            co_return std::nullopt;
        }
    }
    // Counts transfers handed over in full. A later rejection or time-out of the same change also
    // raises failed.
    ++counters_.sent;
    counters_.sentBytes += size;
    co_return changeId;
}

// Encodes once and offers the same bytes again only while the channel reports back-pressure. False
// means the frame could not be encoded, the send failed in another way or the permitted sends ran
// out; nothing is reported here, so callers decide what a failure means.
asio::awaitable<bool> RemoteClipboardSession::sendWithBackpressure(RemoteClipboardFrame frame) {
    Bytes bytes;
    try {
        bytes = RemoteClipboardCodec::encode(frame);
    } catch (...) {
        co_return false;
    }
    for (int send = 0; send < maxBackpressureSends; ++send) {
        bool pushedBack = false;
        try {
            co_await sendFrame_(bytes);
            co_return true;
        } catch (const RemoteTransportError& error) {
            pushedBack = error.code() == RemoteTransportError::dataChannelBackpressure().code();
        } catch (...) {
        }
        // The pause has to wait until the handler is left, as a catch block cannot contain
        // co_await.
        if (!pushedBack) co_return false;
        co_await pause(retryDelay_);
    }
    co_return false;
}

asio::awaitable<void> RemoteClipboardSession::pause(core::Duration d) {
    // A cancelled caller skips its pauses and goes on with its next step; the operation itself is never
    // cut short, so its bookkeeping always completes.
    co_await asio::this_coro::throw_if_cancelled(false);
    const auto state = co_await asio::this_coro::cancellation_state;
    // Without delays the retry loops that call this still end, because each is bounded by a count.
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    // A cancellation during the wait surfaces as an exception and simply ends the pause early.
    try {
        const core::Timer timer(*clock_);
        co_await timer.wait(d);
    } catch (...) {
    }
}

asio::awaitable<void> RemoteClipboardSession::report(RemoteClipboardEvent event) {
    try {
        co_await onEvent_(std::move(event));
    } catch (...) {
        // The sink's trouble is not the session's.
    }
}

// The spawned coroutine gets a weak reference, so a running time-out does not keep the session
// alive. The completion handler holds the task as well, because the bound slot belongs to the
// signal inside it.
std::shared_ptr<RemoteClipboardSession::TimeoutTask> RemoteClipboardSession::startTimeout(const std::string& changeId) {
    auto task = std::make_shared<TimeoutTask>();
    asio::co_spawn(strand(), runTimeout(weak_from_this(), changeId, resultTimeout_, clock_, task),
                   asio::bind_cancellation_slot(task->signal.slot(), [task](std::exception_ptr) {}));
    return task;
}

void RemoteClipboardSession::cancelTimeout(const std::shared_ptr<TimeoutTask>& task) {
    if (!task) return;
    // Set at once, since a timer that has just fired may resume before the posted signal is
    // emitted.
    task->cancelled = true;
    // Emitted where the time-out runs, after the current step.
    asio::post(strand(), [task] { task->signal.emit(asio::cancellation_type::terminal); });
}

void RemoteClipboardSession::removePending(const std::string& changeId) {
    const auto found = pending_.find(changeId);
    // Normal when a result, the time-out or close removed the entry while the transfer was
    // suspended.
    if (found == pending_.end()) return;
    cancelTimeout(found->second.timeout);
    pending_.erase(found);
}

asio::awaitable<void> RemoteClipboardSession::timedOut(std::string changeId, std::shared_ptr<TimeoutTask> task) {
    const auto found = pending_.find(changeId);
    // The entry must still exist and belong to this very time-out; otherwise the change has been
    // settled by someone else.
    if (found == pending_.end() || found->second.timeout != task) co_return;
    // Copied before the erase invalidates the iterator. Erasing ahead of the report also means
    // that a late result finds nothing and is ignored.
    const bool explicit_ = found->second.explicit_;
    pending_.erase(found);
    ++counters_.failed;
    Event event{Event::SendFailed{changeId, RemoteClipboardReason::timeout(), explicit_}};
    co_await report(std::move(event));
}

// Waits without owning the session and takes the clock separately, since the session may be gone
// by the time the wait ends.
asio::awaitable<void> RemoteClipboardSession::runTimeout(std::weak_ptr<RemoteClipboardSession> session,
                                                         std::string changeId, core::Duration timeout,
                                                         core::Clock* clock, std::shared_ptr<TimeoutTask> task) {
    try {
        const core::Timer timer(*clock);
        co_await timer.wait(timeout);
    } catch (...) {
        co_return;
    }
    if (task->cancelled) co_return;
    // Locked only after the wait, and then held so that the session lives until the report is
    // done.
    auto self = session.lock();
    if (!self) co_return;
    // From here on a cancellation must not make the next co_await throw, or the change could be
    // left without its failure event.
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await self->timedOut(std::move(changeId), std::move(task));
}

}  // namespace lumorra::protocol
