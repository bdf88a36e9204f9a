#include "LumorraPlatform/input/XScreenSaverIdleTime.h"

#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <gtest/gtest.h>

namespace lumorra::platform {
namespace {

TEST(XScreenSaverIdleTimeTest, BothReadingsAreTheServersIdleTime) {
    testing::XvfbServer server{{"-noreset"}, "64x64x24"};
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start (scripts/install-deps.sh installs it)";
    XScreenSaverIdleTime idle(server.display);
    const auto combined = idle.combinedSeconds();
    const auto hid = idle.hidSeconds();
    ASSERT_TRUE(combined);
    ASSERT_TRUE(hid);
    EXPECT_GE(*combined, 0);
    EXPECT_GE(*hid, *combined);  // read later, never less idle without input
}

TEST(XScreenSaverIdleTimeTest, WithoutAServerBothAreAbsent) {
    XScreenSaverIdleTime idle(":1979");
    EXPECT_EQ(idle.combinedSeconds(), std::nullopt);
    EXPECT_EQ(idle.hidSeconds(), std::nullopt);
}

}  // namespace
}  // namespace lumorra::platform
