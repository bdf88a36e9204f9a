#include "LumorraRemoteProtocol/presentation/RemoteDisplayPresentationFence.h"

#include "LumorraRemoteProtocol/host/RemoteDisplaySwitchTimeoutPolicy.h"
#include "LumorraRemoteProtocol/presentation/RemoteConnectionAttemptFence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;
using Marker = std::optional<std::uint32_t>;

class RemoteDisplayPresentationFenceTest : public ::testing::Test {
protected:
    RemoteConnectionAttemptFence attempts;
    const RemoteConnectionAttemptToken a = attempts.begin();
    const RemoteConnectionAttemptToken b = attempts.begin();
    RemoteDisplayPresentationFence fence;
    const RemoteDisplaySwitchToken t = fence.beginSwitch(a);
};

TEST_F(RemoteDisplayPresentationFenceTest, NothingProvesAnUnacknowledgedSwitch) {
    RemoteDisplayPresentationFence other;
    const RemoteDisplaySwitchToken foreign = other.beginSwitch(a);
    EXPECT_FALSE(fence.acknowledge(foreign, 7));
    EXPECT_TRUE(fence.owns(t));
    EXPECT_FALSE(fence.requiresRebuildOnTimeout(t));
    for (Marker marker : {Marker{}, Marker{7}}) {
        EXPECT_FALSE(fence.markerForPresentation(t, marker, a));
        EXPECT_FALSE(fence.present(t, marker, a, true));
    }
    EXPECT_TRUE(fence.owns(t));
}

TEST_F(RemoteDisplayPresentationFenceTest, OnlyTheAcknowledgedMarkerInTheSameAttemptProvesTheSwitch) {
    ASSERT_TRUE(fence.acknowledge(t, 7));
    EXPECT_FALSE(fence.requiresRebuildOnTimeout(t));
    EXPECT_EQ(fence.markerForPresentation(t, 7, a), Marker{7});
    EXPECT_FALSE(fence.markerForPresentation(t, 8, a));
    EXPECT_FALSE(fence.markerForPresentation(t, std::nullopt, a));
    EXPECT_FALSE(fence.markerForPresentation(t, 7, b));

    EXPECT_FALSE(fence.present(t, 7, a, false));
    EXPECT_TRUE(fence.owns(t));
    EXPECT_TRUE(fence.present(t, 7, a, true));
    EXPECT_FALSE(fence.owns(t));
    EXPECT_FALSE(fence.present(t, 7, a, true));
}

TEST_F(RemoteDisplayPresentationFenceTest, AnAcknowledgementWithoutMarkerErasesTheMarkerAndAsksForARebuild) {
    ASSERT_TRUE(fence.acknowledge(t, 7));
    ASSERT_TRUE(fence.acknowledge(t, std::nullopt));
    EXPECT_TRUE(fence.requiresRebuildOnTimeout(t));
    EXPECT_EQ(RemoteDisplaySwitchTimeoutPolicy::firstStage(fence.requiresRebuildOnTimeout(t)),
              RemoteDisplaySwitchFirstStage::rebuildSession);
    for (Marker marker : {Marker{}, Marker{0}, Marker{7}}) {
        EXPECT_FALSE(fence.markerForPresentation(t, marker, a));
    }
    EXPECT_EQ(RemoteDisplaySwitchTimeoutPolicy::firstStage(false), RemoteDisplaySwitchFirstStage::admitSlowNetwork);
}

TEST_F(RemoteDisplayPresentationFenceTest, ANewSwitchOrATimeoutEndsTheOldOne) {
    const RemoteDisplaySwitchToken second = fence.beginSwitch(b);
    EXPECT_FALSE(fence.owns(t));
    EXPECT_FALSE(fence.consumeTimeout(t));
    EXPECT_FALSE(fence.acknowledge(t, 7));
    EXPECT_TRUE(fence.consumeTimeout(second));
    EXPECT_FALSE(fence.owns(second));
    EXPECT_FALSE(fence.consumeTimeout(second));

    const RemoteDisplaySwitchToken third = fence.beginSwitch(a);
    fence.cancel();
    EXPECT_FALSE(fence.owns(third));
}

TEST(RemoteDisplaySwitchTimeoutPolicyTest, Deadlines) {
    EXPECT_EQ(RemoteDisplaySwitchTimeoutPolicy::slowNetworkAfter, 8s);
    EXPECT_EQ(RemoteDisplaySwitchTimeoutPolicy::rollbackAfterSlowNetwork, 12s);
    EXPECT_EQ(RemoteDisplaySwitchTimeoutPolicy::clearPictureAfterAcknowledgement, 30s);
}

}  // namespace
}  // namespace lumorra::protocol
