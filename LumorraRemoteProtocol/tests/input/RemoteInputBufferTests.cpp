/*
 * Feeds timed input events to the buffer and checks what drain() hands back: which motion merged,
 * which expired for age, and how later motion totals are corrected for motion that was dropped. A
 * reliable event such as a key splits the queue: motion appended before it is committed and no
 * longer merges or expires, while motion in the tail behind it still can. append() ties the buffer
 * to the epoch of its events, and drain() and clear(false) keep that basis with its offsets, so
 * earlier calls in a test affect later totals.
 */
#include "LumorraRemoteProtocol/input/RemoteInputBuffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;
using core::ContinuousPoint;

constexpr std::uint64_t epoch = 3;
const ContinuousPoint t0{10s};

// The click count and order sequence are set so that their loss can be seen: a merged or corrected
// move comes back without them.
RemoteInputEvent move(std::uint64_t sequence, double dx, std::optional<double> motionX = std::nullopt) {
    return RemoteInputEvent::pointerMove(sequence, dx, 0, motionX, std::nullopt, {}, 1)
        .stamped(epoch)
        .withOrderSequence(sequence);
}
RemoteInputEvent key(std::uint64_t sequence) { return RemoteInputEvent::keyboard(sequence, 36, {}, true).stamped(epoch); }
RemoteInputEvent scroll(std::uint64_t sequence, std::optional<std::string> unit) {
    return RemoteInputEvent::scroll(sequence, 0, 1, std::move(unit)).stamped(epoch);
}
RemoteInputEvent absolute(std::uint64_t sequence, double x) {
    return RemoteInputEvent::pointerAbsolute(sequence, x, 0).stamped(epoch);
}

std::vector<std::uint64_t> sequences(const std::vector<RemoteInputEvent>& events) {
    std::vector<std::uint64_t> result;
    for (const auto& event : events) result.push_back(event.sequence);
    return result;
}
using Seqs = std::vector<std::uint64_t>;

TEST(RemoteInputBuffer, ConsecutiveMovesMergeAndAgeFromTheFirst) {
    RemoteInputBuffer buffer(8, 100ms);
    // Deltas add up, but the motion total is taken from the newer event: 3 + 4 gives deltaX 7, and
    // motionX is the 7 of move 2. Adding the totals would give 10 and count the first move twice.
    buffer.append(move(1, 3, 3), t0);
    buffer.append(move(2, 4, 7), t0 + 60ms);
    auto events = buffer.drain(t0 + 60ms);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].sequence, 2u);
    EXPECT_EQ(events[0].deltaX, 7);
    EXPECT_EQ(events[0].deltaY, 0);
    EXPECT_EQ(events[0].motionX, 7);
    EXPECT_EQ(events[0].clickCount, std::nullopt);
    EXPECT_EQ(events[0].orderSequence, std::nullopt);
    EXPECT_TRUE(buffer.isEmpty());

    // Queued at the first move's time: 120 ms after it the merged move is too old.
    buffer.append(move(3, 3), t0);
    // This move is just 60 ms old at the drain below, but it goes with the first one, and the
    // merged pair counts as one expired event.
    buffer.append(move(4, 4), t0 + 60ms);
    EXPECT_TRUE(buffer.drain(t0 + 120ms).empty());
    EXPECT_EQ(buffer.expiredMotionCount(), 1u);
}

TEST(RemoteInputBuffer, WhatMergesAndWhatStays) {
    struct Case {
        const char* name;
        std::vector<RemoteInputEvent> appended;
        Seqs drained;
    };
    // In the last case move 3 merges with move 1 across the absolute move, and the result takes
    // the later place, giving 2 then 3. In the third case the newest scroll has no unit, so the
    // second pixel scroll does not reach back to the first.
    const std::vector<Case> cases = {
        {"a reliable event splits motion", {move(1, 1), key(2), move(3, 1)}, {1, 2, 3}},
        {"scrolls of other units stay", {scroll(1, "pixel"), scroll(2, std::nullopt)}, {1, 2}},
        {"only the newest scroll is looked at",
         {scroll(1, "pixel"), scroll(2, std::nullopt), scroll(3, "pixel")},
         {1, 2, 3}},
        {"scrolls of one unit merge", {scroll(1, "pixel"), scroll(2, "pixel")}, {2}},
        {"an absolute move supersedes the last", {absolute(1, 5), absolute(2, 6)}, {2}},
        {"kinds merge with their own kind", {move(1, 1), absolute(2, 5), move(3, 1)}, {2, 3}},
    };
    for (const Case& c : cases) {
        RemoteInputBuffer buffer(8, 1s);
        for (const auto& event : c.appended) buffer.append(event, t0);
        EXPECT_EQ(sequences(buffer.drain(t0)), c.drained) << c.name;
    }

    RemoteInputBuffer buffer(8, 1s);
    buffer.append(scroll(1, "pixel"), t0);
    buffer.append(scroll(2, "pixel"), t0);
    const auto merged = buffer.drain(t0);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].deltaY, 2);
    EXPECT_EQ(merged[0].deltaX, 0);
}

