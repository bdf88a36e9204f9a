#include "LumorraRemoteMac/session/HostSessionStartupPolicy.h"

#include "LumorraCore/async/AsyncError.h"

#include <boost/asio/this_coro.hpp>

#include <exception>

namespace lumorra::host {

namespace asio = core::asio;

asio::awaitable<void> HostSessionStartupPolicy::checkCanContinue(bool stopped) {
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) std::rethrow_exception(core::cancellationError());
    if (stopped) std::rethrow_exception(core::cancellationError());
}

}  // namespace lumorra::host
