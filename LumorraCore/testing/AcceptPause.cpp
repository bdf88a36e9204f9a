#include "LumorraCore/testing/AcceptPause.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace lumorra::testing {

namespace asio = core::asio;

asio::awaitable<bool> acceptsAgainAfter(boost::system::error_code error, bool acceptorOpen) {
    if (!acceptorOpen || error == asio::error::operation_aborted) co_return false;
    // The event loop's own timer: a test server short of descriptors has none to spare for a timer of its own.
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(10));
    auto [waited] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return !waited;
}

}  // namespace lumorra::testing
