/*
 * Tests the monitor that reports human input seen by a listen tap while ignoring events that carry
 * the host's own mark. A scripted tap feeds event types and user data to the monitor, which
 * filters them and limits the callback to one call per 0.2 seconds of the manual clock; the
 * fixture notes the time of each call. Restarts, refused taps and dropping the monitor are checked
 * through how often the tap was stopped.
 */
#include "LumorraRemoteMac/input/HostHumanInputMonitor.h"

#include "LumorraRemoteMac/input/HostHumanInputFilter.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/input/ScriptedListenTap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::ManualClock;
using lumorra::testing::ScriptedListenTap;

constexpr std::int64_t kMark = 0x4C4D4147;

class HostHumanInputMonitorTest : public ::testing::Test {
protected:
    double now() const { return std::chrono::duration<double>(clock.uptime().time_since_epoch()).count(); }

    bool start() {
        return monitor->start([this] { fired.push_back(now()); });
    }

    ManualClock clock;
    std::shared_ptr<ScriptedListenTap> tap = std::make_shared<ScriptedListenTap>();
    // Built from the clock and the tap declared above it, so this order of members must stay.
    std::shared_ptr<HostHumanInputMonitor> monitor = HostHumanInputMonitor::create(0.2, HostHumanInputMonitor::liveTap(tap), clock);
    std::vector<double> fired;
};

TEST_F(HostHumanInputMonitorTest, OnlyUnmarkedPressesMovesScrollsAndKeyDownsAreHuman) {
    ASSERT_TRUE(start());
    // One bit per listened event type, the bit number being the type; the releases and flag
    // changes tried further down are not even asked for.
    EXPECT_EQ(tap->lastMask(), (1ull << 5) | (1ull << 1) | (1ull << 3) | (1ull << 25) | (1ull << 6) | (1ull << 7) |
                                   (1ull << 27) | (1ull << 22) | (1ull << 10));
    for (const std::uint32_t type : HostHumanInputFilter::types) {
        EXPECT_FALSE(HostHumanInputFilter::isHuman(type, kMark)) << type;
        EXPECT_TRUE(HostHumanInputFilter::isHuman(type, 0)) << type;
        tap->emit(type, kMark);
        clock.advance(1s);
    }
    EXPECT_TRUE(fired.empty());
    // Mouse ups, key up, flags changed.
    for (const std::uint32_t type : {2u, 4u, 26u, 11u, 12u}) {
        EXPECT_FALSE(HostHumanInputFilter::isHuman(type, 0)) << type;
        tap->emit(type, 0);
        clock.advance(1s);
    }
    EXPECT_TRUE(fired.empty());
    tap->emit(10, 7);  // another program's mark is no mark of ours
    EXPECT_EQ(fired.size(), 1u);
}

TEST_F(HostHumanInputMonitorTest, CallsAtMostOncePerThrottleIntervalAndAgainAtOnceAfterARestart) {
    clock.advance(10s);
    ASSERT_TRUE(start());
    const double base = now();
    auto previous = 0ms;
    // The event at 0 ms fires; 50 and 190 ms fall inside its 200 ms. 210 ms fires again, and 300
    // ms is just 90 ms after that.
    for (const auto at : {0ms, 50ms, 190ms, 210ms, 300ms}) {
        clock.advance(at - previous);
        previous = at;
        tap->emit(5);
    }
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_DOUBLE_EQ(fired[0] - base, 0.0);
    EXPECT_NEAR(fired[1] - base, 0.21, 1e-9);

    // A second start stops the first tap first and the throttle begins afresh.
    clock.advance(50ms);
    // At 350 ms the last call is 140 ms old, so the event after this restart would be swallowed if
    // the throttle kept its state.
    ASSERT_TRUE(start());
    EXPECT_EQ(tap->stops(), 1);
    EXPECT_EQ(tap->starts(), 2);
    tap->emit(5);
    EXPECT_EQ(fired.size(), 3u);

    monitor->stop();
    EXPECT_EQ(tap->stops(), 2);
    EXPECT_FALSE(tap->emit(5));
    monitor->stop();
    EXPECT_EQ(tap->stops(), 2);
}

TEST_F(HostHumanInputMonitorTest, ARefusedTapStoresNothing) {
    tap->refuse = true;
    EXPECT_FALSE(start());
    monitor->stop();
    EXPECT_EQ(tap->stops(), 0);

    // A factory that yields nothing leaves nothing stored, also after a tap that ran.
    tap->refuse = false;
    ASSERT_TRUE(start());
    tap->refuse = true;
    // The refused start still stops the running tap and forgets its stop function, so the later
    // stop() finds nothing to call.
    EXPECT_FALSE(start());
    EXPECT_EQ(tap->stops(), 1);
    monitor->stop();
    EXPECT_EQ(tap->stops(), 1);
}

TEST_F(HostHumanInputMonitorTest, DroppingTheMonitorReleasesTheStopFunctionUncalledAndSilencesTheTap) {
    int stopCalls = 0;
    bool released = false;
    HostHumanInputMonitor::TapHandler handler;
    // Shared by the copies of the stop function, it reports when the last copy is destroyed, which
    // tells release apart from a call.
    struct ReleaseFlag {
        explicit ReleaseFlag(bool* r) : released(r) {}
        ~ReleaseFlag() { *released = true; }
        bool* released;
    };
    auto factory = [&](std::uint64_t, HostHumanInputMonitor::TapHandler h) -> std::optional<HostHumanInputMonitor::StopFunction> {
        handler = std::move(h);
        return [&stopCalls, flag = std::make_shared<ReleaseFlag>(&released)] { ++stopCalls; };
    };
    int calls = 0;
    auto dropped = HostHumanInputMonitor::create(0.2, factory, clock);
    ASSERT_TRUE(dropped->start([&calls] { ++calls; }));
    handler(5, {}, 0);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(released);
    dropped.reset();
    EXPECT_TRUE(released);
    EXPECT_EQ(stopCalls, 0);
    // Takes the clock past the throttle interval, so the silence that follows comes from the
    // dropped monitor and not from the throttle.
    clock.advance(1s);
    handler(5, {}, 0);  // the handler holds the monitor weakly
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace lumorra::host
