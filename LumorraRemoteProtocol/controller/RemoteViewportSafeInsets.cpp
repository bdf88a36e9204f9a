#include "LumorraRemoteProtocol/controller/RemoteViewportSafeInsets.h"

#include <algorithm>
#include <cmath>

namespace lumorra::protocol {

namespace {

RemoteViewportSafeInsets::Band band(double length, double nearInset, double farInset) noexcept {
    if (!std::isfinite(length) || length < 0) length = 0;
    const double lower = std::isfinite(nearInset) ? std::clamp(nearInset, 0.0, length) : 0;
    const double upper = std::isfinite(farInset) ? std::max(length - std::max(farInset, 0.0), lower) : length;
    return {lower, upper};
}

}  // namespace

RemoteViewportSafeInsets::Band RemoteViewportSafeInsets::horizontal(RemoteSize size) const noexcept {
    return band(size.width, leading, trailing);
}

RemoteViewportSafeInsets::Band RemoteViewportSafeInsets::vertical(RemoteSize size) const noexcept {
    return band(size.height, top, bottom);
}

}  // namespace lumorra::protocol
