/*
 * Limits captured frames to one per slot of a fixed cadence and fills empty slots from a replay
 * source. offer() either delivers a frame at once or parks it in pending_, and the slot timer
 * later hands over the parked frame or, failing that, a replayed one. The grid is an anchor time
 * plus an interval in schedule_; without an anchor no slot is armed, and the first offered frame
 * sets it. The pacer's state is guarded by lock_, which is also held while frame handlers and the
 * replay callback run. Timestamps handed out keep rising across activations because lastStampNs_
 * is not reset.
 */
#include "LumorraRemoteMac/capture/HostFrameCadencePacer.h"

#include "LumorraCore/async/Timer.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;

namespace {

constexpr std::int64_t kMaxStamp = std::numeric_limits<std::int64_t>::max();
// Where a suspended pacer parks its timer: beyond any uptime a machine reaches.
constexpr std::uint64_t kParkedDeadlineNs = static_cast<std::uint64_t>(kMaxStamp);

// Clamps instead of casting blindly: a value above the signed maximum would otherwise turn
// negative and look like a time in the past.
std::int64_t signedNow(std::uint64_t nowNs) noexcept {
    return nowNs > static_cast<std::uint64_t>(kMaxStamp) ? kMaxStamp : static_cast<std::int64_t>(nowNs);
}

// The check subtracts first so that it cannot wrap itself. With b = 10, an a of max - 3 exceeds
// max - 10 and yields max, so a far deadline never wraps round to an early one.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) noexcept {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

// A one-shot timer re-armed per slot. Every schedule() replaces the previous deadline: the old wait
// is cancelled on the strand and, should it have completed already, its generation no longer matches,
// so a superseded wait never runs the handler.
class HostFrameCadencePacer::SlotTimer : public std::enable_shared_from_this<SlotTimer> {
public:
    SlotTimer(core::Strand strand, core::Clock& clock, std::function<void()> handler)
        : strand_(std::move(strand)), timer_(clock, core::TimeBase::uptime), handler_(std::move(handler)) {}

    // The new generation is published under the mutex before the old wait is cancelled, so a wait
    // that has already expired finds a mismatch in waitThenFire() and ends quietly.
    void schedule(std::uint64_t deadlineNs) {
        auto next = std::make_shared<asio::cancellation_signal>();
        std::shared_ptr<asio::cancellation_signal> previous;
        std::uint64_t generation = 0;
        {
            std::scoped_lock lock(mutex_);
            previous = std::exchange(current_, next);
            generation = ++generation_;
        }
        cancelOnStrand(std::move(previous));
        const auto deadline = core::UptimePoint(core::Duration(signedNow(deadlineNs)));
        // The coroutine holds both the timer and its signal: the cancellation slot bound below
        // belongs to that signal and must not outlive it.
        auto wait = [self = shared_from_this(), next, generation, deadline]() -> asio::awaitable<void> {
            co_await self->waitThenFire(generation, deadline);
        };
        asio::co_spawn(strand_, std::move(wait), asio::bind_cancellation_slot(next->slot(), [](std::exception_ptr) {}));
    }

    void setHandler(std::function<void()> handler) {
        // Declared outside the locked scope so that the old handler and whatever it captured are
        // destroyed after mutex_ is released.
        std::function<void()> old;
        {
            std::scoped_lock lock(mutex_);
            old = std::exchange(handler_, std::move(handler));
        }
    }

    void cancel() {
        std::shared_ptr<asio::cancellation_signal> previous;
        {
            std::scoped_lock lock(mutex_);
            // Raising the generation covers a wait that has already completed, which the
            // cancellation signal can no longer reach.
            ++generation_;
            previous = std::exchange(current_, nullptr);
        }
        cancelOnStrand(std::move(previous));
    }

private:
    // Signals are only touched on the strand, where the waits they cancel run.
    void cancelOnStrand(std::shared_ptr<asio::cancellation_signal> signal) {
        if (!signal) return;
        asio::post(strand_, [signal = std::move(signal)] { signal->emit(asio::cancellation_type::terminal); });
    }

    asio::awaitable<void> waitThenFire(std::uint64_t generation, core::UptimePoint deadline) {
        try {
            co_await timer_.waitUntil(deadline);
        } catch (const boost::system::system_error&) {
            co_return;  // cancelled: superseded or stopped
        }
        // The handler is copied and called without mutex_ held, because the pacer's handler
        // re-arms this timer through schedule(), which takes the same non-recursive mutex.
        std::function<void()> handler;
        {
            std::scoped_lock lock(mutex_);
            if (generation != generation_) co_return;
            handler = handler_;
        }
        if (handler) handler();
    }

