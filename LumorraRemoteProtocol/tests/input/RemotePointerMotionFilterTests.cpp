#include "LumorraRemoteProtocol/input/RemotePointerMotionFilter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumorra::protocol {
namespace {

using Filter = RemotePointerMotionFilter;

TEST(RemotePointerMotionFilter, CarriesRoundedFractionsForward) {
    Filter filter;
    const double expected[][2] = {{0, 0.4}, {1, -0.2}, {0, 0.2}};
    for (const auto& [whole, remainder] : expected) {
        const RemotePointerDelta result = filter.apply(0.4, 0, 0.1);  // speed 8: gain 1
        EXPECT_EQ(result, (RemotePointerDelta{whole, 0}));
        EXPECT_NEAR(filter.fractionalRemainder().dx, remainder, 1e-12);
    }
    filter.reset();
    EXPECT_EQ(filter.fractionalRemainder(), RemotePointerDelta{});
}

TEST(RemotePointerMotionFilter, HalvesRoundAwayFromZero) {
    Filter filter;
    EXPECT_EQ(filter.apply(0.5, -0.5, 1), (RemotePointerDelta{1, -1}));
    EXPECT_EQ(filter.fractionalRemainder(), (RemotePointerDelta{-0.5, 0.5}));
    Filter other;
    EXPECT_EQ(other.apply(-1.5, 0, 1), (RemotePointerDelta{-2, 0}));
}

TEST(RemotePointerMotionFilter, GainRisesSmoothlyWithSpeed) {
    Filter filter;
    EXPECT_EQ(filter.apply(3, 0, 0.1), (RemotePointerDelta{3, 0}));  // dt 0.05, speed 60
    const double remainder = filter.fractionalRemainder().dx;
    EXPECT_GT(remainder, 0);
    EXPECT_NEAR(remainder, 3 * (Filter::gain(60) - 1), 1e-12);

    EXPECT_EQ(Filter::gain(35), 1.0);
    EXPECT_NEAR(Filter::gain(300), 1.2, 1e-12);
    EXPECT_EQ(Filter::gain(900), 1.6);
    EXPECT_EQ(Filter::gain(1e9), 1.6);
    double previous = 1.0;
    for (double speed = 35; speed <= 900; speed += 5) {
        const double gain = Filter::gain(speed);
        EXPECT_GE(gain, previous) << speed;
        EXPECT_LT(gain - previous, 0.01) << speed;  // no step anywhere
        previous = gain;
    }
    Filter fast;
    EXPECT_EQ(fast.apply(50, 0, 0.05), (RemotePointerDelta{80, 0}));  // 1,000 points/s at 1.6
}

TEST(RemotePointerMotionFilter, RefusedInputKeepsTheRemainder) {
    Filter filter;
    filter.apply(0.4, 0.3, 0.1);
    const RemotePointerDelta kept = filter.fractionalRemainder();
    const double nan = std::nan(""), inf = INFINITY;
    const struct {
        double dx, dy, elapsed;
    } refused[] = {{1, 1, 0}, {1, 1, -1}, {nan, 1, 0.1}, {1, inf, 0.1}, {1, 1, nan}, {1, 1, inf}};
    for (const auto& input : refused) {
        EXPECT_EQ(filter.apply(input.dx, input.dy, input.elapsed), RemotePointerDelta{});
        EXPECT_EQ(filter.fractionalRemainder(), kept);
    }
}

}  // namespace
}  // namespace lumorra::protocol
