#pragma once

#include "LumorraRemoteProtocol/input/RemotePointerDelta.h"

namespace lumorra::protocol {

// Turns finger movement in points into whole-point pointer deltas with a gain that grows with speed,
// carrying the fractions that rounding drops into the next movement.
class RemotePointerMotionFilter {
public:
    // 1.0 up to 35 points/s, easing to 1.2 at 300 and 1.6 at 900 and above.
    static double gain(double speed) noexcept;

    RemotePointerDelta fractionalRemainder() const noexcept { return remainder_; }

    // (0, 0), remainder untouched, for a non-finite delta or an elapsed time that is not positive and
    // finite. Elapsed times above 0.05 s count as 0.05 s.
    RemotePointerDelta apply(double dx, double dy, double elapsedSeconds) noexcept;
    void reset() noexcept { remainder_ = {}; }

private:
    RemotePointerDelta remainder_;
};

}  // namespace lumorra::protocol
