#include "LumorraRemoteMac/session/HostSessionStartupPolicy.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Cancellation.h"

#include <boost/asio/this_coro.hpp>

#include <exception>

namespace lumorra::host {

namespace asio = core::asio;

asio::awaitable<void> HostSessionStartupPolicy::checkCanContinue(bool stopped) {
    co_await core::throwIfCancelled();
    if (stopped) std::rethrow_exception(core::cancellationError());
}

}  // namespace lumorra::host
