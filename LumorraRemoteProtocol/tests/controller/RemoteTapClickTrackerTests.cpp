/*
 * Checks how a run of taps becomes a click count of one, two or three. Each registerTap answer
 * depends on the calls before it, so the order of calls in a test matters, and reset makes the
 * next tap count as a first one.
 */
#include "LumorraRemoteProtocol/controller/RemoteTapClickTracker.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumorra::protocol {
namespace {

TEST(RemoteTapClickTracker, QuickTapsCountUpToThreeThenStartAgain) {
    RemoteTapClickTracker tracker;
    const RemotePoint here{100, 100};
    EXPECT_EQ(tracker.registerTap(0, here), 1);
    EXPECT_EQ(tracker.registerTap(0.2, here), 2);
    // The window runs from the previous tap, not the first: 0.45 is 0.25 after 0.2, so it still
    // counts although the first tap is 0.45 back.
    EXPECT_EQ(tracker.registerTap(0.45, here), 3);
    EXPECT_EQ(tracker.registerTap(0.6, here), 1);
    EXPECT_EQ(tracker.registerTap(0.7, here), 2);
    tracker.reset();
    EXPECT_EQ(tracker.lastTap, std::nullopt);
    EXPECT_EQ(tracker.registerTap(0.8, here), 1);
}

TEST(RemoteTapClickTracker, WindowAndTravelAreInclusive) {
    struct Case {
        double time;
        RemotePoint point;
        int count;
    };
    const Case cases[] = {
        {0.3, {32, 0}, 2},    // both limits exactly
        {0.31, {0, 0}, 1},    // too late
        {0.1, {33, 0}, 1},    // too far
        {0.1, {20, 24}, 2},   // 31.24 points in a straight line
        {-0.1, {0, 0}, 1},    // earlier than the last tap
        {std::nan(""), {0, 0}, 1},
    };
    for (const Case& c : cases) {
        RemoteTapClickTracker tracker;
        tracker.registerTap(0, {0, 0});
        EXPECT_EQ(tracker.registerTap(c.time, c.point), c.count) << c.time << " " << c.point.x;
    }
}

}  // namespace
}  // namespace lumorra::protocol
