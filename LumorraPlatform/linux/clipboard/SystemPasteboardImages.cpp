/*
 * Checks image bytes and converts them to PNG through gdk-pixbuf. Both methods run the same full
 * decode, keep nothing between calls and report failure as false or none, dropping the library's
 * error.
 */
#include "LumorraPlatform/clipboard/SystemPasteboardImages.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

namespace lumorra::platform {

namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, ObjectUnref>;

// The decoded image, or null. The loader is always closed, also after a failed write.
Pixbuf decode(std::span<const std::uint8_t> data) {
    if (data.empty()) return nullptr;
    std::unique_ptr<GdkPixbufLoader, ObjectUnref> loader(gdk_pixbuf_loader_new());
    GError* error = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), data.data(), data.size(), &error);
    // Clearing also resets the pointer to null, which GLib requires before the close below can
    // report through the same variable.
    g_clear_error(&error);
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
    g_clear_error(&error);
    if (!written || !closed) return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf) return nullptr;
    // The loader owns its pixbuf and is released on return, so the result takes a reference of its
    // own.
    return Pixbuf(GDK_PIXBUF(g_object_ref(pixbuf)));
}

}  // namespace

bool SystemPasteboardImages::isBitmap(std::span<const std::uint8_t> data) const { return decode(data) != nullptr; }

std::optional<std::vector<std::uint8_t>> SystemPasteboardImages::pngFromBitmap(std::span<const std::uint8_t> data) const {
    const Pixbuf pixbuf = decode(data);
    if (!pixbuf) return std::nullopt;
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", &error, nullptr)) {
        g_clear_error(&error);
        return std::nullopt;
    }
    // The buffer comes from GLib's allocator and is the caller's to release, hence the copy and
    // then g_free.
    std::vector<std::uint8_t> png(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
    if (png.empty()) return std::nullopt;
    return png;
}

}  // namespace lumorra::platform
