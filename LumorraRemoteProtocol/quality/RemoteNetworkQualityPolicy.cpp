#include "LumorraRemoteProtocol/quality/RemoteNetworkQualityPolicy.h"

#include <cmath>

namespace lumorra::protocol {

std::optional<RemoteNetworkQualityLevel> RemoteNetworkQualityPolicy::level(double roundTripTimeMs,
                                                                           double packetLossFraction) noexcept {
    // The comparisons let -0.0 through and refuse NaN.
    if (!std::isfinite(roundTripTimeMs) || !(roundTripTimeMs >= 0.0)) return std::nullopt;
    if (!std::isfinite(packetLossFraction) || !(packetLossFraction >= 0.0) || packetLossFraction > 1.0)
        return std::nullopt;
    if (roundTripTimeMs <= 60.0 && packetLossFraction <= 0.01) return RemoteNetworkQualityLevel::excellent;
    if (roundTripTimeMs <= 120.0 && packetLossFraction <= 0.03) return RemoteNetworkQualityLevel::good;
    if (roundTripTimeMs <= 250.0 && packetLossFraction <= 0.08) return RemoteNetworkQualityLevel::fair;
    return RemoteNetworkQualityLevel::poor;
}

bool RemoteNetworkQualityPolicy::showsWarning(std::optional<RemoteNetworkQualityLevel> level) noexcept {
    return level == RemoteNetworkQualityLevel::poor || level == RemoteNetworkQualityLevel::fair;
}

std::optional<RemoteNetworkQualityLevel> RemoteNetworkQualityPolicy::warningLevel(
    std::optional<RemoteNetworkQualityLevel> level) noexcept {
    return showsWarning(level) ? level : std::nullopt;
}

}  // namespace lumorra::protocol
