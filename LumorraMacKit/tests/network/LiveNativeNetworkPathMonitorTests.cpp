/*
 * Runs the path monitor against a scripted system monitor and a hand-moved clock, with every
 * executor taken from one io_context, so work happens only when a test runs the clock. A test asks
 * through currentStatus, which both yields an answer to await and registers a callback for later
 * changes. It then delivers paths or lets time pass, and compares the awaited answer with what the
 * callback heard. Keeping those two results apart is the point of most checks.
 */
#include "LumorraMacKit/network/LiveNativeNetworkPathMonitor.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/network/ScriptedNetworkPathMonitor.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

using Type = platform::NetworkInterfaceType;
using Snapshot = NativeNetworkPathSnapshot;

const platform::NetworkPath wifi{true, {Type::wifi}};
const platform::NetworkPath cellular{true, {Type::cellular}};

// Members are set up in declaration order, so the monitor is already built when the constructor
// body attaches the clock; no question has been asked by then.
class LiveNativeNetworkPathMonitorTest : public ::testing::Test {
protected:
    LiveNativeNetworkPathMonitorTest() { clock.attach(io); }
    ~LiveNativeNetworkPathMonitorTest() override {
        // The monitor goes first, and the idle run then lets whatever its end has woken finish
        // while the io_context and clock still exist.
        monitor.reset();
        clock.runUntilIdle();
    }

    std::shared_ptr<LiveNativeNetworkPathMonitor> make() {
        return std::make_shared<LiveNativeNetworkPathMonitor>(LiveNativeNetworkPathMonitor::Options{
            io.get_executor(), io.get_executor(),
            [this] {
                // Counting the factory's calls shows whether later questions reuse the system
                // monitor. The factory hands out the fixture's own object, which is how a test can
                // deliver paths to the code under test.
                ++made;
                return system;
            },
            &clock});
    }
    // Asks with a callback that records into `heard`.
    lumorra::testing::TestTask<Snapshot> ask(std::vector<Snapshot>& heard) {
        // The callback keeps a reference to `heard`, so no path may be delivered once that vector
        // has gone out of scope.
        return lumorra::testing::TestTask<Snapshot>(
            io.get_executor(), monitor->currentStatus([&heard](const Snapshot& snapshot) { heard.push_back(snapshot); }));
    }

    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    std::shared_ptr<lumorra::testing::ScriptedNetworkPathMonitor> system =
        std::make_shared<lumorra::testing::ScriptedNetworkPathMonitor>();
    int made = 0;
    // Declared last because make() uses the io_context and the clock's address, which must be
    // constructed first.
    std::shared_ptr<LiveNativeNetworkPathMonitor> monitor = make();
};

TEST_F(LiveNativeNetworkPathMonitorTest, WithoutAnUpdateTheFirstQuestionIsAnsweredUnknownAfterTheFirstWait) {
    std::vector<Snapshot> heard;
    auto task = ask(heard);
    clock.runUntilIdle();
    EXPECT_TRUE(system->started());
    EXPECT_FALSE(task.done());
    // Stops one millisecond short of the limit, then steps onto it, so a wait that is too short or
    // too long by a millisecond fails.
    clock.advance(LiveNativeNetworkPathMonitor::firstWait - std::chrono::milliseconds(1));
    EXPECT_FALSE(task.done());
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(task.succeeded());
    EXPECT_EQ(task.value(), Snapshot{});
    // The unknown answer given on timeout goes to the caller alone; it is not an event for the
    // subscriber.
    EXPECT_TRUE(heard.empty());

    // A late first update reaches the subscriber and is then the answer, at once.
    system->deliver(wifi);
    clock.runUntilIdle();
    EXPECT_EQ(heard, (std::vector<Snapshot>{{"wifi", false, false}}));
    std::vector<Snapshot> later;
    auto again = ask(later);
    clock.runUntilIdle();
    ASSERT_TRUE(again.succeeded());
    EXPECT_EQ(again.value(), (Snapshot{"wifi", false, false}));
    EXPECT_EQ(made, 1);
}

TEST_F(LiveNativeNetworkPathMonitorTest, TheFirstUpdateAnswersEveryWaiterAndOnlyChangesAreHeard) {
    std::vector<Snapshot> first, second;
    auto a = ask(first);
    auto b = ask(second);  // replaces the first subscriber
    clock.runUntilIdle();
    system->deliver(cellular);
    clock.runUntilIdle();
    ASSERT_TRUE(a.succeeded());
    ASSERT_TRUE(b.succeeded());
    EXPECT_EQ(a.value(), (Snapshot{"cellular", true, false}));
    EXPECT_EQ(b.value(), a.value());
    // The replaced subscriber hears nothing, although its question was still answered: replacing a
    // callback does not drop the waiter.
    EXPECT_TRUE(first.empty());

    platform::NetworkPath constrained = cellular;
    constrained.constrained = true;
    system->deliver(cellular);     // the same snapshot: no event
    system->deliver(constrained);  // only "constrained" differs: one event
    system->deliver(constrained);
    clock.runUntilIdle();
    EXPECT_EQ(second, (std::vector<Snapshot>{{"cellular", true, false}, {"cellular", true, true}}));

    // The waits armed for the two questions find nobody left and answer nothing.
    clock.advance(LiveNativeNetworkPathMonitor::firstWait);
    EXPECT_EQ(second.size(), 2u);
}

TEST_F(LiveNativeNetworkPathMonitorTest, AnUpdateBeforeTheWaitEndsIsTheAnswerAndGoingAwayCancelsTheSystemMonitor) {
    std::vector<Snapshot> heard;
    auto task = ask(heard);
    // This has to stay below firstWait, or the question would be answered unknown before the path
    // arrives.
    clock.advance(std::chrono::milliseconds(100));
    platform::NetworkPath expensiveWifi = wifi;
    expensiveWifi.expensive = true;
    system->deliver(expensiveWifi);
    clock.runUntilIdle();
    ASSERT_TRUE(task.succeeded());
    EXPECT_EQ(task.value(), (Snapshot{"metered", true, false}));

    monitor.reset();
    // Checked without running the io_context again, so the cancel has to happen during the
    // monitor's destruction itself.
    EXPECT_TRUE(system->cancelled());
}

// A question whose caller goes away while it waits for the first snapshot leaves at once, so the snapshot
// resumes only the questions still asked.
TEST_F(LiveNativeNetworkPathMonitorTest, ACancelledQuestionLeavesNoWaiterBehind) {
    std::vector<Snapshot> heard, later;
    auto gone = ask(heard);
    auto kept = ask(later);
    clock.runUntilIdle();
    EXPECT_EQ(monitor->waitingCallers(), 2u);
    gone.cancel();
    // The cancelled question leaves the waiter count only once the loop has run its handler.
    clock.runUntilIdle();
    EXPECT_TRUE(gone.cancelled());
    EXPECT_EQ(monitor->waitingCallers(), 1u);

    system->deliver(wifi);
    clock.runUntilIdle();
    ASSERT_TRUE(kept.succeeded());
    EXPECT_EQ(kept.value(), (Snapshot{"wifi", false, false}));
    EXPECT_EQ(monitor->waitingCallers(), 0u);
}

}  // namespace
}  // namespace lumorra::mackit
