/*
 * Draws small PNG pictures in memory with Cairo and writes them, together with JSON texts, into a
 * folder laid out as an asset root. Both painters go through paintPng, which owns the surface and
 * the context and returns the encoded bytes. The writers take those bytes or a text and create the
 * folders they need. Filling a whole sample root chains all of this, with fixed inputs, so every
 * run asks for the same pictures and texts.
 */
#include "TrayPanelKit/testing/AssetPainter.h"

#include "TrayPanelKit/assets/PanelAssets.h"

#include <cairo.h>

#include <cmath>
#include <fstream>

namespace lumorra::tray::testing {

namespace {

// Cairo hands over the PNG in pieces, so each call appends to the vector that paintPng passed as
// the closure.
cairo_status_t appendChunk(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// The new ARGB32 surface starts fully transparent, so whatever `paint` leaves alone stays
// transparent. The surface must outlive the encoding, while the context is finished with as soon
// as painting ends.
template <class Paint>
std::vector<std::uint8_t> paintPng(int pixels, Paint paint) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
    cairo_t* context = cairo_create(surface);
    paint(context);
    cairo_destroy(context);
    std::vector<std::uint8_t> out;
    cairo_surface_write_to_png_stream(surface, appendChunk, &out);
    cairo_surface_destroy(surface);
    return out;
}

// Each colour byte becomes a share of 255: 0x3366cc gives 0.2, 0.4 and 0.8. Bits above the lowest
// 24 are masked off.
void setColour(cairo_t* context, std::uint32_t colour) {
    cairo_set_source_rgb(context, ((colour >> 16) & 0xff) / 255.0, ((colour >> 8) & 0xff) / 255.0, (colour & 0xff) / 255.0);
}

}  // namespace

std::vector<std::uint8_t> discPng(int pixels, std::uint32_t colour) {
    return paintPng(pixels, [&](cairo_t* context) {
        setColour(context, colour);
        // The radius is a quarter of the side: 36 pixels give centre 18 and radius 9, so the disc
        // spans 9 to 27 and the corners stay empty.
        cairo_arc(context, pixels / 2.0, pixels / 2.0, pixels / 4.0, 0, 2 * M_PI);
        cairo_fill(context);
    });
}

std::vector<std::uint8_t> glyphPng(int pixels) {
    return paintPng(pixels, [&](cairo_t* context) {
        // For 32 pixels the inset is 4, the square 24 wide and the line about 2.7, so the outer
        // half of the stroke still fits in the margin.
        const double inset = pixels / 8.0;
        cairo_set_source_rgb(context, 0, 0, 0);
        cairo_set_line_width(context, pixels / 12.0);
        cairo_rectangle(context, inset, inset, pixels - 2 * inset, pixels - 2 * inset);
        // Moving starts a second subpath, so one stroke call draws the square and the diagonal
        // together.
        cairo_move_to(context, inset, pixels - inset);
        cairo_line_to(context, pixels - inset, inset);
        cairo_stroke(context);
    });
}

void writeAsset(const std::filesystem::path& root, const std::string& relativePath, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path path = root / relativePath;
    std::filesystem::create_directories(path.parent_path());
    // Truncating replaces an earlier file of the same name, and binary mode keeps the PNG bytes
    // unchanged.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeAsset(const std::filesystem::path& root, const std::string& relativePath, const std::string& text) {
    writeAsset(root, relativePath, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string sampleLumoFrames() {
    // A 20 x 25 mascot: ears, body, cream belly, feet; the frames differ by eyes and mouth.
    const std::string body = "[4,2,3,2,0],[13,2,3,2,0],[4,4,12,16,0],[7,12,6,6,2],[5,20,4,3,3],[11,20,4,3,3]";
    // Read as x, y, width, height and palette index, an open eye fills rows 8 and 9, while a shut
    // one keeps only row 9.
    const std::string open = "[7,8,2,2,1],[11,8,2,2,1]";
    const std::string shut = "[7,9,2,1,1],[11,9,2,1,1]";
    const auto frame = [&](const char* name, const std::string& face) {
        return "\"" + std::string(name) + "\":[" + body + "," + face + "]";
    };
    std::string frames = frame("idle", open) + "," + frame("blink", shut) + "," + frame("sleep", shut) + "," +
                         frame("happy", shut + ",[9,11,2,1,1]") + "," + frame("work", open + ",[9,11,2,1,1]") + "," +
                         frame("ask", "[7,7,2,3,1],[11,8,2,2,1]") + "," + frame("listen", open) + "," +
                         frame("dispatch", open + ",[8,11,4,1,1]") + "," + frame("connecting", "[7,8,2,2,1],[11,9,2,1,1]") +
                         "," + frame("offline", shut) + "," + frame("oops", open + ",[8,11,4,2,1]");
    return R"({"width":20,"height":25,"palette":["#F4A261","#2C2A28","#FFF3DF","#E76F51","#FFFFFF","#E05A29"],)"
           R"("emblem":[[8,13,4,3,5],[9,14,2,1,4]],"dim":["offline"],"frames":{)" +
           frames + "}}";
}

void writeSampleAssetRoot(const std::filesystem::path& root) {
    for (const char* name : {"chevron-down", "chevron-right", "folder", "message-square", "square-pen", "eye-off",
                             "monitor-up", "app-window", "settings"}) {
        writeAsset(root, std::string("lucide/") + name + ".png", glyphPng(32));
    }
    // The unsigned product wraps and the mask keeps 24 bits, so each brand gets a repeatable
    // colour within 0xRRGGBB.
    std::uint32_t colour = 0x3366cc;
    for (std::string_view brand : PanelAssets::kBrands) {
        writeAsset(root, "brands/" + std::string(brand) + ".png", discPng(32, colour));
        colour = (colour * 2654435761u) & 0xffffff;
    }
    writeAsset(root, "menu-bar-icon.png", discPng(36, 0x000000));
    writeAsset(root, "quota-ring.json",
               std::string(R"({"normal":["#34C759","#1E7A34"],"warning":["#FF9500","#A35F00"],)"
                           R"("critical":["#FF3B30","#A3261F"]})"));
    writeAsset(root, "lumo-ip.json", sampleLumoFrames());
}

}  // namespace lumorra::tray::testing
