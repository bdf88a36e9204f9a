// The first sample and the start completion come from two threads while the waiter waits.
#include "LumorraRemoteMac/capture/HostCaptureStartRace.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

namespace lumorra::host {
namespace {

using Outcome = HostCaptureStartRace::Outcome;
using Kind = HostCaptureStartRace::StartCompletion::Kind;
using lumorra::testing::kHangBound;
namespace asio = core::asio;

// One round's state, shared with the waiter so that nothing it touches ends with the round.
struct Round {
    HostCaptureStartRace race;
    std::atomic<bool> waiting{false};
    std::atomic<int> resumptions{0};
    std::promise<Outcome> waited;
};

asio::awaitable<void> waitOut(std::shared_ptr<Round> round) {
    round->waiting = true;
    const Outcome outcome = co_await round->race.wait();
    ++round->resumptions;
    round->waited.set_value(outcome);
}

TEST(HostCaptureStartRaceStress, OneOutcomeAndOneResumptionUnderEveryInterleaving) {
    constexpr int rounds = 1000;
    core::Runtime runtime(2, 0);
    for (int round = 0; round < rounds; ++round) {
        auto state = std::make_shared<Round>();
        HostCaptureStartRace& race = state->race;
        auto future = state->waited.get_future();
        asio::co_spawn(asio::make_strand(runtime.workers()), waitOut(state), asio::detached);

        std::atomic<bool> go{false};
        bool sampleWon = false;
        HostCaptureStartRace::StartCompletion completion;
        std::thread sampler([&] {
            while (!go) std::this_thread::yield();
            sampleWon = race.recordFirstSample();
        });
        std::thread completer([&] {
            while (!go) std::this_thread::yield();
            completion = race.recordStartCompletion(nullptr);
        });
        // Most rounds fire while the waiter is suspended; the rest find it just entering the wait. A spin,
        // so that the threads go at once.
        const auto giveUp = std::chrono::steady_clock::now() + kHangBound;
        while (!state->waiting && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
        const bool waiting = state->waiting;
        EXPECT_TRUE(waiting) << "the waiter never started, round " << round;
        go = true;
        sampler.join();
        completer.join();
        if (!waiting) return;

        ASSERT_EQ(future.wait_for(kHangBound), std::future_status::ready) << "round " << round;
        const Outcome outcome = future.get();
        if (sampleWon) {
            EXPECT_EQ(outcome, Outcome::firstSample);
            EXPECT_EQ(completion.kind, Kind::confirmedLate);
        } else {
            EXPECT_EQ(outcome, Outcome::startReturned);
            EXPECT_EQ(completion.kind, Kind::settled);
        }
        EXPECT_EQ(state->resumptions.load(), 1);
        EXPECT_FALSE(race.recordFirstSample());
        EXPECT_EQ(race.recordStartCompletion(nullptr).kind, Kind::ignored);
    }
}

}  // namespace
}  // namespace lumorra::host
