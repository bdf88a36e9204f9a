/*
 * Checks, one interleaving at a time, that uploads run through the gate only while no lease is
 * held and that a lease begun during the body cancels them. The fixture's helpers wrap
 * uploadIfIdle in a TestTask, and clock.runUntilIdle() then carries the upload as far as it can
 * go. A test next changes a lease, the promise or the task and runs the clock again before it
 * looks at the result. The bodies report through the fixture's fields, so a refusal can be told
 * from a body that ran.
 */
#include "LumorraRemoteWebRTC/upload/RemoteMediaActivity.h"

#include <gtest/gtest.h>

#include <optional>

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Shielded.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

namespace lumorra::webrtc {
namespace {

namespace asio = core::asio;
using testing::TestTask;

// The tasks are locals of each test, so they are destroyed before the fixture members that their
// bodies reach through `this`.
class RemoteMediaActivityTest : public ::testing::Test {
protected:
    // An upload of `gate` whose body counts its runs and yields 7.
    TestTask<std::optional<int>> quickUpload() {
        return TestTask<std::optional<int>>(runtime.main(), gate.uploadIfIdle([this]() -> asio::awaitable<int> {
            ++runs;
            co_return 7;
        }));
    }
    // An upload whose body waits for `release`, noting whether that wait was cancelled. A shielded
    // body ignores cancellation and returns what it got.
    TestTask<std::optional<int>> waitingUpload(bool shieldedBody = false) {
        // The flag is captured by value because the body can still be running after this helper
        // has returned.
        return TestTask<std::optional<int>>(
            runtime.main(), gate.uploadIfIdle([this, shieldedBody]() -> asio::awaitable<int> {
                ++runs;
                try {
                    // The shield keeps a cancellation from reaching the wait, so this body goes on
                    // until `release` is set.
                    if (shieldedBody) co_return co_await core::shielded(runtime.main(), release.get());
                    co_return co_await release.get();
                } catch (...) {
                    // Rethrowing after the note lets the gate see how the body ended; swallowing
                    // the error here would hide the cancellation from it.
                    bodyCancelled = core::isCancellation(std::current_exception());
                    throw;
                }
            }));
    }
    // A refusal is a success with an empty optional. The success check comes first so that value()
    // is not read from a task that failed or was cancelled.
    bool refused(TestTask<std::optional<int>>& task) { return task.succeeded() && !task.value().has_value(); }

