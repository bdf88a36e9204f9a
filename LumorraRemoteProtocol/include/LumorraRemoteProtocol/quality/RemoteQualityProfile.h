#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumorra::protocol {

// The older quality vocabulary: every claimed session carries one, and screen capture sizes its
// stream by it. Declaration order is the order of growing size and bitrate.
enum class RemoteQualityProfile { responsive, balanced, sharp };

inline constexpr std::array<RemoteQualityProfile, 3> allRemoteQualityProfiles{
    RemoteQualityProfile::responsive, RemoteQualityProfile::balanced, RemoteQualityProfile::sharp};

// The wire text is the case name; matching is exact and case-sensitive.
std::string_view toWireText(RemoteQualityProfile profile) noexcept;
std::optional<RemoteQualityProfile> remoteQualityProfileFromWireText(std::string_view text) noexcept;
// Any other text fails with the reader's dataCorrupted.
RemoteQualityProfile remoteQualityProfileFromJson(const core::JsonReader& reader);

std::int64_t targetFramesPerSecond(RemoteQualityProfile profile) noexcept;
std::int64_t maximumDimension(RemoteQualityProfile profile) noexcept;  // longest edge, pixels
std::int64_t maximumBitrateBps(RemoteQualityProfile profile) noexcept;

struct RemotePixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const RemotePixelSize&) const = default;
};

// The capture size of a display of the given pixel size: scaled down (never up) so that its longest
// edge fits the profile, each edge truncated and at least 1. A non-positive edge counts as 1.
RemotePixelSize capturePixelSize(RemoteQualityProfile profile, std::int64_t width, std::int64_t height) noexcept;

}  // namespace lumorra::protocol
