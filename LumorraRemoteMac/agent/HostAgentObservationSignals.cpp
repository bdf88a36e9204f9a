/*
 * Turns bursts of invalidations into a paced series of handler runs. invalidate() and the fallback
 * timer raise a revision counter and leave the newest value in pending_; next() hands that value
 * on, and consume() waits out the delays before it runs the handler. lock_ guards the counter,
 * pending_, timer_ and stopped_. finish() ends the stream for good, after which invalidations have
 * no effect.
 */
#include "LumorraRemoteMac/agent/HostAgentObservationSignals.h"

#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/async/Timer.h"

#include <boost/asio/post.hpp>

#include <utility>

namespace lumorra::host {

namespace asio = core::asio;

std::shared_ptr<HostAgentObservationSignals> HostAgentObservationSignals::create(asio::any_io_executor timerExecutor,
                                                                                 core::Clock& clock) {
    return std::make_shared<HostAgentObservationSignals>(Key{}, std::move(timerExecutor), clock);
}

HostAgentObservationSignals::HostAgentObservationSignals(Key, asio::any_io_executor timerExecutor, core::Clock& clock)
    : timerExecutor_(std::move(timerExecutor)), clock_(clock) {}

HostAgentObservationSignals::~HostAgentObservationSignals() { finish(); }

void HostAgentObservationSignals::invalidate() {
    std::scoped_lock hold(lock_);
    invalidateLocked();
}

// Under the lock, so revisions enter the stream in order and nothing follows its end.
void HostAgentObservationSignals::invalidateLocked() {
    if (stopped_) return;
    ++value_;
    const bool wasPending = pending_.has_value();
    pending_ = value_;
    // Only the first invalidation of a burst sends a wake: three calls starting at value 4 leave
    // pending_ at 7 and one wake in the stream.
    if (!wasPending) wakes_.send(true);
}

std::uint64_t HostAgentObservationSignals::revision() const {
    std::scoped_lock hold(lock_);
    return value_;
}

bool HostAgentObservationSignals::isCurrent(std::uint64_t revision) const {
    std::scoped_lock hold(lock_);
    // After finish() no revision is current, not even the latest.
    return !stopped_ && revision == value_;
}

void HostAgentObservationSignals::startFallbackTimer() {
    std::scoped_lock hold(lock_);
    if (stopped_ || timer_) return;
    timer_ = std::make_shared<core::TaskGroup>(timerExecutor_);
    const core::ContinuousPoint first = clock_.continuous() + fallbackInterval;
    // The task gets a weak reference, so the timer does not keep this object alive. The clock is
    // passed as a bare pointer and must outlive the task.
    timer_->spawn([weak = weak_from_this(), clock = &clock_, first]() { return tick(weak, clock, first); });
}

asio::awaitable<void> HostAgentObservationSignals::tick(std::weak_ptr<HostAgentObservationSignals> weak,
                                                        core::Clock* clock, core::ContinuousPoint first) {
    const core::Timer timer(*clock);
    // Each deadline is counted from the one before and not from the time of waking, so late ticks
    // do not add up to a drift.
    for (core::ContinuousPoint deadline = first;; deadline += fallbackInterval) {
        co_await timer.waitUntil(deadline);
        // Declared before the lock so that it is released after it: if this is the last reference,
        // the destructor calls finish(), which takes the same lock.
        auto self = weak.lock();
        if (!self) co_return;
        std::scoped_lock hold(self->lock_);
        if (self->stopped_) co_return;
        self->invalidateLocked();
    }
}

void HostAgentObservationSignals::finish() {
    std::shared_ptr<core::TaskGroup> timer;
    {
        std::scoped_lock hold(lock_);
        if (stopped_) return;
        stopped_ = true;
        // Moved out under the lock but cancelled after it is released, because a tick takes this
        // lock too.
        timer = std::move(timer_);
        wakes_.close();
    }
    if (!timer) return;
    timer->cancel();
    // The last owner may be the timer's own tick: the group goes on its executor, never under its child.
    const asio::any_io_executor executor = timer->executor();
    asio::post(executor, [timer = std::move(timer)] {});
}

asio::awaitable<std::optional<std::uint64_t>> HostAgentObservationSignals::next() {
    for (;;) {
        try {
            co_await wakes_.receive();
        } catch (const core::AsyncError& error) {
            // A closed stream is the normal end and becomes nullopt; other errors go on to the
            // caller.
            if (error.code() != core::AsyncError::closed().code()) throw;
            co_return std::nullopt;
        }
        std::scoped_lock hold(lock_);
        if (pending_) {
            const std::uint64_t revision = *pending_;
            // Emptying pending_ makes the next invalidation send a new wake.
            pending_.reset();
            co_return revision;
        }
    }
}

core::ContinuousPoint HostAgentObservationSignals::startTime(core::ContinuousPoint now,
                                                             std::optional<core::ContinuousPoint> previous) {
    const core::ContinuousPoint settled = now + settleDelay;
    if (!previous) return settled;
    // The later of two times wins. With a settle delay of 2 and a spacing of 10, for example, a
    // previous run at 100 and a call at 103 give 110, while a call at 120 gives 122.
    const core::ContinuousPoint spaced = *previous + runSpacing;
    return spaced > settled ? spaced : settled;
}

asio::awaitable<void> HostAgentObservationSignals::consume(Handler handler) {
    const core::Timer timer(clock_);
    std::uint64_t handled = 0;
    std::optional<core::ContinuousPoint> previous;
    try {
        for (;;) {
            const std::optional<std::uint64_t> received = co_await next();
            if (!received) break;
            // A run uses the newest revision, not the received one. If 5 is received and 7 is
            // reached during the wait, the handler runs for 7, and the 7 still pending is skipped
            // here.
            if (handled >= *received) continue;
            co_await timer.waitUntil(startTime(clock_.continuous(), previous));
            const std::uint64_t revision = this->revision();
            const auto state = co_await asio::this_coro::cancellation_state;
            // A finish() during the wait is noticed here, before the handler runs.
            if (!isCurrent(revision) || state.cancelled() != asio::cancellation_type::none) break;
            // Taken before the handler runs, so the spacing is measured from start to start.
            previous = clock_.continuous();
            auto run = handler(revision);
            const bool more = co_await std::move(run);
            if (!more) break;
            handled = revision;
        }
    } catch (...) {
        // A cancelled wait, or a handler that failed: the pacing ends.
    }
}

}  // namespace lumorra::host
