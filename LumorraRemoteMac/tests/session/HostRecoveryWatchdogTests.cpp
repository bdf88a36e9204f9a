/*
 * Drives a one-shot watchdog and a retry scheduler on a hand-moved clock, so each expected time is
 * exact. run() completes a coroutine without moving time; a test then calls advance() and reads
 * what the callbacks pushed into fired or sent. Arming replaces the earlier arm, and armedToken()
 * shows whether one is still pending. The retry fixture extends the watchdog fixture and so shares
 * its runtime and clock.
 */
#include "LumorraRemoteMac/session/HostControlReadyRetryScheduler.h"
#include "LumorraRemoteMac/session/HostRecoveryWatchdog.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace lumorra::host {
namespace {

namespace asio = core::asio;
using lumorra::testing::TestTask;
using namespace std::chrono_literals;
using Token = HostRecoveryWatchdogToken;

// The tokens share their first number, so only the second tells them apart.
constexpr Token a{1, 1};
constexpr Token b{1, 2};

class HostRecoveryTimerTest : public ::testing::Test {
protected:
    template <class T>
    T run(asio::awaitable<T> op) {
        TestTask<T> task(runtime.main(), std::move(op));
        clock.runUntilIdle();
        // ASSERT macros need a void function, so a task still suspended is only reported here and
        // value() is called regardless.
        EXPECT_TRUE(task.done());
        if constexpr (!std::is_void_v<T>) return task.value();
    }
    std::shared_ptr<HostRecoveryWatchdog> watchdog(HostRecoverySleep sleep) {
        return HostRecoveryWatchdog::create(runtime.workers(), 10s, std::move(sleep),
                                            [this](Token token) -> asio::awaitable<void> {
                                                fired.push_back(token);
                                                co_return;
                                            });
    }

