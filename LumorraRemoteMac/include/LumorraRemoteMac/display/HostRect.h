#pragma once

namespace lumorra::host {

// A rectangle in global display points: its top left corner and its extent.
struct HostRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const HostRect&) const = default;
};

}  // namespace lumorra::host
