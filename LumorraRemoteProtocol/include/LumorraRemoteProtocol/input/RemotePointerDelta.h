#pragma once

namespace lumorra::protocol {

// A movement in points or pixels.
struct RemotePointerDelta {
    double dx = 0;
    double dy = 0;

    static constexpr RemotePointerDelta zero() noexcept { return {}; }

    bool operator==(const RemotePointerDelta&) const = default;
};

}  // namespace lumorra::protocol
