/*
 * Takes a RemoteRecoveryFrameFence through its epochs: begin opens one for a generation, an
 * attempt and a frame version, observeDecodedFrame tells whether a decoded frame belongs to it and
 * is newer, and present ends it once such a frame is shown with the transport ready. One epoch is
 * current at a time, so a later begin replaces it and cancel drops it.
 */
#include "LumorraRemoteProtocol/presentation/RemoteRecoveryFrameFence.h"

#include "LumorraRemoteProtocol/presentation/RemoteConnectionAttemptFence.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace lumorra::protocol {
namespace {

// attempts must stay declared before a and b: members are initialised in declaration order, and
// both tokens come from it.
class RemoteRecoveryFrameFenceTest : public ::testing::Test {
protected:
    RemoteConnectionAttemptFence attempts;
    const RemoteConnectionAttemptToken a = attempts.begin();
    const RemoteConnectionAttemptToken b = attempts.begin();
    const RemoteConnectionGeneration g{"session-1"};
    const RemoteConnectionGeneration other{"session-2"};
    RemoteRecoveryFrameFence fence;
};

TEST_F(RemoteRecoveryFrameFenceTest, OnlyANewerFrameOfTheRecoveryQualifies) {
    EXPECT_FALSE(fence.observeDecodedFrame(42, g, a));
    EXPECT_FALSE(fence.present(42, g, a, true));

    const RemoteRecoveryFrameEpoch epoch = fence.begin(g, a, 41);
    EXPECT_EQ(fence.current(), epoch);
    EXPECT_EQ(epoch.minimumFrameVersion(), 41u);
    struct Case {
        std::uint64_t version;
        const RemoteConnectionGeneration& generation;
        const RemoteConnectionAttemptToken& attempt;
        bool qualifies;
    };
    // The bound is exclusive: with 41 as the minimum, 41 fails and 42 passes. The last two rows
    // also use 42, so only the foreign generation or attempt can disqualify them.
    for (const Case& c : {Case{40, g, a, false}, Case{41, g, a, false}, Case{42, g, a, true},
                          Case{UINT64_MAX, g, a, true}, Case{42, other, a, false}, Case{42, g, b, false}}) {
        EXPECT_EQ(fence.observeDecodedFrame(c.version, c.generation, c.attempt), c.qualifies) << c.version;
    }
}

TEST_F(RemoteRecoveryFrameFenceTest, OnlyAPresentedQualifyingFrameWithTheTransportReadyEndsTheEpoch) {
    fence.begin(g, a, 41);
    EXPECT_TRUE(fence.observeDecodedFrame(42, g, a));
    // Both refusals must leave the epoch open, or the valid present below would find nothing to
    // end.
    EXPECT_FALSE(fence.present(42, g, a, false));
    EXPECT_FALSE(fence.present(41, g, a, true));
    EXPECT_TRUE(fence.current());
    EXPECT_TRUE(fence.present(42, g, a, true));
    EXPECT_FALSE(fence.current());
    EXPECT_FALSE(fence.present(42, g, a, true));
}

TEST_F(RemoteRecoveryFrameFenceTest, EpochsBegunAlikeDifferAndReplaceEachOther) {
    const RemoteRecoveryFrameEpoch first = fence.begin(g, a, 5);
    const RemoteRecoveryFrameEpoch second = fence.begin(g, a, 5);
    EXPECT_NE(first, second);
    EXPECT_EQ(fence.current(), second);
    fence.begin(other, b, 9);
    // Version 6 is above 5 and would qualify in the second epoch, but the third one has replaced
    // it.
    EXPECT_FALSE(fence.observeDecodedFrame(6, g, a));
    fence.cancel();
    EXPECT_FALSE(fence.current());
    // Version 10 is above 9 and matches the third epoch, so only the cancel makes it fail.
    EXPECT_FALSE(fence.observeDecodedFrame(10, other, b));
}

}  // namespace
}  // namespace lumorra::protocol
