#include "LumorraRemoteProtocol/nat/RemoteDirectRetryPolicy.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Policy = RemoteDirectRetryPolicy;

TEST(RemoteDirectRetryPolicy, DelayTableIsClamped) {
    const std::pair<std::int64_t, std::int64_t> cases[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 15}, {9, 15}};
    for (const auto& [attempt, seconds] : cases) EXPECT_EQ(Policy::delay(attempt), std::chrono::seconds(seconds)) << attempt;
}

TEST(RemoteDirectRetryPolicy, FailureReasonHashesTheSdpWithFnv1a) {
    EXPECT_EQ(Policy::failureReason(std::nullopt), "ice_failed");
    EXPECT_EQ(Policy::failureReason(RemoteSessionDescription{RemoteSDPType::offer(), ""}), "ice_failed:cbf29ce484222325");
    // Published FNV-1a 64 test vectors.
    EXPECT_EQ(Policy::failureReason(RemoteSessionDescription{RemoteSDPType::offer(), "a"}), "ice_failed:af63dc4c8601ec8c");
    EXPECT_EQ(Policy::failureReason(RemoteSessionDescription{RemoteSDPType::answer(), "foobar"}),
              "ice_failed:85944171f73967e8");
    EXPECT_EQ(Policy::failureReason(RemoteSessionDescription{RemoteSDPType::answer(), "v=0"}),
              Policy::failureReason(RemoteSessionDescription{RemoteSDPType::offer(), "v=0"}));
}

TEST(RemoteDirectRetryPolicy, AFailureConfirmsOnlyTheOfferItNames) {
    const RemoteSessionDescription offer{RemoteSDPType::offer(), "v=0\r\no=- 1"};
    const RemoteSessionDescription older{RemoteSDPType::offer(), "v=0\r\no=- 0"};
    EXPECT_TRUE(Policy::confirmsFailure("ice_failed", std::nullopt, true));
    EXPECT_FALSE(Policy::confirmsFailure("ice_failed", offer, false));
    EXPECT_FALSE(Policy::confirmsFailure(std::nullopt, offer, true));
    EXPECT_TRUE(Policy::confirmsFailure(Policy::failureReason(offer), offer, false));
    EXPECT_FALSE(Policy::confirmsFailure(Policy::failureReason(older), offer, true));
    EXPECT_FALSE(Policy::confirmsFailure(Policy::failureReason(offer), std::nullopt, true));
}

}  // namespace
}  // namespace lumorra::protocol
