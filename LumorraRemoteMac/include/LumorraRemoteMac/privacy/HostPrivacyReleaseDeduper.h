#pragma once

#include <optional>

namespace lumorra::host {

// Lets one release through per window of seconds.
struct HostPrivacyReleaseDeduper {
    double window = 0.5;
    std::optional<double> lastFire;

    explicit HostPrivacyReleaseDeduper(double window) : window(window) {}

    // False (changing nothing) when lastFire is set and 0 <= t - lastFire < window; otherwise records t.
    // A time before lastFire therefore fires.
    bool shouldFire(double t);
};

}  // namespace lumorra::host
