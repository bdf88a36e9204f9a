/*
 * Sends frames over the current link and matches the peer's answers to the coroutines waiting for
 * them. Each link has an epoch number, and a frame or message carries the epoch it was meant for,
 * so work begun under one link does not slip into the next. An answer goes straight to the waiter
 * of its id if there is one; otherwise it is parked while a run for that id exists, and the stream
 * or the next wait picks it up. Each wait has a watcher coroutine that ends it at a deadline which
 * may be moved.
 */
#include "tasks/link/RemoteFileTaskLink.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Shielded.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"
#include "tasks/link/RemoteFileTaskSide.h"

#include <exception>

namespace lumorra::protocol {

namespace {

// Rethrowing is the way to look inside an exception_ptr. The pointer must not be null, which holds
// for one taken inside a catch block.
bool isBackpressure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const RemoteTransportError& e) {
        return e == RemoteTransportError::dataChannelBackpressure();
    } catch (...) {
        return false;
    }
}

}  // namespace

// --- outgoing frames

core::asio::awaitable<RemoteFileTaskLink::SendOutcome> RemoteFileTaskLink::sendFrame(Frame frame,
                                                                                     std::uint64_t epoch,
                                                                                     std::optional<Run> run) {
    for (;;) {
        // Checked again on every turn of the loop, because the link may have closed or the run
        // changed hands during the pause below.
        if (closed_ || !sender_ || linkEpoch_ != epoch) co_return SendOutcome::dropped;
        if (run && !owns(run->first, run->second)) co_return SendOutcome::dropped;
        // A copy: the link may be replaced while this send is suspended.
        Sender sender = sender_;
        std::exception_ptr error;
        try {
            co_await sender(frame);
            co_return SendOutcome::sent;
        } catch (...) {
            error = std::current_exception();
        }
        // The caller gave up, not the link.
        if (core::isCancellation(error)) co_return SendOutcome::dropped;
        // The same frame is tried again after the pause, so backpressure costs time but no data.
        // There is no limit on the tries: a changed epoch, a lost run, a closed link or a
        // cancelled caller ends them.
        if (isBackpressure(error)) {
            try {
                co_await core::Timer(clock_, core::TimeBase::continuous).wait(RemoteFileTaskEngine::backpressurePause);
            } catch (...) {
                // Only a cancelled caller ends the pause early; it would never pause again.
                co_return SendOutcome::dropped;
            }
            continue;
        }
        // Several sends can fail on one link, and the first moves the epoch on. If two sends of
        // epoch 4 fail, the first sets 5 and tears the link down; the second finds 5 instead of 4
        // and leaves everything alone.
        if (linkEpoch_ == epoch && sender_) {
            linkEpoch_ = epoch + 1;
            // Cleared before the suspension in detach(), so that a send starting meanwhile is
            // dropped at the top of the loop.
            sender_ = nullptr;
            interrupt();
            if (legacy_) co_await legacy_->detach();
            side_->linkChanged();
        }
        co_return SendOutcome::dropped;
    }
}

// The epoch is fixed when the message is queued, not when it leaves the outbox.
void RemoteFileTaskLink::enqueue(RemoteFileMessage message) { enqueueUnder(std::move(message), linkEpoch_); }

void RemoteFileTaskLink::enqueueUnder(RemoteFileMessage message, std::uint64_t epoch) {
    outbox_->send({std::move(message), epoch});
}

// --- replies and waiters

void RemoteFileTaskLink::forgetEarlyReply(const core::Uuid& id) { earlyReplies_.erase(id); }

// Looks for an answer without suspending, so a stream can ask between two frames. An answer that
// ends the stream is consumed.
std::optional<RemoteFileTaskLink::StreamOutcome> RemoteFileTaskLink::takeEarlyReply(const core::Uuid& id) {
    auto found = earlyReplies_.find(id);
    if (found == earlyReplies_.end()) return std::nullopt;
    std::optional<StreamOutcome> outcome;
    std::visit(
        [&](const auto& reply) {
            using R = std::decay_t<decltype(reply)>;
            if constexpr (std::is_same_v<R, Reply::Rejected> || std::is_same_v<R, Reply::Failed> ||
                          std::is_same_v<R, Reply::Paused> || std::is_same_v<R, Reply::Cancelled>) {
                // The reply is copied into the outcome, since the erase below destroys the parked
                // one.
                outcome = StreamOutcome{StreamOutcome::Peer{found->second}};
            } else if constexpr (std::is_same_v<R, Reply::LinkLost>) {
                outcome = StreamOutcome{StreamOutcome::Interrupted{}};
            }
        },
        found->second.value);
    // Any other answer stays for the wait that follows the stream.
    if (outcome) earlyReplies_.erase(found);
    return outcome;
}

