#include "LumorraRemoteProtocol/host/RemoteDisplayReportPolicy.h"

#include <gtest/gtest.h>

#include <vector>

using lumorra::protocol::RemoteDisplayInfo;
using lumorra::protocol::RemoteDisplayReportPolicy;
using lumorra::protocol::RemoteHostMessage;

TEST(RemoteDisplayReportPolicy, ReportsOnlyAListThatHoldsTheActiveDisplay) {
    EXPECT_FALSE(RemoteDisplayReportPolicy::shouldReport(0));
    EXPECT_FALSE(RemoteDisplayReportPolicy::shouldReport(-1));
    EXPECT_TRUE(RemoteDisplayReportPolicy::shouldReport(1));

    // Bounds are the codec's business: a display of 0 pixels still goes into the message.
    const std::vector<RemoteDisplayInfo> displays{{"1", 0, 0, 1920, 1080, 3840, 2160, true},
                                                  {"2", 1920, 0, 1280, 800, 0, 0, false}};
    EXPECT_EQ(RemoteDisplayReportPolicy::message(displays, "2"),
              (RemoteHostMessage{RemoteHostMessage::DisplayList{displays, "2"}}));
    EXPECT_EQ(RemoteDisplayReportPolicy::message(displays, "3"), std::nullopt);
    EXPECT_EQ(RemoteDisplayReportPolicy::message(displays, ""), std::nullopt);
    EXPECT_EQ(RemoteDisplayReportPolicy::message({}, "1"), std::nullopt);
}
