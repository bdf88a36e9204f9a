/*
 * Checks that SystemPasteboardImages recognises bitmaps and converts TIFF to PNG, using images
 * that gdk-pixbuf encodes in memory, so no image files are needed.
 */
#include "LumorraPlatform/clipboard/SystemPasteboardImages.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using lumorra::platform::SystemPasteboardImages;

namespace {

// A 3x2 image in the given format, made by gdk-pixbuf itself.
std::vector<std::uint8_t> encoded(const char* format) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
    // The colour is given as RGBA; this pixbuf has no alpha channel, so the last byte has no
    // effect.
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    gchar* buffer = nullptr;
    gsize size = 0;
    // The first nullptr drops the error details, the second ends the empty list of save options.
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr);
    g_object_unref(pixbuf);
    // An empty vector means that the format could not be written; the test asserts against it
    // before relying on the TIFF.
    if (!saved) return {};
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    g_free(buffer);
    return bytes;
}

}  // namespace

TEST(SystemPasteboardImages, TellsBitmapsApartAndTurnsATiffIntoAPng) {
    const SystemPasteboardImages images;
    const auto tiff = encoded("tiff");
    ASSERT_FALSE(tiff.empty());
    EXPECT_TRUE(images.isBitmap(tiff));
    EXPECT_TRUE(images.isBitmap(encoded("png")));
    const std::vector<std::uint8_t> garbage{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    EXPECT_FALSE(images.isBitmap(garbage));
    EXPECT_FALSE(images.isBitmap({}));

    const auto png = images.pngFromBitmap(tiff);
    ASSERT_TRUE(png.has_value());
    const std::vector<std::uint8_t> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Checked first because std::equal reads eight bytes from the PNG without knowing where it
    // ends.
    ASSERT_GT(png->size(), signature.size());
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png->begin()));
    EXPECT_TRUE(images.isBitmap(*png));
    EXPECT_EQ(images.pngFromBitmap(garbage), std::nullopt);
}
