#include "TrayPanelKit/stage/LumoFrames.h"

#include "TrayPanelKit/assets/PanelAssets.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <cmath>

namespace lumorra::tray {

namespace {

// Cairo's largest image side.
constexpr std::int64_t kMaxBitmapSide = 32767;

LumoRects readRects(const core::JsonReader& reader) {
    LumoRects out;
    for (const core::JsonReader& element : reader.elements()) {
        LumoRect rect;
        for (const core::JsonReader& number : element.elements()) rect.push_back(number.read<double>());
        out.push_back(std::move(rect));
    }
    return out;
}

std::vector<std::string> readTexts(const core::JsonReader& reader) {
    std::vector<std::string> out;
    for (const core::JsonReader& element : reader.elements()) out.push_back(element.read<std::string>());
    return out;
}

// Whether the UTF-8 text is exactly one user-perceived character.
bool isOneCharacter(std::string_view text) {
    if (text.empty()) return false;
    if (text.size() == 1) return static_cast<unsigned char>(text[0]) < 0x80;
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    bool one = false;
    if (U_SUCCESS(status)) {
        ubrk_setUText(breaks, utext, &status);
        if (U_SUCCESS(status)) {
            const std::int32_t first = ubrk_following(breaks, 0);
            one = first != UBRK_DONE && static_cast<std::size_t>(first) == text.size();
        }
    }
    if (breaks) ubrk_close(breaks);
    utext_close(utext);
    return one;
}

bool isFive(const LumoRect& rect) noexcept { return rect.size() == 5; }

}  // namespace

std::optional<LumoFrames> LumoFrames::decode(const nlohmann::json& document) {
    try {
        const core::JsonReader root = core::JsonReader(document).object();
        LumoFrames out;
        out.width = root.required<std::int64_t>("width");
        out.height = root.required<std::int64_t>("height");
        out.palette = readTexts(root.field("palette"));
        out.emblem = readRects(root.field("emblem"));
        out.dim = readTexts(root.field("dim"));
        for (const auto& [name, rects] : root.field("frames").members()) out.frames.emplace(name, readRects(rects));
        return out;
    } catch (const core::Error&) {
        return std::nullopt;
    }
}

std::optional<LumoFrames> LumoFrames::decode(std::span<const std::uint8_t> bytes) {
    const std::optional<nlohmann::json> document = core::parseStrictJsonObject(bytes);
    if (!document) return std::nullopt;
    return decode(*document);
}

ui::Rgba LumoFrames::colourOf(std::string_view text) {
    constexpr ui::Rgba white{1, 1, 1, 1};
    // Six hex digits are six bytes; what stands before them must be one character, whichever it is.
    if (text.size() < 7 || !isOneCharacter(text.substr(0, text.size() - 6))) return white;
    return PanelAssets::parseColourText("#" + std::string(text.substr(text.size() - 6))).value_or(white);
}

ui::ImagePtr LumoFrames::render(const LumoRects& rects) const {
    if (width <= 0 || height <= 0 || width * 8 > kMaxBitmapSide || height * 8 > kMaxBitmapSide) return nullptr;
    const int pixelWidth = static_cast<int>(width * 8), pixelHeight = static_cast<int>(height * 8);
    auto image = std::make_shared<ui::Image>(pixelWidth, pixelHeight, ui::Size{static_cast<double>(pixelWidth),
                                                                               static_cast<double>(pixelHeight)});
    if (cairo_surface_status(image->surface()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_t* context = cairo_create(image->surface());
    cairo_set_antialias(context, CAIRO_ANTIALIAS_NONE);
    // The grid's arithmetic is bottom-up: origin at the bitmap's bottom left.
    cairo_translate(context, 0, pixelHeight);
    cairo_scale(context, 1, -1);
    const double cellsHigh = static_cast<double>(height);
    for (const LumoRect& rect : rects) {
        if (!isFive(rect)) continue;
        const double index = std::trunc(rect[4]);
        if (!std::isfinite(index) || index < 0 || index >= static_cast<double>(palette.size())) continue;
        const ui::Rgba colour = colourOf(palette[static_cast<std::size_t>(index)]);
        const double x = rect[0], y = rect[1], w = rect[2], h = rect[3];
        cairo_set_source_rgb(context, colour.red, colour.green, colour.blue);
        cairo_rectangle(context, 8 * x, 8 * (cellsHigh - y - h), 8 * w, 8 * h);
        cairo_fill(context);
    }
    const bool drawn = cairo_status(context) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(context);
    cairo_surface_flush(image->surface());
    return drawn ? image : nullptr;
}

std::optional<ui::Rect> LumoFrames::box(const LumoRects& rects) {
    std::optional<ui::Rect> out;
    for (const LumoRect& rect : rects) {
        if (!isFive(rect)) continue;
        // A negative extent reaches the other way, as a rectangle union reads it.
        const ui::Rect cell{std::min(rect[0], rect[0] + rect[2]), std::min(rect[1], rect[1] + rect[3]), std::abs(rect[2]),
                            std::abs(rect[3])};
        if (!out) {
            out = cell;
            continue;
        }
        const double left = std::min(out->x, cell.x), top = std::min(out->y, cell.y);
        const double right = std::max(out->x + out->width, cell.x + cell.width);
        const double bottom = std::max(out->y + out->height, cell.y + cell.height);
        out = ui::Rect{left, top, right - left, bottom - top};
    }
    return out;
}

}  // namespace lumorra::tray
