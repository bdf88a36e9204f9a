#include "LumorraCore/async/Timer.h"

namespace lumorra::core {

namespace {

// Free coroutines that copy what they need: a Timer may be a temporary.
asio::awaitable<void> waitFor(Clock& clock, TimeBase base, Duration d) {
    co_await clock.waitUntil(base, clock.now(base) + d);
}

}  // namespace

asio::awaitable<void> Timer::wait(Duration d) const { return waitFor(*clock_, base_, d); }

asio::awaitable<void> Timer::waitUntil(UptimePoint deadline) const {
    return clock_->waitUntil(TimeBase::uptime, deadline.time_since_epoch());
}

asio::awaitable<void> Timer::waitUntil(ContinuousPoint deadline) const {
    return clock_->waitUntil(TimeBase::continuous, deadline.time_since_epoch());
}

asio::awaitable<void> sleep(Duration d, TimeBase base) { return waitFor(defaultClock(), base, d); }

asio::awaitable<void> sleep(Clock& clock, Duration d, TimeBase base) { return waitFor(clock, base, d); }

}  // namespace lumorra::core
