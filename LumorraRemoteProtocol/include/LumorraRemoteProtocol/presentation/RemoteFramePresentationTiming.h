#pragma once

#include <optional>

namespace lumorra::protocol {

// When a frame passed the renderer's steps, in seconds on the controller's uptime clock.
struct RemoteFramePresentationTiming {
    double acceptedAt = 0;
    double drawStartedAt = 0;
    double submittedAt = 0;
    double callbackAt = 0;
    std::optional<double> presentedAt;

    // The presentation time `hostTime` (on the platform's host-time clock, in seconds) moved onto
    // the uptime clock through a callback's pair of readings; none when any value is negative or not
    // finite, hostTime is not positive or lies after the callback, or the result falls before
    // `submittedAt` or after the callback.
    static std::optional<double> presentationUptime(double hostTime, double callbackHostTime, double callbackUptime,
                                                    double submittedAt) noexcept;

    bool operator==(const RemoteFramePresentationTiming&) const = default;
};

}  // namespace lumorra::protocol
