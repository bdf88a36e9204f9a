#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace lumorra::protocol {

// How good the connection is, worst to best; levels compare by that order.
enum class RemoteNetworkQualityLevel : std::int64_t { poor = 1, fair = 2, good = 3, excellent = 4 };

inline constexpr std::array<RemoteNetworkQualityLevel, 4> allRemoteNetworkQualityLevels{
    RemoteNetworkQualityLevel::poor, RemoteNetworkQualityLevel::fair, RemoteNetworkQualityLevel::good,
    RemoteNetworkQualityLevel::excellent};

// Encoded as its integer; any other integer is no level.
constexpr std::int64_t toWireValue(RemoteNetworkQualityLevel level) noexcept { return static_cast<std::int64_t>(level); }
constexpr std::optional<RemoteNetworkQualityLevel> remoteNetworkQualityLevelFromWireValue(std::int64_t value) noexcept {
    if (value < 1 || value > 4) return std::nullopt;
    return static_cast<RemoteNetworkQualityLevel>(value);
}

}  // namespace lumorra::protocol
