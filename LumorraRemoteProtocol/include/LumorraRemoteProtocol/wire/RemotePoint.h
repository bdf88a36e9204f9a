#pragma once

#include "LumorraRemoteProtocol/wire/RemoteSize.h"

namespace lumorra::protocol {

// A position, origin at the top-left corner, x to the right and y downwards.
struct RemotePoint {
    double x = 0;
    double y = 0;

    // (x / width, y / height), each clamped to 0...1; (0, 0) when any value is not finite or the size
    // is not positive.
    RemotePoint normalized(RemoteSize size) const noexcept;

    bool operator==(const RemotePoint&) const = default;
};

}  // namespace lumorra::protocol
