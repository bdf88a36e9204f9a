#include "LumorraRemoteMac/agent/HostAgentObservationSignals.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
namespace asio = core::asio;

struct HandlerRun {
    core::Duration at;  // since the test's start
    std::uint64_t revision = 0;
    bool operator==(const HandlerRun&) const = default;
};

struct Recorder {
    core::Clock* clock = nullptr;
    core::ContinuousPoint origin;
    std::vector<HandlerRun> runs;
    std::optional<std::size_t> stopAfter;  // the handler answers false on this run
};

asio::awaitable<bool> record(Recorder* recorder, std::uint64_t revision) {
    recorder->runs.push_back({recorder->clock->continuous() - recorder->origin, revision});
    co_return !(recorder->stopAfter && recorder->runs.size() >= *recorder->stopAfter);
}

class HostAgentObservationSignalsTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.clock = &clock;
        recorder.origin = clock.continuous();
    }
    void TearDown() override {
        signals->finish();
        clock.runUntilIdle();
    }
    void consume() {
        HostAgentObservationSignals::Handler handler = [this](std::uint64_t revision) { return record(&recorder, revision); };
        consumer.emplace(runtime.workers(), signals->consume(std::move(handler)));
        clock.runUntilIdle();
    }
    void bump() {
        signals->invalidate();
        clock.runUntilIdle();
    }

    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    std::shared_ptr<HostAgentObservationSignals> signals = HostAgentObservationSignals::create(runtime.workers(), clock);
    Recorder recorder;
    std::optional<lumorra::testing::TestTask<void>> consumer;
};

TEST_F(HostAgentObservationSignalsTest, ABurstGivesOneRunSettledAfterTheFirstBumpWithTheNewestRevision) {
    consume();
    for (int i = 0; i < 10; ++i) {
        bump();
        clock.advance(1ms);
    }
    clock.advance(139ms);
    EXPECT_TRUE(recorder.runs.empty());
    clock.advance(1ms);
    EXPECT_EQ(recorder.runs, (std::vector<HandlerRun>{{150ms, 10}}));
    clock.advance(5s);  // the bumps folded into that run give no second one
    EXPECT_EQ(recorder.runs.size(), 1u);
    EXPECT_FALSE(consumer->done());
}

TEST_F(HostAgentObservationSignalsTest, RunsStartAtLeastOneSecondApart) {
    consume();
    bump();
    clock.advance(150ms);
    clock.advance(200ms);
    bump();  // 200 ms after the run began
    clock.advance(799ms);
    EXPECT_EQ(recorder.runs.size(), 1u);
    clock.advance(1ms);
    EXPECT_EQ(recorder.runs, (std::vector<HandlerRun>{{150ms, 1}, {1150ms, 2}}));
    clock.advance(3s);
    bump();  // long after: only the settling delay
    clock.advance(150ms);
    EXPECT_EQ(recorder.runs.back(), (HandlerRun{4300ms, 3}));
}

TEST_F(HostAgentObservationSignalsTest, FinishingDuringTheSettlingWaitEndsWithoutARun) {
    consume();
    bump();
    clock.advance(100ms);
    signals->finish();
    signals->finish();
    clock.advance(1s);
    EXPECT_TRUE(recorder.runs.empty());
    EXPECT_TRUE(consumer->succeeded());
    EXPECT_FALSE(signals->isCurrent(signals->revision()));
    signals->invalidate();
    EXPECT_EQ(signals->revision(), 1u);  // nothing moves once finished
}

TEST_F(HostAgentObservationSignalsTest, AHandlerAnsweringFalseOrACancelledTaskEndsTheConsumer) {
    recorder.stopAfter = 1;
    consume();
    bump();
    clock.advance(150ms);
    bump();
    clock.advance(2s);
    EXPECT_EQ(recorder.runs.size(), 1u);
    EXPECT_TRUE(consumer->succeeded());

    auto other = HostAgentObservationSignals::create(runtime.workers(), clock);
    recorder.stopAfter.reset();
    HostAgentObservationSignals::Handler handler = [this](std::uint64_t revision) { return record(&recorder, revision); };
    lumorra::testing::TestTask<void> cancelled(runtime.workers(), other->consume(std::move(handler)));
    clock.runUntilIdle();
    other->invalidate();
    clock.advance(50ms);
    cancelled.cancel();
    clock.advance(1s);
    EXPECT_TRUE(cancelled.succeeded());  // never fails
    EXPECT_EQ(recorder.runs.size(), 1u);
}

TEST_F(HostAgentObservationSignalsTest, TheFallbackTimerBumpsEveryFiveSecondsOnce) {
    signals->startFallbackTimer();
    signals->startFallbackTimer();
    clock.advance(4999ms);
    EXPECT_EQ(signals->revision(), 0u);
    clock.advance(1ms);
    EXPECT_EQ(signals->revision(), 1u);
    clock.advance(10s);
    EXPECT_EQ(signals->revision(), 3u);
    EXPECT_TRUE(signals->isCurrent(3));
    EXPECT_FALSE(signals->isCurrent(2));

    auto finished = HostAgentObservationSignals::create(runtime.workers(), clock);
    finished->finish();
    finished->startFallbackTimer();
    clock.advance(10s);
    EXPECT_EQ(finished->revision(), 0u);
}

TEST_F(HostAgentObservationSignalsTest, ReleasingTheSignalsStopsTheirTimer) {
    const std::size_t before = clock.pendingWaits();
    auto released = HostAgentObservationSignals::create(runtime.workers(), clock);
    released->startFallbackTimer();
    clock.runUntilIdle();
    EXPECT_EQ(clock.pendingWaits(), before + 1);
    std::weak_ptr<HostAgentObservationSignals> weak = released;
    released.reset();
    clock.runUntilIdle();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(clock.pendingWaits(), before);
}

}  // namespace
}  // namespace lumorra::host
