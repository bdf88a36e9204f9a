#include "LumorraRemoteProtocol/quality/RemoteVideoQualityPreset.h"

#include "wire/WireEnum.h"

#include <algorithm>

namespace lumorra::protocol {

namespace {

using Preset = RemoteVideoQualityPreset;
namespace limits = RemoteVideoQualityPresetLimits;

constexpr detail::WireTextTable<Preset, 4> kTexts{{
    {Preset::automatic, "auto"},
    {Preset::saver, "saver"},
    {Preset::smooth, "smooth"},
    {Preset::sharp, "sharp"},
}};

constexpr std::int64_t kStandardFrameRates[] = {30, 20, 15};
constexpr std::int64_t kHighFrameRates[] = {60, 30, 20, 15};
constexpr std::int64_t kAutoResolutions[] = {2560, 1920, 1600, 1280};
constexpr std::int64_t kSaverResolutions[] = {1600, 1280};
constexpr std::int64_t kSmoothResolutions[] = {1920, 1600, 1280};
constexpr std::int64_t kSharpResolutions[] = {3840, 2560, 1920, 1600, 1280};

struct Row {
    std::int64_t targetFramesPerSecond;
    std::int64_t maximumDimension;
    std::int64_t maximumBitrateBps;
    std::int64_t relayMaximumBitrateBps;
    std::span<const std::int64_t> frameRateSteps;
    std::span<const std::int64_t> resolutionSteps;
    bool adaptsToControllerViewport;
    RemoteQualityProfile legacyProfile;
};

// In declaration order of the presets.
constexpr Row kRows[] = {
    {30, 2560, 16'000'000, 8'000'000, kStandardFrameRates, kAutoResolutions, true, RemoteQualityProfile::balanced},
    {30, 1600, 4'000'000, 4'000'000, kStandardFrameRates, kSaverResolutions, true, RemoteQualityProfile::balanced},
    {60, 1920, 10'000'000, 8'000'000, kHighFrameRates, kSmoothResolutions, true, RemoteQualityProfile::responsive},
    {60, 3840, 30'000'000, 12'000'000, kHighFrameRates, kSharpResolutions, false, RemoteQualityProfile::sharp},
};

constexpr const Row& row(Preset preset) noexcept { return kRows[static_cast<std::size_t>(preset)]; }

// Even and at least 2: encoders need even picture edges.
constexpr std::int64_t evenAtLeastTwo(std::int64_t edge) noexcept {
    return std::max<std::int64_t>(edge & ~std::int64_t{1}, 2);
}

}  // namespace

std::string_view toWireText(RemoteVideoQualityPreset preset) noexcept { return detail::wireText(kTexts, preset); }

std::optional<RemoteVideoQualityPreset> remoteVideoQualityPresetFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kTexts, text);
}

std::int64_t targetFramesPerSecond(RemoteVideoQualityPreset preset) noexcept { return row(preset).targetFramesPerSecond; }
std::int64_t maximumDimension(RemoteVideoQualityPreset preset) noexcept { return row(preset).maximumDimension; }
std::int64_t maximumBitrateBps(RemoteVideoQualityPreset preset) noexcept { return row(preset).maximumBitrateBps; }
std::int64_t relayMaximumBitrateBps(RemoteVideoQualityPreset preset) noexcept { return row(preset).relayMaximumBitrateBps; }
std::span<const std::int64_t> frameRateSteps(RemoteVideoQualityPreset preset) noexcept { return row(preset).frameRateSteps; }
std::span<const std::int64_t> resolutionSteps(RemoteVideoQualityPreset preset) noexcept { return row(preset).resolutionSteps; }
bool adaptsToControllerViewport(RemoteVideoQualityPreset preset) noexcept { return row(preset).adaptsToControllerViewport; }
RemoteQualityProfile legacyProfile(RemoteVideoQualityPreset preset) noexcept { return row(preset).legacyProfile; }

RemoteVideoQualityPreset remoteVideoQualityPresetFromLegacyProfile(RemoteQualityProfile profile) noexcept {
    switch (profile) {
        case RemoteQualityProfile::responsive: return Preset::smooth;
        case RemoteQualityProfile::balanced: return Preset::automatic;
        case RemoteQualityProfile::sharp: return Preset::sharp;
    }
    return Preset::automatic;
}

std::int64_t effectiveMaximumBitrateBps(RemoteVideoQualityPreset preset, bool isRelay) noexcept {
    return isRelay ? relayMaximumBitrateBps(preset) : maximumBitrateBps(preset);
}

std::int64_t effectiveMaximumDimension(RemoteVideoQualityPreset preset, std::optional<std::int64_t> hostLongestEdge,
                                       std::optional<std::int64_t> viewportLongestEdge) noexcept {
    std::int64_t cap = maximumDimension(preset);
    // A wider bound than the report's valid range: any plausible viewport narrows the cap here.
    if (adaptsToControllerViewport(preset) && viewportLongestEdge && *viewportLongestEdge > 0 &&
        *viewportLongestEdge < 7680) {
        const std::int64_t viewport = *viewportLongestEdge;
        cap = viewport < limits::minimumViewportDimension ? limits::minimumViewportDimension : std::min(cap, viewport);
    }
    // After the viewport: the host's own display is never exceeded.
    if (hostLongestEdge && *hostLongestEdge >= 1) cap = std::min(cap, *hostLongestEdge);
    return evenAtLeastTwo(cap);
}

std::vector<std::int64_t> adaptiveResolutionLadder(RemoteVideoQualityPreset preset, std::int64_t effectiveCap) {
    const std::int64_t top = evenAtLeastTwo(effectiveCap);
    const std::int64_t floor = std::min(top, limits::minimumAdaptiveDimension);
    std::vector<std::int64_t> ladder{top};
    for (const std::int64_t step : resolutionSteps(preset)) {
        if (step < floor || step >= top) continue;
        const std::int64_t rung = evenAtLeastTwo(step);
        if (rung != ladder.back()) ladder.push_back(rung);
    }
    if (ladder.back() > floor) ladder.push_back(floor);
    return ladder;
}

}  // namespace lumorra::protocol
