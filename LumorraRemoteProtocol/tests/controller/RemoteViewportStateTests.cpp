/*
 * Checks the geometry that places a remote display's picture in a viewport: a zoom scale and an
 * offset from the viewport's centre. Panning, zooming, centring and revealing change these two
 * values, then hold them to bounds that come from the fitted picture size and the band left
 * between the safe insets. The conversions between viewport and remote points use the same scale
 * and offset, so both directions must agree. Most expected numbers follow from the phone and
 * display sizes below.
 */
#include "LumorraRemoteProtocol/controller/RemoteViewportState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumorra::protocol {
namespace {

using State = RemoteViewportState;
using Insets = RemoteViewportSafeInsets;
using Band = Insets::Band;

const double kNan = std::nan("");
// A 1920 by 1080 display in a portrait phone viewport: fit 0.203125, the picture 390 by 219.375.
const RemoteSize kPhone{390, 844};
const RemoteSize kRemote{1920, 1080};
const Insets kNone{};

// Takes the state by value, so a test can bound a temporary and compare the result without
// changing its own copy.
State reconciled(State state, const Insets& insets, RemoteSize viewport = kPhone) {
    state.reconcile(viewport, kRemote, insets);
    return state;
}

// An inset below zero or NaN counts as 0, and one beyond the length stops at it. When the insets
// overlap, the band is empty at the leading edge: leading 100 and trailing 250 of 300 would end at
// 50, so the band is 100 to 100.
TEST(RemoteViewportSafeInsets, BandsStayInsideTheLength) {
    const struct {
        double width, leading, trailing;
        Band band;
    } cases[] = {
        {300, -5, 400, {0, 0}}, {300, 20, 30, {20, 270}}, {300, kNan, kNan, {0, 300}}, {300, 500, 0, {300, 300}},
        {300, 100, 250, {100, 100}}, {kNan, 10, 10, {0, 0}}, {-5, 10, 10, {0, 0}}, {300, 0, -40, {0, 300}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ((Insets{0, 0, c.leading, c.trailing}.horizontal({c.width, 1})), c.band) << c.width << " " << c.leading;
        // The same rows serve the vertical band, with top and bottom taking the place of leading
        // and trailing.
        EXPECT_EQ((Insets{c.leading, c.trailing, 0, 0}.vertical({1, c.width})), c.band) << c.width << " " << c.leading;
    }
}

TEST(RemoteViewportState, ScaleIsClampedOnConstruction) {
    EXPECT_EQ(State(0.5).scale(), 1);
    EXPECT_EQ(State(9).scale(), 5);
    EXPECT_EQ(State(kNan).scale(), 1);
    EXPECT_EQ(State(2.5, {7, -3}).offset(), (RemotePoint{7, -3}));  // the offset is kept as passed
    EXPECT_EQ(State(), State(1, {0, 0}));
}

TEST(RemoteViewportState, ReconcileBoundsThePicture) {
    // At scale 2 the picture is 780 wide: it may move 195 either way; 438.75 high, it fits and is centred.
    State state(2);
    state.pan(300, 40, kPhone, kRemote, kNone);
    EXPECT_EQ(state.offset(), (RemotePoint{195, 0}));
    state.pan(-1000, 0, kPhone, kRemote, kNone);
    EXPECT_EQ(state.offset(), (RemotePoint{-195, 0}));
    // A NaN shift leaves the offset as it was instead of spreading into it.
    state.pan(kNan, 0, kPhone, kRemote, kNone);
    EXPECT_EQ(state.offset(), (RemotePoint{-195, 0}));
    EXPECT_EQ(state.offsetLimit(kPhone, kRemote), (RemotePoint{195, 0}));
    EXPECT_EQ(State(1).offsetLimit(kPhone, kRemote), (RemotePoint{0, 0}));

    const struct {
        const char* name;
        double scale;
        Insets insets;
        RemoteSize viewport;
        double y;
    } cases[] = {
        {"fit in portrait stays centred in the viewport", 1, {100, 0, 0, 0}, kPhone, 0},
        {"zoomed is centred in the band", 1.5, {100, 0, 0, 0}, kPhone, 50},
        {"fit but the viewport centre is outside the bounds", 1, {400, 0, 0, 0}, kPhone, 200},
        {"fit in landscape is centred in the band", 1, {20, 0, 0, 0}, {844, 600}, 10},
    };
    // The start offset of 300 is dropped, because a picture that fits has one resting place. With
    // a top inset of 100 the band's centre is 472, which is 50 below the viewport's centre at 422.
    // With 400 the fitted picture, whose top would be at 312.3, no longer clears the inset, so it
    // moves to the band's centre at 622, a shift of 200.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(reconciled(State(c.scale, {0, 300}), c.insets, c.viewport).offset().y, c.y) << c.name;

    // A picture larger than the band always covers it: bottom inset 500 leaves a band of 344.
    EXPECT_EQ(reconciled(State(2, {0, 0}), {0, 500, 0, 0}).offset().y, -202.625);
    // The other end of the range: the bottom edge, 422 + 219.375 + y, may not rise above 344, so y
    // stops at -297.375.
    EXPECT_EQ(reconciled(State(2, {0, -1000}), {0, 500, 0, 0}).offset().y, -297.375);
    EXPECT_EQ(reconciled(State(2, {kNan, 0}), kNone).offset().x, 0);

    // Without a usable viewport no bounds exist, so the offset is dropped but the scale is kept.
    State invalid(3, {40, 40});
    invalid.reconcile({0, 844}, kRemote, kNone);
    EXPECT_EQ(invalid, State(3));
}

TEST(RemoteViewportState, ZoomKeepsTheAnchorAndSnaps) {
    State state;
    // The first argument is the new scale, not a factor. The anchor is 95 left of the centre, and
    // doubling would push the point under it to 190 left, so the offset becomes 95 to hold it
    // still.
    state.zoom(2, {100, 422}, kPhone, kRemote, kNone);
    EXPECT_EQ(state, State(2, {95, 0}));
    // The scale does not change here, so only the extra shift acts: x goes from 95 to 105, while
    // the 5 in y is lost because the picture fits vertically.
    state.zoom(2, {100, 422}, kPhone, kRemote, kNone, {10, 5});
    EXPECT_EQ(state, State(2, {105, 0}));
    state.zoom(9, {195, 422}, kPhone, kRemote, kNone);
    EXPECT_EQ(state.scale(), 5);

    State broken(3, {50, 0});
    // Unlike reconcile, a zoom in an unusable viewport resets the scale as well.
    broken.zoom(2, {100, 422}, {0, 844}, kRemote, kNone);
    EXPECT_EQ(broken, State());

    // 1.08 still snaps back to the plain fit and 1.09 does not.
    State barely(1.08, {3, 4});
    barely.snapToFit();
    EXPECT_EQ(barely, State());
    State zoomed(1.09, {3, 4});
    zoomed.snapToFit();
    EXPECT_EQ(zoomed, State(1.09, {3, 4}));
}

TEST(RemoteViewportState, PointConversions) {
    const State fit;
    // Remote points are first held to the display, so a point outside it lands on the picture's
    // edge.
    EXPECT_EQ(fit.viewportPoint({-10, 5000}, kPhone, kRemote), fit.viewportPoint({0, 1080}, kPhone, kRemote));
    EXPECT_EQ(fit.viewportPoint({0, 1080}, kPhone, kRemote), (RemotePoint{0, 531.6875}));
    for (double scale : {1.0, 2.0, 5.0})
        EXPECT_EQ(State(scale).remotePoint({195, 422}, kPhone, kRemote), (RemotePoint{960, 540})) << scale;

    const State panned(2, {50, 0});
    // One remote pixel covers 0.40625 points at scale 2, so x is 195 - 480 * 0.40625 + 50 = 50.
    // The way back divides, hence the small tolerance below.
    const RemotePoint shown = panned.viewportPoint({480, 270}, kPhone, kRemote);
    const RemotePoint back = panned.remotePoint(shown, kPhone, kRemote);
    EXPECT_NEAR(back.x, 480, 1e-9);
    EXPECT_NEAR(back.y, 270, 1e-9);
    EXPECT_EQ(State(2, {10, 0}).untransformedPoint({205, 422}, kPhone), (RemotePoint{195, 422}));

    // This viewport fits the display at 0.25, doubled by the scale to 0.5, so 10 points of
    // movement are 20 remote pixels.
    EXPECT_EQ(State(2).remoteDelta(10, 0, {480, 270}, kRemote), (RemotePointerDelta{20, 0}));

    // Zero and NaN sizes must give zero results, never a division by zero passed on to the caller.
    for (const RemoteSize& viewport : {RemoteSize{0, 844}, RemoteSize{kNan, 844}}) {
        EXPECT_EQ(panned.viewportPoint({480, 270}, viewport, kRemote), RemotePoint{});
        EXPECT_EQ(panned.remotePoint({100, 100}, viewport, kRemote), RemotePoint{});
        EXPECT_EQ(panned.untransformedPoint({100, 100}, viewport), RemotePoint{});
        EXPECT_EQ(panned.remoteDelta(10, 10, viewport, kRemote), RemotePointerDelta{});
        EXPECT_EQ(panned.offsetLimit(viewport, kRemote), RemotePoint{});
    }
    EXPECT_EQ(panned.remotePoint({100, 100}, kPhone, {0, 0}), RemotePoint{});
}

TEST(RemoteViewportState, CenteredPutsARemotePointInTheMiddle) {
    const State state(2, {120, 0});
    EXPECT_EQ(state.centered({960, 540}, kPhone, kRemote, kNone), State(2));
    // The point is 240 pixels right of the display's centre, and 240 * 0.40625 = 97.5, so the
    // picture moves that far left.
    EXPECT_EQ(state.centered({1200, 540}, kPhone, kRemote, kNone), State(2, {-97.5, 0}));
    EXPECT_EQ(state.centered({1920, 540}, kPhone, kRemote, kNone), State(2, {-195, 0}));  // as far as the bounds allow

    const State unreconciled(2, {300, 0});
    // With the last argument true the state is shown as it is, even out of bounds; with false it
    // is bounded first.
    EXPECT_EQ(unreconciled.displayedViewport(kPhone, kRemote, kNone, true), unreconciled);
    EXPECT_EQ(unreconciled.displayedViewport(kPhone, kRemote, kNone, false), State(2, {195, 0}));
}

TEST(RemoteViewportState, PanToRevealMovesJustEnough) {
    const Insets keyboard{0, 500, 0, 0};  // the band is 0...344, smaller than the picture's 438.75
    const State start = reconciled(State(2), keyboard);
    ASSERT_EQ(start.offset(), (RemotePoint{0, -202.625}));

    State inside = start;
    // With a margin of 20 the point may lie between 20 and 324 in this band, so 200 needs no
    // movement.
    inside.panToReveal({100, 200}, kPhone, kRemote, keyboard, 20);
    EXPECT_EQ(inside, start);

    State below = start;
    below.panToReveal({100, 374}, kPhone, kRemote, keyboard, 20);  // 30 below the band, margin 20
    // 374 is 50 past 324, so the offset falls by 50 from -202.625.
    EXPECT_EQ(below.offset(), (RemotePoint{0, -252.625}));
    below.panToReveal({400, 1000}, kPhone, kRemote, keyboard, 20);
    EXPECT_EQ(below.offset(), (RemotePoint{-30, -297.375}));  // x: 30 past 370; y: held at the bound

    State fits = State(2);
    fits.panToReveal({100, 900}, kPhone, kRemote, kNone, 20);  // vertically the picture fits: no shift
    EXPECT_EQ(fits, State(2));

    // A NaN margin, a NaN point and an empty viewport each leave the state untouched.
    State refused = start;
    refused.panToReveal({100, 374}, kPhone, kRemote, keyboard, kNan);
    refused.panToReveal({kNan, 374}, kPhone, kRemote, keyboard, 20);
    refused.panToReveal({100, 374}, {0, 0}, kRemote, keyboard, 20);
    EXPECT_EQ(refused, start);
}

}  // namespace
}  // namespace lumorra::protocol
