/*
 * Checks two separate decisions for trackpad use: whether a finger's release counts as a click,
 * and where that click lands. The policy judges the travel of the touch, while the click target is
 * worked out from the cursor state and the display size, with no target when either is unusable.
 */
#include "LumorraRemoteProtocol/controller/RemoteTrackpadClickTarget.h"
#include "LumorraRemoteProtocol/controller/RemoteTrackpadGesturePolicy.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumorra::protocol {
namespace {

TEST(RemoteTrackpadGesturePolicy, CurrentSettingsAndClickOnRelease) {
    const RemoteTrackpadGesturePolicy& policy = RemoteTrackpadGesturePolicy::current;
    EXPECT_EQ(policy, (RemoteTrackpadGesturePolicy{false, false, true, 0.35, 22, 24}));
    EXPECT_TRUE(policy.shouldClickOnRelease(20, 10, false));   // 22.4
    EXPECT_TRUE(policy.shouldClickOnRelease(-24, 0, false));   // at the allowance
    EXPECT_FALSE(policy.shouldClickOnRelease(20, 15, false));  // 25
    EXPECT_FALSE(policy.shouldClickOnRelease(0, 0, true));
    // A NaN distance must end as no click.
    EXPECT_FALSE(policy.shouldClickOnRelease(std::nan(""), 0, false));
}

TEST(RemoteTrackpadClickTarget, ClicksAtTheVisibleCursor) {
    const RemoteCursorState cursor(1, "1", 0.5, 0.25, 1920, 1080, true, "arrow");
    // The target holds both forms of the position: 0.5 of 1920 is 960 and 0.25 of 1080 is 270,
    // next to the fractions themselves.
    EXPECT_EQ(RemoteTrackpadClickTarget::absolute(cursor, {1920, 1080}),
              (RemoteTrackpadClickTarget{960, 270, 0.5, 0.25}));
    RemoteCursorState hidden = cursor;
    hidden.isVisible = false;
    EXPECT_EQ(RemoteTrackpadClickTarget::absolute(hidden, {1920, 1080}), std::nullopt);
    EXPECT_EQ(RemoteTrackpadClickTarget::absolute(cursor, {1920, 0}), std::nullopt);
    EXPECT_EQ(RemoteTrackpadClickTarget::absolute(cursor, {std::nan(""), 1080}), std::nullopt);
    EXPECT_EQ(RemoteTrackpadClickTarget::absolute(std::nullopt, {1920, 1080}), std::nullopt);
}

}  // namespace
}  // namespace lumorra::protocol
