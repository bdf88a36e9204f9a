#pragma once

#include "LumorraRemoteProtocol/host/RemoteCursorState.h"

#include <optional>

namespace lumorra::protocol {

// Keeps the host from sending a cursor message when nothing visible changed.
struct RemoteCursorSendPolicy {
    RemoteCursorSendPolicy() = delete;

    // In units of the new state's logical size.
    static constexpr double minimumMovePixels = 0.5;

    // A first state, a new kind, display or visibility, or a move of at least `minimumMovePixels`
    // (each logical side taken as at least 1). Sequence and receipt play no part.
    static bool shouldPublish(const std::optional<RemoteCursorState>& previous, const RemoteCursorState& next) noexcept;
};

}  // namespace lumorra::protocol
