/*
 * Draws image views into snapshots and reads single pixels to check how the picture is sized,
 * placed and coloured. A black square serves as the image, so red in a snapshot can only come from
 * the tint.
 */
#include "TrayPanelKit/ui/ImageView.h"

#include <gtest/gtest.h>

namespace lumorra::tray::ui {
namespace {

ImagePtr blackSquare(int pixels, double points, bool isTemplate) {
    // The pixel count and the size in points are separate: 32 pixels over 16 points give two
    // pixels to a point, and fittingSize follows the points.
    auto image = std::make_shared<Image>(pixels, pixels, Size{points, points});
    cairo_t* context = cairo_create(image->surface());
    cairo_set_source_rgb(context, 0, 0, 0);
    cairo_paint(context);
    cairo_destroy(context);
    image->setTemplate(isTemplate);
    return image;
}

TEST(ImageViewTest, ScalesDownOnlyAndTintsTemplates) {
    ImageView view;
    view.image = blackSquare(32, 16, true);
    EXPECT_EQ(view.fittingSize(), (Size{16, 16}));
    view.setFrame({0, 0, 40, 40});
    view.tint = Color::fixed({1, 0, 0, 1});
    const ImagePtr big = view.snapshot();
    EXPECT_EQ(big->pixel(11, 11).alpha, 0);  // 16 points centred: 12..28
    EXPECT_NEAR(big->pixel(20, 20).red, 1.0, 0.01);

    // The frame is now smaller than the 16-point image, so the square shrinks to 8 by 8 and covers
    // even the corner pixel.
    view.setFrame({0, 0, 8, 8});
    const ImagePtr small = view.snapshot();
    EXPECT_NEAR(small->pixel(0, 0).alpha, 1.0, 0.01);
    // The template flag changes on the image the view already holds. The tint is still red, yet
    // the square now shows its own black.
    view.image->setTemplate(false);
    EXPECT_NEAR(view.snapshot()->pixel(4, 4).red, 0.0, 0.01);
}

TEST(ImageViewTest, SeparatorIsOneLineAcross) {
    BoxSeparator line;
    line.setFrame({0, 0, 30, 9});
    const ImagePtr picture = line.snapshot();
    // In a frame 9 points high the line falls in the middle, on row 4, and row 1 stays empty.
    EXPECT_GT(picture->pixel(15, 4).alpha, 0.1);
    EXPECT_EQ(picture->pixel(15, 1).alpha, 0);
}

}  // namespace
}  // namespace lumorra::tray::ui
