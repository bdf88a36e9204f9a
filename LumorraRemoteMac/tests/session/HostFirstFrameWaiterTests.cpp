/*
 * Drives HostFirstFrameWaiter on a manual clock through the life of one token: begin marks a
 * display, the encoder's report releases the waiting caller, and complete ends the marking. Two
 * timers matter and are separate: a wait gives up after 6 seconds, and the marking lapses 45
 * seconds after the first encoded report. The marking and the wait can end independently, so the
 * tests query observationToken for the first and owns for the second.
 */
#include "LumorraRemoteMac/session/HostFirstFrameWaiter.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

namespace lumorra::host {
namespace {

namespace asio = core::asio;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
using namespace std::chrono_literals;

// Answers the same value for every draw.
class FixedRandom final : public core::Random {
public:
    explicit FixedRandom(std::uint64_t value) : value_(value) {}
    std::uint64_t uint64() override { return value_; }
    // Each byte gets the low eight bits of the value.
    void fill(std::span<std::uint8_t> out) override { std::fill(out.begin(), out.end(), std::uint8_t(value_)); }

private:
    std::uint64_t value_;
};

// Checks for a real time-out: the code must match and the error must not count as a cancellation,
// since the tests treat the two endings as different results.
bool isTimedOut(const std::exception_ptr& e) { return lumorra::testing::errorCode(e) == "timedOut" && !core::isCancellation(e); }

class HostFirstFrameWaiterTest : public ::testing::Test {
protected:
    template <class T>
    T run(asio::awaitable<T> op) {
        // Runs everything that is ready without moving the time, so this suits operations that
        // finish without a timer. An operation that must stay suspended needs its own TestTask.
        TestTask<T> task(runtime.main(), std::move(op));
        clock.runUntilIdle();
        EXPECT_TRUE(task.done());
        if constexpr (!std::is_void_v<T>) return task.value();
    }
    HostFirstFrameWaitToken begin(const char* display) { return run(waiter->begin(display)); }
    void encoded(const HostFirstFrameWaitToken& token, const char* display) {
        run(waiter->observeEncodedMarker(token, display));
    }

