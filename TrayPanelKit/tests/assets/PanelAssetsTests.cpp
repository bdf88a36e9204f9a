/*
 * Checks how PanelAssets finds, decodes and remembers pictures, quota colours and the sprite frame
 * document. Most tests write files into a temporary root and then count the reads, which shows
 * both what was refused before any file access and what was kept from an earlier call. The kinds
 * differ on purpose in these expectations: a loaded glyph is kept and a missing one retried, brand
 * pictures are read at every call, and colours and frames are settled at the first call.
 */
#include "TrayPanelKit/assets/PanelAssets.h"

#include "TrayPanelKit/testing/AssetPainter.h"

#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace lumorra::tray {
namespace {

using testing::glyphPng;
using testing::writeAsset;

// An asset root in a temporary folder, read through a reader that counts what it is asked for.
struct AssetRoot {
    // The order of these members matters: root is built from home, and the reader passed to assets
    // uses root and reads. The reader also captures `this`, so a fixture has to stay where it was
    // made.
    lumorra::testing::TemporaryHome home;
    std::filesystem::path root = home.path() / "assets";
    std::vector<std::string> reads;
    PanelAssets assets{root, [this](const std::string& relativePath) {
                           reads.push_back(relativePath);
                           return readFile(relativePath);
                       }};

    // A file that can't be opened gives nullopt, while an empty one gives an empty vector.
    std::optional<std::vector<std::uint8_t>> readFile(const std::string& relativePath) {
        std::ifstream in(root / relativePath, std::ios::binary);
        if (!in) return std::nullopt;
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
};

TEST(PanelAssetsTest, GlyphNamesAreCheckedBeforeAnyFileIsRead) {
    AssetRoot fixture;
    // This file exists under the refused name, so on its own a null result for "Folder" would not
    // be explained by a missing file.
    writeAsset(fixture.root, "lucide/Folder.png", glyphPng(16));
    // The refusals cover no name, a capital, 42 characters, a slash, a dot, an empty name, a
    // leading hyphen or digit, and a space.
    const std::vector<std::optional<std::string>> refused = {
        std::nullopt, "Folder", std::string(42, 'a'), "a/b", "a.b", "", "-a", "1a", "a b",
    };
    for (const auto& name : refused) EXPECT_EQ(fixture.assets.glyph(name, 16), nullptr) << name.value_or("<none>");
    EXPECT_TRUE(fixture.reads.empty());

    // The longest accepted name has 41 characters, one fewer than the refused one above. Digits
    // and hyphens are fine after the first letter.
    EXPECT_TRUE(PanelAssets::isGlyphName(std::string(41, 'a')));
    EXPECT_TRUE(PanelAssets::isGlyphName("chevron-down2"));
}

TEST(PanelAssetsTest, GlyphLoadsOnceAtItsFirstSizeAndRetriesAMissingFile) {
    AssetRoot fixture;
    writeAsset(fixture.root, "lucide/a.png", glyphPng(32));
    const ui::ImagePtr first = fixture.assets.glyph("a", 16);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(fixture.reads, std::vector<std::string>{"lucide/a.png"});
    EXPECT_EQ(first->size(), (ui::Size{16, 16}));
    EXPECT_TRUE(first->isTemplate());
    // The file's 32 pixels are kept although the size is 16 x 16, which leaves two pixels for each
    // point.
    EXPECT_EQ(first->pixelWidth(), 32);

    // A kept glyph ignores the new size: asking for 12 returns the same 16 x 16 object without
    // another read.
    const ui::ImagePtr again = fixture.assets.glyph("a", 12);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->size(), (ui::Size{16, 16}));
    EXPECT_EQ(fixture.reads.size(), 1u);

