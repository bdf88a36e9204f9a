#pragma once

#include <string_view>

namespace lumorra::protocol::RemoteAdaptiveCapability {

// Announced by a side that understands quality presets.
inline constexpr std::string_view adaptivePresetV1 = "video.adaptive-preset.v1";

}  // namespace lumorra::protocol::RemoteAdaptiveCapability
