#pragma once

#include "LumorraRemoteProtocol/wire/RemoteSize.h"

namespace lumorra::protocol {

// The covered margins of the controller's viewport, in points.
struct RemoteViewportSafeInsets {
    double top = 0;
    double bottom = 0;
    double leading = 0;
    double trailing = 0;

    // A closed range lower...upper on one axis.
    struct Band {
        double lower = 0;
        double upper = 0;
        bool operator==(const Band&) const = default;
    };

    // The uncovered band across the width (along the height). The near inset is held within the length,
    // the far end never falls below the near one; a non-finite inset leaves its side uncovered.
    Band horizontal(RemoteSize size) const noexcept;
    Band vertical(RemoteSize size) const noexcept;

    bool operator==(const RemoteViewportSafeInsets&) const = default;
};

}  // namespace lumorra::protocol
