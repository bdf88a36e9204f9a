#include "LumorraMacKit/agents/MacBackgroundApplication.h"

#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/app/FixedMainBundle.h"
#include "LumorraPlatform/testing/app/RecordingGuiHandoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

struct Exit {
    int status;
    std::chrono::milliseconds after;
};

// Starts the shell program, waits for its mode to start, sends SIGTERM `times` times and times the exit.
Exit terminate(const std::vector<std::string>& arguments, int times = 1) {
    testing::ChildProcess shell(LUMORRA_BACKGROUND_SHELL_PROGRAM, arguments);
    EXPECT_EQ(shell.readLine(), "started");
    const auto sent = SteadyClock::now();
    for (int i = 0; i < times; ++i) ::kill(shell.pid(), SIGTERM);
    const int status = shell.wait();
    return {status, std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - sent)};
}

// The real program waits for its prepare step before it exits; how long at most is the delegate's rule,
// measured on the manual clock in its own tests, since a busy machine stretches any real duration.
TEST(MacBackgroundApplicationTest, SigtermWaitsForThePrepareStep) {
    const Exit hung = terminate({"--prepare-ms", "10000"}, 2);  // the second starts nothing new
    EXPECT_EQ(hung.status, 0);
    EXPECT_GE(hung.after, 3s);

    const Exit quick = terminate({"--prepare-ms", "500"});
    EXPECT_EQ(quick.status, 0);
    EXPECT_GE(quick.after, 500ms);
}

TEST(MacBackgroundApplicationTest, WithoutAPrepareStepSigtermKeepsItsDefaultAction) {
    EXPECT_EQ(terminate({}).status, 128 + SIGTERM);
}

class MacBackgroundShellTest : public ::testing::Test {
protected:
    core::asio::io_context main;
    testing::ManualClock clock;
    testing::RecordingGuiHandoff handoff;
    testing::FixedMainBundle bundle{{}, "/opt/Lumorra.app"};
    int starts = 0;
    std::vector<int> exits;

    void SetUp() override { clock.attach(main); }

    MacBackgroundApplication::Shell install(std::optional<MacBackgroundApplication::PrepareForExit> prepare) {
        return MacBackgroundApplication::install(
            main, clock, handoff, bundle, [](std::int64_t) { return false; }, [this] { ++starts; }, std::move(prepare),
            [](std::string_view) {}, [this](int status) { exits.push_back(status); });
    }
};

core::asio::awaitable<void> noStep() { co_return; }

TEST_F(MacBackgroundShellTest, TheModeStartsWhenTheLoopRunsAndAQuitEndsTheProcess) {
    const auto shell = install(std::nullopt);
    EXPECT_EQ(starts, 0);
    clock.runUntilIdle();
    EXPECT_EQ(starts, 1);
    shell.requestQuit();
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(MacBackgroundShellTest, AQuitRequestEndsTheProcessOnceThePrepareStepHasRun) {
    const auto shell = install([] { return noStep(); });
    shell.requestQuit();
    EXPECT_TRUE(exits.empty());
    clock.runUntilIdle();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_TRUE(shell.delegate->exitPrepared());
}

TEST_F(MacBackgroundShellTest, AReopenReachesTheGraphicalAppThroughTheRouter) {
    const auto shell = install(std::nullopt);
    handoff.instances = {31};
    shell.delegate->applicationShouldHandleReopen(false);
    shell.delegate->applicationOpen({"lumorra://a"});
    EXPECT_EQ(handoff.deliveries,
              (std::vector<testing::RecordingGuiHandoff::Delivery>{{31, {}}, {31, {"lumorra://a"}}}));
}

}  // namespace
}  // namespace lumorra::mackit
