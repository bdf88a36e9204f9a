/*
 * Gives a coroutine a point at which to stop, by reading its own cancellation state and throwing
 * when it is set.
 */
#include "signalling/CancellationCheck.h"

#include <boost/asio/this_coro.hpp>

#include "LumorraCore/async/AsyncError.h"

namespace lumorra::protocol::detail {

core::asio::awaitable<void> throwIfCancelled() {
    auto cancellation = co_await core::asio::this_coro::cancellation_state;
    // Any cancellation type counts, not just a terminal one.
    if (cancellation.cancelled() != core::asio::cancellation_type::none) {
        std::rethrow_exception(core::cancellationError());
    }
}

}  // namespace lumorra::protocol::detail
