#pragma once

#include "LumorraRemoteProtocol/host/RemoteCursorState.h"
#include "LumorraRemoteProtocol/wire/RemoteSize.h"

#include <optional>

namespace lumorra::protocol {

// Where a trackpad-mode click lands on the host: at its cursor, in remote pixels and as fractions.
struct RemoteTrackpadClickTarget {
    double x = 0;
    double y = 0;
    double normalizedX = 0;
    double normalizedY = 0;

    // Absent without a visible cursor or for a remote size that is not positive.
    static std::optional<RemoteTrackpadClickTarget> absolute(const std::optional<RemoteCursorState>& cursor,
                                                             RemoteSize remotePixels) noexcept;

    bool operator==(const RemoteTrackpadClickTarget&) const = default;
};

}  // namespace lumorra::protocol