TEST(RemoteInputBuffer, ExpiredMovesLowerLaterMotionTotals) {
    RemoteInputBuffer buffer(8, 100ms);
    buffer.append(move(1, 2, 2), t0);
    buffer.append(key(2), t0 + 50ms);  // the old move is committed behind it: never expires
    buffer.append(move(3, 3, 5), t0 + 50ms);
    buffer.append(absolute(4, 1), t0 + 50ms);
    // At 200 ms the events queued at 50 ms are 150 ms old, over the limit of 100. Move 3 leaves
    // its delta of 3 as an offset, so the total 9 becomes 6. Move 1 was committed and adds nothing
    // to it.
    buffer.append(move(5, 4, 9), t0 + 200ms);  // expires moves 3 and the absolute move first
    EXPECT_EQ(buffer.expiredMotionCount(), 2u);
    const auto events = buffer.drain(t0 + 200ms);
    ASSERT_EQ(sequences(events), (Seqs{1, 2, 5}));
    EXPECT_EQ(events[2].deltaX, 4);  // the dropped delta is not added
    EXPECT_EQ(events[2].motionX, 6);
    EXPECT_EQ(events[2].motionY, std::nullopt);  // absent stays absent
    EXPECT_EQ(events[2].clickCount, std::nullopt);
    EXPECT_EQ(events[2].orderSequence, std::nullopt);

    // Offsets outlive the drain for the same basis.
    buffer.append(move(6, 1, 10), t0 + 300ms);
    // The offset of 3 from move 3 still applies: 10 - 3 = 7.
    EXPECT_EQ(buffer.drain(t0 + 300ms)[0].motionX, 7);
    // Age equal to the maximum is kept.
    buffer.append(move(7, 1), t0);
    EXPECT_EQ(buffer.drain(t0 + 100ms).size(), 1u);
}

TEST(RemoteInputBuffer, ANewEpochDropsEverythingBuffered) {
    RemoteInputBuffer buffer(8, 100ms);
    buffer.append(move(1, 2, 2), t0);
    buffer.append(move(2, 2, 4), t0 + 200ms);  // move 1 expired: offset 2
    buffer.append(key(3), t0 + 200ms);
    buffer.append(RemoteInputEvent::keyboard(4, 36, {}, true), t0 + 200ms);  // no epoch: another basis
    EXPECT_EQ(sequences(buffer.drain(t0 + 200ms)), Seqs{4});
    const auto next = RemoteInputEvent::pointerMove(5, 1, 0, 10);
    buffer.append(next, t0 + 200ms);
    EXPECT_EQ(buffer.drain(t0 + 200ms)[0], next);  // the offsets went with the old basis
    // Events dropped by a change of basis do not count as expired, so the count still shows just
    // move 1.
    EXPECT_EQ(buffer.expiredMotionCount(), 1u);
}

TEST(RemoteInputBuffer, ClearWithOrWithoutTheBasis) {
    RemoteInputBuffer kept(8, 1s);
    kept.append(move(1, 2), t0);
    kept.append(key(2), t0);
    kept.append(move(3, 3), t0);
    // Cleared motion is handled like lost motion: deltas 2 and 3 form an offset of 5, committed
    // move 1 included, and the next total of 10 reads 5. With clear(true) below, the offset is
    // forgotten and 10 stays 10.
    kept.clear(false);
    EXPECT_TRUE(kept.isEmpty());
    kept.append(move(4, 1, 10), t0);
    EXPECT_EQ(kept.drain(t0)[0].motionX, 5);
    EXPECT_EQ(kept.expiredMotionCount(), 0u);

    RemoteInputBuffer reset(8, 1s);
    reset.append(move(1, 2), t0);
    reset.clear(true);
    reset.append(move(2, 1, 10), t0);
    EXPECT_EQ(reset.drain(t0)[0].motionX, 10);
}

