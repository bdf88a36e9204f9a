#include "LumorraRemoteProtocol/presentation/RemoteConnectionAttemptFence.h"
#include "LumorraRemoteProtocol/presentation/RemoteOutageFence.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

TEST(RemoteConnectionAttemptFenceTest, OnlyTheLatestTokenIsOwnedUntilInvalidated) {
    RemoteConnectionAttemptFence other;
    const RemoteConnectionAttemptToken foreign = other.begin();

    RemoteConnectionAttemptFence fence;
    EXPECT_FALSE(fence.current());
    EXPECT_FALSE(fence.owns(foreign));

    const RemoteConnectionAttemptToken first = fence.begin();
    const RemoteConnectionAttemptToken second = fence.begin();
    EXPECT_NE(first, second);
    EXPECT_FALSE(fence.owns(first));
    EXPECT_TRUE(fence.owns(second));
    EXPECT_FALSE(fence.owns(foreign));
    EXPECT_EQ(fence.current(), second);

    fence.invalidate();
    EXPECT_FALSE(fence.owns(second));
    EXPECT_FALSE(fence.current());
}

TEST(RemoteOutageFenceTest, OnlyTheCurrentOutageEndsAndOnlyOnce) {
    RemoteOutageFence fence;
    const RemoteOutageToken stale = fence.begin();
    const RemoteOutageToken current = fence.begin();
    EXPECT_FALSE(fence.owns(stale));
    EXPECT_FALSE(fence.end(stale));
    EXPECT_TRUE(fence.owns(current));

    EXPECT_TRUE(fence.end(current));
    EXPECT_FALSE(fence.current());
    EXPECT_FALSE(fence.end(current));
    EXPECT_FALSE(fence.consume(current));

    const RemoteOutageToken next = fence.begin();
    EXPECT_TRUE(fence.consume(next));
    EXPECT_FALSE(fence.end(next));
}

}  // namespace
}  // namespace lumorra::protocol
