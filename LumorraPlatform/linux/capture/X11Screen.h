#pragma once

#include "LumorraPlatform/capture/ScreenCaptureTypes.h"
#include "LumorraPlatform/capture/WindowServer.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumorra::platform::x11 {

inline constexpr const char* errorDomain = "X11ErrorDomain";
// Codes of that domain for failures that are no X protocol error.
inline constexpr std::int64_t noDisplayCode = -1;
inline constexpr std::int64_t grabFailedCode = -2;

// This thread's connection to `name` (Xlib is used from one thread per connection); null when the
// server refuses. Closed when the thread ends.
Display* threadDisplay(const std::string& name);

// X errors are recorded for the calling thread instead of ending the process. take() answers the
// first error code since the last take, 0 for none.
struct XErrors {
    static void install();
    static int take(Display* display);
};

// A window's text property of `type` (8-bit items); none when it is missing or of another type.
std::optional<std::string> textProperty(Display* display, Window window, Atom property, Atom type);
// A window's single 32-bit CARDINAL property; none when it is missing or of another shape.
std::optional<std::int64_t> cardinalProperty(Display* display, Window window, Atom property);

struct Monitor {
    ShareableDisplay display;
    bool primary = false;
};

// RandR 1.5 monitors (number = the first output's id), else one display numbered 1 over the root.
std::vector<Monitor> monitors(Display* display);
std::uint32_t mainDisplayID(const std::vector<Monitor>& monitors);

struct TopLevel {
    Window window = 0;
    int x = 0, y = 0, width = 0, height = 0;
};
// The viewable children of the root, bottom to top.
std::vector<TopLevel> viewableTopLevels(Display* display);
// The atoms of an ATOM-typed property (_NET_WM_STATE, _NET_WM_WINDOW_TYPE); empty when it is missing.
std::vector<Atom> atomsProperty(Display* display, Window window, const char* property);

// Shareable windows front to back: _NET_CLIENT_LIST_STACKING, else the viewable children of the root.
std::vector<ShareableWindow> windowsFrontToBack(Display* display);

// The root's pixels inside the rectangle (clipped to the screen), BGRA with opaque alpha. Excluded
// windows (or the top-levels holding them) are left out with Composite, showing what lies under them;
// without Composite their visible parts are painted black. `only`, when set, draws nothing but
// those windows over black (needs Composite). None on failure.
std::optional<BGRAPicture> grab(Display* display, int x, int y, int width, int height,
                                const std::set<std::uint32_t>& excluded,
                                const std::optional<std::set<std::uint32_t>>& only = std::nullopt);

// The root's pixels of an area inside the screen straight into `pixels` (BGRA, opaque alpha), with nothing
// left out; false, writing nothing, for an area that is not wholly on the screen or a failed read.
bool grabInto(Display* display, int x, int y, int width, int height, std::uint8_t* pixels, std::size_t bytesPerRow);

// Draws the pointer (XFixes) into `picture`, whose pixels show the screen area (x, y, w, h) scaled to
// the picture's size.
void drawCursor(Display* display, std::uint8_t* pixels, std::size_t bytesPerRow, std::int64_t width,
                std::int64_t height, int x, int y, int areaWidth, int areaHeight);

}  // namespace lumorra::platform::x11