    // The clock is built from the runtime, so the runtime has to be declared first.
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    std::vector<Token> fired;
};

TEST_F(HostRecoveryTimerTest, OnlyTheLatestArmFiresEvenWhenTheReplacedSleepEnds) {
    auto clockSleep = hostContinuousSleep(clock);
    // Ends normally even when cancelled, as a sleep that had already run out would.
    HostRecoverySleep endingSleep = [this](core::Duration d) -> asio::awaitable<void> {
        // Swallowing the cancellation means no exception tells the watchdog that this arm was
        // replaced; it has to find that out itself.
        try {
            co_await core::sleep(clock, d);
        } catch (...) {
        }
    };
    for (const auto& sleep : {clockSleep, endingSleep}) {
        fired.clear();
        auto dog = watchdog(sleep);
        run(dog->arm(a));
        // Arm a would be due at 10s. Replaced at 5s by b, it must stay silent at 14s, and b fires
        // at 15s.
        clock.advance(5s);
        run(dog->arm(b));
        clock.advance(9s);
        EXPECT_TRUE(fired.empty());
        clock.advance(1s);
        EXPECT_EQ(fired, std::vector<Token>{b});
        EXPECT_EQ(run(dog->armedToken()), std::nullopt);
        clock.advance(60s);
        EXPECT_EQ(fired.size(), 1u);
    }
}

TEST_F(HostRecoveryTimerTest, CancelDisarmsOnlyAMatchingOrAbsentToken) {
    auto dog = watchdog(hostContinuousSleep(clock));
    run(dog->arm(a));
    // The token does not match the armed one, so a stays armed and still fires at its 10s.
    run(dog->cancel(b));
    EXPECT_EQ(run(dog->armedToken()), a);
    clock.advance(10s);
    EXPECT_EQ(fired, std::vector<Token>{a});

    run(dog->arm(a));
    run(dog->cancel(a));
    run(dog->arm(b));
    // Without a token, cancel drops whatever is armed, here b.
    run(dog->cancel(std::nullopt));
    clock.advance(60s);
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_EQ(run(dog->armedToken()), std::nullopt);
}

TEST_F(HostRecoveryTimerTest, AnExplicitTimeoutHoldsForItsArmOnly) {
    auto dog = watchdog(hostContinuousSleep(clock));
    run(dog->arm(a, 30s));
    // At 29s the default of 10s is long past, so silence shows that the explicit value replaced
    // it.
    clock.advance(29s);
    EXPECT_TRUE(fired.empty());
    clock.advance(1s);
    EXPECT_EQ(fired, std::vector<Token>{a});
    // Armed without a timeout, b is back on the 10s default.
    run(dog->arm(b));
    clock.advance(10s);
    EXPECT_EQ(fired, (std::vector<Token>{a, b}));
}

// The continuous sleep outlasts a clock that cannot arm its timers (no descriptor left): the watchdog still
// fires on time and is not left marked armed.
TEST_F(HostRecoveryTimerTest, TheContinuousSleepFiresOnTimeWhenItsTimerCannotBeArmed) {
    clock.refuseContinuousWaits(true);
    auto dog = watchdog(hostContinuousSleep(clock));
    run(dog->arm(a));
    clock.advance(10s - 1ms);
    EXPECT_TRUE(fired.empty());
    clock.advance(1ms);
    EXPECT_EQ(fired, std::vector<Token>{a});
    EXPECT_EQ(run(dog->armedToken()), std::nullopt);
}

TEST_F(HostRecoveryTimerTest, AThrowingSleepNeverFires) {
    auto dog = watchdog([](core::Duration) -> asio::awaitable<void> {
        throw std::runtime_error("sleep failed");
        // Never reached, but it makes the lambda a coroutine, so the throw surfaces when the sleep
        // is awaited and not when it is called.
        co_return;
    });
    run(dog->arm(a));
    clock.advance(60s);
    EXPECT_TRUE(fired.empty());
}

struct Sent {
    Token token;
    std::uint64_t epoch;
    core::Duration at;
    bool operator==(const Sent&) const = default;
};

class HostControlReadyRetryTest : public HostRecoveryTimerTest {
protected:
    std::shared_ptr<HostControlReadyRetryScheduler> scheduler(std::vector<core::Duration> delays = {150ms, 500ms}) {
        return HostControlReadyRetryScheduler::create(
            runtime.workers(), std::move(delays), hostContinuousSleep(clock),
            [this](Token token, std::uint64_t epoch) -> asio::awaitable<void> {
                sent.push_back({token, epoch, clock.now(core::TimeBase::continuous) - start});
                co_return;
            });
    }
    // Taken once per test, so the recorded times count from the fixture's construction.
    const core::Duration start = clock.now(core::TimeBase::continuous);
    std::vector<Sent> sent;
};

TEST_F(HostControlReadyRetryTest, SendsAfterEachDelayInTurnThenGoesIdle) {
    auto retries = scheduler();
    run(retries->arm(a, 7));
    clock.advance(1s);
    // The delays add up: the first send comes at 150ms, the second 500ms later at 650ms.
    EXPECT_EQ(sent, (std::vector<Sent>{{a, 7, 150ms}, {a, 7, 650ms}}));
    EXPECT_EQ(run(retries->armedToken()), std::nullopt);
}

TEST_F(HostControlReadyRetryTest, AReArmOrACancelStopsTheOldRunBeforeItSends) {
    auto retries = scheduler();
    run(retries->arm(a, 7));
    clock.advance(100ms);
    run(retries->arm(b, 8));
    clock.advance(1s);
    // Run a was due at 150ms but was replaced at 100ms. Run b starts again from the first delay:
    // 100 + 150 = 250ms, then 250 + 500 = 750ms.
    EXPECT_EQ(sent, (std::vector<Sent>{{b, 8, 250ms}, {b, 8, 750ms}}));

    sent.clear();
    run(retries->arm(a, 9));
    clock.advance(100ms);
    run(retries->cancel());
    clock.advance(1s);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(run(retries->armedToken()), std::nullopt);
}

TEST_F(HostControlReadyRetryTest, NoDelaysClearsTheArmAtOnce) {
    auto retries = scheduler({});
    run(retries->arm(a, 7));
    EXPECT_EQ(run(retries->armedToken()), std::nullopt);
    EXPECT_TRUE(sent.empty());
}

TEST_F(HostControlReadyRetryTest, ARetrySendsOnlyForTheCurrentEpoch) {
    // The retry is made for epoch 7: a current epoch of 7 gives one send, 8 gives none.
    for (const std::uint64_t current : {7u, 8u}) {
        sent.clear();
        auto epoch = [current]() -> asio::awaitable<std::uint64_t> { co_return current; };
        auto attempt = [this](Token token, std::uint64_t e) -> asio::awaitable<void> {
            sent.push_back({token, e, {}});
            co_return;
        };
        run(HostControlReadyRetryOperation::run(a, 7, epoch, attempt));
        EXPECT_EQ(sent.size(), current == 7 ? 1u : 0u) << current;
    }
}

}  // namespace
}  // namespace lumorra::host