    core::Strand strand_;
    core::Timer timer_;
    std::mutex mutex_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<asio::cancellation_signal> current_;
    std::function<void()> handler_;
};

std::shared_ptr<HostFrameCadencePacer> HostFrameCadencePacer::create(asio::any_io_executor pool, core::Clock& clock,
                                                                     Now now) {
    return std::make_shared<HostFrameCadencePacer>(Token{}, std::move(pool), clock, std::move(now));
}

// The fallback time source keeps a reference to the clock, so the clock must outlive the pacer. A
// supplied now must count nanoseconds on the uptime scale too, since its values become uptime
// deadlines for the slot timer.
HostFrameCadencePacer::HostFrameCadencePacer(Token, asio::any_io_executor pool, core::Clock& clock, Now now)
    : queue_(asio::make_strand(std::move(pool))), clock_(clock), now_(std::move(now)) {
    if (!now_) {
        now_ = [&clock] { return static_cast<std::uint64_t>(clock.uptime().time_since_epoch().count()); };
    }
}

HostFrameCadencePacer::~HostFrameCadencePacer() {
    std::scoped_lock lock(lock_);
    stopTimerLocked();
}

// Replaces any earlier run, then tries to deliver a replay frame straight away. If there is none,
// the new schedule's own anchor decides whether the timer is armed.
void HostFrameCadencePacer::activate(std::int64_t framesPerSecond, HostFrameHandler handler, Replay replay) {
    std::scoped_lock lock(lock_);
    stopTimerLocked();
    schedule_ = HostFrameCadenceSchedule::forFramesPerSecond(framesPerSecond);
    handler_ = std::move(handler);
    replay_ = std::move(replay);
    pending_.reset();
    suspended_ = false;
    // A weak reference keeps the timer from extending the pacer's life; a slot that expires after
    // destruction does nothing.
    auto fired = [weak = weak_from_this()] {
        if (auto pacer = weak.lock()) pacer->slotTimerFired();
    };
    timer_ = std::make_shared<SlotTimer>(queue_, clock_, std::move(fired));
    deliverReplayLocked(readNowLocked());
}

void HostFrameCadencePacer::deactivate() {
    std::scoped_lock lock(lock_);
    stopTimerLocked();
    schedule_.reset();
    handler_ = {};
    replay_ = {};
    pending_.reset();
    suspended_ = false;
}

// Restarts the grid at the current time but keeps a parked frame, which then waits for the new
// slot. Going from 30 to 60 per second makes the next slot due 16'666'666 ns from now, wherever
// the old slot stood.
void HostFrameCadencePacer::updateFramesPerSecond(std::int64_t framesPerSecond) {
    std::scoped_lock lock(lock_);
    if (!schedule_) return;
    schedule_ = HostFrameCadenceSchedule::forFramesPerSecond(framesPerSecond);
    if (suspended_) return;
    schedule_->anchorNs = readNowLocked();
    armLocked();
}

void HostFrameCadencePacer::setSuspended(bool suspended) {
    std::scoped_lock lock(lock_);
    if (suspended == suspended_) return;
    suspended_ = suspended;
    // A parked frame is dropped on both transitions, so a frame from before the pause does not
    // appear after it.
    pending_.reset();
    if (schedule_) {
        // Clearing the anchor lets the first frame offered after resuming pass at once instead of
        // waiting out a slot from before the pause.
        schedule_->anchorNs.reset();
        if (!suspended) {
            deliverReplayLocked(readNowLocked());
            return;
        }
    } else if (!suspended) {
        return;
    }
    // Scheduling the far deadline also supersedes the slot wait that is still running.
    if (timer_) timer_->schedule(kParkedDeadlineNs);
}

// With a 10 ms interval and an anchor at 100 ms, a frame at 104 ms is parked, one at 107 ms
// replaces it, and the timer delivers the latter at about 110 ms. A frame offered at 112 ms,
// before a late timer has run, goes out directly and moves the anchor to 112 ms.
void HostFrameCadencePacer::offer(const HostCapturedFrame& frame, HostFrameHandler handler) {
    std::scoped_lock lock(lock_);
    if (!schedule_ || suspended_) {
        // Without pacing the frame keeps its capture time, though deliverLocked() still raises it
        // if it would not exceed the previous stamp.
        deliverLocked(frame, frame.timestampNs, handler);
        return;
    }
    handler_ = handler;
    const std::uint64_t now = readNowLocked();
    if (schedule_->anchorNs && now < saturatingAdd(*schedule_->anchorNs, schedule_->intervalNs)) {
        pending_ = Pending{frame, std::move(handler)};
        return;
    }
    schedule_->anchorNs = now;
    // The frame in hand is newer than the parked one, so delivering the parked one later would
    // step the picture backwards.
    pending_.reset();
    deliverLocked(frame, signedNow(now), handler);
    armLocked();
}

void HostFrameCadencePacer::discardPending() {
    std::scoped_lock lock(lock_);
    pending_.reset();
}

std::optional<HostFrameCadenceSchedule> HostFrameCadencePacer::schedule() const {
    std::scoped_lock lock(lock_);
    return schedule_;
}

bool HostFrameCadencePacer::isSuspended() const {
    std::scoped_lock lock(lock_);
    return suspended_;
}

bool HostFrameCadencePacer::hasPending() const {
    std::scoped_lock lock(lock_);
    return pending_.has_value();
}

std::int64_t HostFrameCadencePacer::lastStampNs() const {
    std::scoped_lock lock(lock_);
    return lastStampNs_;
}

// Call with lock_ held. Emptying the handler and raising the generation means that a wait still
// pending has nothing left to run.
void HostFrameCadencePacer::stopTimerLocked() {
    if (!timer_) return;
    timer_->setHandler({});
    timer_->cancel();
    timer_.reset();
}

void HostFrameCadencePacer::armLocked() {
    if (!timer_ || suspended_ || !schedule_ || !schedule_->anchorNs) return;
    timer_->schedule(saturatingAdd(*schedule_->anchorNs, schedule_->intervalNs));
}

// Forces strictly rising timestamps: after a stamp of 500, a frame timed 480 goes out as 501. The
// frame is taken by value, so the caller's copy keeps its own time.
void HostFrameCadencePacer::deliverLocked(HostCapturedFrame frame, std::int64_t t, const HostFrameHandler& handler) {
    // At the very top of the range the stamp cannot grow any more; it stays there.
    const std::int64_t floor = lastStampNs_ == kMaxStamp ? kMaxStamp : lastStampNs_ + 1;
    frame.timestampNs = std::max(t, floor);
    lastStampNs_ = frame.timestampNs;
    if (handler) handler(frame);
}

void HostFrameCadencePacer::deliverReplayLocked(std::uint64_t nowNs) {
    if (replay_) {
        auto frame = replay_();
        if (frame && handler_) {
            if (schedule_) schedule_->anchorNs = nowNs;
            deliverLocked(std::move(*frame), signedNow(nowNs), handler_);
            armLocked();
            return;
        }
    }
    armLocked();
}

// Runs on the timer's strand. A callback may arrive from a superseded wait or before the slot is
// due, so it checks the state and the time again and re-arms rather than trusting that it was
// called on time.
void HostFrameCadencePacer::slotTimerFired() {
    std::scoped_lock lock(lock_);
    if (suspended_ || !schedule_) return;
    const std::uint64_t now = readNowLocked();
    auto& schedule = *schedule_;
    if (!schedule.anchorNs) {
        armLocked();
        return;
    }
    const std::uint64_t due = saturatingAdd(*schedule.anchorNs, schedule.intervalNs);
    if (now < due) {
        armLocked();
        return;
    }
    // Less than one interval late keeps the grid's phase; later re-anchors at now, so a late timer
    // never bursts the missed slots.
    schedule.anchorNs = now - due < schedule.intervalNs ? due : now;
    if (pending_) {
        Pending pending = std::move(*pending_);
        pending_.reset();
        deliverLocked(std::move(pending.frame), signedNow(now), pending.handler);
        armLocked();
        return;
    }
    // Nothing new arrived in this slot, so the last picture is repeated to keep the output at its
    // cadence.
    if (replay_) {
        auto frame = replay_();
        if (frame && handler_) {
            deliverLocked(std::move(*frame), signedNow(now), handler_);
            armLocked();
            return;
        }
    }
    armLocked();
}

}  // namespace lumorra::host
