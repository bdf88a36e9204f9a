#pragma once

#include "LumorraPlatform/capture/ScreenCaptureTypes.h"
#include "LumorraPlatform/system/PlatformDictionary.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lumorra::platform {

// The window server's current session dictionary ("CGSSessionScreenIsLocked", ...).
using SessionDictionary = PlatformDictionary;

// A picture in memory, 32-bit BGRA, rows of `bytesPerRow` bytes.
struct BGRAPicture {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::size_t bytesPerRow = 0;
    std::vector<std::uint8_t> pixels;
};

struct DisplayPixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const DisplayPixelSize&) const = default;
};

// The window server: sessions, displays, the window list and pictures of them. Calls block; run them
// on the blocking pool.
class WindowServer {
public:
    // Ends the observation when destroyed.
    class Observation {
    public:
        virtual ~Observation() = default;
    };

    virtual ~WindowServer() = default;

    // None when there is no session to describe.
    virtual std::optional<SessionDictionary> sessionDictionary() = 0;
    virtual std::uint32_t mainDisplayID() = 0;
    // The numbers of the active displays in the system's order; none when they cannot be read.
    virtual std::optional<std::vector<std::uint32_t>> activeDisplayIDs() = 0;
    virtual std::optional<DisplayPixelSize> displayPixelSize(std::uint32_t displayID) = 0;
    virtual std::optional<PlatformRect> displayBounds(std::uint32_t displayID) = 0;
    // The on-screen windows front to back, keyed as WindowInfoKeys names.
    virtual std::vector<PlatformDictionary> windowList() = 0;
    // The window layer of modal panels; a window at or above it sits over ordinary windows.
    virtual std::int64_t modalPanelLevel() = 0;
    // Only the given windows, over the union of their bounds.
    virtual std::optional<BGRAPicture> imageOfWindows(const std::vector<std::uint32_t>& windowIDs) = 0;
    // Whatever is on screen inside `rect`.
    virtual std::optional<BGRAPicture> imageOfOnScreenWindows(const PlatformRect& rect) = 0;
    virtual std::optional<BGRAPicture> imageOfDisplay(std::uint32_t displayID) = 0;
    // Whether this process may capture the screen.
    virtual bool preflightScreenCapture() = 0;
    // `changed` runs on a thread of the service after each display reconfiguration.
    virtual std::unique_ptr<Observation> observeReconfiguration(std::function<void()> changed) = 0;
};

}  // namespace lumorra::platform
