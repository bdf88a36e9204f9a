/*
 * Creates a session and hands it to its owner, closing it again when the handover fails. The
 * session is returned only after adoptOwnership has succeeded. An error from create passes
 * straight through, since there is no session to close yet.
 */
#include "LumorraRemoteProtocol/session/RemoteOwnedSessionCreationOperation.h"

#include <exception>

#include <boost/asio/this_coro.hpp>

#include "LumorraRemoteProtocol/session/RemoteCapturedSessionCleanupOperation.h"

namespace lumorra::protocol::detail {

core::asio::awaitable<core::detail::Box> runOwnedSessionCreation(
    std::function<core::asio::awaitable<core::detail::Box>()> create,
    std::function<std::string(const core::detail::Box&)> sessionID,
    std::function<core::asio::awaitable<void>(const core::detail::Box&)> adoptOwnership,
    RemoteSessionCloseFunction close) {
    core::detail::Box session = co_await create();
    std::exception_ptr adoptionError;
    try {
        co_await adoptOwnership(session);
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch handler, and the close has
        // to be awaited.
        adoptionError = std::current_exception();
    }
    if (!adoptionError) co_return session;
    // A caller cancelled during the adoption must still wait for the close.
    const bool throwing = co_await core::asio::this_coro::throw_if_cancelled();
    // Turned off for the close alone; the caller's setting is put back afterwards.
    co_await core::asio::this_coro::throw_if_cancelled(false);
    co_await RemoteCapturedSessionCleanupOperation::run(sessionID(session), std::move(close));
    co_await core::asio::this_coro::throw_if_cancelled(throwing);
    session.reset();
    std::rethrow_exception(adoptionError);
}

}  // namespace lumorra::protocol::detail
