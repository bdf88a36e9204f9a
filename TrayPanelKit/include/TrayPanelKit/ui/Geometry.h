#pragma once

namespace lumorra::tray::ui {

// Points, y downwards (the X and Cairo convention); a view that draws y upwards flips its own context.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;

    Size size() const noexcept { return {width, height}; }
    bool empty() const noexcept { return width <= 0 || height <= 0; }
    bool contains(Point p) const noexcept { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
    bool intersects(Rect r) const noexcept {
        return !empty() && !r.empty() && r.x < x + width && x < r.x + r.width && r.y < y + height && y < r.y + r.height;
    }
    // The common part (empty when there is none).
    Rect intersection(Rect r) const noexcept {
        if (!intersects(r)) return {};
        const double left = x > r.x ? x : r.x, top = y > r.y ? y : r.y;
        const double right = x + width < r.x + r.width ? x + width : r.x + r.width;
        const double bottom = y + height < r.y + r.height ? y + height : r.y + r.height;
        return {left, top, right - left, bottom - top};
    }
    // The smallest rectangle holding both; an empty one adds nothing.
    Rect united(Rect r) const noexcept {
        if (r.empty()) return *this;
        if (empty()) return r;
        const double left = x < r.x ? x : r.x, top = y < r.y ? y : r.y;
        const double right = x + width > r.x + r.width ? x + width : r.x + r.width;
        const double bottom = y + height > r.y + r.height ? y + height : r.y + r.height;
        return {left, top, right - left, bottom - top};
    }
    Rect offsetBy(double dx, double dy) const noexcept { return {x + dx, y + dy, width, height}; }
};

}  // namespace lumorra::tray::ui
