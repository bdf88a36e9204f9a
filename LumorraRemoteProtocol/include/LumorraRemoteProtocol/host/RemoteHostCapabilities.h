#pragma once

#include <string_view>

// Feature texts a controller lists when it understands the newer host-message features. The cursor's
// are in RemoteCursorCapability.h.
namespace lumorra::protocol {

namespace RemoteDisplayCapability {
// Display switches carry a frame-marker token that the controller reports back once presented.
inline constexpr std::string_view markerSwitchV2 = "display.switch.marker.v2";
}  // namespace RemoteDisplayCapability

namespace RemoteControlCapability {
inline constexpr std::string_view availabilityV1 = "input.availability.v1";
}  // namespace RemoteControlCapability

namespace RemoteVideoCapability {
inline constexpr std::string_view adaptiveInputV1 = "video.adaptive-input.v1";
inline constexpr std::string_view hevcV1 = "video.hevc.v1";
}  // namespace RemoteVideoCapability

namespace RemoteAutoUnlockCapability {
inline constexpr std::string_view v1 = "security.auto-unlock.v1";
}  // namespace RemoteAutoUnlockCapability

}  // namespace lumorra::protocol
