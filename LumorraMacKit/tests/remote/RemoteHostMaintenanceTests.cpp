#include "LumorraMacKit/remote/RemoteHostMaintenance.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/ManualClock.h"

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using E = RemoteHostServiceEvidence;

class RemoteHostMaintenanceTest : public ::testing::Test {
protected:
    double seconds() const {
        return std::chrono::duration<double>(clock.uptime() - origin).count();
    }
    // One pass asked for at `at` seconds.
    void passAt(double at) {
        clock.advance(std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(at - seconds())));
        maintenance.check();
        clock.runUntilIdle();
    }
    E observe() {
        ++observations;
        if (duringObserve) std::exchange(duringObserve, nullptr)();
        if (script.empty()) return evidence;
        const E next = script.front();
        script.pop_front();
        return next;
    }

    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    core::UptimePoint origin = clock.uptime();
    E evidence = E::missing;
    std::deque<E> script;
    std::function<void()> duringObserve;
    int observations = 0;
    bool startFails = false;
    std::vector<double> starts;
    int stops = 0;
    std::vector<std::string> lines;
    RemoteHostMaintenance maintenance{
        {
            .observe = [this] { return observe(); },
            .start =
                [this](E) {
                    starts.push_back(seconds());
                    if (startFails) throw std::runtime_error("no launchctl");
                },
            .stop = [this] { ++stops; },
            .log = [this](std::string_view line) { lines.emplace_back(line); },
            .now = {},
        },
        runtime.blocking(), clock};
};

TEST_F(RemoteHostMaintenanceTest, RecoveryAttemptsBackOffByDoublingUpTo120Seconds) {
    maintenance.setEnabled(true, false);  // the pass at 0
    clock.runUntilIdle();
    for (double at : {5.0, 12.0, 40.0, 80.0, 160.0, 279.0, 280.0, 399.0, 400.0}) passAt(at);
    EXPECT_EQ(starts, (std::vector<double>{0, 12, 40, 80, 160, 280, 400}));
}

TEST_F(RemoteHostMaintenanceTest, AFailedStartCountsAsAnAttempt) {
    startFails = true;
    maintenance.setEnabled(true, false);
    clock.runUntilIdle();
    passAt(9);
    passAt(10);
    EXPECT_EQ(starts, (std::vector<double>{0, 10}));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "remote-host maintenance recovery failed"), 2);
}

TEST_F(RemoteHostMaintenanceTest, ARunningObservationResetsTheBackOff) {
    script = {E::missing, E::running, E::loaded};
    maintenance.setEnabled(true, false);
    clock.runUntilIdle();
    passAt(1);
    passAt(2);
    EXPECT_EQ(starts, (std::vector<double>{0, 2}));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "remote-host maintenance observed=missing",
                         "remote-host maintenance recovery requested reason=missing",
                         "remote-host maintenance observed=running",
                         "remote-host maintenance observed=loaded",
                         "remote-host maintenance recovery requested reason=loaded",
                     }));
}

TEST_F(RemoteHostMaintenanceTest, RepeatedEvidenceIsLoggedOnceAndBlockedOrUnknownStartNothing) {
    script = {E::blocked, E::blocked, E::unknown, E::unknown};
    maintenance.setEnabled(true, false);
    clock.runUntilIdle();
    for (double at : {20.0, 40.0, 60.0}) passAt(at);
    EXPECT_TRUE(starts.empty());
    EXPECT_EQ(lines, (std::vector<std::string>{"remote-host maintenance observed=blocked",
                                               "remote-host maintenance observed=unknown"}));
}

TEST_F(RemoteHostMaintenanceTest, StopsWhenTurnedOffOrWhenTheFirstWordIsOff) {
    struct Case {
        const char* name;
        std::vector<std::pair<bool, bool>> calls;  // enabled, retryStop
        int stops;
    };
    const Case cases[] = {
        {"off first", {{false, false}}, 1},
        {"on, off, off", {{true, false}, {false, false}, {false, false}}, 1},
        {"on, off, off with retry", {{true, false}, {false, false}, {false, true}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        evidence = E::running;
        RemoteHostMaintenance fresh({.observe = [this] { return observe(); },
                                     .start = [](E) {},
                                     .stop = [this] { ++stops; },
                                     .log = [this](std::string_view line) { lines.emplace_back(line); },
                                     .now = {}},
                                    runtime.blocking(), clock);
        stops = 0;
        for (const auto& [enabled, retryStop] : c.calls) {
            fresh.setEnabled(enabled, retryStop);
            clock.runUntilIdle();
        }
        EXPECT_EQ(stops, c.stops);
        EXPECT_EQ(lines.back(), "remote-host maintenance stop requested");
    }
}

TEST_F(RemoteHostMaintenanceTest, ADisableDuringTheObservationLogsAndStartsNothing) {
    duringObserve = [this] { maintenance.setEnabled(false, false); };
    maintenance.setEnabled(true, false);
    clock.runUntilIdle();
    EXPECT_EQ(observations, 1);
    EXPECT_TRUE(starts.empty());
    EXPECT_EQ(lines, std::vector<std::string>{"remote-host maintenance stop requested"});
}

TEST_F(RemoteHostMaintenanceTest, APassOutdatedByAnOffAndOnAsksForAFreshOne) {
    duringObserve = [this] {
        maintenance.setEnabled(false, false);
        maintenance.setEnabled(true, false);
    };
    maintenance.setEnabled(true, false);
    clock.runUntilIdle();
    EXPECT_EQ(observations, 2);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(starts, std::vector<double>{0});
}

TEST_F(RemoteHostMaintenanceTest, DrainWaitsForTheQueuedPass) {
    maintenance.setEnabled(true, false);
    bool drained = false;
    boost::asio::co_spawn(runtime.main(), maintenance.drain(), [&](std::exception_ptr) {
        drained = true;
        EXPECT_EQ(observations, 1);
    });
    clock.runUntilIdle();
    EXPECT_TRUE(drained);
}

}  // namespace
}  // namespace lumorra::mackit
