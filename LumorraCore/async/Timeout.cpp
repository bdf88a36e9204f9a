/*
 * Limits an operation's time by racing it against a coroutine that waits and then throws the given
 * error.
 */
#include "LumorraCore/async/Timeout.h"

#include "LumorraCore/async/TaskGroup.h"

namespace lumorra::core::detail {

namespace {

asio::awaitable<Box> expire(Duration limit, Clock& clock, std::exception_ptr timeoutError) {
    // The limit counts from when the race starts this coroutine; the clock is held by reference
    // and must outlive the wait.
    co_await clock.waitUntil(TimeBase::continuous, clock.now(TimeBase::continuous) + limit);
    std::rethrow_exception(timeoutError);
}

}  // namespace

asio::awaitable<Box> withTimeoutBoxed(asio::awaitable<Box> op, Duration limit, Clock& clock,
                                      std::exception_ptr timeoutError) {
    return raceBoxed(std::move(op), expire(limit, clock, std::move(timeoutError)));
}

}  // namespace lumorra::core::detail
