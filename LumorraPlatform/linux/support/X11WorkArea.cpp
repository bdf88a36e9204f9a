#include "linux/support/X11WorkArea.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <vector>

namespace lumorra::platform::x11 {

namespace {

std::optional<std::vector<long>> cardinals(Display* display, Window window, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) != Success || !data) {
        return std::nullopt;
    }
    std::optional<std::vector<long>> out;
    if (format == 32) {
        const auto* values = reinterpret_cast<const long*>(data);
        out = std::vector<long>(values, values + count);
    }
    XFree(data);
    return out;
}

}  // namespace

std::optional<PlatformRect> workArea(Display* display) {
    const Window root = DefaultRootWindow(display);
    const auto area = cardinals(display, root, "_NET_WORKAREA");
    if (!area || area->size() < 4) return std::nullopt;
    const auto current = cardinals(display, root, "_NET_CURRENT_DESKTOP");
    std::size_t desktop = current && !current->empty() ? static_cast<std::size_t>((*current)[0]) : 0;
    if (4 * desktop + 3 >= area->size()) desktop = 0;
    const long* r = area->data() + 4 * desktop;
    return PlatformRect{static_cast<double>(r[0]), static_cast<double>(r[1]), static_cast<double>(r[2]),
                        static_cast<double>(r[3])};
}

PlatformRect intersection(const PlatformRect& a, const PlatformRect& b) {
    const double x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    const double right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= x || bottom <= y) return {x, y, 0, 0};
    return {x, y, right - x, bottom - y};
}

}  // namespace lumorra::platform::x11
