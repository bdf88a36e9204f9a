#include "LumorraRemoteProtocol/controller/RemoteTapClickTracker.h"

#include <cmath>

namespace lumorra::protocol {

std::uint8_t RemoteTapClickTracker::registerTap(double time, RemotePoint point) {
    std::uint8_t count = 1;
    if (lastTap && lastTap->count <= 2 && lastTap->time <= time && time - lastTap->time <= window &&
        std::hypot(point.x - lastTap->point.x, point.y - lastTap->point.y) <= maxTravel)
        count = static_cast<std::uint8_t>(lastTap->count + 1);
    lastTap = Tap{time, point, count};
    return count;
}

}  // namespace lumorra::protocol
