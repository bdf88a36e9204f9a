/*
 * Wraps a cairo image surface with PNG loading and saving, pixel reads and drawing into a
 * rectangle. PNG bytes pass through two callbacks that cairo calls piece by piece, with the reader
 * or the output vector as their closure. An image owns one reference to its surface, which the
 * destructor releases.
 */
#include "TrayPanelKit/ui/Image.h"

#include <cstring>

namespace lumorra::tray::ui {

namespace {

struct PngReader {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    // The offset never exceeds the size, so the subtraction can't wrap. A read past the end fails
    // as a whole and copies nothing.
    if (reader->bytes.size() - reader->offset < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader->bytes.data() + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

cairo_status_t writePngChunk(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Image::Image(int pixelWidth, int pixelHeight, Size size)
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight)), size_(size) {}

// Takes over the caller's reference. The logical size equals the pixel size.
Image::Image(cairo_surface_t* surface)
    : surface_(surface),
      size_{static_cast<double>(cairo_image_surface_get_width(surface)),
            static_cast<double>(cairo_image_surface_get_height(surface))} {}

Image::~Image() { cairo_surface_destroy(surface_); }

std::shared_ptr<Image> Image::fromPng(std::span<const std::uint8_t> bytes) {
    PngReader reader{bytes};
    cairo_surface_t* loaded = cairo_image_surface_create_from_png_stream(readPng, &reader);
    // On failure cairo returns a surface in an error state, not null, so the status is what tells.
    if (cairo_surface_status(loaded) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(loaded);
        return nullptr;
    }
    // Gray or RGB files load in other formats; the panel draws and reads ARGB only.
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(loaded),
                                                       cairo_image_surface_get_height(loaded));
    cairo_t* context = cairo_create(argb);
    cairo_set_source_surface(context, loaded, 0, 0);
    // SOURCE replaces the target's pixels, alpha included, instead of blending over them.
    cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
    cairo_paint(context);
    cairo_destroy(context);
    cairo_surface_destroy(loaded);
    if (cairo_surface_status(argb) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(argb);
        return nullptr;
    }
    return std::shared_ptr<Image>(new Image(argb));
}

int Image::pixelWidth() const noexcept { return cairo_image_surface_get_width(surface_); }
int Image::pixelHeight() const noexcept { return cairo_image_surface_get_height(surface_); }

Rgba Image::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= pixelWidth() || y >= pixelHeight()) return {0, 0, 0, 0};
    // Pending drawing must reach memory before the bytes are read directly.
    cairo_surface_flush(surface_);
    const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    std::uint32_t value = 0;
    // A pixel is a 32-bit value in native byte order with alpha in the top byte.
    std::memcpy(&value, row + 4 * x, 4);
    const double a = ((value >> 24) & 0xff) / 255.0;
    if (a == 0) return {0, 0, 0, 0};
    // Cairo stores colours multiplied by alpha, and the division undoes that: a stored 64 at alpha
    // 128 reads as 0.5. Alpha 0 has returned already, as it would divide by zero.
    const auto channel = [&](int shift) { return ((value >> shift) & 0xff) / 255.0 / a; };
    return {channel(16), channel(8), channel(0), a};
}

std::vector<std::uint8_t> Image::pngBytes() const {
    std::vector<std::uint8_t> out;
    // A failed write may leave part of a file in the vector; callers get an empty one instead.
    if (cairo_surface_write_to_png_stream(surface_, writePngChunk, &out) != CAIRO_STATUS_SUCCESS) out.clear();
    return out;
}

bool Image::writePng(const std::string& path) const {
    return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

void drawImage(cairo_t* context, const Image& image, Rect rect, std::optional<Rgba> tint, ImageFilter filter) {
    if (rect.empty() || image.pixelWidth() == 0 || image.pixelHeight() == 0) return;
    cairo_save(context);
    cairo_translate(context, rect.x, rect.y);
    // From here one unit is one image pixel: a 32 pixel wide image in a rectangle 16 wide is
    // scaled by 0.5.
    cairo_scale(context, rect.width / image.pixelWidth(), rect.height / image.pixelHeight());
    // Smoothing would spread the edge pixels past the rectangle; a picture covers its rectangle only.
    cairo_rectangle(context, 0, 0, image.pixelWidth(), image.pixelHeight());
    cairo_clip(context);
    // A template lends only its alpha, as a stencil for the tint. Without a tint it is painted in
    // its own colours.
    if (image.isTemplate() && tint) {
        cairo_set_source_rgba(context, tint->red, tint->green, tint->blue, tint->alpha);
        cairo_mask_surface(context, image.surface(), 0, 0);
    } else {
        cairo_set_source_surface(context, image.surface(), 0, 0);
        if (filter == ImageFilter::nearest) cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_NEAREST);
        cairo_paint(context);
    }
    cairo_restore(context);
}

}  // namespace lumorra::tray::ui
