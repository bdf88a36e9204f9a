#pragma once

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>

#include <string>
#include <string_view>
#include <vector>

namespace lumorra::platform::x11 {

// A fixed-size alert window in the middle of the screen, kept above the others and brought forward,
// with a bold title face and a regular body face (fontconfig's sans-serif through Xft). Shared by the
// consent alert and the password prompt. Destroyed with the window.
struct AlertWindow {
    Display* display = nullptr;
    ::Window window = 0;
    XftDraw* draw = nullptr;
    XftFont* title = nullptr;
    XftFont* body = nullptr;
    Atom deleteWindow = 0;

    AlertWindow() = default;
    AlertWindow(const AlertWindow&) = delete;
    AlertWindow& operator=(const AlertWindow&) = delete;
    ~AlertWindow();

    // Maps the window on this thread's connection to `displayName` (empty: the environment's), named
    // `name`, selecting `events`; false without a display.
    bool open(const std::string& displayName, const std::string& name, int width, int height, long events);

    bool hasFaces() const { return draw && title && body; }
    int advance(XftFont* face, std::string_view text) const;
    // Greedy wrapping at spaces; a word wider than the line stands alone.
    std::vector<std::string> lines(XftFont* face, const std::string& text, int limit) const;
    // Draws `text` in the colour `color` (an X colour name) with its baseline at y.
    void text(XftFont* face, const char* color, int x, int y, std::string_view text) const;
    void rect(const char* color, int x, int y, int width, int height) const;
    // The wrapped lines from `baseline` on; answers the baseline after the last one.
    int paragraph(XftFont* face, const std::string& text, int x, int baseline, int limit) const;
};

}  // namespace lumorra::platform::x11
