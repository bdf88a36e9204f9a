#include "LumorraCore/async/Cancellation.h"

#include "LumorraCore/async/AsyncError.h"

#include <exception>

#include <boost/asio/this_coro.hpp>

namespace lumorra::core {

asio::awaitable<void> throwIfCancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) std::rethrow_exception(cancellationError());
}

asio::awaitable<bool> isCancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace lumorra::core