    core::Runtime runtime{0, 0};
    testing::ManualClock clock{runtime};
    RemoteMediaActivity gate;
    // Unset until a test gives it a value, which keeps the body of waitingUpload suspended and the
    // upload counted as running.
    core::Promise<int> release;
    int runs = 0;
    bool bodyCancelled = false;
};

TEST_F(RemoteMediaActivityTest, IdleGateRunsTheBodyAndForgetsTheUpload) {
    auto task = waitingUpload();
    clock.runUntilIdle();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(gate.runningUploads(), 1u);

    release.setValue(7);
    clock.runUntilIdle();
    ASSERT_TRUE(task.succeeded());
    EXPECT_EQ(task.value(), std::optional<int>(7));
    EXPECT_EQ(gate.runningUploads(), 0u);
}

TEST_F(RemoteMediaActivityTest, HeldLeaseRefusesWithoutRunningTheBody) {
    auto lease = gate.begin();
    auto refusedTask = quickUpload();
    clock.runUntilIdle();
    EXPECT_TRUE(refused(refusedTask));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(gate.runningUploads(), 0u);

    lease.end();
    auto task = quickUpload();
    clock.runUntilIdle();
    ASSERT_TRUE(task.succeeded());
    EXPECT_EQ(task.value(), std::optional<int>(7));
    // One run in total: the upload refused earlier was not kept back to run once the lease ended.
    EXPECT_EQ(runs, 1);
}

TEST_F(RemoteMediaActivityTest, GateStaysBusyUntilEveryLeaseEnds) {
    auto first = gate.begin();
    auto second = gate.begin();
    EXPECT_NE(first.id(), second.id());
    first.end();
    EXPECT_TRUE(gate.busy());
    auto whileOneHeld = quickUpload();
    clock.runUntilIdle();
    EXPECT_TRUE(refused(whileOneHeld));

    second.end();
    EXPECT_FALSE(gate.busy());
    auto afterBoth = quickUpload();
    clock.runUntilIdle();
    EXPECT_EQ(afterBoth.value(), std::optional<int>(7));
}

TEST_F(RemoteMediaActivityTest, EndingAgainOrDroppingAnEndedLeaseLeavesTheOthers) {
    auto other = gate.begin();
    {
        auto ended = gate.begin();
        ended.end();
        // Two leases are held at this point. If each end() merely lowered a count, this second
        // call would bring it to zero and free the gate while `other` is still held.
        ended.end();
        auto moved = std::move(ended);  // dropped here, after its end
    }
    EXPECT_TRUE(gate.busy());
    {
        auto dropped = gate.begin();  // destroyed without end(): ends all the same
    }
    EXPECT_TRUE(gate.busy());
    // The hold moves with the lease: the move itself must not end it, and the moved-from object
    // must not keep the gate busy after kept.end().
    auto kept = std::move(other);
    EXPECT_TRUE(gate.busy());
    kept.end();
    EXPECT_FALSE(gate.busy());
}

TEST_F(RemoteMediaActivityTest, LeaseBegunDuringTheBodyCancelsTheUploadWhateverTheBodyReturns) {
    auto task = waitingUpload(/*shieldedBody=*/true);
    clock.runUntilIdle();
    ASSERT_EQ(runs, 1);

    auto lease = gate.begin();
    release.setValue(7);  // the body ignores the cancellation and returns a value
    clock.runUntilIdle();
    // The caller gets the cancellation rather than the 7, so it can't take an upload that
    // overlapped a lease for a completed one.
    EXPECT_TRUE(task.cancelled());
    EXPECT_EQ(gate.runningUploads(), 0u);
}

TEST_F(RemoteMediaActivityTest, LeaseBegunDuringTheBodyStopsTheBody) {
    auto task = waitingUpload();
    clock.runUntilIdle();

    // `release` stays unset in this test, so nothing but the cancellation can end the body's wait.
    auto lease = gate.begin();
    clock.runUntilIdle();
    EXPECT_TRUE(bodyCancelled);
    EXPECT_TRUE(task.cancelled());
    EXPECT_EQ(gate.runningUploads(), 0u);
}

TEST_F(RemoteMediaActivityTest, CancellingTheCallerCancelsTheUpload) {
    auto task = waitingUpload();
    clock.runUntilIdle();
    ASSERT_EQ(runs, 1);

    // No lease is held here, so the cancellation seen by the body can come only from the caller's
    // task.
    task.cancel();
    clock.runUntilIdle();
    EXPECT_TRUE(bodyCancelled);
    EXPECT_TRUE(task.cancelled());
    EXPECT_EQ(gate.runningUploads(), 0u);
}

TEST_F(RemoteMediaActivityTest, CancelledCallerGetsTheCancellationEvenWhenTheBodyReturns) {
    auto task = waitingUpload(/*shieldedBody=*/true);
    clock.runUntilIdle();

    task.cancel();
    clock.runUntilIdle();
    EXPECT_FALSE(task.done());  // waits for the body to end
    EXPECT_EQ(gate.runningUploads(), 1u);
    release.setValue(7);
    clock.runUntilIdle();
    EXPECT_TRUE(task.cancelled());
    EXPECT_EQ(gate.runningUploads(), 0u);
}

TEST_F(RemoteMediaActivityTest, BodyErrorPassesThroughAndTheUploadIsForgotten) {
    TestTask<std::optional<int>> task(runtime.main(), gate.uploadIfIdle([]() -> asio::awaitable<int> {
        throw core::Error("uploadBroken");
        // Never reached, but it makes the lambda a coroutine. Without it the throw would leave the
        // call itself instead of coming out of the awaited body.
        co_return 0;
    }));
    clock.runUntilIdle();
    ASSERT_TRUE(task.done());
    EXPECT_EQ(testing::errorCode(task.error()), "uploadBroken");
    EXPECT_EQ(gate.runningUploads(), 0u);
}

TEST_F(RemoteMediaActivityTest, LeaseOutlivesTheGateObject) {
    // The optional lets the test destroy the gate while the lease is still alive.
    std::optional<RemoteMediaActivity> local(std::in_place);
    auto lease = local->begin();
    local.reset();
    lease.end();  // touches only the state the lease keeps
    SUCCEED();
}

}  // namespace
}  // namespace lumorra::webrtc
