/*
 * Pins down when a controller asks a host for the control-ready message and how often. The host's
 * feature list has to contain one exact text, the policy then allows a request by count and by a
 * flag, and two fixed delays go with the two permitted requests. The functions are static, so the
 * checks share no state and can run in any order.
 */
#include "LumorraRemoteProtocol/session/RemoteControlReadyRequestCapability.h"
#include "LumorraRemoteProtocol/session/RemoteControlReadyRequestPolicy.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;

TEST(RemoteControlReadyRequestCapability, RequestsNeedTheExactFeatureAndBudget) {
    using Features = std::optional<std::vector<std::string>>;
    EXPECT_TRUE(RemoteControlReadyRequestCapability::hostSupportsControlReadyRequest(
        Features{{"cursor.sprite.v1", "control.readyRequest.v1"}}));
    // Near misses: another version suffix, different case and a leading space. An empty list and
    // an absent list also count as no support.
    for (const Features& features :
         {Features{{"control.readyRequest.v2", "control.readyrequest.v1", " control.readyRequest.v1"}},
          Features{std::vector<std::string>{}}, Features{std::nullopt}})
        EXPECT_FALSE(RemoteControlReadyRequestCapability::hostSupportsControlReadyRequest(features));

    EXPECT_EQ(RemoteControlReadyRequestPolicy::requestDelays[0], 1500ms);
    EXPECT_EQ(RemoteControlReadyRequestPolicy::requestDelays[1], 3s);
    // Counts below 2 pass, negative ones included, so the budget is two requests: with 0 sent and
    // with 1 sent.
    for (std::int64_t count : {std::int64_t{-5}, std::int64_t{0}, std::int64_t{1}})
        EXPECT_TRUE(RemoteControlReadyRequestPolicy::shouldRequest(count, true)) << count;
    EXPECT_FALSE(RemoteControlReadyRequestPolicy::shouldRequest(2, true));
    // With the flag false the count no longer matters.
    EXPECT_FALSE(RemoteControlReadyRequestPolicy::shouldRequest(0, false));
    EXPECT_FALSE(RemoteControlReadyRequestPolicy::shouldRequest(-1, false));
}

}  // namespace
}  // namespace lumorra::protocol
