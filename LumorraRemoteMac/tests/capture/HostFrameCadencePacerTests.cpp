/*
 * Runs the frame pacer on a clock that moves only when a test advances it, so slot times and
 * stamps can be checked to the nanosecond. Frames go in through offers or a replay callback, and
 * the fixture's handler records each delivery in `delivered`. Stamps are compared with
 * `at(offset)` and grid anchors with `start + offset`, both counted from the clock reading taken
 * when the fixture was built. The fixture drains pending work after activating and offering; tests
 * that call the pacer directly rely on its immediate effect or drain for themselves.
 */
#include "LumorraRemoteMac/capture/HostFrameCadencePacer.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraRemoteMac/capture/HostReplayFrameHold.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::ManualClock;
using platform::PixelBuffer;
using platform::PixelBufferSpec;

// One second over 60 is 16,666,666.67 ns, cut to whole nanoseconds as `intervalFor(60)` does, so
// multiples of it land exactly on the slots.
constexpr std::uint64_t k60 = 16'666'666;

// The name travels in the display id, which is how a test tells frames apart after delivery. The
// timestamp matters only while frames pass through; paced deliveries are stamped with the pacer's
// own time.
HostCapturedFrame frameNamed(const std::string& name, std::int64_t timestampNs = 0) {
    HostCapturedFrame frame;
    frame.pixelBuffer = std::make_shared<PixelBuffer>(PixelBufferSpec{4, 2});
    frame.timestampNs = timestampNs;
    frame.display.id = name;
    frame.hasNewContent = true;
    return frame;
}

struct Delivery {
    std::string name;
    std::int64_t stampNs;
    bool isReplay;
};

// A pacer on the manual clock. `lag` skews what the pacer reads as now ahead of the clock the timer
// waits on, which is how a test makes a timer fire late.
class HostFrameCadencePacerTest : public ::testing::Test {
protected:
    // The lambda reads `lag` at each call, so a test can change it after the pacer exists. The
    // timer waits on `clock` itself and doesn't see the skew.
    HostFrameCadencePacerTest() {
        pacer = HostFrameCadencePacer::create(runtime.workers(), clock, [this] { return clockNs() + lag; });
        start = clockNs();
    }
    // Drops the pacer first, then runs what is still queued. This happens in the destructor body
    // because handlers and the time source reach into members that are destroyed right after it.
    ~HostFrameCadencePacerTest() override {
        pacer.reset();
        clock.runUntilIdle();
    }

    std::uint64_t clockNs() const { return static_cast<std::uint64_t>(clock.uptime().time_since_epoch().count()); }
    // Signed, because frame stamps are signed while the clock reading and the anchors are
    // unsigned.
    std::int64_t at(std::uint64_t offsetNs) const { return static_cast<std::int64_t>(start + offsetNs); }

    HostFrameHandler handler() {
        return [this](const HostCapturedFrame& f) { delivered.push_back({f.display.id, f.timestampNs, f.isReplay}); };
    }
    // An empty replay callback means there is nothing to repeat, so empty slots stay silent.
    void activate(std::int64_t fps, HostFrameCadencePacer::Replay replay = {}) {
        pacer->activate(fps, handler(), std::move(replay));
        clock.runUntilIdle();
    }
    void offer(const HostCapturedFrame& frame) {
        pacer->offer(frame, handler());
        clock.runUntilIdle();
    }
    // Tests read `delivered` straight after this, so they count on the advance itself running the
    // timers that fall due.
    void advance(std::uint64_t ns) { clock.advance(std::chrono::nanoseconds(ns)); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& d : delivered) out.push_back(d.name);
        return out;
    }

    // Declared before the clock, which is constructed from it, and so destroyed after it. The
    // pacer comes later still and goes before both.
    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    std::uint64_t lag = 0;
    std::uint64_t start = 0;
    std::shared_ptr<HostFrameCadencePacer> pacer;
    std::vector<Delivery> delivered;
};

