#include "HostAgentControlCoordinatorFixture.h"

#include <gtest/gtest.h>

namespace lumorra::host::agenttest {
namespace {

using namespace std::chrono_literals;
using protocol::AgentControlPhase;
using protocol::AgentControlReason;

class HostAgentControlLifecycleTest : public ::testing::Test, public CoordinatorFixture {
protected:
    protocol::AgentControlState state() { return run(Access::state(coordinator)); }
    void beginCloud() {
        a = connect();
        ASSERT_EQ(ask(beginRequest(), a->writer)["ok"], true);
    }
    void beginLocal(int maxSeconds) {
        a = connect();
        json request = localRequest();
        request["maxSeconds"] = maxSeconds;
        ASSERT_EQ(ask(request, a->writer)["ok"], true);
    }
    bool reportedClosed() const {
        for (const auto& entry : log.entries) {
            if (entry.rfind("report s1 closed", 0) == 0) return true;
        }
        return false;
    }
    std::unique_ptr<Connection> a;
};

TEST_F(HostAgentControlLifecycleTest, FailingReportsLetTheLeaseRunOutSixtySecondsAfterTheLastSuccess) {
    beginCloud();
    clock.advance(10s);
    const std::int64_t sentAt = leaseMs();
    run(Access::reportNow(coordinator));
    EXPECT_TRUE(log.contains("report s1 active - -"));
    EXPECT_EQ(Access::lease(*coordinator), sentAt + 60000);

    for (int i = 0; i < 10; ++i) cloud->reports.push_back(HostAgentReportFailed{});
    clock.advance(59s);  // ticks every second, reports at 20 s and 40 s and 60 s
    EXPECT_EQ(state().phase, AgentControlPhase::active);
    EXPECT_EQ(Access::lease(*coordinator), sentAt + 60000) << "a failed report renews nothing";
    clock.advance(1s);
    EXPECT_EQ(state().phase, AgentControlPhase::ended);
    EXPECT_EQ(state().reason, AgentControlReason::accessLost);
    EXPECT_FALSE(reportedClosed()) << "a lease check never reports";
}

TEST_F(HostAgentControlLifecycleTest, AReportAnsweredClosedEndsWithItsReasonAndNoClosingReport) {
    const struct {
        std::string text;
        AgentControlReason reason;
    } rows[] = {{"stop_all", AgentControlReason::stopAll}, {"no such reason", AgentControlReason::linkDisabled}};
    for (const auto& row : rows) {
        CoordinatorFixture f;
        auto conn = f.connect();
        ASSERT_EQ(f.ask(beginRequest(), conn->writer)["ok"], true);
        f.cloud->reports.push_back(HostAgentReportClosed{.reason = row.text});
        f.run(Access::reportNow(f.coordinator));
        const auto ended = f.run(Access::state(f.coordinator));
        EXPECT_EQ(ended.phase, AgentControlPhase::ended) << row.text;
        EXPECT_EQ(ended.reason, row.reason) << row.text;
        for (const auto& entry : f.log.entries) EXPECT_NE(entry.rfind("report s1 closed", 0), 0u) << entry;
    }
}

TEST_F(HostAgentControlLifecycleTest, OnlyACloudSessionReports) {
    beginLocal(3600);
    log.entries.clear();
    run(Access::reportNow(coordinator));
    clock.advance(40s);
    for (const auto& entry : log.entries) EXPECT_NE(entry.rfind("report", 0), 0u) << entry;
}

TEST_F(HostAgentControlLifecycleTest, TeardownRunsInOrderAndTellsEverySubscriber) {
    beginCloud();
    auto watcher = connect();
    subscribe(*watcher, "sub1");
    subscribe(*watcher, "sub2");
    log.entries.clear();
    ASSERT_GT(clock.pendingWaits(), 0u) << "the tick and report loops sleep";

    const auto ended = run(Access::finish(coordinator, AgentControlReason::stoppedBySource));
    EXPECT_EQ(ended.phase, AgentControlPhase::ended);
    const std::vector<std::string> expected{
        "monitor.stop",  "injector.stop", "indicator.hide", "power.release", "report s1 closed - stopped_by_source",
        "trace agent control session ended reason=stopped_by_source",
    };
    EXPECT_EQ(log.entries, expected);
    EXPECT_EQ(clock.pendingWaits(), 0u) << "the loops were cancelled";

    const auto events = watcher->frames();
    ASSERT_EQ(events.size(), 4u);
    const std::string phases[] = {"ending", "ending", "ended", "ended"};
    const std::string ids[] = {"sub1", "sub2", "sub1", "sub2"};
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i]["event"], "state");
        EXPECT_EQ(events[i]["id"], ids[i]);
        EXPECT_EQ(events[i]["v"], 1);
        EXPECT_FALSE(events[i].contains("ok"));
        EXPECT_EQ(events[i]["state"]["phase"], phases[i]);
        EXPECT_EQ(events[i]["state"]["reason"], "stopped_by_source");
    }

    log.entries.clear();
    EXPECT_EQ(run(Access::finish(coordinator, AgentControlReason::stopAll)), ended) << "an ended session stays so";
    EXPECT_TRUE(log.entries.empty());
    EXPECT_TRUE(watcher->frames().empty()) << "subscriptions end with the session";
}

