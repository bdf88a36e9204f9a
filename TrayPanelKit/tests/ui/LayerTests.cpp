#include "TrayPanelKit/ui/Layer.h"

#include "TrayPanelKit/ui/View.h"

#include <gtest/gtest.h>

namespace lumorra::tray::ui {
namespace {

using namespace std::chrono_literals;

core::UptimePoint at(core::Duration d) { return core::UptimePoint{} + d; }

TEST(LayerTest, AnimationsAreEvaluatedAgainstTheClock) {
    LayerAnimation fade{LayerProperty::opacity, {0, 1}, {}, at(1s), 200ms};
    EXPECT_EQ(fade.valueAt(at(900ms)), std::nullopt);
    EXPECT_DOUBLE_EQ(*fade.valueAt(at(1s)), 0);
    EXPECT_NEAR(*fade.valueAt(at(1050ms)), 0.25, 1e-9);
    EXPECT_EQ(fade.valueAt(at(1200ms)), std::nullopt);
    fade.fill = FillMode::forwards;
    fade.removedOnCompletion = false;
    EXPECT_DOUBLE_EQ(*fade.valueAt(at(5s)), 1);

    LayerAnimation keys{LayerProperty::scale, {1, 2, 1}, {0, 0.25, 1}, at(0s), 1s, 2};
    EXPECT_NEAR(*keys.valueAt(at(125ms)), 1.5, 1e-9);
    EXPECT_NEAR(*keys.valueAt(at(625ms)), 1.5, 1e-9);
    EXPECT_NEAR(*keys.valueAt(at(1125ms)), 1.5, 1e-9);  // second cycle
    EXPECT_EQ(keys.valueAt(at(2s)), std::nullopt);

    Layer layer;
    layer.opacity = 0.9;
    layer.addAnimation("fade", fade);
    layer.addAnimation("pop", keys);
    EXPECT_EQ(layer.animationKeys(), (std::vector<std::string>{"fade", "pop"}));
    EXPECT_EQ(layer.presentation({0, 0, 10, 10}, at(500ms)).opacity, 0.9);  // before the fade
    EXPECT_EQ(layer.presentation({0, 0, 10, 10}, at(500ms)).position, (Point{5, 5}));
    EXPECT_NEAR(layer.presentation({0, 0, 10, 10}, at(125ms)).transform.scaleX, 1.5, 1e-9);
    layer.removeAnimation("fade");
    EXPECT_EQ(layer.presentation({0, 0, 10, 10}, at(5s)).opacity, 0.9);
    EXPECT_EQ(layer.animation("fade"), nullptr);
}

TEST(LayerTest, AViewDrawsItsLayersContentsAsPresented) {
    auto contents = std::make_shared<Image>(4, 4, Size{4, 4});
    cairo_t* context = cairo_create(contents->surface());
    cairo_set_source_rgb(context, 1, 0, 0);
    cairo_paint(context);
    cairo_destroy(context);

    View view(Rect{0, 0, 20, 20});
    Layer& layer = view.makeLayer();
    layer.contents = contents;
    layer.addAnimation("fade", {LayerProperty::opacity, {0, 1}, {}, at(0s), 1s});
    EXPECT_NEAR(view.snapshot(1, at(250ms))->pixel(10, 10).alpha, 0.25, 0.01);
    EXPECT_NEAR(view.snapshot(1, at(2s))->pixel(10, 10).alpha, 1.0, 0.01);
    // Scaled to half about the centre: the corner is left bare.
    layer.addAnimation("shrink", {.property = LayerProperty::scale, .values = {0.5}, .begin = at(0s), .duration = 1s,
                                  .fill = FillMode::forwards, .removedOnCompletion = false});
    const ImagePtr shrunk = view.snapshot(1, at(2s));
    EXPECT_EQ(shrunk->pixel(2, 2).alpha, 0);
    EXPECT_NEAR(shrunk->pixel(10, 10).red, 1.0, 0.01);
}

}  // namespace
}  // namespace lumorra::tray::ui
