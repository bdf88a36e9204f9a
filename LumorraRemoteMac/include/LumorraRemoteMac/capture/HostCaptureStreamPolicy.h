#pragma once

#include "LumorraRemoteProtocol/quality/RemoteQualityProfile.h"

#include <span>

namespace lumorra::host {

// An sRGB colour, components 0 to 1.
struct HostSRGBColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;
    bool operator==(const HostSRGBColor&) const = default;
};

struct HostCaptureStreamPolicy {
    // The one output size of every stream of a session: each size rounded down to even and at least
    // 2 per side, then the largest width and, apart, the largest height. (2, 2) for no sizes.
    static protocol::RemotePixelSize maxAlignedSize(std::span<const protocol::RemotePixelSize> sizes) noexcept;

    // Opaque black, made once for the process.
    static const HostSRGBColor& opaqueBackground() noexcept;
};

}  // namespace lumorra::host
