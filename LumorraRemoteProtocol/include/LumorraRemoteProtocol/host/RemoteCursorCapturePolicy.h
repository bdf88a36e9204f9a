#pragma once

#include <span>
#include <string>

namespace lumorra::protocol {

// Whether the host draws its cursor into the video or describes it for the controller to draw, from
// the controller's cursor capability texts. The two answers are always opposite.
struct RemoteCursorCapturePolicy {
    RemoteCursorCapturePolicy() = delete;

    // No sprite, and either video or no local: the cursor goes into the video (also for no features).
    static bool burnIntoVideo(std::span<const std::string> features);
    static bool drawLocalOverlay(std::span<const std::string> features);
};

}  // namespace lumorra::protocol
