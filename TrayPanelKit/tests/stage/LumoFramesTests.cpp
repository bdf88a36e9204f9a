/*
 * Checks how a JSON document of pixel art becomes frames and then bitmaps: decode() accepts or
 * refuses the document, colourOf() reads the palette texts, render() paints lists of rectangles
 * onto the cell grid and box() measures them. A rectangle is a list of x, y, width, height and
 * palette index. Decoding is strict about types but keeps rectangles of other lengths, which
 * render() and box() then pass over. The last test runs the sample asset through the same path.
 */
#include "TrayPanelKit/stage/LumoFrames.h"

#include "TrayPanelKit/stage/PanelStageView.h"
#include "TrayPanelKit/testing/AssetPainter.h"

#include <gtest/gtest.h>

#include <string>

namespace lumorra::tray {
namespace {

using nlohmann::json;

// Parsed anew on each call, so a test can alter its copy without affecting another. The "extra"
// key shows that unknown keys do not stop decoding.
json sampleDocument() {
    return json::parse(R"({
        "width": 20, "height": 25,
        "palette": ["#ff0000", "#00ff00", "#0000ff"],
        "emblem": [[8, 12, 4, 3, 2]],
        "dim": ["sleep"],
        "frames": {"idle": [[0, 0, 1, 1, 0]]},
        "extra": {"ignored": true}
    })");
}

// Leaves out the emblem, the dim list and the frames, as render() is handed its rectangles
// directly.
LumoFrames grid(std::vector<std::string> palette) {
    LumoFrames frames;
    frames.width = 20;
    frames.height = 25;
    frames.palette = std::move(palette);
    return frames;
}

TEST(LumoFramesTest, DecodingNeedsAllSixKeysWithTheirTypes) {
    const auto decoded = LumoFrames::decode(sampleDocument());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 20);
    EXPECT_EQ(decoded->palette.size(), 3u);
    EXPECT_EQ(decoded->emblem, (LumoRects{{8, 12, 4, 3, 2}}));
    EXPECT_EQ(decoded->dim, std::vector<std::string>{"sleep"});
    EXPECT_EQ(decoded->frames.at("idle"), (LumoRects{{0, 0, 1, 1, 0}}));

    // Rectangles of another length are kept as read and only ignored where they are used.
    json odd = sampleDocument();
    odd["frames"]["idle"] = json::parse("[[1, 2, 3, 4], [1, 2, 3, 4, 5, 6], [0.5, 1.5, 2, 2, 1.9]]");
    ASSERT_TRUE(LumoFrames::decode(odd));
    // The lists of four, six and five numbers all survive, fractions included.
    EXPECT_EQ(LumoFrames::decode(odd)->frames.at("idle").size(), 3u);

    const struct {
        const char* what;
        const char* pointer;
        json value;  // null: the key is removed
    } invalid[] = {
        {"no width", "/width", nullptr},
        {"no height", "/height", nullptr},
        {"no palette", "/palette", nullptr},
        {"no emblem", "/emblem", nullptr},
        {"no dim", "/dim", nullptr},
        {"no frames", "/frames", nullptr},
        {"fractional width", "/width", 20.5},
        {"width as text", "/width", "20"},
        {"palette entry not text", "/palette", json::parse("[1]")},
        {"dim not a list", "/dim", "sleep"},
        {"rectangle not a list", "/emblem", json::parse("[5]")},
        {"rectangle with text", "/emblem", json::parse(R"([[1, 2, 3, 4, "5"]])")},
        {"rectangle with null", "/frames/idle", json::parse("[[1, 2, 3, 4, null]]")},
        {"frames as a list", "/frames", json::parse("[]")},
    };
    for (const auto& c : invalid) {
        json document = sampleDocument();
        const json::json_pointer pointer(c.pointer);
        // A JSON null as the value means "remove the key", found through its parent. The
        // "rectangle with null" case holds a list with a null inside, so it takes the other branch
        // and replaces the value.
        if (c.value.is_null()) document[pointer.parent_pointer()].erase(pointer.back());
        else document[pointer] = c.value;
        EXPECT_FALSE(LumoFrames::decode(document)) << c.what;
    }
    // Valid JSON whose top level is not an object is refused as well.
    EXPECT_FALSE(LumoFrames::decode(json::parse("[]")));

