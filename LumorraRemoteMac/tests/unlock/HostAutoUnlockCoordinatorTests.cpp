#include "LumorraRemoteMac/unlock/HostAutoUnlockCoordinator.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <string>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
using Outcome = protocol::RemoteAutoUnlockOutcome;
using Attempt = HostAutoUnlockAttempt;
using Bytes = AutoUnlockSecretStore::Bytes;

const AutoUnlockCredentialContext kContext{std::string(64, 'a'), std::string(64, '0')};

// A store with one answer for each question.
class FakeStore final : public AutoUnlockSecretStore {
public:
    AutoUnlockCredentialAvailability availabilityAnswer = AutoUnlockCredentialAvailability::ready;
    std::optional<Bytes> password = Bytes{'h', 'u', 'n', 't', 'e', 'r', '2'};
    bool loadThrows = false;
    int loads = 0;

    void reset() {
        availabilityAnswer = AutoUnlockCredentialAvailability::ready;
        password = Bytes{'h', 'u', 'n', 't', 'e', 'r', '2'};
        loadThrows = false;
    }

    core::asio::awaitable<void> enroll(Bytes, AutoUnlockCredentialContext) override { co_return; }
    core::asio::awaitable<std::optional<Bytes>> load(AutoUnlockCredentialContext context) override {
        ++loads;
        if (loadThrows) throw AutoUnlockCredentialStoreError(AutoUnlockCredentialStoreError::Case::invalidRecord);
        EXPECT_EQ(context, kContext);
        co_return password;
    }
    core::asio::awaitable<void> remove() override { co_return; }
    core::asio::awaitable<AutoUnlockCredentialAvailability> availability(AutoUnlockCredentialContext) override {
        co_return availabilityAnswer;
    }
};

// Answers from a script, taking `typing` of manual time for each attempt.
class ScriptedUnlocker final : public HostLoginWindowUnlocking {
public:
    explicit ScriptedUnlocker(core::Clock& clock) : clock_(clock) {}

    std::deque<Attempt> answers;
    core::Duration typing = 0s;
    std::vector<std::string> secretsSeen;

    core::asio::awaitable<Attempt> attempt(std::span<const std::uint8_t> secret) override {
        secretsSeen.emplace_back(secret.begin(), secret.end());
        if (typing > 0s) co_await core::Timer(clock_).wait(typing);
        const Attempt answer = answers.empty() ? Attempt::unavailable : answers.front();
        if (!answers.empty()) answers.pop_front();
        co_return answer;
    }

private:
    core::Clock& clock_;
};

class HostAutoUnlockCoordinatorTest : public ::testing::Test {
protected:
    std::shared_ptr<HostAutoUnlockCoordinator> make(HostAutoUnlockLimits limits = {}) {
        auto isLocked = [this]() -> core::asio::awaitable<bool> { co_return locked; };
        return std::make_shared<HostAutoUnlockCoordinator>(store, unlocker, isLocked, runtime.workers(), clock, limits);
    }

    Outcome attempt(HostAutoUnlockCoordinator& coordinator, std::uint64_t requestId = 1) {
        TestTask<Outcome> task(runtime.main(), coordinator.attempt(requestId, kContext));
        clock.runUntilIdle();
        EXPECT_TRUE(task.done());
        return task.done() ? task.value() : Outcome::started;
    }
    // Attempts at the given seconds from now on, with their outcomes.
    std::vector<Outcome> attemptsAt(HostAutoUnlockCoordinator& coordinator, std::initializer_list<int> seconds) {
        std::vector<Outcome> outcomes;
        int at = 0;
        for (const int next : seconds) {
            clock.advance(std::chrono::seconds(next - at));
            at = next;
            outcomes.push_back(attempt(coordinator));
        }
        return outcomes;
    }

    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    bool locked = true;
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
    std::shared_ptr<ScriptedUnlocker> unlocker = std::make_shared<ScriptedUnlocker>(clock);
};

