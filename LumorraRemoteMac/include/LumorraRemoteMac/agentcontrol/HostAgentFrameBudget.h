#pragma once

#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraRemoteMac/privacy/HostCoverCapture.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace lumorra::host {

// The size and quality search that fits an agent frame into its byte budget.
namespace HostAgentFrameBudget {

inline constexpr std::size_t maxBytes = 245760;
inline constexpr std::int64_t defaultMaxEdge = 1440;
inline constexpr std::int64_t minMaxEdge = 800;
inline constexpr std::int64_t maxMaxEdge = 1600;
inline constexpr int maxAttempts = 6;

// One JPEG of an RGB picture at a quality in (0, 1]; none on failure.
using JpegEncoder = std::function<std::optional<std::vector<std::uint8_t>>(const HostCoverImage&, double quality)>;

struct Encoded {
    std::vector<std::uint8_t> jpeg;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The picture's colour bytes without the alpha byte; none for a picture whose rows do not fit its bytes.
std::optional<HostCoverImage> rgbOf(const platform::BGRAPicture& picture);
// Absent gives the default; a value is clamped into [minMaxEdge, maxMaxEdge].
std::int64_t clampedMaxEdge(std::optional<std::int64_t> requested) noexcept;
// The size whose longer edge is at most maxEdge, sides rounded half away from zero and at least 1.
std::pair<std::int64_t, std::int64_t> plan(std::int64_t width, std::int64_t height, std::int64_t maxEdge) noexcept;
// The qualities tried at each size, best first.
std::vector<double> qualities();
// The first JPEG within maxBytes: each size at every quality, then 0.8 × the last longer edge, all from
// the one picture. Throws HostAgentFrameError frameTooLarge after maxAttempts sizes, captureFailed when
// the picture cannot be read or scaled.
Encoded encode(const platform::BGRAPicture& image, std::int64_t maxEdge, const JpegEncoder& encoder);
// The house JPEG encoder at round(quality × 100).
std::optional<std::vector<std::uint8_t>> imageIOJPEG(const HostCoverImage& image, double quality);

}  // namespace HostAgentFrameBudget

}  // namespace lumorra::host
