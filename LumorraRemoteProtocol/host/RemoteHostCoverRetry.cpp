#include "LumorraRemoteProtocol/host/RemoteHostCoverRetry.h"

#include <exception>

#include "LumorraCore/async/AsyncError.h"
#include "signalling/CancellationCheck.h"

namespace lumorra::protocol {

core::asio::awaitable<core::detail::Box> RemoteHostCoverRetry::loadBoxed(
    std::function<core::asio::awaitable<core::detail::Box>()> fetch,
    std::function<core::asio::awaitable<void>(core::Duration)> pause) {
    for (std::size_t attempt = 0;; ++attempt) {
        co_await detail::throwIfCancelled();
        std::exception_ptr failure;
        try {
            co_return co_await fetch();
        } catch (...) {
            failure = std::current_exception();
        }
        // A cancelled fetch is not worth repeating.
        if (attempt == pauses.size() || core::isCancellation(failure)) std::rethrow_exception(failure);
        co_await detail::throwIfCancelled();
        co_await pause(pauses[attempt]);
    }
}

}  // namespace lumorra::protocol
