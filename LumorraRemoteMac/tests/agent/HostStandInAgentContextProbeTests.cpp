#include "LumorraRemoteMac/agent/HostStandInAgentContextProbe.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

TEST(HostStandInAgentContextProbe, FindsNoAgentAndTakesTheDeviceIdFromItsReader) {
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    HostStandInAgentContextProbe withoutReader;
    EXPECT_EQ(withoutReader.readDeviceId(), std::nullopt);
    lumorra::testing::TestTask<std::optional<protocol::RemoteAgentContext>> found(
        runtime.workers(), withoutReader.read("1", true, nullptr, std::nullopt));
    clock.runUntilIdle();
    EXPECT_EQ(found.value(), std::nullopt);

    HostStandInAgentContextProbe reading([] { return std::optional<std::string>("computer-1"); });
    EXPECT_EQ(reading.readDeviceId(), "computer-1");
    HostStandInAgentContextProbe empty([] { return std::optional<std::string>(""); });
    EXPECT_EQ(empty.readDeviceId(), std::nullopt);
}

}  // namespace
}  // namespace lumorra::host
