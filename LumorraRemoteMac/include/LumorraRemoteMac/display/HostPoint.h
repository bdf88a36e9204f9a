#pragma once

namespace lumorra::host {

// A point in the global display space: origin at the top left of the main display, x to the right,
// y downwards, one unit per point (not per pixel).
struct HostPoint {
    double x = 0;
    double y = 0;

    bool operator==(const HostPoint&) const = default;
};

}  // namespace lumorra::host
