#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>

namespace lumorra::core {

namespace asio = boost::asio;

// How a time-out waits. Empty means real (steady) time; tests pass a function they control.
using SleepFunction = std::function<asio::awaitable<void>(std::chrono::nanoseconds)>;

asio::awaitable<void> sleepFor(const SleepFunction& sleep, std::chrono::nanoseconds duration);

// Runs `op` on the caller's executor against `sleep(limit)`. Answers true when `op` finished first
// (its error, if any, is rethrown) and false when the time ran out first; then `op` was cancelled and
// has finished before this returns. The caller's cancellation reaches `op`.
asio::awaitable<bool> completesWithin(asio::awaitable<void> op, std::chrono::nanoseconds limit,
                                      const SleepFunction& sleep);

}  // namespace lumorra::core