TEST_F(HostAutoUnlockCoordinatorTest, CountsOnlyAttemptsThatReachTheUnlockerAgainstTheWindow) {
    auto coordinator = make();
    // The unlocker's own unavailable is no failure, but each such attempt fills the window.
    EXPECT_EQ(attemptsAt(*coordinator, {0, 100, 200, 300}),
              (std::vector<Outcome>{Outcome::unavailable, Outcome::unavailable, Outcome::unavailable,
                                    Outcome::unavailable}));
    EXPECT_EQ(unlocker->secretsSeen.size(), 3u);  // the fourth typed nothing

    // 600 s after the first, one place in the window is free again.
    unlocker->answers = {Attempt::unlocked};
    clock.advance(299s);
    EXPECT_EQ(attempt(*coordinator), Outcome::unavailable);
    clock.advance(1s);
    EXPECT_EQ(attempt(*coordinator), Outcome::unlocked);
    EXPECT_EQ(unlocker->secretsSeen, (std::vector<std::string>(4, "hunter2")));
}

TEST_F(HostAutoUnlockCoordinatorTest, TwoFailuresInARowLockOutUntilTheLockoutHasRun) {
    auto coordinator = make();
    unlocker->answers = {Attempt::timedOut, Attempt::timedOut, Attempt::timedOut};
    EXPECT_EQ(attemptsAt(*coordinator, {0, 10, 20, 609}),
              (std::vector<Outcome>{Outcome::timedOut, Outcome::timedOut, Outcome::unavailable, Outcome::unavailable}));
    EXPECT_EQ(unlocker->secretsSeen.size(), 2u);

    // The lockout ends 600 s after the second failure; the count was not reset when it began, so the
    // next failure starts another at once.
    clock.advance(1s);
    EXPECT_EQ(attempt(*coordinator), Outcome::timedOut);
    clock.advance(1s);
    EXPECT_EQ(attempt(*coordinator), Outcome::unavailable);
    EXPECT_EQ(unlocker->secretsSeen.size(), 3u);
}

TEST_F(HostAutoUnlockCoordinatorTest, ASuccessResetsTheFailuresInARow) {
    auto coordinator = make({10, 600, 2, 600});
    unlocker->answers = {Attempt::credentialRejected, Attempt::unlocked, Attempt::timedOut, Attempt::unlocked,
                         Attempt::credentialRejected, Attempt::unlocked};
    // Without the reset the third attempt's failure would be the second in a row. A rejected password
    // counts as a failure too.
    EXPECT_EQ(attemptsAt(*coordinator, {0, 10, 20, 30, 40, 50}),
              (std::vector<Outcome>{Outcome::credentialRejected, Outcome::unlocked, Outcome::timedOut, Outcome::unlocked,
                                    Outcome::credentialRejected, Outcome::unlocked}));
    unlocker->answers = {Attempt::credentialRejected, Attempt::credentialRejected, Attempt::unlocked};
    EXPECT_EQ(attemptsAt(*coordinator, {10, 20, 30}),
              (std::vector<Outcome>{Outcome::credentialRejected, Outcome::credentialRejected, Outcome::unavailable}));
}

TEST_F(HostAutoUnlockCoordinatorTest, ResetRateLimitForgetsTheWindowAndTheLockout) {
    auto coordinator = make();
    unlocker->answers = {Attempt::timedOut, Attempt::timedOut};
    EXPECT_EQ(attemptsAt(*coordinator, {0, 1, 2}),
              (std::vector<Outcome>{Outcome::timedOut, Outcome::timedOut, Outcome::unavailable}));

    TestTask<void> reset(runtime.main(), coordinator->resetRateLimit());
    clock.runUntilIdle();
    ASSERT_TRUE(reset.succeeded());
    unlocker->answers = {Attempt::timedOut, Attempt::unlocked, Attempt::unlocked};
    // One failure after the reset is the first in a row; three attempts fit the window again.
    EXPECT_EQ(attemptsAt(*coordinator, {0, 1, 2}),
              (std::vector<Outcome>{Outcome::timedOut, Outcome::unlocked, Outcome::unlocked}));
}

