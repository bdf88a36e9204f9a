/*
 * Measures how much of its backdrop the panel surface lets through, and when a change of
 * appearance makes it repaint. Opacity is worked out from finished pixels, so the checks cover the
 * whole path from the appearance setting through drawing and compositing to the image.
 */
#include "window/PanelSurfaceView.h"

#include <gtest/gtest.h>

#include <memory>

namespace lumorra::tray {
namespace {

// The surface's alpha, read back from two renders over a black and a white backdrop:
// white - black = 255 * (1 - alpha) in every channel.
double renderedAlpha(const std::shared_ptr<PanelSurfaceView>& surface) {
    const auto over = [&](double backdrop) {
        ui::View root(ui::Rect{0, 0, 20, 20});
        struct Backdrop : ui::View {
            double level;
            Backdrop(double l) : View(ui::Rect{0, 0, 20, 20}), level(l) {}
            void draw(cairo_t* context, ui::Rect) override {
                cairo_set_source_rgb(context, level, level, level);
                cairo_paint(context);
            }
        };
        auto back = std::make_shared<Backdrop>(backdrop);
        root.addSubview(back);
        root.addSubview(surface);
        const ui::ImagePtr image = root.snapshot();
        const auto bytes = image->pngBytes();
        const ui::ImagePtr decoded = ui::Image::fromPng(bytes);  // through PNG, as a snapshot file would be
        // Both renders use the same surface, and each has a root of its own that dies with the
        // call, so the surface is taken out before the root goes.
        surface->removeFromSuperview();
        return decoded->pixel(10, 10).green;
    };
    // Channels run from 0 to 1 here. At alpha 0.52 the white backdrop adds 0.48 to the green that
    // the black one gives, and 1 - 0.48 is 0.52. Each call builds its own tree, so their order
    // does not matter.
    return 1 - (over(1) - over(0));
}

TEST(PanelSurfaceViewTest, AlphaFollowsAppearanceAndOpacity) {
    auto surface = std::make_shared<PanelSurfaceView>(ui::Rect{0, 0, 20, 20});
    EXPECT_FALSE(surface->opaqueBackground);
    EXPECT_FALSE(surface->isOpaque());
    surface->setAppearance(ui::Appearance::light);
    EXPECT_NEAR(renderedAlpha(surface), 0.52, 0.01);
    surface->setAppearance(ui::Appearance::dark);
    EXPECT_NEAR(renderedAlpha(surface), 0.58, 0.01);
    surface->opaqueBackground = true;
    EXPECT_TRUE(surface->isOpaque());
    EXPECT_NEAR(renderedAlpha(surface), 1.0, 0.01);
    surface->setAppearance(ui::Appearance::light);
    EXPECT_NEAR(renderedAlpha(surface), 1.0, 0.01);
}

TEST(PanelSurfaceViewTest, InheritedAppearanceChangeAsksForRepaint) {
    auto window = std::make_shared<ui::View>(ui::Rect{0, 0, 20, 20});
    auto surface = std::make_shared<PanelSurfaceView>(ui::Rect{0, 0, 20, 20});
    window->addSubview(surface);
    // The snapshot paints the tree and so clears the surface's pending repaint; without it the
    // checks below could not tell a new request from the first one.
    window->snapshot();
    EXPECT_FALSE(surface->needsDisplay());
    window->setAppearance(ui::Appearance::light);  // no change from the default
    EXPECT_FALSE(surface->needsDisplay());
    window->setAppearance(ui::Appearance::dark);
    EXPECT_TRUE(surface->needsDisplay());
    // The surface has no appearance of its own set here, so it takes the parent's, and its own
    // snapshot shows the dark alpha.
    EXPECT_EQ(surface->effectiveAppearance(), ui::Appearance::dark);
    EXPECT_NEAR(surface->snapshot()->pixel(5, 5).alpha, 0.58, 0.01);
}

}  // namespace
}  // namespace lumorra::tray
