#pragma once

#include "LumorraPlatform/capture/ScreenCaptureTypes.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::platform {

// sRGB components and alpha, 0...1.
struct CoverColor {
    double red = 0, green = 0, blue = 0, alpha = 1;

    static constexpr CoverColor white(double level, double alpha = 1) { return {level, level, level, alpha}; }
    bool operator==(const CoverColor&) const = default;
};

// One line of text; (x, y) is the top left of its line box.
struct CoverText {
    double x = 0, y = 0;
    std::string text;
    double size = 0;   // points
    int weight = 400;  // 300 light, 400 regular, 500 medium, 600 semibold
    CoverColor color;

    bool operator==(const CoverText&) const = default;
};

struct CoverRoundedRect {
    PlatformRect rect;
    double radius = 0;
    std::optional<CoverColor> fill;
    std::optional<CoverColor> stroke;  // drawn inside the border
    double lineWidth = 0;

    bool operator==(const CoverRoundedRect&) const = default;
};

// A stroked circular arc, from `startDegrees` clockwise from the top over `sweepDegrees`.
struct CoverArc {
    double centerX = 0, centerY = 0, radius = 0;
    double startDegrees = 0, sweepDegrees = 360;
    double lineWidth = 1;
    CoverColor color;
    bool roundCaps = false;

    bool operator==(const CoverArc&) const = default;
};

// What an overlay view paints over the black cover, in points from its top left, in order.
struct CoverDrawing {
    using Item = std::variant<CoverText, CoverRoundedRect, CoverArc>;

    double width = 0, height = 0;
    std::vector<Item> items;

    // Appends `part`'s items moved by (dx, dy).
    void place(const CoverDrawing& part, double dx, double dy);

    bool operator==(const CoverDrawing&) const = default;
};

}  // namespace lumorra::platform