    // A miss is not remembered, so the glyph turns up as soon as its file is written.
    EXPECT_EQ(fixture.assets.glyph("late", 16), nullptr);
    writeAsset(fixture.root, "lucide/late.png", glyphPng(16));
    EXPECT_NE(fixture.assets.glyph("late", 16), nullptr);
    // A file that is there but can't be decoded gives null, just like a missing one.
    writeAsset(fixture.root, "lucide/broken.png", std::string("not a png"));
    EXPECT_EQ(fixture.assets.glyph("broken", 16), nullptr);
}

TEST(PanelAssetsTest, BrandsAreTheSevenNamesReadAtEveryCall) {
    AssetRoot fixture;
    for (const char* name : {"hermes", "Hermes", "other", "cursor", "grok", "claude"}) {
        writeAsset(fixture.root, std::string("brands/") + name + ".png", testing::discPng(20, 0x336699));
    }
    const ui::ImagePtr hermes = fixture.assets.brand("hermes");
    ASSERT_NE(hermes, nullptr);
    EXPECT_FALSE(hermes->isTemplate());
    EXPECT_EQ(hermes->size(), (ui::Size{20, 20}));
    // Clearing the list here drops the first read, so the counts below cover only the calls that
    // follow.
    fixture.reads.clear();
    EXPECT_EQ(fixture.assets.brand("Hermes"), nullptr);
    EXPECT_EQ(fixture.assets.brand("other"), nullptr);
    EXPECT_TRUE(fixture.reads.empty());
    EXPECT_TRUE(fixture.assets.brand("cursor")->isTemplate());
    EXPECT_TRUE(fixture.assets.brand("grok")->isTemplate());
    EXPECT_FALSE(fixture.assets.brand("claude")->isTemplate());
    EXPECT_EQ(fixture.assets.brand("kimi"), nullptr);  // no file

    // The first image is still held here, so a different pointer proves that a new one was made.
    EXPECT_NE(fixture.assets.brand("hermes"), hermes);
    // Three template checks, the brand without a file and the repeated call make five reads. The
    // two refused names add none.
    EXPECT_EQ(fixture.reads.size(), 5u);
}

TEST(PanelAssetsTest, BrandMarkColoursExactlyTheIconsPixels) {
    AssetRoot fixture;
    EXPECT_EQ(fixture.assets.brandMark(), nullptr);
    writeAsset(fixture.root, "menu-bar-icon.png", testing::discPng(36, 0x000000));
    const ui::ImagePtr mark = fixture.assets.brandMark();
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->size(), (ui::Size{18, 18}));
    EXPECT_FALSE(mark->isTemplate());
    // In the 36-pixel picture (18, 18) is the middle of the disc. Black in the file comes out
    // orange here, so the icon serves only as a mask.
    const ui::Rgba centre = mark->pixel(18, 18);
    EXPECT_NEAR(centre.red, 0.88, 0.01);
    EXPECT_NEAR(centre.green, 0.35, 0.01);
    EXPECT_NEAR(centre.blue, 0.16, 0.01);
    EXPECT_NEAR(centre.alpha, 1.0, 0.01);
    // The corner lies outside the disc and must stay fully transparent, or the colour would fill
    // the whole square.
    EXPECT_EQ(mark->pixel(1, 1).alpha, 0.0);
    EXPECT_NE(fixture.assets.brandMark(), mark);
}

// Gives a colour as text so that failures are easy to read. Any named colour reads as "green",
// with its alpha cut to three characters when it isn't 1: 0.300000 becomes "green*0.3".
std::string colourAt(PanelAssets& assets, double remaining, std::size_t index) {
    const ui::Color colour = assets.quotaColors(remaining)[index];
    if (colour.named) return colour.alpha == 1 ? "green" : "green*" + std::to_string(colour.alpha).substr(0, 3);
    // A hash, six hex digits and the closing null fill exactly eight characters. Rounding brings a
    // channel such as 0x88 / 255 back to 0x88.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", static_cast<int>(std::lround(colour.rgba.red * 255)),
                  static_cast<int>(std::lround(colour.rgba.green * 255)), static_cast<int>(std::lround(colour.rgba.blue * 255)));
    return text;
}

