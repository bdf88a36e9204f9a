#include "LumorraRemoteProtocol/controller/RemoteTrackpadGesturePolicy.h"

#include <cmath>

namespace lumorra::protocol {

bool RemoteTrackpadGesturePolicy::shouldClickOnRelease(double travelX, double travelY, bool dragBegan) const noexcept {
    if (dragBegan || !std::isfinite(travelX) || !std::isfinite(travelY)) return false;
    return std::sqrt(travelX * travelX + travelY * travelY) <= clickTravelAllowance;
}

}  // namespace lumorra::protocol