    const std::string text = sampleDocument().dump();
    // The overload for raw bytes must give the same result as the parsed document, and broken JSON
    // must give an empty result instead of an exception.
    EXPECT_EQ(LumoFrames::decode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())), decoded);
    const std::string broken = "{\"width\": 20,";
    EXPECT_FALSE(LumoFrames::decode(std::span(reinterpret_cast<const std::uint8_t*>(broken.data()), broken.size())));
}

TEST(LumoFramesTest, PaletteTextsReadTheLastSixOfSevenCharacters) {
    const ui::Rgba white{1, 1, 1, 1};
    const ui::Rgba orange{1, 0x88 / 255.0, 0, 1};
    const struct {
        const char* text;
        ui::Rgba colour;
    } cases[] = {
        {"#ff8800", orange}, {"#FF8800", orange}, {"#Ff8800", orange},
        {"x00ff00", {0, 1, 0, 1}},            // the first character is not examined
        {"\xc3\xa9" "00ff00", {0, 1, 0, 1}},  // nor is a first character of two bytes
        {"ff8800", white},                    // six characters
        {"#ff880", white},
        {"#ff88000", white},
        {"#ff88g0", white},
        {"#ff 880", white},
        {"##ff8800", white},
        {"", white},
    };
    // The length is counted in characters, not bytes: the accented case has eight bytes but seven
    // characters and is read as green. A text of another length, or with a non-hex character among
    // the last six, gives white.
    for (const auto& c : cases) EXPECT_EQ(LumoFrames::colourOf(c.text), c.colour) << c.text;
}

TEST(LumoFramesTest, RectanglesPaintBottomUpWithoutAntialiasing) {
    const LumoFrames frames = grid({"#ff0000", "#00ff00"});
    const ui::ImagePtr image = frames.render({{0, 0, 1, 1, 0}});
    ASSERT_TRUE(image);
    // Each cell is 8 pixels wide and high, so 20 x 25 cells make 160 x 200 pixels.
    EXPECT_EQ(image->pixelWidth(), 160);
    EXPECT_EQ(image->pixelHeight(), 200);
    // The grid's top-left cell: bitmap rows 192 to 199 counted from the bottom, 0 to 7 from the top.
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) ASSERT_EQ(image->pixel(x, y), (ui::Rgba{1, 0, 0, 1})) << x << "," << y;
    }
    // The pixels just right of and below the cell stay fully transparent, so the rectangle does
    // not spill over.
    EXPECT_EQ(image->pixel(8, 0).alpha, 0);
    EXPECT_EQ(image->pixel(0, 8).alpha, 0);

    // Later rectangles over earlier ones; fractions of cells land on whole pixels, never blended.
    const ui::ImagePtr layered = frames.render({{2, 3, 2, 2, 0}, {3, 3, 1, 1, 1}, {10, 10, 0.5, 0.5, 1.9}});
    ASSERT_TRUE(layered);
    // The first rectangle covers pixels 16 to 31 across and 24 to 39 down. The second covers 24 to
    // 31 both ways, so (24, 24) turns green while (24, 32), just below it, stays red.
    EXPECT_EQ(layered->pixel(16, 24), (ui::Rgba{1, 0, 0, 1}));
    EXPECT_EQ(layered->pixel(24, 24), (ui::Rgba{0, 1, 0, 1}));
    EXPECT_EQ(layered->pixel(24, 32), (ui::Rgba{1, 0, 0, 1}));
    EXPECT_EQ(layered->pixel(83, 83), (ui::Rgba{0, 1, 0, 1}));  // index 1.9 is entry 1
    // Half a cell from cell 10 covers pixels 80 to 83, so 84 is already outside.
    EXPECT_EQ(layered->pixel(84, 84).alpha, 0);
    // The range crosses both the left and the right edge of the half cell, where blending would
    // show as a partial alpha.
    for (int x = 78; x < 88; ++x) {
        const double alpha = layered->pixel(x, 82).alpha;
        EXPECT_TRUE(alpha == 0 || alpha == 1) << x;
    }

    // Skipped: four and six numbers, an index of -1, the palette's length or beyond, not finite.
    const double inf = std::numeric_limits<double>::infinity();
    // With two palette entries, index 2 is the first one out of range. Every rectangle here covers
    // the same cell, so the one that paints is visible on its own.
    const ui::ImagePtr skipped = frames.render({{0, 0, 1, 1}, {0, 0, 1, 1, 0, 0}, {0, 0, 1, 1, -1}, {0, 0, 1, 1, 2},
                                                {0, 0, 1, 1, inf}, {0, 0, 1, 1, std::nan("")}, {0, 0, 1, 1, -0.5}});
    ASSERT_TRUE(skipped);
    // -0.5 drops its fraction to index 0 and paints.
    EXPECT_EQ(skipped->pixel(0, 0), (ui::Rgba{1, 0, 0, 1}));
    const ui::ImagePtr none = frames.render({{0, 0, 1, 1}, {0, 0, 1, 1, 0, 0}, {0, 0, 1, 1, -1}, {0, 0, 1, 1, 2}});
    // Steps of 7 are shorter than a cell's 8 pixels, so at least one sample falls into each cell.
    for (int y = 0; y < 200; y += 7) {
        for (int x = 0; x < 160; x += 7) ASSERT_EQ(none->pixel(x, y).alpha, 0);
    }

    // A bad palette text paints white.
    EXPECT_EQ(grid({"ff8800"}).render({{0, 0, 1, 1, 0}})->pixel(3, 3), (ui::Rgba{1, 1, 1, 1}));

    // No bitmap for an empty or oversized grid.
    LumoFrames empty = frames;
    empty.width = 0;
    EXPECT_FALSE(empty.render({{0, 0, 1, 1, 0}}));
    LumoFrames huge = frames;
    // 1 << 20 rows of cells would need more than eight million pixel rows, and render() returns no
    // image.
    huge.height = 1 << 20;
    EXPECT_FALSE(huge.render({{0, 0, 1, 1, 0}}));
}

