/*
 * Turns a scroll delta into amounts to inject, with dy first and non-finite input becoming zero.
 */
#include "LumorraRemoteMac/input/HostScrollInjectionPolicy.h"

#include <cmath>

namespace lumorra::host {

HostScrollInjectionPolicy::Resolved HostScrollInjectionPolicy::resolved(double dx, double dy,
                                                                        const std::optional<std::string>& unit) noexcept {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return {false, 0, 0};
    // A dy of 60 without a unit becomes 3, flagged; 50 passes unflagged.
    if (dx == 0 && !unit && dy != 0 && std::fmod(dy, 20.0) == 0) return {true, dy / 20.0, 0};
    return {false, dy, dx};
}

}  // namespace lumorra::host
