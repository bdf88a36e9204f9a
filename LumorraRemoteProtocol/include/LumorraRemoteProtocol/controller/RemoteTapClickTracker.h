#pragma once

#include "LumorraRemoteProtocol/wire/RemotePoint.h"

#include <cstdint>
#include <optional>

namespace lumorra::protocol {

// Counts quick successive taps at about one place into click counts 1, 2 and 3; a fourth starts at 1.
struct RemoteTapClickTracker {
    static constexpr double window = 0.3;     // seconds from the last tap, inclusive
    static constexpr double maxTravel = 32;   // points from the last tap, inclusive

    struct Tap {
        double time = 0;
        RemotePoint point;
        std::uint8_t count = 0;
        bool operator==(const Tap&) const = default;
    };

    std::optional<Tap> lastTap;

    // The click count of a tap at `time` (seconds) and `point`; the tap becomes the last one.
    std::uint8_t registerTap(double time, RemotePoint point);
    void reset() noexcept { lastTap.reset(); }

    bool operator==(const RemoteTapClickTracker&) const = default;
};

}  // namespace lumorra::protocol
