#include "LumorraRemoteProtocol/quality/RemoteQualityProfile.h"

#include "wire/WireEnum.h"

#include <algorithm>

namespace lumorra::protocol {

namespace {

constexpr detail::WireTextTable<RemoteQualityProfile, 3> kTexts{{
    {RemoteQualityProfile::responsive, "responsive"},
    {RemoteQualityProfile::balanced, "balanced"},
    {RemoteQualityProfile::sharp, "sharp"},
}};

struct Row {
    std::int64_t targetFramesPerSecond;
    std::int64_t maximumDimension;
    std::int64_t maximumBitrateBps;
};

// In declaration order of the profiles.
constexpr Row kRows[] = {{60, 1280, 8'000'000}, {30, 2560, 16'000'000}, {60, 3840, 24'000'000}};

constexpr const Row& row(RemoteQualityProfile profile) noexcept { return kRows[static_cast<std::size_t>(profile)]; }

}  // namespace

std::string_view toWireText(RemoteQualityProfile profile) noexcept { return detail::wireText(kTexts, profile); }

std::optional<RemoteQualityProfile> remoteQualityProfileFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kTexts, text);
}

RemoteQualityProfile remoteQualityProfileFromJson(const core::JsonReader& reader) {
    return detail::readWireEnum(reader, kTexts, "a quality profile");
}

std::int64_t targetFramesPerSecond(RemoteQualityProfile profile) noexcept { return row(profile).targetFramesPerSecond; }
std::int64_t maximumDimension(RemoteQualityProfile profile) noexcept { return row(profile).maximumDimension; }
std::int64_t maximumBitrateBps(RemoteQualityProfile profile) noexcept { return row(profile).maximumBitrateBps; }

RemotePixelSize capturePixelSize(RemoteQualityProfile profile, std::int64_t width, std::int64_t height) noexcept {
    if (width <= 0) {
        width = 1;
        height = std::max<std::int64_t>(height, 1);
    } else if (height <= 0) {
        height = 1;
    }
    const double longest = static_cast<double>(std::max(width, height));
    const double scale = std::min(static_cast<double>(maximumDimension(profile)) / longest, 1.0);
    // Truncated toward zero; every product is at most the profile's dimension, so the casts are safe.
    const auto edge = [scale](std::int64_t value) {
        return std::max<std::int64_t>(static_cast<std::int64_t>(scale * static_cast<double>(value)), 1);
    };
    return {edge(width), edge(height)};
}

}  // namespace lumorra::protocol