TEST(PanelAssetsTest, QuotaColoursByLevel) {
    AssetRoot fixture;
    // Warning and critical each list three texts, one of them malformed. Dropping the bad one
    // leaves the required pair, and the unknown key does no harm.
    writeAsset(fixture.root, "quota-ring.json",
               std::string(R"({"normal":["#00FF00","#Ff8800"],"warning":["#FFFF00","#ff880","#101010"],)"
                           R"("critical":["#FF0000","#ff88g0","#200000"],"extra":1})"));
    // Both limits are inclusive: up to 10 is critical, up to 30 is warning, and anything above is
    // normal. NaN compares false with every limit and so ends up as normal.
    const std::vector<std::pair<double, std::string>> levels = {
        {10, "#FF0000"}, {10.5, "#FFFF00"}, {30, "#FFFF00"}, {30.01, "#00FF00"}, {-5, "#FF0000"}, {std::nan(""), "#00FF00"},
    };
    for (const auto& [remaining, expected] : levels) EXPECT_EQ(colourAt(fixture.assets, remaining, 0), expected) << remaining;
    EXPECT_EQ(colourAt(fixture.assets, 50, 1), "#FF8800");
    EXPECT_EQ(fixture.reads, std::vector<std::string>{"quota-ring.json"});

    // A corrected file is not read again.
    writeAsset(fixture.root, "quota-ring.json", std::string(R"({"normal":["#000000","#000001"],"warning":[],"critical":[]})"));
    EXPECT_EQ(colourAt(fixture.assets, 50, 0), "#00FF00");
    EXPECT_EQ(fixture.reads.size(), 1u);
}

// Any level without exactly two usable colours rejects the whole file. In noCritical the normal
// pair is valid and 50 is a normal value, yet the answer is still the fallback.
TEST(PanelAssetsTest, QuotaColoursFallBackToGreen) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"one", R"({"normal":["#00FF00"],"warning":["#FFFF00","#FFFF01"],"critical":["#FF0000","#FF0001"]})"},
        {"three", R"({"normal":["#00FF00","#00FF01","#00FF02"],"warning":[],"critical":[]})"},
        {"noCritical", R"({"normal":["#00FF00","#00FF01"],"warning":["#FFFF00","#FFFF01"]})"},
        {"notStrings", R"({"normal":["#00FF00",1],"warning":[],"critical":[]})"},
        {"notJson", "normal"},
    };
    for (const auto& [name, text] : files) {
        // Each file needs its own fixture, because assets settles the colours once and would
        // repeat the first answer.
        AssetRoot fixture;
        writeAsset(fixture.root, "quota-ring.json", text);
        EXPECT_EQ(colourAt(fixture.assets, 50, 0), "green") << name;
        EXPECT_EQ(colourAt(fixture.assets, 50, 1), "green*0.3") << name;
    }
    AssetRoot missing;
    EXPECT_EQ(colourAt(missing.assets, 5, 0), "green");
    EXPECT_EQ(colourAt(missing.assets, 5, 1), "green*0.3");
}

TEST(PanelAssetsTest, ColourTexts) {
    EXPECT_EQ(PanelAssets::parseColourText("#Ff8800"), (ui::Rgba{1, 0x88 / 255.0, 0, 1}));
    // The bad texts have too few digits, a letter beyond f, no hash, too many digits, a sign that
    // a lenient number parser might take, and a leading space.
    for (const char* bad : {"#ff880", "#ff88g0", "ff8800", "#ff88000", "#+f8800", " #ff880"}) {
        EXPECT_FALSE(PanelAssets::parseColourText(bad)) << bad;
    }
}

TEST(PanelAssetsTest, FrameFileLoadsOnce) {
    AssetRoot fixture;
    // Unlike a glyph, a missing frame file is remembered: writing it afterwards changes nothing
    // for this fixture, so the second half needs a new one.
    EXPECT_FALSE(fixture.assets.lumoFramesDocument());
    writeAsset(fixture.root, "lumo-ip.json", std::string(R"({"frames":[]})"));
    EXPECT_FALSE(fixture.assets.lumoFramesDocument());

    AssetRoot present;
    writeAsset(present.root, "lumo-ip.json", std::string(R"({"frames":[]})"));
    ASSERT_TRUE(present.assets.lumoFramesDocument());
    EXPECT_TRUE(present.assets.lumoFramesDocument()->contains("frames"));
    EXPECT_EQ(present.reads.size(), 1u);
}

TEST(PanelAssetsTest, AMissingRootIsARootWithoutFiles) {
    lumorra::testing::TemporaryHome home;
    // No reader is passed here, so this covers the built-in file access as well as the missing
    // folder.
    PanelAssets assets(home.path() / "absent");
    EXPECT_EQ(assets.glyph("folder", 16), nullptr);
    EXPECT_EQ(assets.brand("codex"), nullptr);
    EXPECT_EQ(assets.brandMark(), nullptr);
    EXPECT_TRUE(assets.quotaColors(50)[0].named);

    testing::writeSampleAssetRoot(home.path() / "sample");
    PanelAssets sample(home.path() / "sample");
    EXPECT_NE(sample.glyph("chevron-down", 16), nullptr);
    EXPECT_NE(sample.brand("varnicle"), nullptr);
    // An unnamed colour shows that the sample quota file was accepted and not replaced by the
    // fallback.
    EXPECT_FALSE(sample.quotaColors(50)[0].named);
}

}  // namespace
}  // namespace lumorra::tray
