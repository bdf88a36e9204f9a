/*
 * Feeds slot frames to a session and checks when two of them become one overview. A frame
 * describes one endpoint; the session keeps the earlier half in first until the other endpoint's
 * frame with the same revision arrives, then fills value, records revision and clears first.
 * receive returns true on the call that completes a pair. The clock supplies the overview's
 * observation time.
 */
#include "ring/protocol/RingSlotSession.h"

#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

namespace lumorra::ring {
namespace {

using RingProtocol::SlotFrame;

SlotFrame frame(std::uint32_t revision, int endpoint, std::string name, int flags = 7) {
    return {42, revision, endpoint, 2, 3, flags, std::move(name)};
}

class RingSlotSessionTest : public ::testing::Test {
protected:
    // 1700000000250 milliseconds appear in the overview as 1700000000.25 seconds.
    RingSlotSessionTest() { clock_.setWall(core::WallPoint(std::chrono::milliseconds(1700000000250))); }
    testing::ManualClock clock_;
    RingSlotSession session_;
};

TEST_F(RingSlotSessionTest, TwoHalvesOfOneRevisionMakeAnOverview) {
    EXPECT_FALSE(session_.receive(frame(5, 1, "A"), clock_));
    EXPECT_TRUE(session_.receive(frame(5, 2, "B"), clock_));
    EXPECT_EQ(session_.value, (RingSlotOverview{2, 3, 7, "A", "B", true, 1700000000.25}));
    EXPECT_EQ(session_.revision, 5u);
    EXPECT_FALSE(session_.first);

    // Revision 5 is complete, so frames of 5 or older are dropped and do not become a new held
    // half.
    EXPECT_FALSE(session_.receive(frame(5, 1, "C"), clock_));
    EXPECT_FALSE(session_.receive(frame(4, 1, "C"), clock_));
    EXPECT_FALSE(session_.first);
    // The Mac's half may come first.
    EXPECT_FALSE(session_.receive(frame(6, 2, "M"), clock_));
    EXPECT_TRUE(session_.receive(frame(6, 1, "P"), clock_));
    EXPECT_EQ(session_.value->phoneName, "P");
    EXPECT_EQ(session_.value->macName, "M");
}

// Newer is judged with wrap-around: 0 follows 4294967295, and afterwards 4294967295 counts as old.
TEST_F(RingSlotSessionTest, RevisionsWrapAround) {
    ASSERT_FALSE(session_.receive(frame(4294967295u, 1, "A"), clock_));
    ASSERT_TRUE(session_.receive(frame(4294967295u, 2, "B"), clock_));
    EXPECT_FALSE(session_.receive(frame(0, 1, "A"), clock_));
    EXPECT_TRUE(session_.receive(frame(0, 2, "B"), clock_));
    EXPECT_EQ(session_.revision, 0u);
    EXPECT_FALSE(session_.receive(frame(4294967295u, 1, "A"), clock_));
    EXPECT_FALSE(session_.first);
}

TEST_F(RingSlotSessionTest, AHeldHalfIsReplacedOnlyByANewerRevision) {
    EXPECT_FALSE(session_.receive(frame(5, 1, "A"), clock_));
    EXPECT_FALSE(session_.receive(frame(5, 1, "other"), clock_));
    EXPECT_EQ(session_.first->name, "A");
    EXPECT_FALSE(session_.receive(frame(4, 2, "old"), clock_));
    EXPECT_EQ(session_.first->revision, 5u);
    EXPECT_FALSE(session_.receive(frame(7, 2, "B"), clock_));
    EXPECT_EQ(session_.first->revision, 7u);
    EXPECT_TRUE(session_.receive(frame(7, 1, "A"), clock_));
}

TEST_F(RingSlotSessionTest, DifferingFieldsDropTheHeldHalf) {
    EXPECT_FALSE(session_.receive(frame(5, 1, "A"), clock_));
    // Equal revisions with flags 7 and 8 cannot form a pair. Neither half is kept, so both must be
    // sent again to complete revision 5.
    EXPECT_FALSE(session_.receive(frame(5, 2, "B", 8), clock_));
    EXPECT_FALSE(session_.first);
    EXPECT_FALSE(session_.receive(frame(5, 2, "B", 8), clock_));
    EXPECT_EQ(session_.first, frame(5, 2, "B", 8));
    EXPECT_TRUE(session_.receive(frame(5, 1, "A", 8), clock_));
    EXPECT_EQ(session_.value->flags, 8);
}

}  // namespace
}  // namespace lumorra::ring
