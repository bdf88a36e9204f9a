/*
 * Checks the hold that keeps a private copy of the latest captured frame and hands it out again as
 * a replay. `consider` copies a frame and stores it only if neither a reset nor a new epoch came
 * in between; `snapshotAndBump` marks the stored frame as a replay and moves its time on. A failed
 * copy empties the hold. An allocator hook lets the tests act in the middle of a copy without
 * threads.
 */
#include "LumorraRemoteMac/capture/HostReplayFrameHold.h"

#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraRemoteMac/capture/HostCaptureActivity.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace lumorra::host {
namespace {

using platform::PixelBuffer;
using platform::PixelBufferSpec;
using platform::PixelFormat;

HostCapturedFrame frameOf(std::int64_t width, std::int64_t height, std::int64_t timestampNs = 1000,
                          PixelFormat format = PixelFormat::bgra) {
    HostCapturedFrame frame;
    frame.pixelBuffer = std::make_shared<PixelBuffer>(PixelBufferSpec{width, height, format});
    frame.timestampNs = timestampNs;
    frame.display.id = "69733382";
    frame.display.pixelWidth = width;
    frame.display.pixelHeight = height;
    frame.hasNewContent = true;
    return frame;
}

// For tests in which the capture epoch never ends.
const auto always = [] { return true; };

// Heap buffers, with a hook that runs while the hold copies (its own lock not held).
class HookedAllocator final : public platform::PixelBufferAllocator {
public:
    std::shared_ptr<PixelBuffer> makeBuffer(const PixelBufferSpec& spec) override {
        if (onMake) onMake();
        return platform::PixelBufferAllocator::heap()->makeBuffer(spec);
    }
    std::function<void()> onMake;
};

TEST(HostReplayFrameHoldTest, HoldsAPrivateCopyAsFreshContent) {
    HostReplayFrameHold hold;
    const auto frame = frameOf(16, 8, 1234);
    hold.consider(frame, always);
    const auto held = hold.held();
    ASSERT_TRUE(held.has_value());
    // The hold must not share the captured buffer, or it would change along with whatever is
    // written there next.
    EXPECT_NE(held->pixelBuffer, frame.pixelBuffer);
    EXPECT_EQ(held->pixelBuffer->spec(), frame.pixelBuffer->spec());
    EXPECT_EQ(held->timestampNs, 1234);
    EXPECT_EQ(held->display, frame.display);
    EXPECT_TRUE(held->hasNewContent);
    EXPECT_FALSE(held->isReplay);
}

TEST(HostReplayFrameHoldTest, AFrameThatCannotBeCopiedMakesTheHoldForget) {
    HostReplayFrameHold hold;
    hold.consider(frameOf(16, 8), always);
    ASSERT_TRUE(hold.held());
    hold.consider(frameOf(16, 8, 1000, PixelFormat::yuv420VideoRange), always);
    // Keeping the older copy instead would let a replay show an outdated picture after a newer
    // one.
    EXPECT_FALSE(hold.held());
    EXPECT_FALSE(hold.snapshotAndBump(1));
}

TEST(HostReplayFrameHoldTest, ASizeChangeHoldsTheNewSize) {
    HostReplayFrameHold hold;
    hold.consider(frameOf(16, 8), always);
    hold.consider(frameOf(40, 20, 2000), always);
    ASSERT_TRUE(hold.held());
    EXPECT_EQ(hold.held()->pixelBuffer->width(), 40);
    EXPECT_EQ(hold.held()->pixelBuffer->height(), 20);
    EXPECT_EQ(hold.held()->timestampNs, 2000);
}

// The hold's buffers come from a pool of four. The test keeps each one alive, so the fifth copy
// finds none free.
TEST(HostReplayFrameHoldTest, FourCopiesKeptElsewhereMakeTheFifthFailAndTheHoldForget) {
    HostReplayFrameHold hold;
    std::vector<std::shared_ptr<PixelBuffer>> kept;
    for (int i = 0; i < 4; ++i) {
        hold.consider(frameOf(16, 8, i), always);
        ASSERT_TRUE(hold.held()) << i;
        kept.push_back(hold.held()->pixelBuffer);
    }
    hold.consider(frameOf(16, 8, 4), always);
    EXPECT_FALSE(hold.held());
    // This frees a buffer only because the hold has forgotten its last frame; otherwise it would
    // still own the same buffer.
    kept.pop_back();
    hold.consider(frameOf(16, 8, 5), always);
    EXPECT_TRUE(hold.held());
}

TEST(HostReplayFrameHoldTest, AResetOrANewEpochDuringTheCopyDiscardsIt) {
    lumorra::testing::ManualClock clock;
    core::SeededRandom random{74};
    HostCaptureActivity activity(clock, random);
    auto allocator = std::make_shared<HookedAllocator>();
    HostReplayFrameHold hold(allocator);

    // Both cases discard the new copy but differ in the older one: a reset removes it, while a new
    // epoch only stops the late frame from being stored.
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        bool keepsTheOlderCopy;
    };
    for (const Case& c : {Case{"reset", [&hold] { hold.reset(); }, false},
                          Case{"new epoch", [&activity] { activity.begin(); }, true}}) {
        SCOPED_TRACE(c.name);
        // Each case needs its own epoch, since the second one ends the epoch it started with.
        const auto epoch = activity.begin();
        const auto isCurrent = [&activity, epoch] { return activity.isCurrent(epoch); };
        // The first copy must finish undisturbed; a hook left over from the previous case would
        // interrupt it.
        allocator->onMake = {};
        hold.consider(frameOf(16, 8, 1), isCurrent);
        ASSERT_TRUE(hold.held());

        // A new size, so the copy needs a new buffer and the hook runs between copy and store.
        allocator->onMake = c.meanwhile;
        hold.consider(frameOf(24, 8, 2), isCurrent);
        const auto held = hold.held();
        ASSERT_EQ(held.has_value(), c.keepsTheOlderCopy);
        if (held) {
            // The frame stamped 1 survives, and the one stamped 2, copied while its epoch ended,
            // is gone.
            EXPECT_EQ(held->timestampNs, 1);
        }
        hold.reset();
    }
}