// Rates are clamped to 1 to 120: -5 and 0 count as 1, while 121 and 500 count as 120. The division
// truncates, so 120 gives 8,333,333 ns.
TEST(HostFrameCadenceScheduleTest, IntervalIsOneSecondOverTheClampedRate) {
    const std::vector<std::pair<std::int64_t, std::uint64_t>> cases{
        {-5, 1'000'000'000}, {0, 1'000'000'000}, {1, 1'000'000'000}, {30, 33'333'333},
        {60, 16'666'666},    {120, 8'333'333},   {121, 8'333'333},   {500, 8'333'333},
    };
    for (const auto& [fps, interval] : cases) {
        EXPECT_EQ(HostFrameCadenceSchedule::intervalFor(fps), interval) << fps;
        // A fresh schedule has no grid yet; the first paced delivery sets the anchor.
        EXPECT_EQ(HostFrameCadenceSchedule::forFramesPerSecond(fps).anchorNs, std::nullopt);
    }
}

TEST_F(HostFrameCadencePacerTest, FirstOfferAnchorsAndTheNewestOfASlotGoesAtTheSlotTime) {
    activate(60);
    EXPECT_TRUE(delivered.empty());  // nothing held, so nothing replayed
    offer(frameNamed("a"));
    ASSERT_EQ(names(), std::vector<std::string>{"a"});
    EXPECT_EQ(delivered[0].stampNs, at(0));
    EXPECT_EQ(pacer->schedule()->anchorNs, start);

    advance(1'000'000);
    offer(frameNamed("b"));
    advance(1'000'000);
    offer(frameNamed("c"));
    EXPECT_EQ(names().size(), 1u);
    // 2 ms have already passed, so this lands exactly on start + 16,666,666. Of the two frames
    // offered within the slot, "c" has replaced "b".
    advance(k60 - 2'000'000);
    ASSERT_EQ(names(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(delivered[1].stampNs, at(k60));
    EXPECT_FALSE(delivered[1].isReplay);
    // An empty slot without a held frame delivers nothing.
    advance(3 * k60);
    EXPECT_EQ(names().size(), 2u);
}

TEST_F(HostFrameCadencePacerTest, AnOfferWhenTheSlotIsDueGoesAtOnceAndReanchors) {
    activate(60);
    offer(frameNamed("a"));
    lag = k60 + 3'000'000;  // the pacer sees the slot due before its timer ran
    offer(frameNamed("b"));
    ASSERT_EQ(names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(delivered[1].stampNs, at(k60 + 3'000'000));
    // The anchor moves to the delivery time, 19,666,666 ns after the start, and not to the missed
    // grid point at 16,666,666.
    EXPECT_EQ(pacer->schedule()->anchorNs, start + k60 + 3'000'000);
    EXPECT_FALSE(pacer->hasPending());
}

TEST_F(HostFrameCadencePacerTest, ALateTimerKeepsThePhaseUnderOneIntervalElseReanchorsWithoutABurst) {
    struct Case {
        std::uint64_t late;
        std::uint64_t anchorOffset;  // from the start
    };
    // The slot is due at one interval. Read k60 - 1 late, it still anchors at k60 and keeps the
    // phase; read a full k60 late, it anchors at the time of delivery, 2 * k60. The boundary is
    // exactly one interval.
    for (const Case c : {Case{k60 / 2, k60}, Case{k60 - 1, k60}, Case{k60, 2 * k60}, Case{2 * k60, 3 * k60}}) {
        SCOPED_TRACE(c.late);
        // All cases share one pacer, so the previous schedule has to go before `start` is taken
        // again. The last stamp survives this: the first case stamps "b" at 1.5 intervals while
        // the second starts at 1, so its "a" is lifted above the clock and its stamp is not
        // compared.
        pacer->deactivate();
        delivered.clear();
        lag = 0;
        start = clockNs();
        activate(60);
        offer(frameNamed("a"));
        offer(frameNamed("b"));  // pending
        lag = c.late;
        advance(k60);
        ASSERT_EQ(names(), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(delivered[1].stampNs, at(k60 + c.late));
        EXPECT_EQ(pacer->schedule()->anchorNs, start + c.anchorOffset);
    }
}

TEST_F(HostFrameCadencePacerTest, AStaticScreenReplaysTheHeldFrameOncePerSlotStampedWithNow) {
    HostReplayFrameHold hold;
    hold.consider(frameNamed("held", 5), [] { return true; });
    activate(60, [&hold] { return hold.snapshotAndBump(1); });
    ASSERT_EQ(delivered.size(), 1u);  // at once, and it anchors the grid
    EXPECT_EQ(delivered[0].stampNs, at(0));
    EXPECT_EQ(pacer->schedule()->anchorNs, start);

    // One advance crosses three slots, giving three replays after the immediate one. The hold's
    // own stamps, counting up from 5, are replaced by the slot times.
    advance(3 * k60);
    ASSERT_EQ(delivered.size(), 4u);
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        EXPECT_EQ(delivered[i].name, "held");
        EXPECT_TRUE(delivered[i].isReplay);
        EXPECT_EQ(delivered[i].stampNs, at(i * k60));
    }
    EXPECT_FALSE(hold.held()->hasNewContent);
}

TEST_F(HostFrameCadencePacerTest, StampsNeverRepeatOrGoBack) {
    // Pass-through frames keep their own time unless it is not after the last stamp.
    offer(frameNamed("a", 100));
    // Not after the last stamp of 100, so it becomes 101. The 50 that follows becomes 102, while
    // 200 is already later and stays as it is.
    offer(frameNamed("b", 100));
    offer(frameNamed("c", 50));
    offer(frameNamed("d", 200));
    std::vector<std::int64_t> stamps;
    for (const auto& d : delivered) stamps.push_back(d.stampNs);
    EXPECT_EQ(stamps, (std::vector<std::int64_t>{100, 101, 102, 200}));

    // Two paced deliveries in one nanosecond: an immediate replay, then another one after a resume.
    delivered.clear();
    activate(60, [] { return std::optional{frameNamed("held")}; });
    pacer->setSuspended(true);
    // Nothing is drained before the count is checked: resuming delivers the replay before the call
    // returns.
    pacer->setSuspended(false);
    ASSERT_EQ(delivered.size(), 2u);
    // Holds only because the manual clock starts beyond 200, the last pass-through stamp; an
    // earlier start would be lifted.
    EXPECT_EQ(delivered[0].stampNs, at(0));
    EXPECT_EQ(delivered[1].stampNs, at(0) + 1);

    // After deactivation frames pass through again, still after every earlier stamp.
    pacer->deactivate();
    offer(frameNamed("old", 7));
    EXPECT_EQ(delivered.back().stampNs, at(0) + 2);
    EXPECT_EQ(pacer->lastStampNs(), at(0) + 2);
    EXPECT_FALSE(pacer->schedule().has_value());
    advance(5 * k60);
    EXPECT_EQ(delivered.size(), 3u);  // no slots while inactive
}

TEST_F(HostFrameCadencePacerTest, SuspendedOffersPassThroughWithoutReplaysAndResumingReplaysAtOnce) {
    activate(60, [] { return std::optional{frameNamed("held")}; });
    offer(frameNamed("pending"));
    ASSERT_TRUE(pacer->hasPending());
    // Suspending drops both the waiting frame and the anchor, so no slot is left to fire.
    pacer->setSuspended(true);
    EXPECT_FALSE(pacer->hasPending());
    EXPECT_EQ(pacer->schedule()->anchorNs, std::nullopt);

    advance(10 * k60);
    EXPECT_EQ(delivered.size(), 1u);  // the first replay only: the timer is parked
    offer(frameNamed("through", at(10 * k60) + 42));
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].name, "through");
    EXPECT_EQ(delivered[1].stampNs, at(10 * k60) + 42);

    pacer->setSuspended(false);
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[2].name, "held");
    EXPECT_EQ(delivered[2].stampNs, at(10 * k60) + 43);  // now would repeat the pass-through's time
    // The anchor is the real time of the resume, not the lifted stamp 43 ns ahead of it, so the
    // stamp correction doesn't shift the grid.
    EXPECT_EQ(pacer->schedule()->anchorNs, start + 10 * k60);
    advance(k60);
    EXPECT_EQ(delivered.size(), 4u);
    EXPECT_EQ(delivered[3].stampNs, at(11 * k60));
}

TEST_F(HostFrameCadencePacerTest, SettingTheCurrentSuspensionAgainChangesNothing) {
    activate(60);
    offer(frameNamed("a"));
    offer(frameNamed("b"));
    // The pacer is already running, so this must not act as a resume, which would set a new
    // anchor.
    pacer->setSuspended(false);
    EXPECT_TRUE(pacer->hasPending());
    EXPECT_EQ(pacer->schedule()->anchorNs, start);

    pacer->setSuspended(true);
    offer(frameNamed("c", 1));
    pacer->setSuspended(true);
    EXPECT_TRUE(pacer->isSuspended());
    advance(k60);
    // "b" was lost at the first suspension and "c" passed through; the repeated call neither
    // delivered nor dropped anything.
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "c"}));
}

