/*
 * Tests the geometry that maps a captured display into an encoded video frame and back. The tests
 * cover the chain in parts: the source size comes from the active display, the content rectangle
 * is fitted inside the frame, and pointer movement and crop rectangles are converted between
 * coordinate systems. Every call is a static function, so the tests share no state. Unusable sizes
 * (zero, infinite or not a number) get a defined fallback in each function and never an error.
 */
#include "LumorraRemoteProtocol/host/RemoteEncodedContentLayout.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using lumorra::protocol::RemoteDisplayInfo;
using lumorra::protocol::RemoteEncodedContentLayout;
using lumorra::protocol::RemotePointerDelta;
using lumorra::protocol::RemoteRect;
using lumorra::protocol::RemoteSize;

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Only the id and the pixel size vary. The 100 by 100 frame is fixed, so a result that used the
// frame instead of the pixels would show up at once.
RemoteDisplayInfo display(std::string id, std::int64_t pixelWidth, std::int64_t pixelHeight) {
    return {std::move(id), 0, 0, 100, 100, pixelWidth, pixelHeight, false};
}
}  // namespace

// The source is scaled by the smaller of the two axis ratios and centred. For 1600x1000 in
// 1920x1080 the ratios are 1.2 and 1.08, so the content is 1728x1080 and the remaining 192 columns
// split into 96 on each side. A missing or unusable source fills the whole frame, whereas an
// unusable frame gives an empty rectangle.
TEST(RemoteEncodedContentLayout, ContentRectLetterboxesTheSource) {
    const struct {
        const char* name;
        std::optional<RemoteSize> source;
        RemoteSize encoded;
        RemoteRect expected;
    } cases[] = {
        {"pillarbox", RemoteSize{1600, 1000}, {1920, 1080}, {96, 0, 1728, 1080}},
        {"letterbox", RemoteSize{1920, 1200}, {1920, 1080}, {96, 0, 1728, 1080}},
        {"letterbox top and bottom", RemoteSize{2000, 1000}, {1920, 1080}, {0, 60, 1920, 960}},
        {"no source", std::nullopt, {1920, 1080}, {0, 0, 1920, 1080}},
        {"empty source", RemoteSize{0, 1000}, {1920, 1080}, {0, 0, 1920, 1080}},
        {"non-finite source", RemoteSize{1600, kNaN}, {1920, 1080}, {0, 0, 1920, 1080}},
        {"encoded width 0", RemoteSize{1600, 1000}, {0, 1080}, {0, 0, 0, 0}},
        {"encoded height infinite", RemoteSize{1600, 1000}, {1920, kInf}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RemoteEncodedContentLayout::contentRect(c.source, c.encoded), c.expected) << c.name;
        EXPECT_EQ(RemoteEncodedContentLayout::presentedPixels(c.source, c.encoded), c.expected.size) << c.name;
    }
}

// Each axis is scaled by encoded over presented size: 10 * 1920 / 960 = 20 and -4 * 1080 / 540 =
// -8. One bad dimension on either side leaves both axes unscaled, so a zero width cannot cause a
// division by zero.
TEST(RemoteEncodedContentLayout, EncodedDeltaScalesOnlyBetweenUsableSizes) {
    EXPECT_EQ(RemoteEncodedContentLayout::encodedDelta(10, -4, {960, 540}, {1920, 1080}), (RemotePointerDelta{20, -8}));
    EXPECT_EQ(RemoteEncodedContentLayout::encodedDelta(10, -4, {0, 540}, {1920, 1080}), (RemotePointerDelta{10, -4}));
    EXPECT_EQ(RemoteEncodedContentLayout::encodedDelta(10, -4, {960, 540}, {1920, kNaN}), (RemotePointerDelta{10, -4}));
}

// The search stops at the first matching id even if that display is unusable. The first "3" has a
// width of 0, so the result is empty although a later "3" has a valid size.
TEST(RemoteEncodedContentLayout, SourcePixelsTakesTheFirstDisplayWithTheActiveId) {
    const std::vector<RemoteDisplayInfo> displays{display("1", 1920, 1080), display("2", 2560, 1440),
                                                  display("2", 800, 600), display("3", 0, 1080),
                                                  display("3", 1280, 720)};
    EXPECT_EQ(RemoteEncodedContentLayout::sourcePixels(displays, "2"), (RemoteSize{2560, 1440}));
    EXPECT_EQ(RemoteEncodedContentLayout::sourcePixels(displays, "3"), std::nullopt);
    EXPECT_EQ(RemoteEncodedContentLayout::sourcePixels(displays, "4"), std::nullopt);
    EXPECT_EQ(RemoteEncodedContentLayout::sourcePixels(displays, std::nullopt), std::nullopt);
    EXPECT_EQ(RemoteEncodedContentLayout::sourcePixels({}, "1"), std::nullopt);
}

// Core Image puts the origin at the bottom left, so the new y is the image height minus the bottom
// edge: 400 - (20 + 50) = 330. The x value and the size stay the same.
TEST(RemoteEncodedContentLayout, CoreImageCropRectFlipsTheVerticalAxis) {
    EXPECT_EQ(RemoteEncodedContentLayout::coreImageCropRect({10, 20, 100, 50}, 400), (RemoteRect{10, 330, 100, 50}));
}
