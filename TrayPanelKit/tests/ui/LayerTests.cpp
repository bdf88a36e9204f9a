/*
 * Follows a layer's animated values from the formula to the pixels. Some tests ask a
 * LayerAnimation for its value at an instant, others ask a Layer for its presentation, which lays
 * the running animations over the layer's own properties, and the rest take a View's snapshot and
 * read pixels. Time is passed in as an argument throughout, so nothing waits and the same instant
 * gives the same result. Animations added to a layer apply in the order they were added, which the
 * sublayer test depends on.
 */
#include "TrayPanelKit/ui/Layer.h"

#include "TrayPanelKit/ui/View.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumorra::tray::ui {
namespace {

using namespace std::chrono_literals;

// Instants are offsets from the clock's zero point, so at(1s) can serve both as an animation's
// begin and as the moment it is asked about.
core::UptimePoint at(core::Duration d) { return core::UptimePoint{} + d; }

ImagePtr solid(int pixels, double red, double green, double blue) {
    // One pixel to a point.
    auto image = std::make_shared<Image>(pixels, pixels, Size{static_cast<double>(pixels), static_cast<double>(pixels)});
    cairo_t* context = cairo_create(image->surface());
    cairo_set_source_rgb(context, red, green, blue);
    cairo_paint(context);
    cairo_destroy(context);
    return image;
}

TEST(LayerTest, AnimationsAreEvaluatedAgainstTheClock) {
    // The fade runs from 1 s to 1.2 s. At 1050 ms it is 50 of 200 ms in, which gives 0.25. Before
    // the beginning, and from the end instant itself, there is no value at all and the layer's own
    // property counts.
    LayerAnimation fade{LayerProperty::opacity, {0, 1}, {}, at(1s), 200ms};
    EXPECT_EQ(fade.valueAt(at(900ms)), std::nullopt);
    EXPECT_DOUBLE_EQ(*fade.valueAt(at(1s)), 0);
    EXPECT_NEAR(*fade.valueAt(at(1050ms)), 0.25, 1e-9);
    EXPECT_EQ(fade.valueAt(at(1200ms)), std::nullopt);
    fade.fill = FillMode::forwards;
    fade.removedOnCompletion = false;
    EXPECT_DOUBLE_EQ(*fade.valueAt(at(5s)), 1);

    // The peak of 2 comes a quarter into each cycle. At 125 ms the value is halfway up the first
    // segment; at 625 ms it is (0.625 - 0.25) / 0.75 = 0.5 of the way down the second, so both
    // read 1.5. Two repeats of 1 s end at 2 s.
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
    // The position is the centre of the bounds passed in, not their origin.
    EXPECT_EQ(layer.presentation({0, 0, 10, 10}, at(500ms)).position, (Point{5, 5}));
    EXPECT_NEAR(layer.presentation({0, 0, 10, 10}, at(125ms)).transform.scaleX, 1.5, 1e-9);
    layer.removeAnimation("fade");
    // The fade was set to hold its end value of 1 for good, so reading 0.9 at 5 s shows that
    // removing it brings the layer's own opacity back.
    EXPECT_EQ(layer.presentation({0, 0, 10, 10}, at(5s)).opacity, 0.9);
    EXPECT_EQ(layer.animation("fade"), nullptr);
}

TEST(LayerTest, AViewDrawsItsLayersContentsAsPresented) {
    const ImagePtr contents = solid(4, 1, 0, 0);

    View view(Rect{0, 0, 20, 20});
    Layer& layer = view.makeLayer();
    layer.contents = contents;
    layer.addAnimation("fade", {LayerProperty::opacity, {0, 1}, {}, at(0s), 1s});
    EXPECT_NEAR(view.snapshot(1, at(250ms))->pixel(10, 10).alpha, 0.25, 0.01);
    // The fade ended at 1 s and is not kept, so the full alpha here is the layer's own opacity.
    EXPECT_NEAR(view.snapshot(1, at(2s))->pixel(10, 10).alpha, 1.0, 0.01);
    // Scaled to half about the centre: the corner is left bare.
    layer.addAnimation("shrink", {.property = LayerProperty::scale, .values = {0.5}, .begin = at(0s), .duration = 1s,
                                  .fill = FillMode::forwards, .removedOnCompletion = false});
    // At 2 s the shrink is past its end and holds only through its forwards fill. Half of 20
    // points about the centre covers 5 to 15, so pixel 2 is bare and pixel 10 is painted.
    const ImagePtr shrunk = view.snapshot(1, at(2s));
    EXPECT_EQ(shrunk->pixel(2, 2).alpha, 0);
    EXPECT_NEAR(shrunk->pixel(10, 10).red, 1.0, 0.01);
}

TEST(LayerTest, TimingReversalFillAndDiscreteStepsShapeTheValues) {
    EXPECT_DOUBLE_EQ(TimingCurve::linear()(0.3), 0.3);
    const TimingCurve ease = TimingCurve::easeInEaseOut();
    EXPECT_NEAR(ease(0.5), 0.5, 1e-9);
    EXPECT_NEAR(ease(0.25), 0.1291, 1e-3);  // slow out of the start
    // The curve is symmetrical about its middle: 0.1291 and 0.8709 add up to 1.
    EXPECT_NEAR(ease(0.75), 0.8709, 1e-3);
    EXPECT_DOUBLE_EQ(ease(0), 0);
    EXPECT_DOUBLE_EQ(ease(1), 1);

    // From 0 to 1 and back each second, for ever.
    LayerAnimation rock{.property = LayerProperty::rotation, .values = {0, 1}, .begin = at(0s), .duration = 1s,
                        .repeatCount = kRepeatForever, .autoreverses = true};
    // With autoreverses a full cycle takes 2 s, one out and one back. At 1250 ms the value is 250
    // ms into the way back, so 0.75; 100 s is fifty whole cycles, which leaves 500 ms and 0.5.
    EXPECT_NEAR(*rock.valueAt(at(250ms)), 0.25, 1e-9);
    EXPECT_NEAR(*rock.valueAt(at(1250ms)), 0.75, 1e-9);
    EXPECT_NEAR(*rock.valueAt(at(100s + 500ms)), 0.5, 1e-9);
    EXPECT_TRUE(rock.activeAt(at(1000s)));
    EXPECT_EQ(rock.keyPath(), "transform.rotation.z");

    // Discrete: each value holds until the next key time.
    LayerAnimation steps{.property = LayerProperty::opacity, .values = {1, 0.25, 1}, .keyTimes = {0, 0.5, 0.75},
                         .begin = at(0s), .duration = 1s, .calculation = CalculationMode::discrete};
    // Nothing is interpolated, so the values compare exactly: 0.25 starts at the key time of 500
    // ms itself and lasts until 750 ms.
    EXPECT_EQ(steps.valueAt(at(490ms)), 1);
    EXPECT_EQ(steps.valueAt(at(500ms)), 0.25);
    EXPECT_EQ(steps.valueAt(at(740ms)), 0.25);
    EXPECT_EQ(steps.valueAt(at(900ms)), 1);

    // Fill: backwards shows the start early; forwards holds the end only when the animation is kept.
    LayerAnimation late{.property = LayerProperty::translateY, .values = {-5, 0}, .begin = at(1s), .duration = 1s};
    EXPECT_EQ(late.valueAt(at(500ms)), std::nullopt);
    late.fill = FillMode::backwards;
    EXPECT_EQ(late.valueAt(at(500ms)), -5);
    EXPECT_EQ(late.valueAt(at(3s)), std::nullopt);
    late.fill = FillMode::forwards;
    EXPECT_EQ(late.valueAt(at(3s)), std::nullopt);  // removed on completion
    late.removedOnCompletion = false;
    EXPECT_EQ(late.valueAt(at(3s)), 0);
    // Having a value and being active are different things. At 3 s the end value is held but will
    // not change again, so the animation is not active; at 500 ms it has not begun, yet counts as
    // active because its change is still to come.
    EXPECT_FALSE(late.activeAt(at(3s)));
    EXPECT_TRUE(late.activeAt(at(500ms)));
}

TEST(LayerTest, SpringsSettleWithinTheirSettlingDuration) {
    // The numbers are mass, stiffness and damping. Critical damping would be 2 * sqrt(170), about
    // 26, so 14 leaves the spring underdamped. Its envelope exp(-7t) falls to a thousandth at
    // ln(1000) / 7, about 0.99 s, which is the settling duration expected below.
    const Spring stage{1, 170, 14};
    // Underdamped: the envelope decays at damping / 2 per second.
    EXPECT_NEAR(std::chrono::duration<double>(stage.settlingDuration()).count(), std::log(1000.0) / 7, 1e-6);
    EXPECT_EQ(stage.fraction(0), 0);
    double overshoot = 0;
    for (double t = 0; t < 1; t += 0.01) overshoot = std::max(overshoot, stage.fraction(t));
    EXPECT_GT(overshoot, 1.05);
    const double settled = std::chrono::duration<double>(stage.settlingDuration()).count();
    for (double t = settled; t < settled + 2; t += 0.01) ASSERT_NEAR(stage.fraction(t), 1, 1e-3) << t;

    // Critical and overdamped springs creep up without overshooting and settle too.
    for (const Spring spring : {Spring{1, 100, 20}, Spring{1, 100, 60}}) {
        const double end = std::chrono::duration<double>(spring.settlingDuration()).count();
        EXPECT_GT(end, 0);
        double previous = 0;
        for (double t = 0.01; t < end + 1; t += 0.01) {
            const double f = spring.fraction(t);
            // The margin of 1e-12 only absorbs rounding: the fraction must neither fall back nor
            // pass 1.
            ASSERT_GE(f, previous - 1e-12);
            ASSERT_LE(f, 1 + 1e-12);
            previous = f;
        }
        EXPECT_NEAR(spring.fraction(end), 1, 2e-2);
    }

    LayerAnimation rise{.property = LayerProperty::translateY, .values = {-72, 0}, .begin = at(0s),
                        .duration = stage.settlingDuration(), .spring = stage};
    EXPECT_NEAR(*rise.valueAt(at(0s)), -72, 1e-9);
    // The spring swings at sqrt(170 - 7 * 7) = 11 radians a second, so its first peak comes at pi
    // / 11, about 0.29 s. At 300 ms the value is therefore near its highest point above 0.
    EXPECT_GT(*rise.valueAt(at(300ms)), 0);  // past the rest point on its first swing
}

TEST(LayerTest, SublayersDrawInTheirParentsSpaceWithTheNewestAnimationLast) {
    const ImagePtr red = solid(1, 1, 0, 0);

    View view(Rect{0, 0, 20, 20});
    Layer& root = view.makeLayer();
    root.sublayersYUp = true;
    auto square = std::make_shared<Layer>();
    square->contents = red;
    square->setFrame({0, 0, 5, 5});
    root.addSublayer(square);
    // y upwards: the frame at the origin is the bottom left corner.
    ImagePtr picture = view.snapshot();
    // The view is 20 high, so a 5-point square standing on the bottom edge fills rows 15 to 19,
    // counted from the top as pixels are.
    EXPECT_EQ(picture->pixel(2, 17).alpha, 1);
    EXPECT_EQ(picture->pixel(2, 2).alpha, 0);
    // Translation upwards.
    square->addAnimation("lift", {.property = LayerProperty::translateY, .values = {10}, .begin = at(0s), .duration = 1s});
    picture = view.snapshot(1, at(500ms));
    // Lifted by 10, the square fills rows 5 to 9 and leaves the bottom rows empty.
    EXPECT_EQ(picture->pixel(2, 17).alpha, 0);
    EXPECT_EQ(picture->pixel(2, 7).alpha, 1);
    // A whole-transform animation added later wins over the translation.
    square->addAnimation("squash", {.property = LayerProperty::transform, .begin = at(0s), .duration = 1s,
                                    .transformValues = {LayerTransform::scaled(1, 1)}});
    // The added transform is the identity. It replaces the whole transform, the lift included, so
    // the square is back on the bottom rows.
    picture = view.snapshot(1, at(500ms));
    EXPECT_EQ(picture->pixel(2, 17).alpha, 1);
    EXPECT_TRUE(view.animating(at(500ms)));
    EXPECT_FALSE(view.animating(at(2s)));
    // Re-adding a key moves it last.
    square->addAnimation("lift", {.property = LayerProperty::translateY, .values = {10}, .begin = at(0s), .duration = 1s});
    // Now the translation is applied after the identity transform and shows again; had the key
    // kept its old place, the square would still be at the bottom.
    EXPECT_EQ(view.snapshot(1, at(500ms))->pixel(2, 7).alpha, 1);

    // The parent's opacity covers its sublayers.
    square->removeAllAnimations();
    root.opacity = 0.5;
    EXPECT_NEAR(view.snapshot()->pixel(2, 17).alpha, 0.5, 0.01);
}

TEST(LayerTest, AViewsLayerDecorationIsBackgroundCornersBorderAndMask) {
    auto parent = std::make_shared<View>(Rect{0, 0, 40, 40});
    Layer& card = parent->makeLayer();
    card.backgroundColour = Color::fixed({0, 0, 1, 1});
    card.cornerRadius = 10;
    card.masksToBounds = true;
    card.borderWidth = 2;
    card.borderColour = Color::fixed({0, 1, 0, 1});
    auto child = std::make_shared<View>(Rect{0, 0, 40, 40});
    child->makeLayer().backgroundColour = Color::fixed({1, 0, 0, 1});
    child->layer()->cornerRadius = 0;
    parent->addSubview(child);
    // The child is red and as wide as its parent but only 10 high. Its top edge and corners lie
    // under the parent's border and rounded mask, which the pixels below rely on.
    child->setFrame({0, 0, 40, 10});
    const ImagePtr picture = parent->snapshot();
    EXPECT_EQ(picture->pixel(0, 0).alpha, 0);             // masked corner
    EXPECT_EQ(picture->pixel(20, 5), (Rgba{1, 0, 0, 1}));   // the child, inside the mask
    EXPECT_EQ(picture->pixel(20, 25), (Rgba{0, 0, 1, 1}));  // background
    EXPECT_EQ(picture->pixel(20, 39), (Rgba{0, 1, 0, 1}));  // border, over everything
    EXPECT_EQ(picture->pixel(20, 0), (Rgba{0, 1, 0, 1}));
}

TEST(LayerTest, ThePaintBoxHoldsEveryPixelTheLayersPaint) {
    // A card drawn y upwards, a figure in it that rises and turns, and a part of the figure that scales.
    View view(Rect{0, 0, 120, 90});
    Layer& card = view.makeLayer();
    card.sublayersYUp = true;
    auto figure = std::make_shared<Layer>();
    figure->setFrame({12, -14, 40, 50});
    auto part = std::make_shared<Layer>();
    part->setFrame({0, 0, 40, 50});
    part->contents = solid(8, 0, 0, 1);
    part->anchor = {0.5, 0};
    // With the anchor at mid-width on the edge y = 0, this position leaves the unscaled part at
    // {0, 0, 40, 50}, and the scaling pulls it towards that edge.
    part->position = Point{20, 0};
    figure->addSublayer(part);
    card.addSublayer(figure);
    figure->addAnimation("rise", {LayerProperty::translateY, {-30, 10}, {}, at(0s), 1s});
    figure->addAnimation("turn", {LayerProperty::rotation, {0, 0.4}, {}, at(0s), 1s});
    part->addAnimation("breathe", {LayerProperty::scaleY, {1, 0.8}, {}, at(0s), 1s});

    // All three animations end at 1 s, so 999 ms is the last moment here with every one of them
    // still at work.
    for (const auto moment : {0ms, 250ms, 600ms, 999ms}) {
        const std::optional<Rect> box = view.layerPaintBox(at(moment));
        ASSERT_TRUE(box);
        const ImagePtr picture = view.snapshot(1, at(moment));
        int inked = 0;
        for (int y = 0; y < 90; ++y) {
            for (int x = 0; x < 120; ++x) {
                if (picture->pixel(x, y).alpha < 0.01) continue;
                ++inked;
                // Pixel x covers x to x + 1 and only has to overlap the box: with a box starting
                // at 12.4, pixel 12 may still be partly inked.
                EXPECT_TRUE(x + 1 > box->x && x < box->x + box->width && y + 1 > box->y && y < box->y + box->height)
                    << "pixel " << x << "," << y << " at " << moment.count() << " ms";
            }
        }
        // Without this an empty picture would pass. At 0 ms the figure spans y from -44 to 6, so
        // just 6 rows of 40 pixels, 240 in all, are in view.
        EXPECT_GT(inked, 200);
        // And the box is no wider than the turned picture needs.
        EXPECT_LT(box->width * box->height, 2.0 * 40 * 50);
    }
    // Nothing with contents: no box.
    part->contents = nullptr;
    EXPECT_EQ(view.layerPaintBox(at(0ms)), std::nullopt);
}

}  // namespace
}  // namespace lumorra::tray::ui
