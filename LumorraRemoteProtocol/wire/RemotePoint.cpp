#include "LumorraRemoteProtocol/wire/RemotePoint.h"

#include <cmath>

namespace lumorra::protocol {

namespace {
double clampUnit(double value) noexcept {
    if (value <= 0) return 0;
    return value > 1 ? 1 : value;
}
}  // namespace

RemotePoint RemotePoint::normalized(RemoteSize size) const noexcept {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(size.width) || !std::isfinite(size.height) ||
        !(size.width > 0) || !(size.height > 0))
        return {};
    return {clampUnit(x / size.width), clampUnit(y / size.height)};
}

}  // namespace lumorra::protocol
