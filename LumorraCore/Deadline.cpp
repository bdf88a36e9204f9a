#include "LumorraCore/Deadline.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lumorra::core {

asio::awaitable<void> sleepFor(const SleepFunction& sleep, std::chrono::nanoseconds duration) {
    if (sleep) {
        co_await sleep(duration);
        co_return;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<bool> completesWithin(asio::awaitable<void> op, std::chrono::nanoseconds limit,
                                      const SleepFunction& sleep) {
    auto executor = co_await asio::this_coro::executor;
    auto [order, opError, sleepError] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, std::move(op), asio::deferred),
            asio::co_spawn(executor, sleepFor(sleep, limit), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 0) {
        if (opError) std::rethrow_exception(opError);
        co_return true;  // the sleep was cancelled by the group
    }
    if (!sleepError) co_return false;
    // The sleep failed first (the caller was cancelled, or the sleep itself threw).
    std::rethrow_exception(opError ? opError : sleepError);
}

}  // namespace lumorra::core
