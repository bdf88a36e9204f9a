#include "LumorraRemoteProtocol/nat/RemoteIceRestartCapability.h"
#include "LumorraRemoteProtocol/nat/RemoteIceRestartRequestPolicy.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

TEST(RemoteIceRestartCapability, RestartRequestsNeedTheExactFeatureAndBudget) {
    using Features = std::optional<std::vector<std::string>>;
    EXPECT_TRUE(RemoteIceRestartCapability::hostSupportsRestartRequest(Features{{"x", "ice.restartRequest.v1"}}));
    EXPECT_FALSE(RemoteIceRestartCapability::hostSupportsRestartRequest(Features{{"ice.restartrequest.v1"}}));
    EXPECT_FALSE(RemoteIceRestartCapability::hostSupportsRestartRequest(Features{std::vector<std::string>{}}));
    EXPECT_FALSE(RemoteIceRestartCapability::hostSupportsRestartRequest(std::nullopt));

    for (std::int64_t count : {0, 1, 2}) EXPECT_TRUE(RemoteIceRestartRequestPolicy::shouldRequest(count, true)) << count;
    EXPECT_FALSE(RemoteIceRestartRequestPolicy::shouldRequest(3, true));
    EXPECT_FALSE(RemoteIceRestartRequestPolicy::shouldRequest(0, false));
}

}  // namespace
}  // namespace lumorra::protocol
