/*
 * Checks the drawn quota ring by sampling snapshot pixels at clock positions on a 40 x 40 picture,
 * and its brand image by looking at the first subview. The fixture gives each level its own strong
 * colour, so a pixel tells both whether the arc reaches a point and which level was chosen. Halo,
 * busy dot, tooltip and accessibility are tested on a ring without a remaining value, where no arc
 * gets in the way.
 */
#include "TrayPanelKit/controls/PanelQuotaRingView.h"

#include "TrayPanelKit/controls/PanelImage.h"
#include "TrayPanelKit/testing/AssetPainter.h"

#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumorra::tray {
namespace {

struct RingFixture {
    // Each member is built from the one before it. The files are written only after assets exists,
    // which works because it reads them on request.
    lumorra::testing::TemporaryHome home;
    std::filesystem::path root = home.path() / "assets";
    PanelAssets assets{root};
    RingFixture() {
        testing::writeAsset(root, "quota-ring.json",
                            std::string(R"({"normal":["#0000FF","#000080"],"warning":["#FFFF00","#808000"],)"
                                        R"("critical":["#FF0000","#800000"]})"));
        testing::writeAsset(root, "brands/codex.png", testing::discPng(36, 0x00aa00));
        testing::writeAsset(root, "brands/grok.png", testing::discPng(32, 0x000000));
    }

    // The default brand has no file in this root, so no picture covers the pixels that the ring
    // tests sample.
    std::shared_ptr<PanelQuotaRingView> ring(std::optional<double> remaining, std::string brand = "claude") {
        return std::make_shared<PanelQuotaRingView>(PanelQuotaRing{std::move(brand), remaining, false, "Quota", std::nullopt, std::nullopt}, assets);
    }
};

// Points on the arc's circle, in picture coordinates (y downwards): twelve, three, six and nine o'clock.
constexpr double kCentre = 20;
constexpr double kR = PanelQuotaRingView::kArcRadius;
struct Clock {
    int x, y;
};
// Just clockwise of twelve o'clock, so a round cap at the start does not count as arc.
const Clock kAfterTwelve{static_cast<int>(kCentre + kR * std::sin(0.3)), static_cast<int>(kCentre - kR * std::cos(0.3))};
// With y growing downwards, six o'clock adds the radius to the centre and twelve subtracts it. The
// casts cut to whole pixels, which the stroke is wide enough to cover.
const Clock kThree{static_cast<int>(kCentre + kR), static_cast<int>(kCentre)};
const Clock kSix{static_cast<int>(kCentre), static_cast<int>(kCentre + kR)};
const Clock kNine{static_cast<int>(kCentre - kR), static_cast<int>(kCentre)};

double inkAt(const ui::ImagePtr& picture, Clock at) { return picture->pixel(at.x, at.y).alpha; }

TEST(PanelQuotaRingViewTest, ArcCoversTheRemainingShareClockwiseFromTwelve) {
    RingFixture fixture;
    // A share of 25 ends at 90 degrees. The samples at 0.3 and 0.7 radians, about 17 and 40
    // degrees, lie well inside it. Three o'clock is left out because the arc ends right there.
    const ui::ImagePtr quarter = fixture.ring(25)->snapshot();
    EXPECT_GT(inkAt(quarter, kAfterTwelve), 0.5);
    EXPECT_GT(quarter->pixel(static_cast<int>(kCentre + kR * std::sin(0.7)), static_cast<int>(kCentre - kR * std::cos(0.7))).alpha, 0.5);
    EXPECT_LT(inkAt(quarter, kSix), 0.05);
    EXPECT_LT(inkAt(quarter, kNine), 0.05);
    const ui::Rgba stroke = quarter->pixel(kAfterTwelve.x, kAfterTwelve.y);
    EXPECT_GT(stroke.red, 0.9);  // 25 is the warning level: yellow
    EXPECT_GT(stroke.green, 0.9);

    // A value above 100 is drawn as a full circle, with the same normal colour as 100.
    for (double full : {100.0, 150.0}) {
        const ui::ImagePtr picture = fixture.ring(full)->snapshot();
        for (Clock at : {kAfterTwelve, kThree, kSix, kNine}) EXPECT_GT(inkAt(picture, at), 0.5) << full;
        EXPECT_GT(picture->pixel(kThree.x, kThree.y).blue, 0.9);  // normal: blue
    }
    // Zero, a negative value and an absent one must leave no ink at all, not even a round cap at
    // the start.
    for (std::optional<double> none : {std::optional<double>(0), std::optional<double>(-1), std::optional<double>()}) {
        const ui::ImagePtr picture = fixture.ring(none)->snapshot();
        for (Clock at : {kAfterTwelve, kThree, kSix, kNine}) EXPECT_EQ(inkAt(picture, at), 0);
    }
    // Absent draws nothing but colours as 100 would.
    EXPECT_EQ(fixture.ring(std::nullopt)->colors().front(), fixture.ring(100)->colors().front());
}

TEST(PanelQuotaRingViewTest, HaloAndBusyDotOnlyWhenAsked) {
    RingFixture fixture;
    auto plain = fixture.ring(std::nullopt);
    // Halo: inside the 31-point disc but outside the arc's radius; busy dot centred at (34.5, 34.5).
    EXPECT_EQ(plain->snapshot()->pixel(20, 6).alpha, 0);
    EXPECT_EQ(plain->snapshot()->pixel(34, 34).alpha, 0);

    // The remaining value is absent, so whatever is drawn here comes from the flags alone.
    auto marked = std::make_shared<PanelQuotaRingView>(
        PanelQuotaRing{"claude", std::nullopt, true, "Claude", true, true}, fixture.assets);
    const ui::ImagePtr picture = marked->snapshot();
    // The point is about 10 above the centre, well inside the halo's radius of 15.5, and shows its
    // faint 0.08 alpha.
    EXPECT_NEAR(picture->pixel(20, 10).alpha, 0.08, 0.01);
    const ui::Rgba dot = picture->pixel(34, 34);
    EXPECT_NEAR(dot.green, 199 / 255.0, 0.02);
    EXPECT_NEAR(dot.red, 52 / 255.0, 0.02);
    // This pixel lies 3 points left of the dot's centre, past the green and on its white border.
    const ui::Rgba rim = picture->pixel(31, 34);
    EXPECT_GT(rim.red, 0.9);  // the white disc around it
    EXPECT_EQ(marked->tooltip(), "Claude");
    EXPECT_EQ(marked->accessibility(), (ui::Accessibility{"Claude", "", "image", ""}));
}

TEST(PanelQuotaRingViewTest, BrandImageSizeAndTint) {
    RingFixture fixture;
    // Relies on the brand image being the first subview. The cast is unchecked, so a view of
    // another kind placed there would break these tests.
    const auto imageOf = [](const PanelQuotaRingView& view) {
        return std::static_pointer_cast<ui::ImageView>(view.subviews().at(0));
    };
    auto codex = fixture.ring(50, "codex");
    // An 18-point image is centred in 40 points by an offset of (40 - 18) / 2 = 11. The default of
    // 16 points gives 12.
    EXPECT_EQ(imageOf(*codex)->frame(), (ui::Rect{11, 11, 18, 18}));
    EXPECT_FALSE(imageOf(*codex)->tint);
    // Brand names are case-sensitive: the capital loses both the larger size and the picture.
    auto capital = fixture.ring(50, "Codex");
    EXPECT_EQ(imageOf(*capital)->frame(), (ui::Rect{12, 12, 16, 16}));
    EXPECT_EQ(imageOf(*capital)->image, nullptr);  // not one of the brands: an empty image view
    auto grok = fixture.ring(50, "grok");
    // A template picture carries no colour of its own, so it takes the system label colour, while
    // the other brand stays untinted.
    EXPECT_EQ(imageOf(*grok)->tint, ui::Color::system(ui::SystemColor::label));
    EXPECT_EQ(codex->fittingSize(), (ui::Size{40, 40}));

    // Even without a picture the view keeps its 16 x 16 place, so the layout doesn't shift, and it
    // gets no accessibility role.
    auto empty = panelImage(nullptr, 16, std::nullopt);
    EXPECT_EQ(empty->fittingSize(), (ui::Size{16, 16}));
    EXPECT_EQ(empty->accessibility().role, "");
}

}  // namespace
}  // namespace lumorra::tray
