/*
 * Runs both watchdogs on a manual clock, so that time-outs fall on exact instants without real
 * waiting. An arm starts a timer that sleeps for the time-out, runs beforeFire and then reports
 * the arm, provided it is still the current one. The fixture builds the watchdog, counts
 * beforeFire calls and collects the reported arms, and each test moves the clock between calls.
 * Pause and resume are tested on the first-frame watchdog, and the rebuild policy for control
 * readiness is checked as a plain truth table at the end.
 */
#include "LumorraRemoteProtocol/presentation/RemoteControlReadinessWatchdog.h"
#include "LumorraRemoteProtocol/presentation/RemoteFirstFrameWatchdog.h"
#include "LumorraRemoteProtocol/session/RemoteControlReadinessTimeoutPolicy.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/errors/Error.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
namespace asio = core::asio;

const RemoteConnectionGeneration kGeneration{"session-1"};

// Both watchdogs on the manual clock, each with its standard time-out.
template <class Watchdog>
class RemoteWatchdogTest : public ::testing::Test {
protected:
    const core::Duration timeout = std::chrono::seconds(Watchdog::timeoutSeconds);

    // Takes the sleep as a parameter so that a test can replace the manual clock with a sleep that
    // returns at once or throws.
    std::shared_ptr<Watchdog> make(RemoteWatchdog::SleepFunction sleep) {
        return Watchdog::create(
            runtime.workers(), timeout, std::move(sleep),
            [this]() -> asio::awaitable<void> {
                // Counted before the optional wait, so a test can see that beforeFire has started
                // while it is still held up.
                ++beforeFires;
                if (beforeFireTakes > 0s) {
                    // An exception from this wait is swallowed, so beforeFire ends normally and
                    // the outcome is left to the watchdog's own checks.
                    try {
                        co_await core::sleep(clock, beforeFireTakes);
                    } catch (...) {
                    }
                }
            },
            [this](RemoteWatchdogArm arm) -> asio::awaitable<void> {
                timeouts.push_back(arm);
                co_return;
            });
    }
    std::shared_ptr<Watchdog> make() {
        return make([this](core::Duration d) { return core::sleep(clock, d); });
    }

    // Runs an operation on the main executor until nothing more is ready, without moving the clock
    // to the next time-out. Work that needs no waiting, such as a timer whose sleep returns at
    // once, is therefore done when this returns. A void operation has no value to fetch.
    template <class T>
    T await(asio::awaitable<T> op) {
        TestTask<T> task(runtime.main(), std::move(op));
        clock.runUntilIdle();
        if constexpr (!std::is_void_v<T>) return task.value();
    }

    // The runtime must be declared before the clock, which is constructed from it and so also
    // destroyed first.
    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    core::Duration beforeFireTakes = 0s;
    int beforeFires = 0;
    std::vector<RemoteWatchdogArm> timeouts;
};

using Watchdogs = ::testing::Types<RemoteFirstFrameWatchdog, RemoteControlReadinessWatchdog>;
TYPED_TEST_SUITE(RemoteWatchdogTest, Watchdogs);

TYPED_TEST(RemoteWatchdogTest, TimesOutOnceAfterTheWholeTimeout) {
    auto watchdog = this->make();
    const RemoteWatchdogArm arm = this->await(watchdog->arm(kGeneration));
    EXPECT_EQ(arm.generation(), kGeneration);
    // Stops one millisecond short, at 7.999 s for the 8 s watchdog, to show that neither callback
    // runs early.
    this->clock.advance(this->timeout - 1ms);
    EXPECT_EQ(this->beforeFires, 0);
    EXPECT_TRUE(this->timeouts.empty());
    this->clock.advance(1ms);
    EXPECT_EQ(this->beforeFires, 1);
    EXPECT_EQ(this->timeouts, std::vector<RemoteWatchdogArm>{arm});
    // Ten more time-outs pass without a second report: the timer is not periodic.
    this->clock.advance(10 * this->timeout);
    EXPECT_EQ(this->timeouts.size(), 1u);
}

TYPED_TEST(RemoteWatchdogTest, AnInstantSleepFiresOnceAfterOneBeforeFire) {
    auto watchdog = this->make([](core::Duration) -> asio::awaitable<void> { co_return; });
    // No clock movement is needed, since the timer runs to its end while await drains the ready
    // work.
    const RemoteWatchdogArm arm = this->await(watchdog->arm(kGeneration));
    EXPECT_EQ(this->beforeFires, 1);
    EXPECT_EQ(this->timeouts, std::vector<RemoteWatchdogArm>{arm});
}

