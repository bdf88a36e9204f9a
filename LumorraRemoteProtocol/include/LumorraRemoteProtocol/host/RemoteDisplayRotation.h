#pragma once

namespace lumorra::protocol {

// A clockwise rotation in degrees. Any value is accepted; every value but 90, 180 and 270 acts as 0.
struct RemoteDisplayRotation {
    int rawValue = 0;

    static constexpr RemoteDisplayRotation degrees0() noexcept { return {0}; }
    static constexpr RemoteDisplayRotation degrees90() noexcept { return {90}; }
    static constexpr RemoteDisplayRotation degrees180() noexcept { return {180}; }
    static constexpr RemoteDisplayRotation degrees270() noexcept { return {270}; }

    bool operator==(const RemoteDisplayRotation&) const = default;
};

}  // namespace lumorra::protocol
