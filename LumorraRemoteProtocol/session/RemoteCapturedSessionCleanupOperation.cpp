#include "LumorraRemoteProtocol/session/RemoteCapturedSessionCleanupOperation.h"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "LumorraCore/async/Shielded.h"

namespace lumorra::protocol {

namespace {

// A close has no failure to report; one that throws all the same must not become the cleanup's.
core::asio::awaitable<void> closeQuietly(RemoteSessionCloseFunction close, std::string sessionID) {
    try {
        co_await close(std::move(sessionID));
    } catch (...) {
    }
}

}  // namespace

core::asio::awaitable<void> RemoteCapturedSessionCleanupOperation::run(std::optional<std::string> capturedSessionID,
                                                                       RemoteSessionCloseFunction close) {
    if (!capturedSessionID) co_return;
    auto executor = co_await core::asio::this_coro::executor;
    // Cancelled meanwhile, the caller would otherwise throw at the wait and leave the close unwatched.
    const bool throwing = co_await core::asio::this_coro::throw_if_cancelled();
    co_await core::asio::this_coro::throw_if_cancelled(false);
    co_await core::shielded(executor, closeQuietly(std::move(close), std::move(*capturedSessionID)));
    co_await core::asio::this_coro::throw_if_cancelled(throwing);
}

}  // namespace lumorra::protocol
