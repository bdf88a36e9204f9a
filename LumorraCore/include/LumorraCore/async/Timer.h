#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

namespace lumorra::core {

// Waits on one time base of a clock. The continuous base (counting through machine sleep) is the
// default, as for most waits and deadlines; the uptime base is for intervals that should pause
// while the machine sleeps. Every wait is cancellable through the awaiting coroutine's slot and then
// throws boost::system::system_error(operation_aborted).
class Timer {
public:
    explicit Timer(Clock& clock = defaultClock(), TimeBase base = TimeBase::continuous)
        : clock_(&clock), base_(base) {}

    asio::awaitable<void> wait(Duration d) const;  // d from now on the timer's base
    asio::awaitable<void> waitUntil(UptimePoint deadline) const;
    asio::awaitable<void> waitUntil(ContinuousPoint deadline) const;

    Clock& clock() const noexcept { return *clock_; }
    TimeBase base() const noexcept { return base_; }

private:
    Clock* clock_;
    TimeBase base_;
};

asio::awaitable<void> sleep(Duration d, TimeBase base = TimeBase::continuous);  // on defaultClock()
asio::awaitable<void> sleep(Clock& clock, Duration d, TimeBase base = TimeBase::continuous);

}  // namespace lumorra::core
