/*
 * Holds the arithmetic and decisions behind the scroll wheel: step size, repeats while held,
 * finger scrolling, and when a drag moves the wheel itself. The functions keep no state, so
 * callers pass the full elapsed time and translation on each call.
 */
#include "LumorraRemoteProtocol/input/RemoteScrollWheelPolicy.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumorra::protocol::RemoteScrollWheelPolicy {

double stepDelta(RemoteScrollWheelStep step) noexcept {
    return step == RemoteScrollWheelStep::up ? stepPoints : -stepPoints;
}

// The result is the total since the press began, not the number since the last call, so a caller
// has to subtract the steps it already made.
std::int64_t extraHoldSteps(double elapsed) noexcept {
    if (!std::isfinite(elapsed) || elapsed < firstRepeatDelay) return 0;
    // The first repeat falls exactly on the delay, hence the + 1 below: two and a half intervals
    // after the delay give 2 + 1 = 3 steps.
    const double repeats = std::floor((elapsed - firstRepeatDelay) / repeatInterval);
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    // 2^63 is the first double above the range; every double below it leaves room for the + 1.
    if (repeats >= static_cast<double>(largest)) return largest;
    return static_cast<std::int64_t>(repeats) + 1;
}

RemotePointerDelta pixels(double dx, double dy) noexcept {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return {};
    return {dx * fingerGain, dy * fingerGain};
}

RemoteScrollWheelDragRole dragRole(double elapsed, double translationX, double translationY) noexcept {
    if (!std::isfinite(elapsed) || !std::isfinite(translationX) || !std::isfinite(translationY))
        return RemoteScrollWheelDragRole::undecided;
    // Enough movement decides at once, without waiting for the hold time. The larger axis is
    // compared, not the diagonal distance.
    if (std::max(std::abs(translationX), std::abs(translationY)) >= relocateSlop) return RemoteScrollWheelDragRole::relocate;
    // A finger that stays still long enough also relocates.
    return elapsed >= relocateHold ? RemoteScrollWheelDragRole::relocate : RemoteScrollWheelDragRole::undecided;
}

RemotePoint liveRelocateCenter(double originX, double originY, double translationX, double translationY) noexcept {
    // If any input is not finite the origin comes back unchanged, even when it is itself the bad
    // value.
    if (!std::isfinite(originX) || !std::isfinite(originY) || !std::isfinite(translationX) ||
        !std::isfinite(translationY))
        return {originX, originY};
    return {originX + translationX, originY + translationY};
}

// Positions during a drag are not stored, nor is the end of a touch that never became a
// relocation.
bool shouldPersistPlacement(RemoteScrollWheelDragRole role, bool phaseEnded) noexcept {
    return role == RemoteScrollWheelDragRole::relocate && phaseEnded;
}

}  // namespace lumorra::protocol::RemoteScrollWheelPolicy
