/*
 * Finds a size that covers the given ones in both directions, with even sides of at least 2.
 */
#include "LumorraRemoteMac/capture/HostCaptureStreamPolicy.h"

#include <algorithm>

namespace lumorra::host {

protocol::RemotePixelSize HostCaptureStreamPolicy::maxAlignedSize(
    std::span<const protocol::RemotePixelSize> sizes) noexcept {
    // Clearing the lowest bit rounds down to even: 1921 becomes 1920, and 1 becomes 0, which is
    // raised to 2.
    const auto aligned = [](std::int64_t side) { return std::max<std::int64_t>(side & ~std::int64_t{1}, 2); };
    protocol::RemotePixelSize result{2, 2};
    for (const auto& size : sizes) {
        result.width = std::max(result.width, aligned(size.width));
        result.height = std::max(result.height, aligned(size.height));
    }
    return result;
}

const HostSRGBColor& HostCaptureStreamPolicy::opaqueBackground() noexcept {
    static const HostSRGBColor black{0, 0, 0, 1};
    return black;
}

}  // namespace lumorra::host