// The result comes from a parked answer, from resolveReply, from the watcher as Timeout, or from a
// newer wait for the same id as Cancelled. LinkLost is also what remains when the engine goes
// away.
core::asio::awaitable<RemoteFileTaskLink::Reply> RemoteFileTaskLink::awaitReply(core::Uuid id,
                                                                                core::Duration timeout) {
    if (auto early = earlyReplies_.find(id); early != earlyReplies_.end()) {
        Reply reply = std::move(early->second);
        earlyReplies_.erase(early);
        co_return reply;
    }
    // An id has one waiter at most. The older entry leaves the table before its promise is set, so
    // code resumed by it cannot meet the stale entry.
    if (auto previous = waiters_.find(id); previous != waiters_.end()) {
        auto superseded = std::move(previous->second.continuation);
        waiters_.erase(previous);
        superseded->setValue(Reply{Reply::Cancelled{}});
    }
    // Tells this wait from a later one under the same id. The watcher of a superseded wait may
    // still be asleep, and without the token it would time out its successor.
    const core::Uuid token = core::Uuid::random();
    auto continuation = std::make_shared<core::Promise<Reply>>();
    waiters_.insert_or_assign(id, Waiter{token, continuation, timeout, clock_.continuous() + timeout});
    watchers_.spawn([weak = weakOf(this), clock = &clock_, id, token, timeout] {
        return replyWatcher(weak, *clock, id, token, timeout);
    });
    auto answer = continuation->get();
    continuation.reset();  // only the table keeps it: an engine that goes away ends the wait

    // Shielded, and a caller cancelled meanwhile does not make it throw: the caller sees its cancellation
    // at its own next wait.
    const bool throwing = co_await core::asio::this_coro::throw_if_cancelled();
    co_await core::asio::this_coro::throw_if_cancelled(false);
    // Stays the result when the promise is destroyed without a value, because the await then
    // throws.
    Reply reply{Reply::LinkLost{}};
    try {
        reply = co_await core::shielded(strand(), std::move(answer));
    } catch (...) {
        // The engine went away with the wait still in its table.
    }
    co_await core::asio::this_coro::throw_if_cancelled(throwing);
    co_return reply;
}

core::asio::awaitable<std::optional<RemoteFileTaskLink::Reply>> RemoteFileTaskLink::awaitReplyWeakly(
    std::weak_ptr<RemoteFileTaskLink> weak, core::Uuid id, core::Duration timeout) {
    std::optional<core::asio::awaitable<Reply>> wait;
    {
        auto link = weak.lock();
        if (!link) co_return std::nullopt;
        wait.emplace(link->awaitReply(id, timeout));
    }
    // Parked without the engine: dropping it ends the wait.
    Reply reply = co_await std::move(*wait);
    // A wait that ended because the engine went away came back as LinkLost; the caller gets
    // nullopt for it instead.
    if (weak.expired()) co_return std::nullopt;
    co_return reply;
}

core::asio::awaitable<void> RemoteFileTaskLink::replyWatcher(std::weak_ptr<RemoteFileTaskLink> weak,
                                                             core::Clock& clock, core::Uuid id, core::Uuid token,
                                                             core::Duration timeout) {
    // The timer is not restarted when the deadline moves. With a timeout of 30 s and an extension
    // at 20 s, the deadline becomes 50 s; the watcher wakes at 30 s, sees that and sleeps on until
    // 50 s.
    core::ContinuousPoint wake = clock.continuous() + timeout;
    for (;;) {
        try {
            co_await core::Timer(clock, core::TimeBase::continuous).waitUntil(wake);
        } catch (...) {
            co_return;  // cancelled: the engine is going away
        }
        auto link = weak.lock();
        if (!link) co_return;
        auto found = link->waiters_.find(id);
        // No entry, or one with another token, means this wait was answered or superseded.
        if (found == link->waiters_.end() || !(found->second.token == token)) co_return;
        if (found->second.deadline > clock.continuous()) {
            wake = found->second.deadline;  // kept alive meanwhile
            continue;
        }
        auto continuation = std::move(found->second.continuation);
        link->waiters_.erase(found);
        continuation->setValue(Reply{Reply::Timeout{}});
        co_return;
    }
}

// Grants the full timeout again from now, rather than adding it to the old deadline. Without a
// waiter nothing happens.
void RemoteFileTaskLink::extendReply(const core::Uuid& id) {
    auto found = waiters_.find(id);
    if (found == waiters_.end()) return;
    found->second.deadline = clock_.continuous() + found->second.timeout;
}

void RemoteFileTaskLink::resolveReply(const core::Uuid& id, Reply reply) {
    if (auto found = waiters_.find(id); found != waiters_.end()) {
        auto continuation = std::move(found->second.continuation);
        waiters_.erase(found);
        continuation->setValue(std::move(reply));
        return;
    }
    // Kept only while this side drives the transfer (between frames of a stream, for instance).
    if (runs_.count(id) == 0) return;
    // A newer answer replaces one that nobody has taken yet.
    earlyReplies_.insert_or_assign(id, std::move(reply));
}

// The table is emptied before the first promise is set, so a wait registered by resumed code lands
// in the fresh table and is not ended by this reply. Parked answers are dropped too.
void RemoteFileTaskLink::resolveAllWaiters(const Reply& reply) {
    auto taken = std::exchange(waiters_, {});
    earlyReplies_.clear();
    for (auto& [id, waiter] : taken) waiter.continuation->setValue(reply);
}

}  // namespace lumorra::protocol
