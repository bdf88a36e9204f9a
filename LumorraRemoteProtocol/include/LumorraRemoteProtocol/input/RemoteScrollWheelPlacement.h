#pragma once

#include "LumorraRemoteProtocol/controller/RemoteControlChromeLayout.h"
#include "LumorraRemoteProtocol/wire/RemotePoint.h"
#include "LumorraRemoteProtocol/wire/RemoteRect.h"
#include "LumorraRemoteProtocol/wire/RemoteSize.h"

#include <cstdint>

namespace lumorra::protocol {

// Where the scroll wheel stands, as fractions of the range its centre may take: (0, 0) puts the
// centre at the leading-top end of that range, (1, 1) at the trailing-bottom end.
struct RemoteScrollWheelPlacement {
    // The container, the wheel and the container's insets, in points.
    struct Area {
        double containerWidth = 0;
        double containerHeight = 0;
        double wheelWidth = 0;
        double wheelHeight = 0;
        double insetTop = 0;
        double insetLeading = 0;
        double insetBottom = 0;
        double insetTrailing = 0;
    };

    double normalizedX = 1;
    double normalizedY = 0.45;

    static const RemoteScrollWheelPlacement trailingDefault;  // (1, 0.45)

    // Within 0.0001 of the trailing default on both axes.
    bool isUnmovedDefault() const noexcept;

    // A fraction that is not finite counts as the default's.
    RemotePoint center(const Area& area) const noexcept;
    RemoteRect frame(const Area& area) const noexcept;
    // The placement whose centre is (x, y), clamped into the area.
    static RemoteScrollWheelPlacement fromCenter(double x, double y, const Area& area) noexcept;

    // The button cluster of the control chrome: across (landscape) or along (portrait) the long side.
    static RemoteSize chromeClusterSize(bool landscape, const RemoteControlChromeMetrics& metrics,
                                        std::int64_t buttonCount) noexcept;
    // Beside the button cluster, 8 points from it.
    static RemoteScrollWheelPlacement docked(bool landscape, double containerWidth, double containerHeight,
                                             const RemoteControlChromeMetrics& metrics,
                                             std::int64_t buttonCount) noexcept;
    // A wheel the user never moved follows the cluster; one they placed keeps its place.
    RemoteScrollWheelPlacement resolved(bool landscape, double containerWidth, double containerHeight,
                                        const RemoteControlChromeMetrics& metrics,
                                        std::int64_t buttonCount) const noexcept;

    bool operator==(const RemoteScrollWheelPlacement&) const = default;
};

inline constexpr RemoteScrollWheelPlacement RemoteScrollWheelPlacement::trailingDefault{1, 0.45};

}  // namespace lumorra::protocol
