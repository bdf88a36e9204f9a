#include "LumorraRemoteProtocol/input/RemoteScrollWheelPlacement.h"
#include "LumorraRemoteProtocol/input/RemoteScrollWheelPolicy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumorra::protocol {
namespace {

namespace Policy = RemoteScrollWheelPolicy;
using Placement = RemoteScrollWheelPlacement;
using Role = RemoteScrollWheelDragRole;

const double kNan = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

Placement::Area area(double width, double height) { return {width, height, 48, 148, 8, 8, 8, 8}; }

void expectPoint(RemotePoint actual, RemotePoint expected, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-9) << what;
}

TEST(RemoteScrollWheelPolicy, StepsAndRepeats) {
    EXPECT_EQ(Policy::stepDelta(RemoteScrollWheelStep::up), 20);
    EXPECT_EQ(Policy::stepDelta(RemoteScrollWheelStep::down), -20);
    const struct {
        double elapsed;
        std::int64_t steps;
    } cases[] = {{0.159, 0}, {0.16, 1}, {0.214, 1}, {0.216, 2}, {-1, 0}, {kNan, 0}, {kInf, 0}, {-kInf, 0},
                 {1e300, std::numeric_limits<std::int64_t>::max()}};
    for (const auto& c : cases) EXPECT_EQ(Policy::extraHoldSteps(c.elapsed), c.steps) << c.elapsed;
    EXPECT_EQ(Policy::pixels(10, -2), (RemotePointerDelta{36, -7.2}));
    EXPECT_EQ(Policy::pixels(kNan, 1), RemotePointerDelta{});
}

TEST(RemoteScrollWheelPolicy, DragRoleAndRelocation) {
    const struct {
        double elapsed, tx, ty;
        Role role;
    } cases[] = {{0.1, 13.9, -13.9, Role::undecided}, {0.1, 0, 14, Role::relocate}, {0.1, -14, 0, Role::relocate},
                 {0.32, 0, 0, Role::relocate},        {0.31, 0, 0, Role::undecided}, {1, kNan, 0, Role::undecided},
                 {kInf, 0, 0, Role::undecided}};
    for (const auto& c : cases) EXPECT_EQ(Policy::dragRole(c.elapsed, c.tx, c.ty), c.role) << c.elapsed << " " << c.tx;

    EXPECT_EQ(Policy::liveRelocateCenter(100, 200, 5, -10), (RemotePoint{105, 190}));
    EXPECT_EQ(Policy::liveRelocateCenter(100, 200, kNan, -10), (RemotePoint{100, 200}));
    EXPECT_TRUE(Policy::shouldPersistPlacement(Role::relocate, true));
    EXPECT_FALSE(Policy::shouldPersistPlacement(Role::relocate, false));
    EXPECT_FALSE(Policy::shouldPersistPlacement(Role::undecided, true));
}

TEST(RemoteScrollWheelPlacement, CenterAndFrameWithinTheInsets) {
    const Placement placement = Placement::trailingDefault;
    expectPoint(placement.center(area(400, 800)), {368, 368.2}, "default");
    const RemoteRect frame = placement.frame(area(400, 800));
    expectPoint(frame.origin, {344, 294.2}, "frame");
    EXPECT_EQ(frame.size, (RemoteSize{48, 148}));
    expectPoint(Placement{0, 0}.center(area(400, 800)), {32, 82}, "leading top");
    expectPoint(Placement{kInf, -kInf}.center(area(400, 800)), {368, 368.2}, "infinite");
    expectPoint(Placement{kNan, kNan}.center(area(400, 800)), {368, 368.2}, "not finite");
    expectPoint(Placement{-3, 7}.center(area(400, 800)), {32, 718}, "clamped");
    // Too narrow for the wheel: the centre stays at the leading end whatever the placement.
    expectPoint(Placement{0.3, 0}.center(area(50, 800)), {32, 82}, "narrow");
}

TEST(RemoteScrollWheelPlacement, FromCenterInvertsCenter) {
    const Placement placement{0.25, 0.75};
    const RemotePoint middle = placement.center(area(400, 800));
    const Placement back = Placement::fromCenter(middle.x, middle.y, area(400, 800));
    EXPECT_NEAR(back.normalizedX, 0.25, 1e-12);
    EXPECT_NEAR(back.normalizedY, 0.75, 1e-12);

    EXPECT_EQ(Placement::fromCenter(-100, 82, area(400, 800)), (Placement{0, 0}));
    EXPECT_EQ(Placement::fromCenter(kNan, kNan, area(400, 800)), Placement::trailingDefault);
    EXPECT_EQ(Placement::fromCenter(20, 82, area(50, 800)).normalizedX, 1);  // no range to move in
}

TEST(RemoteScrollWheelPlacement, DocksBesideTheButtonCluster) {
    const RemoteControlChromeMetrics oneRow{42, 10, 8, 12, 1}, twoRows{42, 10, 8, 12, 2};
    EXPECT_EQ(Placement::chromeClusterSize(true, oneRow, 4), (RemoteSize{58, 214}));
    EXPECT_EQ(Placement::chromeClusterSize(false, oneRow, 4), (RemoteSize{214, 58}));
    EXPECT_EQ(Placement::chromeClusterSize(true, twoRows, 4),
              (RemoteSize{110, RemoteControlChromeLayout::occupiedLength(twoRows, 4, false)}));

    // Landscape: 10 from the trailing edge, the cluster's 58, the gap of 8, half the wheel.
    expectPoint(Placement::docked(true, 800, 400, oneRow, 4).center(area(800, 400)), {700, 200}, "landscape");
    // Portrait: beside a centred cluster of 214, bottom 10 above the edge.
    expectPoint(Placement::docked(false, 400, 800, oneRow, 4).center(area(400, 800)), {339, 716}, "portrait");
}

TEST(RemoteScrollWheelPlacement, OnlyAnUnmovedWheelFollowsTheCluster) {
    const RemoteControlChromeMetrics metrics{42, 10, 8, 12, 1};
    const Placement docked = Placement::docked(true, 800, 400, metrics, 4);
    EXPECT_EQ(Placement::trailingDefault.resolved(true, 800, 400, metrics, 4), docked);
    EXPECT_EQ((Placement{1.00009, 0.44991}).resolved(true, 800, 400, metrics, 4), docked);
    EXPECT_EQ((Placement{0.9, 0.45}).resolved(true, 800, 400, metrics, 4), (Placement{0.9, 0.45}));
    EXPECT_FALSE((Placement{1, 0.4502}).isUnmovedDefault());
}

}  // namespace
}  // namespace lumorra::protocol
