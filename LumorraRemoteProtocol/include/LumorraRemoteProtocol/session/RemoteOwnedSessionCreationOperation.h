#pragma once

#include <functional>
#include <string>
#include <utility>

#include "LumorraCore/async/detail/Boxed.h"
#include "LumorraRemoteProtocol/session/RemoteSessionClose.h"

namespace lumorra::protocol {

namespace detail {
core::asio::awaitable<core::detail::Box> runOwnedSessionCreation(
    std::function<core::asio::awaitable<core::detail::Box>()> create,
    std::function<std::string(const core::detail::Box&)> sessionID,
    std::function<core::asio::awaitable<void>(const core::detail::Box&)> adoptOwnership,
    RemoteSessionCloseFunction close);
}

// Creates a session and takes ownership of it, so that a created session is never left behind.
struct RemoteOwnedSessionCreationOperation {
    RemoteOwnedSessionCreationOperation() = delete;

    template <class S>
    using Create = std::function<core::asio::awaitable<S>()>;
    template <class S>
    using SessionID = std::function<std::string(const S&)>;
    template <class S>
    using AdoptOwnership = std::function<core::asio::awaitable<void>(const S&)>;

    // Awaits create() (its error passes unchanged, nothing else is called), then
    // adoptOwnership(session). When adoption fails, closes sessionID(session) on a task the caller's
    // cancellation does not reach, waits for that close even if the caller is cancelled, releases
    // the session and throws the adoption error unchanged.
    template <class S>
    static core::asio::awaitable<S> run(Create<S> create, SessionID<S> sessionID, AdoptOwnership<S> adoptOwnership,
                                        RemoteSessionCloseFunction close) {
        return core::detail::unboxed<S>(detail::runOwnedSessionCreation(
            [create = std::move(create)]() { return core::detail::boxed(create()); },
            [sessionID = std::move(sessionID)](const core::detail::Box& s) {
                return sessionID(*static_cast<const S*>(s.get()));
            },
            [adoptOwnership = std::move(adoptOwnership)](const core::detail::Box& s) {
                return adoptOwnership(*static_cast<const S*>(s.get()));
            },
            std::move(close)));
    }
};

}  // namespace lumorra::protocol
