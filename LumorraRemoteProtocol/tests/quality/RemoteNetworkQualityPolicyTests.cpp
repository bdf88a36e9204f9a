#include "LumorraRemoteProtocol/quality/RemoteNetworkQualityPolicy.h"

#include <gtest/gtest.h>

#include <limits>

using namespace lumorra::protocol;
using Level = RemoteNetworkQualityLevel;

TEST(RemoteNetworkQualityPolicy, LevelBoundsAreInclusiveAndBothMustHold) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        double rtt, loss;
        std::optional<Level> level;
    } cases[] = {
        {60, 0.01, Level::excellent},
        {0, 0, Level::excellent},
        {-0.0, -0.0, Level::excellent},
        {60.0001, 0, Level::good},
        {10, 0.0101, Level::good},
        {120, 0.03, Level::good},
        {120.0001, 0, Level::fair},
        {250, 0.08, Level::fair},
        {250, 0.0801, Level::poor},
        {250.0001, 0, Level::poor},
        {10, 1.0, Level::poor},
        {1e9, 0, Level::poor},
        {10, 1.5, std::nullopt},
        {10, -0.001, std::nullopt},
        {-1, 0, std::nullopt},
        {nan, 0, std::nullopt},
        {inf, 0, std::nullopt},
        {10, nan, std::nullopt},
        {10, inf, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoteNetworkQualityPolicy::level(c.rtt, c.loss), c.level) << c.rtt << " ms, loss " << c.loss;
}

TEST(RemoteNetworkQualityPolicy, WarnsForPoorAndFair) {
    const struct {
        std::optional<Level> level;
        bool warns;
    } cases[] = {
        {Level::poor, true}, {Level::fair, true}, {Level::good, false}, {Level::excellent, false}, {std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RemoteNetworkQualityPolicy::showsWarning(c.level), c.warns);
        EXPECT_EQ(RemoteNetworkQualityPolicy::warningLevel(c.level), c.warns ? c.level : std::nullopt);
    }
}