// A step below 1 counts as 1, so 0 and -5 both turn 1000 into 1001 and the time still moves
// forward. At the largest value the addition wraps round to the smallest.
TEST(HostReplayFrameHoldTest, SnapshotAndBumpTurnsTheHeldFrameIntoAReplay) {
    struct Case {
        std::int64_t step;
        std::int64_t from;
        std::int64_t to;
    };
    constexpr auto maxNs = std::numeric_limits<std::int64_t>::max();
    for (const Case c : {Case{1, 1000, 1001}, Case{7, 1000, 1007}, Case{0, 1000, 1001}, Case{-5, 1000, 1001},
                         Case{1, maxNs, std::numeric_limits<std::int64_t>::min()}}) {
        SCOPED_TRACE(c.step);
        HostReplayFrameHold hold;
        hold.consider(frameOf(8, 8, c.from), always);
        const auto first = hold.snapshotAndBump(c.step);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->timestampNs, c.to);
        EXPECT_TRUE(first->isReplay);
        EXPECT_FALSE(first->hasNewContent);
        // The change is made to the held frame itself, not just to the returned one, so later
        // bumps build on it.
        EXPECT_EQ(hold.held(), first);
    }
    HostReplayFrameHold hold;
    hold.consider(frameOf(8, 8, 10), always);
    const auto first = hold.snapshotAndBump(1);
    const auto second = hold.snapshotAndBump(1);
    ASSERT_TRUE(second);
    // Replays share one pixel buffer and nothing is copied again; only the time moves on, from 10
    // to 11 to 12.
    EXPECT_EQ(second->pixelBuffer, first->pixelBuffer);
    EXPECT_EQ(second->timestampNs, 12);
    EXPECT_FALSE(second->hasNewContent);
}

TEST(HostReplayFrameHoldTest, AnEmptyHoldReturnsNoneAndChangesNothing) {
    HostReplayFrameHold hold;
    EXPECT_FALSE(hold.snapshotAndBump(1));
    EXPECT_FALSE(hold.held());
    // Asking an empty hold for a replay doesn't count as a change, while a reset does, even with
    // nothing to drop.
    EXPECT_EQ(hold.revision(), 0u);
    hold.reset();
    EXPECT_EQ(hold.revision(), 1u);
}

}  // namespace
}  // namespace lumorra::host
