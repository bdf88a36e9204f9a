#include "LumorraRemoteProtocol/input/RemotePointerMotionFilter.h"

#include <algorithm>
#include <cmath>

namespace lumorra::protocol {

namespace {

// Smoothstep: rises from 0 to 1 with zero slope at both ends, so the gain has no kinks.
double smoothStep(double t) noexcept {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

}  // namespace

double RemotePointerMotionFilter::gain(double speed) noexcept {
    if (speed <= 35) return 1.0;
    if (speed < 300) return 1.0 + (1.2 - 1.0) * smoothStep((speed - 35) / 265);
    if (speed < 900) return 1.2 + (1.6 - 1.2) * smoothStep((speed - 300) / 600);
    return 1.6;
}

RemotePointerDelta RemotePointerMotionFilter::apply(double dx, double dy, double elapsedSeconds) noexcept {
    if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(elapsedSeconds) || !(elapsedSeconds > 0)) return {};
    const double dt = std::min(elapsedSeconds, 0.05);
    const double factor = gain(std::sqrt(dx * dx + dy * dy) / dt);
    const double vx = dx * factor + remainder_.dx, vy = dy * factor + remainder_.dy;
    // std::round rounds halves away from zero.
    const RemotePointerDelta whole{std::round(vx), std::round(vy)};
    remainder_ = {vx - whole.dx, vy - whole.dy};
    return whole;
}

}  // namespace lumorra::protocol
