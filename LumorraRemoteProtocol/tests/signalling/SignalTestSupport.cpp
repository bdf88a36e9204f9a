#include "tests/signalling/SignalTestSupport.h"

#include <chrono>

#include <boost/asio/this_coro.hpp>

#include "LumorraCore/async/Timer.h"

namespace lumorra::testing {

namespace {

core::asio::awaitable<void> cancelledThen(ManualClock& clock, std::function<core::asio::awaitable<void>()> then) {
    co_await absorbCancellation(clock);
    // Asio would throw at the next co_await of a cancelled task by itself; with that off, the
    // operation under test has to notice the cancellation on its own.
    co_await core::asio::this_coro::throw_if_cancelled(false);
    co_await then();
}

}  // namespace

core::asio::awaitable<void> absorbCancellation(ManualClock& clock) {
    try {
        co_await core::sleep(clock, std::chrono::hours(1));
    } catch (...) {
    }
}

TestTask<> startCancelled(core::asio::any_io_executor executor, ManualClock& clock,
                          std::function<core::asio::awaitable<void>()> then) {
    TestTask<> task(std::move(executor), cancelledThen(clock, std::move(then)));
    clock.runUntilIdle();
    task.cancel();
    clock.runUntilIdle();
    return task;
}

}  // namespace lumorra::testing
