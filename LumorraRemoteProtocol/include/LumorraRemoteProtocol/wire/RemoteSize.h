#pragma once

namespace lumorra::protocol {

// A width and a height (points on the controller, pixels on the host).
struct RemoteSize {
    double width = 0;
    double height = 0;

    bool operator==(const RemoteSize&) const = default;
};

}  // namespace lumorra::protocol
