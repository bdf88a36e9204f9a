#include "LumorraRemoteProtocol/input/RemoteInputOrderCounter.h"
#include "LumorraRemoteProtocol/input/RemoteInputSequencer.h"

#include "LumorraRemoteProtocol/input/RemoteInputEpoch.h"
#include "LumorraRemoteProtocol/input/RemoteInputRedundancyPolicy.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Path = RemoteInputSequencer::Path;

RemoteInputEvent ordered(std::uint64_t order, std::uint64_t epoch = 1) {
    return RemoteInputEvent::keyboard(100 + order, 36, {}, true).stamped(epoch).withOrderSequence(order);
}

std::vector<std::uint64_t> orders(const std::vector<RemoteInputEvent>& events) {
    std::vector<std::uint64_t> result;
    for (const RemoteInputEvent& event : events) result.push_back(event.orderSequence.value_or(0));
    return result;
}

using Orders = std::vector<std::uint64_t>;

TEST(RemoteInputSequencer, FirstCopyWinsAndLaterOnesAreDuplicates) {
    RemoteInputSequencer sequencer(RemoteInputRedundancyPolicy::maximumHeldEvents);
    EXPECT_EQ(orders(sequencer.accept(ordered(1), Path::reliable)), Orders{1});
    EXPECT_EQ(orders(sequencer.accept(ordered(1), Path::fast)), Orders{});
    EXPECT_EQ(sequencer.diagnostics().reliablePathWins, 1u);
    EXPECT_EQ(sequencer.diagnostics().duplicatesDropped, 1u);
}

TEST(RemoteInputSequencer, EarlyFastCopiesWaitForTheirTurn) {
    RemoteInputSequencer sequencer(64);
    EXPECT_EQ(orders(sequencer.accept(ordered(2), Path::fast)), Orders{});
    EXPECT_EQ(orders(sequencer.accept(ordered(3), Path::fast)), Orders{});
    EXPECT_EQ(orders(sequencer.accept(ordered(3), Path::fast)), Orders{});  // already held
    EXPECT_EQ(sequencer.heldCount(), 2u);
    EXPECT_EQ(orders(sequencer.accept(ordered(1), Path::reliable)), (Orders{1, 2, 3}));
    for (std::uint64_t n : {1, 2, 3}) EXPECT_EQ(orders(sequencer.accept(ordered(n), Path::reliable)), Orders{});
    RemoteInputRedundancyDiagnostics expected;
    expected.reliablePathWins = 1;
    expected.fastPathWins = 2;
    expected.reorderWaits = 2;
    expected.duplicatesDropped = 4;
    EXPECT_EQ(sequencer.diagnostics(), expected);
    EXPECT_EQ(sequencer.nextExpected(), 4u);
    EXPECT_EQ(sequencer.heldCount(), 0u);
}

TEST(RemoteInputSequencer, AReliableEventClosesTheGapBelowIt) {
    RemoteInputSequencer sequencer(64);
    sequencer.accept(ordered(3), Path::fast);
    sequencer.accept(ordered(6), Path::fast);
    EXPECT_EQ(orders(sequencer.accept(ordered(4), Path::reliable)), (Orders{3, 4}));
    EXPECT_EQ(sequencer.diagnostics().reliableGapSkips, 2u);  // 1 and 2 are lost for good
    EXPECT_EQ(sequencer.diagnostics().fastPathWins, 1u);
    EXPECT_EQ(sequencer.diagnostics().reliablePathWins, 1u);
    EXPECT_EQ(sequencer.nextExpected(), 5u);
    EXPECT_EQ(orders(sequencer.accept(ordered(5), Path::fast)), (Orders{5, 6}));
    EXPECT_EQ(orders(sequencer.accept(ordered(2), Path::fast)), Orders{});
    EXPECT_EQ(sequencer.diagnostics().duplicatesDropped, 1u);
}

TEST(RemoteInputSequencer, TheHoldIsBounded) {
    RemoteInputSequencer sequencer(0);  // becomes 1
    EXPECT_EQ(sequencer.maximumHeld(), 1u);
    sequencer.accept(ordered(3), Path::fast);
    sequencer.accept(ordered(4), Path::fast);
    EXPECT_EQ(sequencer.heldCount(), 1u);
    EXPECT_EQ(sequencer.diagnostics().holdOverflowDrops, 1u);
    EXPECT_EQ(sequencer.diagnostics().reorderWaits, 1u);
}