    // Order matters: the clock is built on the runtime, and the waiter on the runtime, clock and
    // random source. Destruction runs in reverse, so the waiter member goes first.
    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    core::SeededRandom random{93};
    std::shared_ptr<HostFirstFrameWaiter> waiter = HostFirstFrameWaiter::create(runtime.workers(), {}, clock, random);
};

TEST_F(HostFirstFrameWaiterTest, AMarkerEncodedBeforeTheWaitIsReturnedAtOnceWithoutATimeOut) {
    const auto token = begin("1");
    EXPECT_EQ(waiter->observationToken("1"), token);
    EXPECT_EQ(waiter->observationToken("2"), std::nullopt);
    encoded(token, "1");
    EXPECT_EQ(run(waiter->wait(token)), token.frameMarkerToken);
    EXPECT_EQ(clock.pendingWaits(), 1u);  // only the marker lifetime
    EXPECT_EQ(waiter->observationToken("1"), token);  // still marking until confirmed
    // Ownership ends once the wait has returned its marker, although the display is still being
    // marked.
    EXPECT_FALSE(run(waiter->owns(token)));
}

TEST_F(HostFirstFrameWaiterTest, ANewBeginCancelsTheWaitAndMovesTheMarkingToItsDisplay) {
    const auto a = begin("1");
    TestTask<std::uint32_t> waitA(runtime.main(), waiter->wait(a));
    clock.runUntilIdle();
    EXPECT_FALSE(waitA.done());

    // No further draining is needed before the checks, since begin runs the clock until idle and
    // so delivers the cancellation to the first wait.
    const auto b = begin("2");
    ASSERT_TRUE(waitA.done());
    EXPECT_TRUE(waitA.cancelled());
    EXPECT_NE(a, b);
    EXPECT_EQ(waiter->observationToken("1"), std::nullopt);
    EXPECT_EQ(waiter->observationToken("2"), b);

    TestTask<std::uint32_t> waitB(runtime.main(), waiter->wait(b));
    clock.runUntilIdle();
    encoded(b, "1");  // another display's report
    encoded(a, "2");  // the old token
    EXPECT_FALSE(waitB.done());
    // Only the matching pair of current token and its display releases the wait; the two reports
    // above each had one half wrong.
    encoded(b, "2");
    ASSERT_TRUE(waitB.done());
    EXPECT_EQ(waitB.value(), b.frameMarkerToken);
    EXPECT_EQ(clock.pendingWaits(), 1u);  // the time-out stopped, the lifetime runs
}

TEST_F(HostFirstFrameWaiterTest, LaterEncodedFramesDoNotRestartTheMarkerLifetime) {
    const auto token = begin("1");
    encoded(token, "1");
    // The lifetime runs from the first report: at 30 + 14 = 44 seconds the marking still stands,
    // and at 45 it is gone. Had the second report restarted it, it would last until 75.
    clock.advance(30s);
    encoded(token, "1");
    clock.advance(14s);
    EXPECT_EQ(waiter->observationToken("1"), token);
    clock.advance(1s);
    EXPECT_EQ(waiter->observationToken("1"), std::nullopt);
}

TEST_F(HostFirstFrameWaiterTest, CompleteEndsTheMarkingOnceAndLeavesAPendingWait) {
    const auto token = begin("1");
    TestTask<std::uint32_t> wait(runtime.main(), waiter->wait(token));
    clock.runUntilIdle();
    encoded(token, "1");
    ASSERT_TRUE(wait.succeeded());
    EXPECT_TRUE(run(waiter->complete(token.frameMarkerToken)));
    EXPECT_EQ(waiter->observationToken("1"), std::nullopt);
    // A marker can be confirmed once; the repeat finds nothing to end and returns false.
    EXPECT_FALSE(run(waiter->complete(token.frameMarkerToken)));
    // Confirming also stops the lifetime timer, so no timer is left behind.
    EXPECT_EQ(clock.pendingWaits(), 0u);

    // Confirmed before the encoder's report: the marking stops and the wait runs into its time-out.
    const auto next = begin("1");
    TestTask<std::uint32_t> late(runtime.main(), waiter->wait(next));
    clock.runUntilIdle();
    // Flipping the lowest bit gives a marker that is certain to differ, and a wrong marker must
    // leave the marking in place.
    EXPECT_FALSE(run(waiter->complete(next.frameMarkerToken ^ 1u)));
    EXPECT_TRUE(run(waiter->complete(next.frameMarkerToken)));
    EXPECT_EQ(waiter->observationToken("1"), std::nullopt);
    // This report comes after the marking has ended, so it no longer releases the wait, which then
    // times out at exactly 6 seconds.
    encoded(next, "1");
    clock.advance(5999ms);
    EXPECT_FALSE(late.done());
    clock.advance(1ms);
    ASSERT_TRUE(late.done());
    EXPECT_TRUE(isTimedOut(late.error()));
}

TEST_F(HostFirstFrameWaiterTest, ATimeOutClearsTheMarking) {
    const auto token = begin("1");
    TestTask<std::uint32_t> wait(runtime.main(), waiter->wait(token));
    clock.advance(6s);
    ASSERT_TRUE(wait.done());
    EXPECT_TRUE(isTimedOut(wait.error()));
    EXPECT_EQ(waiter->observationToken("1"), std::nullopt);
    EXPECT_FALSE(run(waiter->owns(token)));
}

TEST_F(HostFirstFrameWaiterTest, CancellationEndsOnlyWhatBelongsToTheToken) {
    const auto token = begin("1");
    // A token that was never handed out must not disturb the current one.
    run(waiter->cancel(HostFirstFrameWaitToken{core::Uuid::random(random), 7}));
    EXPECT_EQ(waiter->observationToken("1"), token);
    EXPECT_TRUE(run(waiter->owns(token)));

    TestTask<std::uint32_t> first(runtime.main(), waiter->wait(token));
    clock.runUntilIdle();
    // A second wait on a suspended token is refused; the first keeps waiting.
    TestTask<std::uint32_t> second(runtime.main(), waiter->wait(token));
    clock.runUntilIdle();
    EXPECT_TRUE(second.cancelled());
    EXPECT_FALSE(first.done());

    // The waiting caller is cancelled: the wait and its marking end.
    first.cancel();
    clock.runUntilIdle();
    EXPECT_TRUE(first.cancelled());
    // Cancelling the caller has the same effect as cancelling the token: ownership, marking and
    // timer all go.
    EXPECT_FALSE(run(waiter->owns(token)));
    EXPECT_EQ(waiter->observationToken("1"), std::nullopt);
    EXPECT_EQ(clock.pendingWaits(), 0u);

    // A token whose wait has ended cannot be waited on again; the call is cancelled at once
    // instead of running into the time-out.
    TestTask<std::uint32_t> stale(runtime.main(), waiter->wait(token));
    clock.runUntilIdle();
    EXPECT_TRUE(stale.cancelled());
}

TEST(HostFirstFrameWaiterMarkerTest, MarkersCoverOneToTheLargest32BitValueAndNeverZero) {
    const struct {
        std::uint64_t draw;
        std::uint32_t marker;
    } cases[] = {{0, 1}, {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint32_t>::max()}};
    // The two extreme draws pin both ends of the range: a draw of 0 gives marker 1, and the
    // largest 64-bit draw gives 4294967295.
    for (const auto& c : cases) {
        core::Runtime runtime{0, 0};
        ManualClock clock{runtime};
        FixedRandom random(c.draw);
        auto waiter = HostFirstFrameWaiter::create(runtime.workers(), {}, clock, random);
        TestTask<HostFirstFrameWaitToken> begin(runtime.main(), waiter->begin("1"));
        clock.runUntilIdle();
        ASSERT_TRUE(begin.succeeded());
        EXPECT_EQ(begin.value().frameMarkerToken, c.marker) << c.draw;
    }
}

}  // namespace
}  // namespace lumorra::host