TEST(RemoteInputBuffer, ReliableCapacityIsTheOwnersCall) {
    RemoteInputBuffer buffer(0, -1s);  // acts as 1 and zero
    buffer.append(key(1), t0);
    EXPECT_FALSE(buffer.isOverReliableCapacity());
    buffer.append(move(2, 1), t0);
    EXPECT_FALSE(buffer.isOverReliableCapacity());
    // Capacity counts reliable events alone, and append() still takes the one that exceeds it. The
    // buffer just reports the excess, so the owner has to act on it.
    buffer.append(key(3), t0);
    EXPECT_TRUE(buffer.isOverReliableCapacity());
    EXPECT_EQ(buffer.first(), key(1));
    buffer.append(move(4, 1), t0 + 1ns);  // a negative age became zero: move 2 is committed, not expired
    EXPECT_EQ(sequences(buffer.drain(t0 + 1ns)), (Seqs{1, 2, 3, 4}));
    EXPECT_FALSE(buffer.isOverReliableCapacity());
    EXPECT_EQ(buffer.first(), std::nullopt);
}

TEST(RemoteInputBuffer, PrependPutsTheUnsentRestBackUnchecked) {
    RemoteInputBuffer buffer(8, 100ms);
    buffer.append(move(5, 1), t0);
    // Event 4 has no epoch while the buffer holds epoch 3. append() would drop the buffered events
    // over that difference; prepend() keeps them all.
    const std::vector<RemoteInputEvent> rest = {key(2), move(3, 1), RemoteInputEvent::keyboard(4, 36, {}, true)};
    buffer.prepend(rest, t0);
    EXPECT_EQ(buffer.first(), key(2));
    EXPECT_FALSE(buffer.isOverReliableCapacity());
    // The tail is still only move 5: a new move merges with it, not with move 3.
    buffer.append(move(6, 1), t0);
    const auto events = buffer.drain(t0);
    ASSERT_EQ(sequences(events), (Seqs{2, 3, 4, 6}));
    EXPECT_EQ(events[3].deltaX, 2);

    // Motion prepended to a buffer of motion joins its tail; the newest move still merges.
    buffer.append(move(7, 1), t0);
    buffer.prepend(std::vector<RemoteInputEvent>{move(6, 5)}, t0);
    // Move 9 joins move 7, so the delta is 1 + 1 = 2, and the 5 of the prepended move 6 stays
    // apart.
    buffer.append(move(9, 1), t0);
    const auto tail = buffer.drain(t0);
    ASSERT_EQ(sequences(tail), (Seqs{6, 9}));
    EXPECT_EQ(tail[1].deltaX, 2);

    // Without a basis the first append drops what was prepended.
    RemoteInputBuffer fresh(8, 1s);
    fresh.prepend(std::vector<RemoteInputEvent>{key(1)}, t0);
    fresh.append(key(2), t0);
    EXPECT_EQ(sequences(fresh.drain(t0)), Seqs{2});
    fresh.clear(true);
    fresh.prepend(std::vector<RemoteInputEvent>{key(3)}, t0);
    fresh.append(key(4), t0);
    EXPECT_EQ(sequences(fresh.drain(t0)), Seqs{4});
}

TEST(RemoteInputBuffer, ExpiryDuringPrependedMotionTail) {
    RemoteInputBuffer buffer(8, 100ms);
    buffer.append(key(1), t0);
    // Move 0 is as old as move 2 at the drain, but it sits in front of the key and so survives,
    // while move 2 behind the key expires.
    buffer.prepend(std::vector<RemoteInputEvent>{move(0, 5)}, t0);  // before the key: committed
    buffer.append(move(2, 1), t0);
    EXPECT_EQ(sequences(buffer.drain(t0 + 200ms)), (Seqs{0, 1}));
    EXPECT_EQ(buffer.expiredMotionCount(), 1u);
}

}  // namespace
}  // namespace lumorra::protocol
