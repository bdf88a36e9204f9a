/*
 * Keeps an uptime, a continuous and a wall clock that move only when told to, with a list of
 * coroutine waits due on the first two. A wait either completes at once or joins the list; moving
 * time fires due entries one by one and polls the attached contexts after each. One mutex guards
 * clocks, list and contexts. It is released before a waiter completes or handlers run, because a
 * resumed coroutine may call back into the clock.
 */
#include "LumorraCore/testing/ManualClock.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <boost/system/system_error.hpp>

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/detail/Waiter.h"

namespace lumorra::testing {

using core::Duration;
using core::TimeBase;
using namespace std::chrono_literals;

ManualClock::ManualClock()
    : uptime_(1000s), continuous_(1000s), wall_(core::WallPoint(std::chrono::seconds(1'700'000'000))) {}

ManualClock::ManualClock(core::Runtime& runtime) : ManualClock() { attach(runtime); }

// Dropping pending waits destroys the coroutines behind them, so the clock must go before the
// contexts they ran on (construct it after them).
ManualClock::~ManualClock() = default;

void ManualClock::attach(core::asio::io_context& context) {
    std::scoped_lock lock(mutex_);
    contexts_.push_back(&context);
}

void ManualClock::attach(core::Runtime& runtime) {
    for (auto* context : runtime.contexts()) attach(*context);
}

core::UptimePoint ManualClock::uptime() const {
    std::scoped_lock lock(mutex_);
    return core::UptimePoint(uptime_);
}

core::ContinuousPoint ManualClock::continuous() const {
    std::scoped_lock lock(mutex_);
    return core::ContinuousPoint(continuous_);
}

core::WallPoint ManualClock::wall() const {
    std::scoped_lock lock(mutex_);
    return wall_;
}

void ManualClock::setWall(core::WallPoint wall) {
    std::scoped_lock lock(mutex_);
    wall_ = wall;
}

Duration ManualClock::nowLocked(TimeBase base) const { return base == TimeBase::uptime ? uptime_ : continuous_; }

core::asio::awaitable<void> ManualClock::waitUntil(TimeBase base, Duration deadline) {
    return core::detail::unboxed<void>(core::detail::Waiter::wait(
        [this, base, deadline](const std::shared_ptr<core::detail::Waiter>& waiter) -> core::detail::Waiter::Hooks {
            bool refused = false;
            {
                std::scoped_lock lock(mutex_);
                refused = refuseContinuous_ && base == TimeBase::continuous;
                // A deadline equal to now completes at once: with uptime at 1000 s, 1000 s does
                // not queue and 1001 s does. Test and insertion share one lock, so no clock move
                // slips between them.
                if (!refused && deadline > nowLocked(base)) {
                    std::uint64_t order = nextOrder_++;
                    entries_.push_back(Entry{base, deadline, order, waiter});
                    // Looks the entry up by its order number, which stays valid while other
                    // entries come and go; after fireNextDue has erased it, nothing matches.
                    return {[this, order] {
                                std::scoped_lock lock(mutex_);
                                std::erase_if(entries_, [order](const Entry& e) { return e.order == order; });
                            },
                            {}};
                }
            }
            if (refused) {
                waiter->complete(std::make_exception_ptr(
                    boost::system::system_error(EMFILE, boost::system::system_category(), "timerfd_create")));
                return {};
            }
            waiter->complete(nullptr);
            return {};
        }));
}

void ManualClock::refuseContinuousWaits(bool refuse) {
    std::scoped_lock lock(mutex_);
    refuseContinuous_ = refuse;
}

// Fires the earliest wait that falls due within `within` of now (ties in arming order), moving the
// clock to its due time first; false when there is none. With `continuousOnly` only continuous
// waits already due count (the state after a suspend).
bool ManualClock::fireNextDue(Duration within, bool continuousOnly) {
    std::shared_ptr<core::detail::Waiter> due;
    {
        std::scoped_lock lock(mutex_);
        auto best = entries_.end();
        Duration bestOffset{};
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (continuousOnly && it->base != TimeBase::continuous) continue;
            // Time left, not the deadline, makes waits on different bases comparable. After a 60 s
            // suspend from the start, uptime 1005 s and continuous 1065 s are both 5 s away, so
            // the lower order number wins.
            Duration offset = it->deadline - nowLocked(it->base);
            if (best == entries_.end() || offset < bestOffset || (offset == bestOffset && it->order < best->order)) {
                best = it;
                bestOffset = offset;
            }
        }
        if (best == entries_.end() || bestOffset > within) return false;
        // An overdue wait, such as a continuous one passed during a suspend, has a negative
        // offset; clamping it keeps the clocks from running backwards.
        Duration step = std::max(bestOffset, Duration::zero());
        uptime_ += step;
        continuous_ += step;
        wall_ += step;
        due = std::move(best->waiter);
        entries_.erase(best);
    }
    due->complete(nullptr);
    // Lets the woken coroutine arm its next wait before the next search, so a loop of 1 s waits
    // fires three times within a 3 s advance.
    runUntilIdle();
    return true;
}

void ManualClock::advance(Duration d) {
    if (d < Duration::zero()) throw std::invalid_argument("ManualClock::advance: negative duration");
    // Handlers already queued arm their waits at the present time, before the target is fixed.
    runUntilIdle();
    const Duration target = [&] {
        std::scoped_lock lock(mutex_);
        return uptime_ + d;
    }();
    for (;;) {
        // Recomputed after each firing: of a 10 s advance, a wait at 4 s leaves 6 s. A wait
        // exactly at the target still fires.
        Duration left = [&] {
            std::scoped_lock lock(mutex_);
            return target - uptime_;
        }();
        if (!fireNextDue(left, false)) break;
    }
    {
        std::scoped_lock lock(mutex_);
        Duration rest = target - uptime_;
        uptime_ += rest;
        continuous_ += rest;
        wall_ += rest;
    }
    runUntilIdle();
}

void ManualClock::suspend(Duration d) {
    if (d < Duration::zero()) throw std::invalid_argument("ManualClock::suspend: negative duration");
    runUntilIdle();
    {
        std::scoped_lock lock(mutex_);
        // Uptime stands still, so uptime waits keep their full remaining time.
        continuous_ += d;
        wall_ += d;
    }
    while (fireNextDue(Duration::zero(), true)) {
    }
    runUntilIdle();
}

void ManualClock::runUntilIdle() {
    std::vector<core::asio::io_context*> contexts;
    {
        std::scoped_lock lock(mutex_);
        contexts = contexts_;
    }
    // A handler in one context may post to another already polled, so rounds repeat until a whole
    // round runs nothing. Handlers that keep posting new work keep this from returning.
    for (;;) {
        std::size_t ran = 0;
        for (auto* context : contexts) {
            // A context that ran out of work is stopped, and poll would run nothing on it without
            // a restart.
            if (context->stopped()) context->restart();
            ran += context->poll();
        }
        if (ran == 0) return;
    }
}

std::size_t ManualClock::pendingWaits() const {
    std::scoped_lock lock(mutex_);
    return entries_.size();
}

}  // namespace lumorra::testing
