#include "LumorraRemoteProtocol/keyboard/RemoteKeyboardOverlap.h"

#include <algorithm>
#include <cmath>

namespace lumorra::protocol {

double RemoteKeyboardOverlap::computerPanelHeight(double containerHeight, double reservedChromeHeight) noexcept {
    if (!std::isfinite(containerHeight) || !std::isfinite(reservedChromeHeight)) return 0;
    const double available = reservedChromeHeight >= 0 ? containerHeight - reservedChromeHeight : containerHeight;
    return std::max(0.0, std::min({available, 0.6 * containerHeight, 324.0}));
}

double RemoteKeyboardOverlap::height(double keyboardMinY, double containerHeight) noexcept {
    // Written as "not greater than" so that NaN also covers nothing.
    if (!(containerHeight > 0) || !(containerHeight - keyboardMinY > 0)) return 0;
    const double cap = 0.55 * containerHeight;
    if (keyboardMinY < 0.28 * containerHeight) return std::min(cap, 336.0);
    return std::min(cap, containerHeight - keyboardMinY);
}

double RemoteKeyboardOverlap::chromeLift(double keyboardOverlap, double bottomSafeArea) noexcept {
    const double lift = bottomSafeArea >= 0 ? keyboardOverlap - bottomSafeArea : keyboardOverlap;
    return std::max(0.0, lift);
}

}  // namespace lumorra::protocol
