#pragma once

#include "LumorraRemoteProtocol/quality/RemoteQualityProfile.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// The quality a controller asks for. `automatic` is the preset "auto" (a C++ keyword).
enum class RemoteVideoQualityPreset { automatic, saver, smooth, sharp };

inline constexpr std::array<RemoteVideoQualityPreset, 4> allRemoteVideoQualityPresets{
    RemoteVideoQualityPreset::automatic, RemoteVideoQualityPreset::saver, RemoteVideoQualityPreset::smooth,
    RemoteVideoQualityPreset::sharp};

// "auto", "saver", "smooth", "sharp"; matching is exact and case-sensitive.
std::string_view toWireText(RemoteVideoQualityPreset preset) noexcept;
std::optional<RemoteVideoQualityPreset> remoteVideoQualityPresetFromWireText(std::string_view text) noexcept;

// Longest-edge pixel bounds shared by the presets.
namespace RemoteVideoQualityPresetLimits {

inline constexpr std::int64_t minimumAdaptiveDimension = 1280;  // lowest rung of every ladder
inline constexpr std::int64_t minimumViewportDimension = 640;   // smallest cap a viewport imposes

struct EdgeRange {
    std::int64_t lowerBound;
    std::int64_t upperBound;
    constexpr bool contains(std::int64_t edge) const noexcept { return edge >= lowerBound && edge <= upperBound; }
};
// Where a viewport edge reported by a controller is accepted, both ends included.
inline constexpr EdgeRange validViewportEdgeRange{320, 7680};

}  // namespace RemoteVideoQualityPresetLimits

std::int64_t targetFramesPerSecond(RemoteVideoQualityPreset preset) noexcept;
std::int64_t maximumDimension(RemoteVideoQualityPreset preset) noexcept;
std::int64_t maximumBitrateBps(RemoteVideoQualityPreset preset) noexcept;
std::int64_t relayMaximumBitrateBps(RemoteVideoQualityPreset preset) noexcept;
// Descending ladders the adaptive sender steps through.
std::span<const std::int64_t> frameRateSteps(RemoteVideoQualityPreset preset) noexcept;
std::span<const std::int64_t> resolutionSteps(RemoteVideoQualityPreset preset) noexcept;
bool adaptsToControllerViewport(RemoteVideoQualityPreset preset) noexcept;

// Between the vocabularies: auto and saver → balanced, smooth → responsive, sharp → sharp; and
// responsive → smooth, balanced → auto, sharp → sharp.
RemoteQualityProfile legacyProfile(RemoteVideoQualityPreset preset) noexcept;
RemoteVideoQualityPreset remoteVideoQualityPresetFromLegacyProfile(RemoteQualityProfile profile) noexcept;

std::int64_t effectiveMaximumBitrateBps(RemoteVideoQualityPreset preset, bool isRelay) noexcept;

// The cap on the longest sent edge: the preset's dimension, lowered to a viewport edge in (0, 7680)
// (never below 640; sharp ignores the viewport), then to a host edge ≥ 1; even and at least 2.
std::int64_t effectiveMaximumDimension(RemoteVideoQualityPreset preset, std::optional<std::int64_t> hostLongestEdge,
                                       std::optional<std::int64_t> viewportLongestEdge) noexcept;

// Strictly descending longest edges from the (even) cap down to 1280, or just the cap below 1280.
std::vector<std::int64_t> adaptiveResolutionLadder(RemoteVideoQualityPreset preset, std::int64_t effectiveCap);

}  // namespace lumorra::protocol
