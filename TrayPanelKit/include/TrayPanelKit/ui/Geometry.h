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
};

}  // namespace lumorra::tray::ui
