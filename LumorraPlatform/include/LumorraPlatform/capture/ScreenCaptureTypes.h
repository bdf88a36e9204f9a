#pragma once

#include "LumorraPlatform/media/PixelBuffer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::platform {

// A rectangle in global display points.
struct PlatformRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const PlatformRect&) const = default;
};

struct ShareableDisplay {
    std::uint32_t displayID = 0;
    std::int64_t width = 0;   // points
    std::int64_t height = 0;
    PlatformRect frame;
    bool operator==(const ShareableDisplay&) const = default;
};

struct ShareableWindow {
    std::uint32_t windowID = 0;
    std::optional<std::string> title;
    std::optional<std::int64_t> ownerPID;
    std::optional<std::string> ownerBundleID;
    bool operator==(const ShareableWindow&) const = default;
};

// What may be captured: the displays, and the on-screen windows front to back.
struct ShareableContent {
    std::vector<ShareableDisplay> displays;
    std::vector<ShareableWindow> windows;
    bool operator==(const ShareableContent&) const = default;
};

// One display without some windows.
struct CaptureContentFilter {
    std::uint32_t displayID = 0;
    std::vector<std::uint32_t> excludedWindows;
    bool operator==(const CaptureContentFilter&) const = default;
};

struct CaptureStreamConfiguration {
    std::int64_t width = 0;  // output pixels
    std::int64_t height = 0;
    // The shortest time between two frames: `minimumFrameIntervalValue / minimumFrameIntervalTimescale` s.
    std::int64_t minimumFrameIntervalValue = 1;
    std::int64_t minimumFrameIntervalTimescale = 60;
    std::int64_t queueDepth = 8;
    PixelFormat pixelFormat = PixelFormat::bgra;
    // sRGB components 0 to 1.
    double backgroundRed = 0, backgroundGreen = 0, backgroundBlue = 0, backgroundAlpha = 1;
    bool showsCursor = false;
    // Audio-only streams.
    bool capturesAudio = false;
    bool excludesCurrentProcessAudio = false;
    std::int64_t sampleRate = 48000;
    std::int64_t channelCount = 2;

    bool operator==(const CaptureStreamConfiguration&) const = default;
};

}  // namespace lumorra::platform
