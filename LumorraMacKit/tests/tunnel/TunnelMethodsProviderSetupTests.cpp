/*
 * Runs TunnelMethods::runProviderSetup against steps that record their calls, and checks which
 * steps run, in what order and how often. RecordedSteps supplies the steps and decides when the
 * probe answers. The fixture starts the task on the runtime's main executor and moves a manual
 * clock forward, so the pauses between probes take no real time. The tests cover a provider that
 * answers, one that never does and a cancel during a pause.
 */
#include "tunnel/TunnelMethods.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraMacKit/engines/AgentBridgeInstallFailure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

// Steps that record their calls; the probe answers true from its `answersFrom`-th call on (0: never).
struct RecordedSteps {
    int answersFrom = 0;
    int probes = 0;
    int applications = 0;
    std::vector<std::filesystem::path> starts;
    std::vector<std::string> pulls;
    std::vector<core::Duration> sleeps;
    std::vector<std::string> events;

    NativeProviderSetupSteps steps(core::Clock& clock) {
        NativeProviderSetupSteps steps;
        steps.probe = [this]() -> core::asio::awaitable<bool> {
            ++probes;
            // Zero short-circuits to false however often it is asked; with 4, probes 1 to 3 say
            // false and the fourth says true.
            co_return answersFrom != 0 && probes >= answersFrom;
        };
        steps.application = [this]() -> core::asio::awaitable<std::filesystem::path> {
            ++applications;
            co_return std::filesystem::path("/Applications/Ollama.app");
        };
        steps.start = [this](std::filesystem::path app) -> core::asio::awaitable<void> {
            starts.push_back(app);
            co_return;
        };
        steps.pull = [this](std::string model) -> core::asio::awaitable<void> {
            pulls.push_back(model);
            co_return;
        };
        // A plain lambda, not a coroutine: the duration is recorded as soon as setup calls it,
        // before the returned sleep is awaited, so a test can watch `sleeps` to learn that a pause
        // was asked for.
        steps.sleep = [this, &clock](core::Duration duration) {
            sleeps.push_back(duration);
            return core::sleep(clock, duration);
        };
        return steps;
    }
};

struct TunnelProviderSetupTest : ::testing::Test {
    lumorra::testing::TestTask<void> start(RecordedSteps& recorded) {
        // The steps and this callback both refer to `recorded`, which must therefore outlive the
        // task.
        auto emit = [&recorded](std::string_view step) { recorded.events.emplace_back(step); };
        return {runtime.main(), TunnelMethods::runProviderSetup("llama3", recorded.steps(clock), emit)};
    }
    void finish(lumorra::testing::TestTask<void>& task) {
        // The clock moves by one probe pause at a time until the task ends.
        lumorra::testing::runAdvancingUntil(runtime.mainContext(), clock, [&] { return task.done(); },
                                            TunnelMethods::kProviderProbePause);
    }

    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
};

TEST_F(TunnelProviderSetupTest, RunsTheStepsTheProviderNeeds) {
    const std::vector<std::string> started{"checking", "downloadingOllama", "starting", "pullingModel"};
    const struct {
        const char* name;
        int answersFrom;
        std::vector<std::string> events;
        int applications;
        int probes;
        std::size_t sleeps;
    } cases[] = {
        {"already answering", 1, {"checking", "pullingModel"}, 0, 1, 0},
        {"answers on the third probe after the start", 4, started, 1, 4, 2},
    };
    // In the second case probe 1 fails before the start, probes 2 and 3 fail and are followed by a
    // pause, and probe 4 answers: 4 probes, 2 sleeps.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedSteps recorded;
        recorded.answersFrom = c.answersFrom;
        auto task = start(recorded);
        finish(task);
        ASSERT_TRUE(task.succeeded());
        EXPECT_EQ(recorded.events, c.events);
        EXPECT_EQ(recorded.applications, c.applications);
        EXPECT_EQ(recorded.probes, c.probes);
        EXPECT_EQ(recorded.sleeps.size(), c.sleeps);
        EXPECT_EQ(recorded.pulls, std::vector<std::string>{"llama3"});
        EXPECT_EQ(recorded.starts.size(), static_cast<std::size_t>(c.applications));
    }
}

TEST_F(TunnelProviderSetupTest, GivesUpAfterThirtyProbesWithoutPulling) {
    // `answersFrom` stays 0, so the provider never answers.
    RecordedSteps recorded;
    auto task = start(recorded);
    finish(task);
    ASSERT_TRUE(task.done());
    try {
        std::rethrow_exception(task.error());
    } catch (const AgentBridgeInstallFailure& failure) {
        EXPECT_EQ(failure.which(), AgentBridgeInstallFailure::Case::programNotFound);
    }
    // One probe before the start, then thirty, each followed by its pause.
    EXPECT_EQ(recorded.probes, 1 + 30);
    EXPECT_EQ(recorded.sleeps, std::vector<core::Duration>(30, std::chrono::seconds(2)));
    EXPECT_EQ(recorded.events, (std::vector<std::string>{"checking", "downloadingOllama", "starting"}));
    EXPECT_TRUE(recorded.pulls.empty());
}

TEST_F(TunnelProviderSetupTest, CancelledInAPauseEndsCancelled) {
    RecordedSteps recorded;
    auto task = start(recorded);
    // The clock is not advanced here, so the sleep is still pending when the cancel arrives and
    // has to be ended by it.
    lumorra::testing::runUntil(runtime.mainContext(), [&] { return !recorded.sleeps.empty(); });
    task.cancel();
    lumorra::testing::runUntil(runtime.mainContext(), [&] { return task.done(); });
    EXPECT_TRUE(task.cancelled());
    // One probe before the start and one after it; the second led into the pause that was
    // cancelled.
    EXPECT_EQ(recorded.probes, 2);
    EXPECT_TRUE(recorded.pulls.empty());
}

}  // namespace
}  // namespace lumorra::mackit
