#include "LumorraCore/async/Timer.h"

#include "LumorraCore/async/AsyncError.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>

namespace lumorra::core {

namespace {

// Free coroutines that copy what they need: a Timer may be a temporary.
asio::awaitable<void> waitFor(Clock& clock, TimeBase base, Duration d) {
    co_await clock.waitUntil(base, clock.now(base) + d);
}

// A pause that needs no descriptor: the clock's uptime base, or, should even that fail, the event loop's
// own timer (a clock whose uptime waits fail is no clock a test would hand out).
asio::awaitable<void> pause(Clock& clock, Duration d) {
    std::exception_ptr failure;
    try {
        co_await clock.waitUntil(TimeBase::uptime, clock.now(TimeBase::uptime) + d);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (isCancellation(failure)) std::rethrow_exception(failure);
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> retrying(Clock& clock, TimeBase base, Duration deadline) {
    for (;;) {
        std::exception_ptr failure;
        try {
            co_await clock.waitUntil(base, deadline);
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        if (isCancellation(failure)) std::rethrow_exception(failure);
        // A deadline that has passed needs no timer.
        const Duration left = deadline - clock.now(base);
        if (left <= Duration::zero()) co_return;
        co_await pause(clock, std::min(left, Timer::unarmedPause));
    }
}

}  // namespace

asio::awaitable<void> Timer::wait(Duration d) const { return waitFor(*clock_, base_, d); }

asio::awaitable<void> Timer::waitUntil(UptimePoint deadline) const {
    return clock_->waitUntil(TimeBase::uptime, deadline.time_since_epoch());
}

asio::awaitable<void> Timer::waitUntil(ContinuousPoint deadline) const {
    return clock_->waitUntil(TimeBase::continuous, deadline.time_since_epoch());
}

asio::awaitable<void> Timer::waitRetrying(Duration d) const {
    return retrying(*clock_, base_, clock_->now(base_) + d);
}

asio::awaitable<void> Timer::waitUntilRetrying(UptimePoint deadline) const {
    return retrying(*clock_, TimeBase::uptime, deadline.time_since_epoch());
}

asio::awaitable<void> Timer::waitUntilRetrying(ContinuousPoint deadline) const {
    return retrying(*clock_, TimeBase::continuous, deadline.time_since_epoch());
}

asio::awaitable<void> sleep(Duration d, TimeBase base) { return waitFor(defaultClock(), base, d); }

asio::awaitable<void> sleep(Clock& clock, Duration d, TimeBase base) { return waitFor(clock, base, d); }

}  // namespace lumorra::core
