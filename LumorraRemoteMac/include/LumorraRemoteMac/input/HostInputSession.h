#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteMac/display/HostDisplayGeometry.h"

#include "LumorraRemoteProtocol/host/RemoteCursorState.h"
#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"

#include <optional>

namespace lumorra::host {

// An input sink for one connection and one display: what the session coordinator and agent control
// drive. begin() takes the connection and display, apply() injects one controller event (false when it
// was dropped as stale), stop() releases what is held and accepts nothing more until the next begin().
class HostInputSession {
public:
    virtual ~HostInputSession() = default;

    virtual core::asio::awaitable<void> begin(protocol::RemoteConnectionGeneration generation,
                                              HostDisplayGeometry display) = 0;
    // Throws HostInputError::invalidEvent() for an event that cannot be injected, and the poster's errors.
    virtual core::asio::awaitable<bool> apply(protocol::RemoteInputEvent event,
                                              protocol::RemoteConnectionGeneration generation) = 0;
    // None for a sink that cannot report a cursor.
    virtual core::asio::awaitable<std::optional<protocol::RemoteCursorState>> currentCursorState() {
        co_return std::nullopt;
    }
    virtual core::asio::awaitable<void> stop() = 0;
};

}  // namespace lumorra::host
