#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

#include <chrono>

namespace lumorra::core {

// Waits on one time base of a clock. The continuous base (counting through machine sleep) is the
// default, as for most waits and deadlines; the uptime base is for intervals that should pause
// while the machine sleeps. Every wait is cancellable through the awaiting coroutine's slot and then
// throws boost::system::system_error(operation_aborted).
class Timer {
public:
    // The longest pause of a retrying wait whose timer could not be armed, before it tries again.
    static constexpr Duration unarmedPause = std::chrono::seconds(1);

    explicit Timer(Clock& clock = defaultClock(), TimeBase base = TimeBase::continuous)
        : clock_(&clock), base_(base) {}

    asio::awaitable<void> wait(Duration d) const;  // d from now on the timer's base
    asio::awaitable<void> waitUntil(UptimePoint deadline) const;
    asio::awaitable<void> waitUntil(ContinuousPoint deadline) const;

    // For a timer whose owner marks it armed: a wait that cannot fail but by its cancellation. When the
    // clock cannot arm it (a continuous wait needs a descriptor of its own, and there may be none left) or
    // the wait fails for any other reason, it pauses on the uptime base, whose waits need none, and tries
    // again; past its deadline it ends. So it ends late by at most `unarmedPause` (and by any machine sleep
    // during that pause) instead of failing and leaving its owner waiting for good.
    asio::awaitable<void> waitRetrying(Duration d) const;
    asio::awaitable<void> waitUntilRetrying(UptimePoint deadline) const;
    asio::awaitable<void> waitUntilRetrying(ContinuousPoint deadline) const;

    Clock& clock() const noexcept { return *clock_; }
    TimeBase base() const noexcept { return base_; }

private:
    Clock* clock_;
    TimeBase base_;
};

asio::awaitable<void> sleep(Duration d, TimeBase base = TimeBase::continuous);  // on defaultClock()
asio::awaitable<void> sleep(Clock& clock, Duration d, TimeBase base = TimeBase::continuous);

}  // namespace lumorra::core
