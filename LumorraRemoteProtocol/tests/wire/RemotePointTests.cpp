/*
 * Checks how a point is turned into fractions of a size: each coordinate is divided by its side
 * and clamped to 0..1, and unusable input gives the origin.
 */
#include "LumorraRemoteProtocol/wire/RemotePoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using lumorra::protocol::RemotePoint;
using lumorra::protocol::RemoteSize;

// {-5, 20} in 100x10 gives -0.05 and 2, clamped to {0, 1}. One unusable number, such as a zero
// width or a NaN y, sends both coordinates to 0.
TEST(RemotePoint, NormalizedClampsToTheUnitSquareAndRefusesUnusableInput) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const struct {
        RemotePoint point;
        RemoteSize size;
        RemotePoint expected;
    } cases[] = {
        {{-5, 20}, {100, 10}, {0, 1}},
        {{25, 5}, {100, 10}, {0.25, 0.5}},
        {{100, 10}, {100, 10}, {1, 1}},
        {{-0.0, 0}, {100, 10}, {0, 0}},
        {{5, 5}, {0, 10}, {0, 0}},
        {{5, 5}, {10, -1}, {0, 0}},
        {{kInf, 5}, {100, 10}, {0, 0}},
        {{5, kNaN}, {100, 10}, {0, 0}},
        {{5, 5}, {kInf, 10}, {0, 0}},
    };
    for (const auto& c : cases) {
        const RemotePoint result = c.point.normalized(c.size);
        EXPECT_EQ(result, c.expected) << c.point.x << "," << c.point.y << " in " << c.size.width << "x" << c.size.height;
        // The comparison above treats -0.0 and 0.0 as equal, so the sign bit needs its own check.
        EXPECT_FALSE(std::signbit(result.x)) << "a negative quotient becomes +0";
    }
}
