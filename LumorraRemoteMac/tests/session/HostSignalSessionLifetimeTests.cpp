/*
 * Exercises the one-time finish of a session lifetime, the two kinds of wait for it and the
 * dispositions that change once a transport is established. Waits under test are started as
 * separate tasks and stay pending, while the fixture's run() carries a single operation to its
 * end. The tests step the runtime by hand, so a pending wait can be inspected between steps.
 */
#include "LumorraRemoteMac/session/HostSignalSessionLifetime.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <variant>

namespace lumorra::host {
namespace {

namespace asio = core::asio;
using lumorra::testing::TestTask;

class HostSignalSessionLifetimeTest : public ::testing::Test {
protected:
    // Suits operations that complete without outside help; one that has to wait for a later step
    // would fail the done check. For void there is no value to fetch, hence the compile-time
    // branch.
    template <class T>
    T run(asio::awaitable<T> op) {
        TestTask<T> task(runtime.main(), std::move(op));
        clock.runUntilIdle();
        EXPECT_TRUE(task.done());
        if constexpr (!std::is_void_v<T>) return task.value();
    }

    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    // Declared after the runtime whose workers it uses, so it is destroyed before it.
    HostSignalSessionLifetime lifetime{runtime.workers()};
};

TEST_F(HostSignalSessionLifetimeTest, OneFinishReleasesEveryWaiterAndStaysFinished) {
    TestTask<> a(runtime.main(), lifetime.waitUntilFinished());
    TestTask<> b(runtime.main(), lifetime.waitUntilFinished());
    TestTask<> c(runtime.main(), lifetime.waitUntilFinishedIgnoringCancellation());
    clock.runUntilIdle();
    EXPECT_FALSE(a.done() || b.done() || c.done());
    // Three tasks wait, but the one that ignores cancellation is not part of this count.
    EXPECT_EQ(run(lifetime.cancellableWaiterCount()), 2u);

    run(lifetime.finish());
    EXPECT_TRUE(a.succeeded() && b.succeeded() && c.succeeded());
    EXPECT_EQ(run(lifetime.cancellableWaiterCount()), 0u);
    run(lifetime.finish());  // idempotent
    run(lifetime.waitUntilFinished());
    run(lifetime.waitUntilFinishedIgnoringCancellation());
}

TEST_F(HostSignalSessionLifetimeTest, CancellationEndsOnlyTheCancellableWait) {
    TestTask<> cancellable(runtime.main(), lifetime.waitUntilFinished());
    TestTask<> steadfast(runtime.main(), lifetime.waitUntilFinishedIgnoringCancellation());
    clock.runUntilIdle();
    cancellable.cancel();
    // Cancelling this wait has no effect on it: it stays pending until finish() is called.
    steadfast.cancel();
    clock.runUntilIdle();
    EXPECT_TRUE(cancellable.cancelled());
    EXPECT_EQ(run(lifetime.cancellableWaiterCount()), 0u);
    EXPECT_FALSE(steadfast.done());

    run(lifetime.finish());
    EXPECT_TRUE(steadfast.done());
}

TEST_F(HostSignalSessionLifetimeTest, AnAlreadyCancelledCallerThrowsEvenWhenFinished) {
    run(lifetime.finish());
    core::Promise<std::monostate> never;
    auto body = [&]() -> asio::awaitable<void> {
        try {
            // This promise is never fulfilled, so the cancel below is what ends the await.
            // Swallowing it takes the body on to the second wait in a task that is already
            // cancelled.
            co_await never.get();
        } catch (...) {
        }
        co_await lifetime.waitUntilFinished();
    };
    TestTask<> task(runtime.main(), body());
    clock.runUntilIdle();
    task.cancel();
    clock.runUntilIdle();
    EXPECT_TRUE(task.cancelled());
}

// Establishment changes the answers for a lost signal and for an unavailable socket; an available
// one gives send before and after. Neither finish() nor a second mark takes the change back.
TEST_F(HostSignalSessionLifetimeTest, DispositionsSwitchOnceOnEstablishment) {
    EXPECT_EQ(run(lifetime.signalLossDisposition()), HostSignalLossDisposition::endAttempt);
    EXPECT_EQ(run(lifetime.signalSendDisposition(false)), HostSignalSendDisposition::failAttempt);
    EXPECT_EQ(run(lifetime.signalSendDisposition(true)), HostSignalSendDisposition::send);
    run(lifetime.markTransportEstablished());
    run(lifetime.finish());
    run(lifetime.markTransportEstablished());
    EXPECT_EQ(run(lifetime.signalLossDisposition()), HostSignalLossDisposition::awaitPeerCompletion);
    EXPECT_EQ(run(lifetime.signalSendDisposition(false)), HostSignalSendDisposition::ignoreForEstablishedPeer);
    EXPECT_EQ(run(lifetime.signalSendDisposition(true)), HostSignalSendDisposition::send);
}

}  // namespace
}  // namespace lumorra::host