TYPED_TEST(RemoteWatchdogTest, SatisfiedOrCancelledArmsNeverFireAndStaleArmsChangeNothing) {
    auto watchdog = this->make();
    const RemoteWatchdogArm first = this->await(watchdog->arm(kGeneration));
    this->clock.advance(1s);
    this->await(watchdog->satisfy(first));
    this->clock.advance(2 * this->timeout);
    EXPECT_TRUE(this->timeouts.empty());
    EXPECT_EQ(this->beforeFires, 0);

    const RemoteWatchdogArm second = this->await(watchdog->arm(kGeneration));
    // Arms made for the same generation still differ, which is what lets the watchdog tell a stale
    // one from the current one.
    EXPECT_NE(first, second);
    this->await(watchdog->satisfy(first));  // stale: the current arm stays armed
    this->clock.advance(this->timeout);
    EXPECT_EQ(this->timeouts, std::vector<RemoteWatchdogArm>{second});

    this->await(watchdog->cancel());  // disarmed: harmless
    this->await(watchdog->arm(kGeneration));
    this->await(watchdog->cancel());
    this->clock.advance(2 * this->timeout);
    // The count is still the one from the second arm, so the cancelled third arm added nothing.
    EXPECT_EQ(this->timeouts.size(), 1u);
}

TYPED_TEST(RemoteWatchdogTest, ReArmingCancelsTheOlderTimer) {
    auto watchdog = this->make();
    const RemoteWatchdogArm first = this->await(watchdog->arm(kGeneration));
    // With the 8 s time-out, the first arm would be due at 8 s and the second, made at 4 s, at 12
    // s. The checks fall on exactly these two instants.
    this->clock.advance(this->timeout / 2);
    const RemoteWatchdogArm second = this->await(watchdog->arm(kGeneration));
    this->clock.advance(this->timeout / 2);
    EXPECT_EQ(this->beforeFires, 0);  // the first timer stopped in its sleep
    this->clock.advance(this->timeout / 2);
    EXPECT_EQ(this->timeouts, std::vector<RemoteWatchdogArm>{second});
}

TYPED_TEST(RemoteWatchdogTest, ATimerThatRanOutForAStaleArmDoesNotFire) {
    // A slow beforeFire: the first timer gets past its checks and is then overtaken by a second arm.
    this->beforeFireTakes = 1s;
    auto watchdog = this->make();
    this->await(watchdog->arm(kGeneration));
    this->clock.advance(this->timeout);
    // The first timer has finished its sleep and is now waiting inside beforeFire; without this
    // the second arm would merely cancel a sleep, as in the test above.
    ASSERT_EQ(this->beforeFires, 1);
    const RemoteWatchdogArm second = this->await(watchdog->arm(kGeneration));
    // Lets the first beforeFire finish. The arm must be checked again after it, or the overtaken
    // arm would be reported here.
    this->clock.advance(1s);
    EXPECT_TRUE(this->timeouts.empty());
    // For the 8 s watchdog the clock goes from 9 s to 17 s: the second sleep ends at 16 s and its
    // beforeFire takes one more second.
    this->clock.advance(this->timeout);
    EXPECT_EQ(this->timeouts, std::vector<RemoteWatchdogArm>{second});
}

TYPED_TEST(RemoteWatchdogTest, AFailingSleepEndsTheTimerSilently) {
    // The co_return after the throw makes this lambda a coroutine, so the error comes out when the
    // sleep is awaited and not when it is called.
    auto watchdog = this->make([](core::Duration) -> asio::awaitable<void> {
        throw core::Error("sleep_failed");
        co_return;
    });
    this->await(watchdog->arm(kGeneration));
    this->clock.advance(2 * this->timeout);
    EXPECT_EQ(this->beforeFires, 0);
    EXPECT_TRUE(this->timeouts.empty());
}

TYPED_TEST(RemoteWatchdogTest, AWatchdogThatGoesAwayLeavesItsTimerToFindNothing) {
    auto watchdog = this->make();
    this->await(watchdog->arm(kGeneration));
    std::weak_ptr<TypeParam> weak = watchdog;
    watchdog.reset();
    EXPECT_TRUE(weak.expired());  // the timer does not keep it alive
    this->clock.advance(this->timeout);
    EXPECT_EQ(this->beforeFires, 1);  // not cancelled: it slept to the end
    EXPECT_TRUE(this->timeouts.empty());
    // The orphaned timer has ended too and left no sleep waiting on the clock.
    EXPECT_EQ(this->clock.pendingWaits(), 0u);
}

