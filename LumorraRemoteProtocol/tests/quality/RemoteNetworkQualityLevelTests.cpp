#include "LumorraRemoteProtocol/quality/RemoteNetworkQualityLevel.h"

#include <gtest/gtest.h>

using namespace lumorra::protocol;
using Level = RemoteNetworkQualityLevel;

TEST(RemoteNetworkQualityLevel, OrderedWorstToBestAndCodedAsInteger) {
    EXPECT_LT(Level::poor, Level::fair);
    EXPECT_LT(Level::fair, Level::good);
    EXPECT_LT(Level::good, Level::excellent);
    for (const Level level : allRemoteNetworkQualityLevels)
        EXPECT_EQ(remoteNetworkQualityLevelFromWireValue(toWireValue(level)), level);
    EXPECT_EQ(toWireValue(Level::poor), 1);
    EXPECT_EQ(toWireValue(Level::excellent), 4);
    EXPECT_EQ(remoteNetworkQualityLevelFromWireValue(0), std::nullopt);
    EXPECT_EQ(remoteNetworkQualityLevelFromWireValue(5), std::nullopt);
}
