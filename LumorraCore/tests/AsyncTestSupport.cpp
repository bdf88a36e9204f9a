/*
 * Lets void coroutines yield a value and parks manual sleeps on one shared timer.
 */
#include "AsyncTestSupport.h"

namespace lumorra::testing {

asio::awaitable<bool> asTrue(asio::awaitable<void> op) {
    co_await std::move(op);
    co_return true;
}

asio::awaitable<void> ManualTimeouts::wait() {
    while (!expired_) {
        boost::system::error_code ec;
        co_await gate_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // Waking with expired_ still false means this wait was cancelled.
        if (!expired_) throw boost::system::system_error(asio::error::operation_aborted);
    }
}

}  // namespace lumorra::testing