TEST_F(HostFrameCadencePacerTest, ANewRateKeepsThePendingFrameAndCountsItsSlotFromNow) {
    activate(60);
    offer(frameNamed("a"));
    advance(10'000'000);
    offer(frameNamed("b"));
    // The old slot would have come at 16,666,666. Counting from now, 10 ms in, the new one comes
    // at 10,000,000 + 33,333,333 = 43,333,333 ns after the start.
    pacer->updateFramesPerSecond(30);
    EXPECT_TRUE(pacer->hasPending());
    EXPECT_EQ(pacer->schedule(), (HostFrameCadenceSchedule{33'333'333, start + 10'000'000}));
    // One nanosecond short of the new slot; the next advance reaches it.
    advance(33'333'332);
    EXPECT_EQ(names().size(), 1u);
    advance(1);
    ASSERT_EQ(names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(delivered[1].stampNs, at(10'000'000 + 33'333'333));
}

TEST_F(HostFrameCadencePacerTest, ADiscardedPendingFrameIsNeverDelivered) {
    activate(60);
    offer(frameNamed("a"));
    offer(frameNamed("b"));
    pacer->discardPending();
    // The slot still comes round, but with the frame gone and no replay callback it has nothing to
    // deliver.
    advance(k60);
    EXPECT_EQ(names(), std::vector<std::string>{"a"});
}

TEST_F(HostFrameCadencePacerTest, ReactivationReplacesTheTimerAndTheHandler) {
    activate(60);
    offer(frameNamed("a"));
    offer(frameNamed("b"));
    std::vector<std::string> second;
    pacer->activate(60, [&second](const HostCapturedFrame& f) { second.push_back(f.display.id); }, {});
    clock.runUntilIdle();
    EXPECT_FALSE(pacer->hasPending());
    // A surviving old timer would hand "b" to the first handler during these slots. The second
    // handler stays silent too, since nothing was offered to it.
    advance(5 * k60);
    EXPECT_EQ(names(), std::vector<std::string>{"a"});
    EXPECT_TRUE(second.empty());
}

TEST_F(HostFrameCadencePacerTest, AnArmedTimerDoesNotKeepThePacerAlive) {
    activate(60, [] { return std::optional{frameNamed("held")}; });
    std::weak_ptr<HostFrameCadencePacer> weak = pacer;
    pacer.reset();
    // Checked before the clock moves: the armed wait must not own the pacer, or it would live on
    // until the next slot.
    EXPECT_TRUE(weak.expired());
    advance(5 * k60);
    EXPECT_EQ(delivered.size(), 1u);
    // The wait itself is gone too, not just without effect when it fires.
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

}  // namespace
}  // namespace lumorra::host
