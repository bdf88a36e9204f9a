#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::platform {

// A plain Xlib client of the tests: solid windows, titled and claiming a pid as asked.
class X11TestClient {
public:
    explicit X11TestClient(const std::string& display) : display_(XOpenDisplay(display.c_str()), XCloseDisplay) {}
    bool ok() const { return display_ != nullptr; }
    Display* display() const { return display_.get(); }

    // A mapped window filled with `rgb` (0xRRGGBB).
    Window window(int x, int y, int width, int height, std::uint32_t rgb, const char* title = nullptr,
                  std::optional<long> pid = std::nullopt) {
        Display* d = display_.get();
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                                             static_cast<unsigned>(height), 0, 0, rgb);
        if (title) XStoreName(d, w, title);
        if (pid) {
            XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&*pid), 1);
        }
        XMapWindow(d, w);
        XSync(d, False);
        return w;
    }

    // Fills a rectangle of the window with `rgb`.
    void fill(Window w, int x, int y, int width, int height, std::uint32_t rgb) {
        Display* d = display_.get();
        GC gc = XCreateGC(d, w, 0, nullptr);
        XSetForeground(d, gc, rgb);
        XFillRectangle(d, w, gc, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XFreeGC(d, gc);
        XSync(d, False);
    }

private:
    std::unique_ptr<Display, int (*)(Display*)> display_;
};

// The 0xRRGGBB colour of a BGRA pixel.
inline std::uint32_t rgbAt(const std::uint8_t* pixels, std::size_t bytesPerRow, std::int64_t x, std::int64_t y) {
    const std::uint8_t* p = pixels + bytesPerRow * static_cast<std::size_t>(y) + static_cast<std::size_t>(x) * 4;
    return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// Whether two colours differ by at most `tolerance` in every channel (scaling may round a little).
inline bool near(std::uint32_t a, std::uint32_t b, int tolerance = 4) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int x = static_cast<int>((a >> shift) & 0xFF), y = static_cast<int>((b >> shift) & 0xFF);
        if (x - y > tolerance || y - x > tolerance) return false;
    }
    return true;
}

}  // namespace lumorra::platform
