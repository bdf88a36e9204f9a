#pragma once

#include "TrayPanelKit/ui/Geometry.h"
#include "TrayPanelKit/ui/Image.h"
#include "TrayPanelKit/ui/SystemColors.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::tray {

// One rectangle as the file lists it: [x, y, w, h, c] in grid cells from the top left (y downwards) and a
// palette index. Lists of another length are kept as read and ignored wherever rectangles are used.
using LumoRect = std::vector<double>;
using LumoRects = std::vector<LumoRect>;

// The mascot's sprite frames ("lumo-ip.json"): a grid, a palette, the emblem, the moods shown dimmed and
// the frames by name, each a list of rectangles painted in order.
struct LumoFrames {
    static constexpr double kPixelsPerCell = 8;
    static constexpr double kPointsPerCell = 3.6;

    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::string> palette;
    LumoRects emblem;
    std::vector<std::string> dim;
    std::map<std::string, LumoRects> frames;
    bool operator==(const LumoFrames&) const = default;

    // All six keys are required and typed; other keys are ignored. None when the document does not fit.
    static std::optional<LumoFrames> decode(const nlohmann::json& document);
    static std::optional<LumoFrames> decode(std::span<const std::uint8_t> bytes);

    // A palette text: exactly seven characters, the first not examined, the other six one hexadecimal
    // number 0xRRGGBB; anything else is white. (Stricter asset colours, "#RRGGBB" only, are the assets'.)
    static ui::Rgba colourOf(std::string_view text);

    // The rectangles as an sRGB bitmap of width x 8 by height x 8 pixels, transparent where nothing is
    // painted, without anti-aliasing. A rectangle whose index (fraction dropped) is not finite or outside
    // the palette is skipped. None when the bitmap cannot be made.
    ui::ImagePtr render(const LumoRects& rects) const;
    // The union of the five-number rectangles in cells (y downwards); none without one.
    static std::optional<ui::Rect> box(const LumoRects& rects);
};

}  // namespace lumorra::tray
