/*
 * Fits a captured BGRA picture into a JPEG of at most maxBytes. encode converts the picture to RGB
 * once, scales it to the planned size and tries falling qualities through the given encoder. If
 * none fits, it cuts the longest edge by a fifth and begins again, until maxAttempts sizes have
 * failed. A picture that can't be read or scaled ends in captureFailed, one that stays too big in
 * frameTooLarge.
 */
#include "LumorraRemoteMac/agentcontrol/HostAgentFrameBudget.h"

#include "LumorraRemoteMac/agentcontrol/HostAgentFrameError.h"

#include <algorithm>
#include <cmath>

namespace lumorra::host::HostAgentFrameBudget {

std::optional<HostCoverImage> rgbOf(const platform::BGRAPicture& picture) {
    // The range check comes before the casts to size_t, where a negative side would become a huge
    // number.
    if (picture.width < 1 || picture.height < 1 || picture.width > 1 << 15 || picture.height > 1 << 15) {
        return std::nullopt;
    }
    const auto width = static_cast<std::size_t>(picture.width);
    const auto height = static_cast<std::size_t>(picture.height);
    // The last row may lack its padding: 10 by 2 pixels at 48 bytes per row need 48 + 40 = 88
    // bytes, not 96.
    if (picture.bytesPerRow < width * 4 || picture.pixels.size() < picture.bytesPerRow * (height - 1) + width * 4) {
        return std::nullopt;
    }
    HostCoverImage image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.rgb.resize(width * height * 3);
    std::uint8_t* out = image.rgb.data();
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* in = picture.pixels.data() + y * picture.bytesPerRow;
        for (std::size_t x = 0; x < width; ++x, in += 4, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
    return image;
}

std::int64_t clampedMaxEdge(std::optional<std::int64_t> requested) noexcept {
    if (!requested) return defaultMaxEdge;
    return std::clamp(*requested, minMaxEdge, maxMaxEdge);
}

std::pair<std::int64_t, std::int64_t> plan(std::int64_t width, std::int64_t height, std::int64_t maxEdge) noexcept {
    const std::int64_t longest = std::max(width, height);
    // A picture is never enlarged; one already within maxEdge keeps its exact size.
    if (maxEdge >= longest || longest <= 0) return {width, height};
    const double scale = static_cast<double>(maxEdge) / static_cast<double>(longest);
    // 3000 by 2000 with maxEdge 1500 gives 1500 by 1000. The floor of 1 keeps a thin side from
    // rounding to zero, as 4000 by 1 would at 1000.
    const auto side = [scale](std::int64_t length) {
        return std::max<std::int64_t>(1, std::llround(static_cast<double>(length) * scale));
    };
    return {side(width), side(height)};
}

std::vector<double> qualities() {
    std::vector<double> list;
    // Yields 0.72, 0.576, 0.4608 and about 0.369; the next step, about 0.295, is below the limit.
    for (double quality = 0.72; quality >= 0.35; quality *= 0.8) list.push_back(quality);
    return list;
}

Encoded encode(const platform::BGRAPicture& image, std::int64_t maxEdge, const JpegEncoder& encoder) {
    const std::optional<HostCoverImage> full = rgbOf(image);
    if (!full) throw HostAgentFrameError(HostAgentFrameFault::captureFailed, "unreadable picture");
    const std::vector<double> tried = qualities();
    double edge = static_cast<double>(maxEdge);
    for (int attempts = 1;; ++attempts) {
        const auto [width, height] =
            plan(image.width, image.height, std::max<std::int64_t>(1, std::llround(edge)));
        std::optional<HostCoverImage> resized;
        if (width != image.width || height != image.height) {
            // Each size is scaled from the full picture, so losses from earlier attempts don't add
            // up.
            resized = HostCoverCapture::resized(*full, static_cast<int>(width), static_cast<int>(height));
            if (!resized) throw HostAgentFrameError(HostAgentFrameFault::captureFailed, "scaling failed");
        }
        const HostCoverImage& picture = resized ? *resized : *full;
        for (double quality : tried) {
            std::optional<std::vector<std::uint8_t>> jpeg = encoder(picture, quality);
            // An encoder that returns nothing is treated like a JPEG that is too large: the next
            // quality is tried.
            if (jpeg && jpeg->size() <= maxBytes) return Encoded{std::move(*jpeg), width, height};
        }
        if (attempts == maxAttempts) throw HostAgentFrameError(HostAgentFrameFault::frameTooLarge);
        // Starts from the size really used, not the one asked for. With maxEdge 4000 and a picture
        // 2000 wide the next edge is 1600; 4000 * 0.8 would leave the picture unchanged.
        edge = static_cast<double>(std::max(width, height)) * 0.8;
    }
}

std::optional<std::vector<std::uint8_t>> imageIOJPEG(const HostCoverImage& image, double quality) {
    return HostCoverCapture::jpeg(image, static_cast<int>(std::lround(quality * 100)));
}

}  // namespace lumorra::host::HostAgentFrameBudget