using RemoteFirstFrameWatchdogTest = RemoteWatchdogTest<RemoteFirstFrameWatchdog>;

// The time already spent does not count after a resume: 6 s had passed before the pause, yet the
// arm fires 8 s after the resume and not 2 s.
TEST_F(RemoteFirstFrameWatchdogTest, PauseStopsTheTimerAndResumeRestartsTheWholeTimeout) {
    auto watchdog = make();
    const RemoteWatchdogArm arm = await(watchdog->arm(kGeneration));
    clock.advance(6s);
    await(watchdog->pause(arm));
    clock.advance(100s);
    EXPECT_TRUE(timeouts.empty());
    EXPECT_EQ(beforeFires, 0);

    await(watchdog->resume(arm));
    clock.advance(8s - 1ms);
    EXPECT_TRUE(timeouts.empty());
    clock.advance(1ms);
    EXPECT_EQ(timeouts, std::vector<RemoteWatchdogArm>{arm});
}

// The arm fires at 8 s, counted from the arm call; a restart by the resume at 4 s would have moved
// it to 12 s, and a second timer would show up in the later counts.
TEST_F(RemoteFirstFrameWatchdogTest, ResumingARunningTimerChangesNothing) {
    auto watchdog = make();
    const RemoteWatchdogArm arm = await(watchdog->arm(kGeneration));
    clock.advance(4s);
    await(watchdog->resume(arm));
    clock.advance(4s);
    EXPECT_EQ(timeouts, std::vector<RemoteWatchdogArm>{arm});
    clock.advance(20s);
    EXPECT_EQ(beforeFires, 1);
    EXPECT_EQ(timeouts.size(), 1u);
}

TEST_F(RemoteFirstFrameWatchdogTest, StaleArmsNeitherPauseNorResume) {
    auto watchdog = make();
    const RemoteWatchdogArm stale = await(watchdog->arm(kGeneration));
    const RemoteWatchdogArm current = await(watchdog->arm(kGeneration));
    // Were the stale pause obeyed, the current arm would not fire at 8 s.
    await(watchdog->pause(stale));
    clock.advance(8s);
    EXPECT_EQ(timeouts, std::vector<RemoteWatchdogArm>{current});

    // After the time-out nothing is armed: resuming the fired arm starts nothing.
    await(watchdog->resume(current));
    clock.advance(20s);
    EXPECT_EQ(timeouts.size(), 1u);

    const RemoteWatchdogArm paused = await(watchdog->arm(kGeneration));
    await(watchdog->pause(paused));
    // The paused arm can be resumed only with itself. The 20 s below exceed the 8 s time-out, so a
    // timer wrongly started here would have fired.
    await(watchdog->resume(stale));
    clock.advance(20s);
    EXPECT_EQ(timeouts.size(), 1u);
}

// The first-frame tests above move the clock by literal seconds, so they depend on the 8.
TEST(RemoteWatchdogConstantsTest, StandardTimeouts) {
    EXPECT_EQ(RemoteFirstFrameWatchdog::timeoutSeconds, 8);
    EXPECT_EQ(RemoteControlReadinessWatchdog::timeoutSeconds, 5);
}

TEST(RemoteControlReadinessTimeoutPolicyTest, RebuildsOnlyForTheCurrentGenerationInAReadyTransport) {
    const RemoteConnectionGeneration g{"session-1"};
    struct Case {
        std::optional<RemoteConnectionGeneration> current;
        bool requiresFreshReadiness;
        bool controlTransportReady;
        bool isDisconnecting;
        bool rebuild;
    };
    // The first row meets all conditions and each later row breaks just one of them, so every
    // condition is shown to be needed. Having no current generation counts as a mismatch.
    const Case cases[] = {
        {g, true, true, false, true},
        {std::nullopt, true, true, false, false},
        {RemoteConnectionGeneration("session-2"), true, true, false, false},
        {g, false, true, false, false},
        {g, true, false, false, false},
        {g, true, true, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RemoteControlReadinessTimeoutPolicy::shouldRebuild(g, c.current, c.requiresFreshReadiness,
                                                                     c.controlTransportReady, c.isDisconnecting),
                  c.rebuild);
    }
}

}  // namespace
}  // namespace lumorra::protocol