TEST(RemoteInputSequencer, FollowsOneEpochForward) {
    RemoteInputSequencer sequencer(64);
    sequencer.accept(ordered(1, 5), Path::reliable);
    sequencer.accept(ordered(3, 5), Path::fast);
    EXPECT_EQ(orders(sequencer.accept(ordered(2, 4), Path::reliable)), Orders{});
    EXPECT_EQ(sequencer.diagnostics().staleEpochDropped, 1u);
    EXPECT_EQ(orders(sequencer.accept(ordered(1, 6), Path::fast)), Orders{1});  // the hold of epoch 5 is gone
    EXPECT_EQ(sequencer.heldCount(), 0u);
    EXPECT_EQ(sequencer.epoch(), 6u);
}

TEST(RemoteInputSequencer, UnorderedEventsPassAtOnceUncounted) {
    RemoteInputSequencer sequencer(64);
    sequencer.accept(ordered(2), Path::fast);
    const RemoteInputRedundancyDiagnostics before = sequencer.diagnostics();
    const RemoteInputEvent noOrder = RemoteInputEvent::keyboard(1, 36, {}, true).stamped(1);
    const RemoteInputEvent noEpoch = RemoteInputEvent::keyboard(2, 36, {}, true).withOrderSequence(1);
    EXPECT_EQ(sequencer.accept(noOrder, Path::fast), std::vector{noOrder});
    EXPECT_EQ(sequencer.accept(noEpoch, Path::reliable), std::vector{noEpoch});
    EXPECT_EQ(sequencer.diagnostics(), before);
    EXPECT_EQ(sequencer.heldCount(), 1u);
}

TEST(RemoteInputSequencer, ResetKeepsTheDiagnostics) {
    RemoteInputSequencer sequencer(64);
    sequencer.accept(ordered(1, 9), Path::reliable);
    sequencer.accept(ordered(5, 9), Path::fast);
    sequencer.reset();
    EXPECT_EQ(sequencer.epoch(), std::nullopt);
    EXPECT_EQ(sequencer.heldCount(), 0u);
    EXPECT_EQ(orders(sequencer.accept(ordered(1, 2), Path::fast)), Orders{1});  // an older epoch is new again
    EXPECT_EQ(sequencer.diagnostics().reliablePathWins, 1u);
    EXPECT_EQ(sequencer.diagnostics().reorderWaits, 1u);
}

TEST(RemoteInputOrderCounter, NumbersEachEpochFromOne) {
    RemoteInputOrderCounter counter;
    EXPECT_FALSE(counter.isCurrent(std::nullopt));
    const RemoteInputEvent key = RemoteInputEvent::keyboard(1, 36, {}, true);
    for (std::uint64_t expected : {1, 2, 3}) EXPECT_EQ(counter.stamp(key.stamped(2)).orderSequence, expected);
    EXPECT_TRUE(counter.isCurrent(2));
    EXPECT_EQ(counter.stamp(key.stamped(1).withOrderSequence(8)), key.stamped(1));  // older epoch: cleared, unchanged
    EXPECT_EQ(counter.next, 4u);
    EXPECT_EQ(counter.stamp(key.withOrderSequence(8)), key);  // no epoch
    EXPECT_EQ(counter.stamp(key.stamped(3)), key.stamped(3).withOrderSequence(1));
    EXPECT_FALSE(counter.isCurrent(2));
    counter.reset();
    EXPECT_EQ(counter, RemoteInputOrderCounter{});
}

TEST(RemoteInputOrderCounter, StopsAtTheLargestOrderSequence) {
    constexpr std::uint64_t kMax = RemoteInputEpoch::maximumSafeInteger;
    RemoteInputOrderCounter counter{.epoch = 4, .next = kMax - 1};
    const RemoteInputEvent key = RemoteInputEvent::keyboard(1, 36, {}, true).stamped(4);
    for (std::uint64_t expected : {kMax - 1, kMax, kMax, kMax}) EXPECT_EQ(counter.stamp(key).orderSequence, expected);
}

}  // namespace
}  // namespace lumorra::protocol