TEST_F(HostAgentControlLifecycleTest, RacingFinishesTearDownOnceAndBothGetTheEndedState) {
    beginCloud();
    lumorra::testing::TestTask<protocol::AgentControlState> first(
        runtime.main(), Access::finish(coordinator, AgentControlReason::stoppedBySource));
    lumorra::testing::TestTask<protocol::AgentControlState> second(
        runtime.main(), Access::finish(coordinator, AgentControlReason::stoppedByTarget));
    clock.runUntilIdle();
    ASSERT_TRUE(first.done());
    ASSERT_TRUE(second.done());
    EXPECT_EQ(first.value().phase, AgentControlPhase::ended);
    EXPECT_EQ(second.value(), first.value());
    EXPECT_EQ(first.value().reason, AgentControlReason::stoppedBySource) << "the first reason wins";
    EXPECT_EQ(log.count("report s1 closed - stopped_by_source"), 1u);
    EXPECT_FALSE(log.contains("report s1 closed - stopped_by_target"));
    EXPECT_EQ(log.count("trace agent control session ended reason=stopped_by_source"), 1u);
    EXPECT_EQ(log.count("power.release"), 1u);
}

TEST_F(HostAgentControlLifecycleTest, EndingFromOutside) {
    run(coordinator->endAll(AgentControlReason::signedOut));
    run(coordinator->endForHumanClaim());
    EXPECT_TRUE(log.entries.empty()) << "no session: nothing is sent";

    beginCloud();
    run(coordinator->endForHumanClaim());
    EXPECT_TRUE(log.contains("report s1 closed - remote_access_off"));
    EXPECT_EQ(run(coordinator->activeSessionId()), std::nullopt);
    EXPECT_EQ(state().reason, AgentControlReason::remoteAccessOff);
}

TEST_F(HostAgentControlLifecycleTest, TickEndsAnIdleSessionAtExactlyTheLimit) {
    coordinator = makeCoordinator(std::nullopt, std::nullopt);
    beginLocal(3600);
    clock.advance(119999ms);
    run(Access::tick(coordinator));
    EXPECT_EQ(state().phase, AgentControlPhase::active);
    clock.advance(1ms);
    run(Access::tick(coordinator));
    EXPECT_EQ(state().reason, AgentControlReason::idleTimeout);
    EXPECT_TRUE(log.contains("trace agent control session ended reason=idle_timeout"));
}

TEST_F(HostAgentControlLifecycleTest, TickEndsASessionWhosePermissionWasWithdrawn) {
    beginCloud();
    clock.advance(1s);
    EXPECT_EQ(state().phase, AgentControlPhase::active);
    permissions.screenRecording = false;
    clock.advance(1s);
    EXPECT_EQ(state().reason, AgentControlReason::permissionLost);
    EXPECT_TRUE(log.contains("report s1 closed - permission_lost"));
}

TEST_F(HostAgentControlLifecycleTest, ALocalSessionLosesAccessWhenRemoteAccessStops) {
    beginLocal(3600);
    remoteAccess = "off";
    clock.advance(1s);
    EXPECT_EQ(state().reason, AgentControlReason::accessLost);
}

TEST_F(HostAgentControlLifecycleTest, APersonPausesTheSessionAndTheIndicatorResumesIt) {
    beginCloud();
    auto watcher = connect();
    subscribe(*watcher, "w");
    log.entries.clear();

    monitor->onHuman();
    clock.runUntilIdle();
    EXPECT_EQ(state().phase, AgentControlPhase::paused);
    EXPECT_EQ(state().epoch, 2u);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"injector.stop", "indicator.update paused",
                                                      "report s1 paused person -"}));
    const auto events = watcher->frames();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["state"]["reason"], "person");

    log.entries.clear();
    monitor->onHuman();  // a paused session only records the time
    clock.runUntilIdle();
    EXPECT_TRUE(log.entries.empty());

    indicator->onResume();
    clock.runUntilIdle();
    EXPECT_EQ(state().phase, AgentControlPhase::active);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"indicator.update active", "report s1 active - -"}));
}

TEST_F(HostAgentControlLifecycleTest, SignalsHandTheSessionToAPersonAndNeverLiftIt) {
    beginCloud();
    log.entries.clear();
    signals->needed = AgentControlReason::secureInput;
    clock.advance(1s);
    EXPECT_EQ(state().phase, AgentControlPhase::needsHuman);
    EXPECT_EQ(state().reason, AgentControlReason::secureInput);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"injector.stop", "indicator.update needs_human",
                                                      "report s1 needs_human secure_input -"}));

    log.entries.clear();
    signals->needed = AgentControlReason::screenLocked;
    clock.advance(1s);
    EXPECT_EQ(state().reason, AgentControlReason::screenLocked);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"indicator.update needs_human",
                                                      "report s1 needs_human screen_locked -"}))
        << "no second injector stop";

    signals->needed.reset();
    clock.advance(1s);
    EXPECT_EQ(state().phase, AgentControlPhase::needsHuman);
}

TEST_F(HostAgentControlLifecycleTest, TheIndicatorsStopButtonEndsTheSession) {
    beginCloud();
    indicator->onStop();
    clock.runUntilIdle();
    EXPECT_EQ(state().reason, AgentControlReason::stoppedByTarget);
    EXPECT_TRUE(log.contains("report s1 closed - stopped_by_target"));
}

}  // namespace
}  // namespace lumorra::host::agenttest