TEST_F(HostAutoUnlockCoordinatorTest, RefusalsBeforeTypingAreUnavailableAndNotCounted) {
    struct Case {
        const char* name;
        std::function<void(bool& locked, FakeStore& store)> arrange;
    };
    const Case cases[] = {
        {"screen not locked", [](bool& locked, FakeStore&) { locked = false; }},
        {"not configured", [](bool&, FakeStore& store) { store.availabilityAnswer = AutoUnlockCredentialAvailability::notConfigured; }},
        {"foreign record", [](bool&, FakeStore& store) { store.availabilityAnswer = AutoUnlockCredentialAvailability::invalidRecord; }},
        {"keychain unreadable",
         [](bool&, FakeStore& store) { store.availabilityAnswer = AutoUnlockCredentialAvailability::unavailableInLoginWindow; }},
        {"load fails", [](bool&, FakeStore& store) { store.loadThrows = true; }},
        {"nothing loaded", [](bool&, FakeStore& store) { store.password.reset(); }},
        {"empty password", [](bool&, FakeStore& store) { store.password = Bytes{}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        locked = true;
        store->reset();
        unlocker->secretsSeen.clear();
        auto coordinator = make();
        c.arrange(locked, *store);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt(*coordinator), Outcome::unavailable);
        EXPECT_TRUE(unlocker->secretsSeen.empty());

        // None of them filled the window.
        locked = true;
        store->reset();
        unlocker->answers = {Attempt::unavailable, Attempt::unavailable, Attempt::unlocked};
        EXPECT_EQ(attemptsAt(*coordinator, {0, 1, 2}),
                  (std::vector<Outcome>{Outcome::unavailable, Outcome::unavailable, Outcome::unlocked}));
        clock.advance(600s);
    }
}

TEST_F(HostAutoUnlockCoordinatorTest, ASecondRequestWhileOneRunsIsUnavailableAndTheFirstGoesOn) {
    auto coordinator = make();
    unlocker->typing = 2s;
    unlocker->answers = {Attempt::unlocked, Attempt::unlocked};
    TestTask<Outcome> first(runtime.main(), coordinator->attempt(1, kContext));
    clock.runUntilIdle();
    ASSERT_FALSE(first.done());

    EXPECT_EQ(attempt(*coordinator, 2), Outcome::unavailable);
    clock.advance(2s);
    ASSERT_TRUE(first.done());
    EXPECT_EQ(first.value(), Outcome::unlocked);
    EXPECT_EQ(unlocker->secretsSeen.size(), 1u);

    // The request was cleared: the next one runs.
    TestTask<Outcome> third(runtime.main(), coordinator->attempt(3, kContext));
    clock.advance(2s);
    ASSERT_TRUE(third.done());
    EXPECT_EQ(third.value(), Outcome::unlocked);
}

TEST_F(HostAutoUnlockCoordinatorTest, RaisesLimitsToAtLeastOne) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<HostAutoUnlockLimits, HostAutoUnlockLimits> cases[] = {
        {{0, 0.5, -3, nan}, {1, 1, 1, 1}},
        {{-1, nan, 0, 0.999}, {1, 1, 1, 1}},
        {{5, 1, 1, 2.5}, {5, 1, 1, 2.5}},
        {{}, {3, 600, 2, 600}},
    };
    for (const auto& [given, applied] : cases) EXPECT_EQ(make(given)->limits(), applied);

    // With a window of 1 s and one attempt in it, the next attempt waits a full second.
    auto coordinator = make({0, 0.1, 5, 600});
    unlocker->answers = {Attempt::unavailable, Attempt::unlocked};
    EXPECT_EQ(attemptsAt(*coordinator, {0, 0}), (std::vector<Outcome>(2, Outcome::unavailable)));
    EXPECT_EQ(unlocker->secretsSeen.size(), 1u);
    clock.advance(1s);
    EXPECT_EQ(attempt(*coordinator), Outcome::unlocked);
}

}  // namespace
}  // namespace lumorra::host