TEST(LumoFramesTest, TheBoxIsTheUnionOfFiveNumberRectangles) {
    EXPECT_EQ(LumoFrames::box({}), std::nullopt);
    EXPECT_EQ(LumoFrames::box({{0, 0, 1, 1}, {0, 0, 1, 1, 0, 0}}), std::nullopt);
    EXPECT_EQ(LumoFrames::box({{8, 12, 4, 3, 2}}), (ui::Rect{8, 12, 4, 3}));
    // The union runs from 8 to 12 across and from 10 to 15 down, hence a size of 4 x 5. The large
    // rectangle has only four numbers and does not widen it.
    EXPECT_EQ(LumoFrames::box({{8, 12, 4, 3, 2}, {0, 0, 50, 50}, {10, 10, 1, 1, 0}}), (ui::Rect{8, 10, 4, 5}));
    // A negative width reaches to the left: from 4 back to 2, which is returned as x 2 with width
    // 2.
    EXPECT_EQ(LumoFrames::box({{4, 4, -2, 1, 0}}), (ui::Rect{2, 4, 2, 1}));
}

TEST(LumoFramesTest, TheSampleAssetRootsFramesHoldEveryFrameTheStageShows) {
    const std::string text = testing::sampleLumoFrames();
    const auto frames = LumoFrames::decode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    ASSERT_TRUE(frames);
    // The names come from the stage's own list, so a motion added there also needs a frame in the
    // sample; "happy" and "blink" are added by hand.
    std::vector<std::string> names(StageMotion::kKnown.begin(), StageMotion::kKnown.end());
    names.push_back("happy");
    names.push_back("blink");
    for (const std::string& name : names) {
        // Asserted before at(), which would throw for a missing name without saying which one it
        // was.
        ASSERT_TRUE(frames->frames.contains(name)) << name;
        EXPECT_TRUE(frames->render(frames->frames.at(name))) << name;
    }
    EXPECT_TRUE(LumoFrames::box(frames->emblem));
}

}  // namespace
}  // namespace lumorra::tray
