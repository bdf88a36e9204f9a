#pragma once

#include <optional>
#include <string>

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteProtocol/session/RemoteSessionClose.h"

namespace lumorra::protocol {

// Closes a session whose identifier the caller captured and no longer wants.
struct RemoteCapturedSessionCleanupOperation {
    RemoteCapturedSessionCleanupOperation() = delete;

    // Nothing for an absent identifier (an empty one is still closed). The close runs on a task of
    // its own that the caller's cancellation does not reach, and the caller waits for it even when
    // it is cancelled meanwhile; it then sees its cancellation at its next await. Never fails. (A
    // caller cancelled before it awaits run() throws at that await, as at any other, unless it has
    // turned throw_if_cancelled off.)
    static core::asio::awaitable<void> run(std::optional<std::string> capturedSessionID,
                                           RemoteSessionCloseFunction close);
};

}  // namespace lumorra::protocol
