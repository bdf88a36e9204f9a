#include "LumorraMacKit/agents/MacBackgroundApplicationDelegate.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using Delegate = MacBackgroundApplicationDelegate;
using Reply = Delegate::TerminateReply;

// A prepare step that takes `length` on the manual clock and counts its starts and ends.
struct Step {
    core::Clock* clock;
    core::Duration length;
    int starts = 0;
    int ends = 0;
};

core::asio::awaitable<void> take(Step* step) {
    ++step->starts;
    co_await core::Timer(*step->clock, core::TimeBase::uptime).wait(step->length);
    ++step->ends;
}

class MacBackgroundApplicationDelegateTest : public ::testing::Test {
protected:
    core::asio::io_context main;
    testing::ManualClock clock;
    Step step{&clock, 10s};
    bool sessionEnding = false;
    int starts = 0;
    std::vector<std::vector<std::string>> opened;

    void SetUp() override { clock.attach(main); }

    std::shared_ptr<Delegate> make(bool withPrepare) {
        std::optional<Delegate::PrepareForExit> prepare;
        if (withPrepare) prepare = [this] { return take(&step); };
        return Delegate::make(
            main.get_executor(), clock, [this] { ++starts; },
            [this](std::vector<std::string> urls) { opened.push_back(std::move(urls)); }, prepare,
            [this] { return sessionEnding; });
    }
};

TEST_F(MacBackgroundApplicationDelegateTest, QuitRequestsFollowTheFirstRuleThatApplies) {
    int repeats = 0;
    const auto again = [&repeats] { ++repeats; };

    EXPECT_EQ(make(false)->applicationShouldTerminate(again), Reply::now);

    sessionEnding = true;
    const auto ending = make(true);
    EXPECT_EQ(ending->applicationShouldTerminate(again), Reply::now);
    clock.runUntilIdle();
    EXPECT_EQ(step.starts, 0);
    sessionEnding = false;

    step.length = 500ms;
    const auto delegate = make(true);
    EXPECT_EQ(delegate->applicationShouldTerminate(again), Reply::cancel);
    EXPECT_TRUE(delegate->exiting());
    EXPECT_EQ(delegate->applicationShouldTerminate(again), Reply::cancel);  // a prepare is under way
    clock.advance(499ms);
    EXPECT_EQ(repeats, 0);
    clock.advance(1ms);
    EXPECT_EQ(step.starts, 1);
    EXPECT_TRUE(delegate->exitPrepared());
    EXPECT_EQ(repeats, 1);
    EXPECT_EQ(delegate->applicationShouldTerminate(again), Reply::now);
    clock.advance(10s);
    EXPECT_EQ(step.starts, 1);
    EXPECT_EQ(repeats, 1);
}

TEST_F(MacBackgroundApplicationDelegateTest, APrepareThatHangsIsAbandonedAfterThreeSecondsAndRunsOn) {
    const auto delegate = make(true);
    int exits = 0;
    delegate->prepareThen([&exits] { ++exits; });
    delegate->prepareThen([&exits] { exits += 100; });  // a second SIGTERM
    clock.advance(2999ms);
    EXPECT_EQ(exits, 0);
    clock.advance(1ms);
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(delegate->exitPrepared());
    EXPECT_EQ(step.ends, 0);  // not cancelled
    clock.advance(7s);
    EXPECT_EQ(step.ends, 1);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(step.starts, 1);
}

TEST_F(MacBackgroundApplicationDelegateTest, ABoundedRunResumesItsWaiterOnce) {
    step.length = 500ms;
    int resumed = 0;
    const auto waiter = [](Step* s, testing::ManualClock* c, int* count) -> core::asio::awaitable<void> {
        co_await Delegate::run([s] { return take(s); }, 3s, *c);
        ++*count;
    };
    testing::TestTask<> task(main.get_executor(), waiter(&step, &clock, &resumed));
    clock.advance(500ms);
    EXPECT_TRUE(task.succeeded());
    EXPECT_EQ(resumed, 1);
    clock.advance(3s);  // the time-out falls due later and changes nothing
    EXPECT_EQ(resumed, 1);
}

TEST_F(MacBackgroundApplicationDelegateTest, WithoutAPrepareStepNothingIsPrepared) {
    const auto delegate = make(false);
    int exits = 0;
    delegate->prepareThen([&exits] { ++exits; });
    clock.advance(10s);
    EXPECT_EQ(exits, 0);
    EXPECT_FALSE(delegate->exiting());
}

TEST_F(MacBackgroundApplicationDelegateTest, TheModeStartsOnceAndEventsArePassedOn) {
    const auto delegate = make(false);
    delegate->applicationDidFinishLaunching();
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(delegate->started());
    EXPECT_FALSE(delegate->applicationShouldHandleReopen(false));
    delegate->applicationOpen({"lumorra://a", "lumorra://b"});
    EXPECT_EQ(opened, (std::vector<std::vector<std::string>>{{}, {"lumorra://a", "lumorra://b"}}));
}

}  // namespace
}  // namespace lumorra::mackit
