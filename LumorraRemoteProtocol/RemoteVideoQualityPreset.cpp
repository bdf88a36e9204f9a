/*
 * Turns a video quality preset into the numbers that shape a stream: frame rate, longest edge,
 * bitrate caps and the steps for going lower. Presets also convert to and from wire text and the
 * three-value legacy profile. effectiveMaximumDimension narrows the preset's longest edge by the
 * viewport and the host display, and such a cap is what adaptiveResolutionLadder takes to list the
 * sizes below it. The functions keep no state between calls.
 */
#include "LumorraRemoteProtocol/RemoteVideoQualityPreset.h"

#include "WireEnum.h"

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
// The descending order matters: adaptiveResolutionLadder takes the steps as they come and compares
// each with the last rung only.
constexpr std::int64_t kAutoResolutions[] = {2560, 1920, 1600, 1280};
constexpr std::int64_t kSaverResolutions[] = {1600, 1280};
constexpr std::int64_t kSmoothResolutions[] = {1920, 1600, 1280};
constexpr std::int64_t kSharpResolutions[] = {3840, 2560, 1920, 1600, 1280};

// Even and at least 2: encoders need even picture edges.
constexpr std::int64_t evenAtLeastTwo(std::int64_t edge) noexcept {
    // Clearing the lowest bit rounds down: 1081 becomes 1080, while 0 and 1 are raised to 2.
    return std::max<std::int64_t>(edge & ~std::int64_t{1}, 2);
}

}  // namespace

std::string_view toWireText(RemoteVideoQualityPreset preset) noexcept { return detail::wireText(kTexts, preset); }

std::optional<RemoteVideoQualityPreset> remoteVideoQualityPresetFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kTexts, text);
}

std::int64_t targetFramesPerSecond(RemoteVideoQualityPreset preset) noexcept {
    return preset == Preset::automatic || preset == Preset::saver ? 30 : 60;
}

std::int64_t maximumDimension(RemoteVideoQualityPreset preset) noexcept {
    switch (preset) {
        case Preset::automatic: return 2560;
        case Preset::saver: return 1600;
        case Preset::smooth: return 1920;
        case Preset::sharp: return 3840;
    }
    // Covers a value outside the cases above with the figure of the automatic preset; the later
    // switches over presets do the same.
    return 2560;
}

std::int64_t maximumBitrateBps(RemoteVideoQualityPreset preset) noexcept {
    switch (preset) {
        case Preset::automatic: return 16'000'000;
        case Preset::saver: return 4'000'000;
        case Preset::smooth: return 10'000'000;
        case Preset::sharp: return 30'000'000;
    }
    return 16'000'000;
}

// Lower than the direct cap for each preset but saver, which has 4 Mbit/s on both paths.
std::int64_t relayMaximumBitrateBps(RemoteVideoQualityPreset preset) noexcept {
    switch (preset) {
        case Preset::automatic: return 8'000'000;
        case Preset::saver: return 4'000'000;
        case Preset::smooth: return 8'000'000;
        case Preset::sharp: return 12'000'000;
    }
    return 8'000'000;
}

std::span<const std::int64_t> frameRateSteps(RemoteVideoQualityPreset preset) noexcept {
    // The spans point into static arrays, so callers may keep them.
    if (preset == Preset::automatic || preset == Preset::saver) return kStandardFrameRates;
    return kHighFrameRates;
}

std::span<const std::int64_t> resolutionSteps(RemoteVideoQualityPreset preset) noexcept {
    switch (preset) {
        case Preset::automatic: return kAutoResolutions;
        case Preset::saver: return kSaverResolutions;
        case Preset::smooth: return kSmoothResolutions;
        case Preset::sharp: return kSharpResolutions;
    }
    return kAutoResolutions;
}

bool adaptsToControllerViewport(RemoteVideoQualityPreset preset) noexcept { return preset != Preset::sharp; }

// Loses detail: saver and automatic both become balanced, and balanced reads back as automatic, so
// saver does not survive a round trip.
RemoteQualityProfile legacyProfile(RemoteVideoQualityPreset preset) noexcept {
    switch (preset) {
        case Preset::automatic:
        case Preset::saver: return RemoteQualityProfile::balanced;
        case Preset::smooth: return RemoteQualityProfile::responsive;
        case Preset::sharp: return RemoteQualityProfile::sharp;
    }
    return RemoteQualityProfile::balanced;
}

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

// Missing or non-positive edges are ignored and leave the cap as it was. Sharp skips the viewport
// step, so only the host display can lower its 3840.
std::int64_t effectiveMaximumDimension(RemoteVideoQualityPreset preset, std::optional<std::int64_t> hostLongestEdge,
                                       std::optional<std::int64_t> viewportLongestEdge) noexcept {
    std::int64_t cap = maximumDimension(preset);
    // A wider bound than the report's valid range: any plausible viewport narrows the cap here.
    if (adaptsToControllerViewport(preset) && viewportLongestEdge && *viewportLongestEdge > 0 &&
        *viewportLongestEdge < 7680) {
        const std::int64_t viewport = *viewportLongestEdge;
        // A very small viewport is raised to the minimum instead of being followed down.
        cap = viewport < limits::minimumViewportDimension ? limits::minimumViewportDimension : std::min(cap, viewport);
    }
    // After the viewport: the host's own display is never exceeded.
    if (hostLongestEdge && *hostLongestEdge >= 1) cap = std::min(cap, *hostLongestEdge);
    // Rounding comes last because a reported edge may be odd: smooth without a viewport on a host
    // edge of 1367 goes from 1920 to 1367 and ends at 1366.
    return evenAtLeastTwo(cap);
}

std::vector<std::int64_t> adaptiveResolutionLadder(RemoteVideoQualityPreset preset, std::int64_t effectiveCap) {
    const std::int64_t top = evenAtLeastTwo(effectiveCap);
    // A top below the adaptive minimum becomes its own floor, and the ladder then holds that
    // single rung.
    const std::int64_t floor = std::min(top, limits::minimumAdaptiveDimension);
    std::vector<std::int64_t> ladder{top};
    for (const std::int64_t step : resolutionSteps(preset)) {
        // Steps at or above the top would not lower anything. For smooth with a top of 1700, 1920
        // is skipped, and 1600 and 1280 follow if the floor is no higher than they are.
        if (step < floor || step >= top) continue;
        const std::int64_t rung = evenAtLeastTwo(step);
        if (rung != ladder.back()) ladder.push_back(rung);
    }
    // Steps under the floor were skipped, so the ladder may have stopped above it; the floor is
    // then added as the last rung.
    if (ladder.back() > floor) ladder.push_back(floor);
    return ladder;
}

}  // namespace lumorra::protocol
