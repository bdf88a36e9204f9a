#pragma once

namespace lumorra::protocol {

// Recogniser settings of the trackpad mode, in which the controller's screen moves the host's pointer.
struct RemoteTrackpadGesturePolicy {
    bool panWaitsForLongPressFailure = false;
    bool tapWaitsForLongPressFailure = false;
    bool panRecognizesWithLongPress = true;
    double longPressDuration = 0.35;          // seconds
    double longPressMovementAllowance = 22;   // points
    double clickTravelAllowance = 24;         // points

    // What the controller uses.
    static const RemoteTrackpadGesturePolicy current;

    // A touch clicks on release when no drag began and it travelled at most `clickTravelAllowance`.
    bool shouldClickOnRelease(double travelX, double travelY, bool dragBegan) const noexcept;

    bool operator==(const RemoteTrackpadGesturePolicy&) const = default;
};

inline constexpr RemoteTrackpadGesturePolicy RemoteTrackpadGesturePolicy::current{false, false, true, 0.35, 22, 24};

}  // namespace lumorra::protocol
