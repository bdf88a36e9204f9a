#pragma once

#include "TrayPanelKit/ui/Geometry.h"
#include "TrayPanelKit/ui/SystemColors.h"

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::tray::ui {

// A picture: ARGB pixels (Cairo image surface, premultiplied) with a size in points, which may differ from
// its pixel size, and a template flag (drawn in the tint of the place that shows it).
class Image {
public:
    // An image of pixels*pixels, transparent, sized in points as given.
    Image(int pixelWidth, int pixelHeight, Size size);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // PNG bytes, or none when they do not decode. The size in points is the pixel size.
    static std::shared_ptr<Image> fromPng(std::span<const std::uint8_t> bytes);

    cairo_surface_t* surface() const noexcept { return surface_; }
    int pixelWidth() const noexcept;
    int pixelHeight() const noexcept;

    Size size() const noexcept { return size_; }
    void setSize(Size size) noexcept { size_ = size; }
    bool isTemplate() const noexcept { return template_; }
    void setTemplate(bool isTemplate) noexcept { template_ = isTemplate; }

    // The straight colour of one pixel (for tests and snapshots).
    Rgba pixel(int x, int y) const;
    std::vector<std::uint8_t> pngBytes() const;
    bool writePng(const std::string& path) const;

private:
    explicit Image(cairo_surface_t* surface);

    cairo_surface_t* surface_;
    Size size_;
    bool template_ = false;
};

using ImagePtr = std::shared_ptr<Image>;

enum class ImageFilter { smooth, nearest };

// Draws an image into `rect` of the context, scaled to fit it; a template image takes `tint` over its coverage.
// Nearest-neighbour filtering keeps magnified pixel art sharp.
void drawImage(cairo_t* context, const Image& image, Rect rect, std::optional<Rgba> tint = std::nullopt,
               ImageFilter filter = ImageFilter::smooth);

}  // namespace lumorra::tray::ui
