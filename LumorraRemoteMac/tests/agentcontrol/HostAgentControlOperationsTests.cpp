#include "HostAgentControlCoordinatorFixture.h"

#include <gtest/gtest.h>

namespace lumorra::host::agenttest {
namespace {

using namespace std::chrono_literals;
using protocol::AgentControlPhase;
using protocol::AgentControlReason;

class HostAgentControlOperationsTest : public ::testing::Test, public CoordinatorFixture {
protected:
    protocol::AgentControlState state() { return run(Access::state(coordinator)); }
    void beginCloud() {
        a = connect();
        ASSERT_EQ(CoordinatorFixture::ask(beginRequest(), a->writer)["ok"], true);
    }
    json ask(const json& body) { return CoordinatorFixture::ask(body, a ? a->writer : nullptr); }
    void personInput() {
        monitor->onHuman();
        clock.runUntilIdle();
    }
    std::unique_ptr<Connection> a;
};

TEST_F(HostAgentControlOperationsTest, ResumeWaitsForThePersonAndTheSignals) {
    beginCloud();
    EXPECT_EQ(ask(request("resume"))["error"], "not_paused");
    EXPECT_EQ(ask(request("resume"))["state"]["phase"], "active");

    personInput();
    ASSERT_EQ(state().phase, AgentControlPhase::paused);
    auto watcher = connect();
    subscribe(*watcher, "w");

    clock.advance(2999ms);
    json refused = ask(request("resume"));
    EXPECT_EQ(refused["error"], "person_active");
    EXPECT_EQ(refused["state"]["phase"], "paused");
    EXPECT_EQ(refused["id"], "r1");

    signals->needed = AgentControlReason::screenLocked;
    clock.advance(1ms);
    refused = ask(request("resume"));
    EXPECT_EQ(refused["error"], "needs_human");
    EXPECT_EQ(refused["state"]["phase"], "needs_human") << "the tick handed the session to a person";

    signals->needed.reset();
    log.entries.clear();
    watcher->frames();
    const json resumed = ask(request("resume"));
    EXPECT_EQ(resumed["ok"], true);
    EXPECT_EQ(resumed["state"]["phase"], "active");
    EXPECT_EQ(resumed["state"]["epoch"], 4) << "paused, handed over, resumed";
    EXPECT_EQ(log.entries, (std::vector<std::string>{"indicator.update active", "report s1 active - -"}));
    const auto events = watcher->frames();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["state"]["phase"], "active");

    json other = request("resume");
    other["sessionId"] = "s2";
    EXPECT_EQ(ask(other)["error"], "session_not_active");
    run(Access::finish(coordinator, AgentControlReason::stoppedBySource));
    EXPECT_EQ(ask(request("resume"))["error"], "session_not_active");
    EXPECT_FALSE(ask(request("resume")).contains("state"));
}

TEST_F(HostAgentControlOperationsTest, APersonRightAfterTheIndicatorsContinueIsIgnoredForOneSecond) {
    beginCloud();
    personInput();
    indicator->onResume();
    clock.runUntilIdle();
    ASSERT_EQ(state().phase, AgentControlPhase::active);
    clock.advance(999ms);
    personInput();
    EXPECT_EQ(state().phase, AgentControlPhase::active);
    clock.advance(1ms);
    personInput();
    EXPECT_EQ(state().phase, AgentControlPhase::paused);
}

TEST_F(HostAgentControlOperationsTest, StateNeedsTheSessionsIdAndMovesTheLastRequest) {
    EXPECT_EQ(ask(request("state"))["error"], "session_not_active") << "no session";
    coordinator = makeCoordinator(std::nullopt, std::nullopt);
    beginCloud();
    json unnamed = request("state");
    unnamed.erase("sessionId");
    EXPECT_EQ(ask(unnamed)["error"], "session_not_active");
    unnamed["sessionId"] = 1;
    EXPECT_EQ(ask(unnamed)["error"], "session_not_active");

    clock.advance(5s);
    const json answered = ask(request("state"));
    EXPECT_EQ(answered["ok"], true);
    EXPECT_EQ(answered["state"]["lastRequestAt"], wallMs());

    clock.advance(55s);  // no report renewed the lease
    const json lost = ask(request("state"));
    EXPECT_EQ(lost["ok"], true) << "the lease check's answer is not used";
    EXPECT_EQ(lost["state"]["phase"], "ended");
    EXPECT_EQ(lost["state"]["reason"], "access_lost");
    EXPECT_EQ(ask(request("state"))["state"], lost["state"]) << "the ended session stays current";
}

TEST_F(HostAgentControlOperationsTest, EndTakesOnlyAnAgentsReasonBeforeLookingAtTheSession) {
    const json badReasons[] = {"idle_timeout", 5, "nonsense", nullptr};
    for (int withSession = 0; withSession < 2; ++withSession) {
        if (withSession) beginCloud();
        for (const json& reason : badReasons) {
            json body = request("end");
            if (!reason.is_null()) body["reason"] = reason;
            EXPECT_EQ(ask(body)["error"], "bad_request") << reason << " session " << withSession;
        }
    }
    json unnamed = request("end");
    unnamed["reason"] = "stop_all";
    unnamed.erase("sessionId");
    EXPECT_EQ(ask(unnamed)["error"], "session_not_active");
    EXPECT_EQ(state().phase, AgentControlPhase::active);

    log.entries.clear();
    json body = request("end");
    body["reason"] = "runtime_closed";
    const json ended = ask(body);
    EXPECT_EQ(ended["ok"], true);
    EXPECT_EQ(ended["state"]["phase"], "ended");
    EXPECT_EQ(ended["state"]["reason"], "runtime_closed");
    EXPECT_EQ(log.count("report s1 closed - stopped_by_target"), 1u);

    body["reason"] = "stop_all";
    EXPECT_EQ(ask(body), ended) << "a second end returns the ended state";
    EXPECT_EQ(log.count("report s1 closed - stopped_by_target"), 1u);
    EXPECT_EQ(log.count("trace agent control session ended reason=runtime_closed"), 1u);
    EXPECT_FALSE(log.contains("report s1 closed - stop_all"));
}

TEST_F(HostAgentControlOperationsTest, EndRacingTheIndicatorsStopKeepsTheFirstReason) {
    beginCloud();
    indicator->onStop();
    json body = request("end");
    body["reason"] = "stopped_by_source";
    const json ended = ask(body);
    EXPECT_EQ(ended["state"]["reason"], "stopped_by_target");
    EXPECT_EQ(log.count("report s1 closed - stopped_by_target"), 1u);
    EXPECT_FALSE(log.contains("report s1 closed - stopped_by_source"));
}

TEST_F(HostAgentControlOperationsTest, SubscribeRepliesOnTheConnectionBeforeItsFirstEvent) {
    beginCloud();
    EXPECT_EQ(CoordinatorFixture::ask(request("subscribe"))["error"], "bad_request") << "no connection";
    auto watcher = connect();
    watcher->frames();
    json unnamed = request("subscribe", "u");
    unnamed.erase("sessionId");
    EXPECT_EQ(CoordinatorFixture::ask(unnamed, watcher->writer)["error"], "session_not_active");

    const json subscribed = subscribe(*watcher, "sub");
    EXPECT_EQ(subscribed["ok"], true);
    EXPECT_EQ(subscribed["id"], "sub");
    EXPECT_EQ(subscribed["v"], 1);
    EXPECT_EQ(subscribed["state"]["phase"], "active");

    const auto before = state().lastRequestAt;
    clock.advance(3s);
    subscribe(*watcher, "sub2");
    EXPECT_EQ(state().lastRequestAt, before) << "subscribing is no request for the idle limit";

    personInput();
    const auto events = watcher->frames();
    ASSERT_EQ(events.size(), 2u);
    const std::string ids[] = {"sub", "sub2"};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i]["event"], "state");
        EXPECT_EQ(events[i]["id"], ids[i]);
        EXPECT_EQ(events[i]["v"], 1);
        EXPECT_EQ(events[i]["state"]["phase"], "paused");
        EXPECT_EQ(events[i]["state"]["reason"], "person");
    }

    watcher->writer->close();
    EXPECT_EQ(state().phase, AgentControlPhase::paused) << "subscribing does not track the connection";
    EXPECT_EQ(Access::subscriberCount(*coordinator), 2u);
    indicator->onResume();
    clock.runUntilIdle();
    EXPECT_EQ(Access::subscriberCount(*coordinator), 0u) << "both of the closed connection are dropped";
}

TEST_F(HostAgentControlOperationsTest, SubscribingToAnEndedSessionGetsItsStateAndNoEvents) {
    beginCloud();
    run(Access::finish(coordinator, AgentControlReason::stoppedBySource));
    auto watcher = connect();
    const json subscribed = subscribe(*watcher, "late");
    EXPECT_EQ(subscribed["ok"], true);
    EXPECT_EQ(subscribed["state"]["phase"], "ended");
    EXPECT_EQ(Access::subscriberCount(*coordinator), 0u);
    ASSERT_EQ(ask(beginRequest("b2", "s2"))["ok"], true);
    personInput();
    EXPECT_TRUE(watcher->frames().empty());
}

TEST_F(HostAgentControlOperationsTest, ASubscriberThatNeverReadsIsDroppedAndHoldsNothingUp) {
    beginCloud();
    auto watcher = connect();
    subscribe(*watcher, "w");
    watcher->clog();

    personInput();  // its event cannot go out
    ASSERT_EQ(state().phase, AgentControlPhase::paused);
    signals->needed = AgentControlReason::secureInput;
    clock.advance(1s);
    EXPECT_EQ(state().phase, AgentControlPhase::needsHuman) << "the tick ran while the write waited";
    EXPECT_TRUE(watcher->writer->isOpen());
    EXPECT_EQ(Access::subscriberCount(*coordinator), 1u);

    clock.advance(1s);
    EXPECT_FALSE(watcher->writer->isOpen()) << "the write bound closed the writer";
    signals->needed = AgentControlReason::screenLocked;
    clock.advance(1s);
    EXPECT_EQ(state().reason, AgentControlReason::screenLocked);
    EXPECT_EQ(Access::subscriberCount(*coordinator), 0u);
}

TEST_F(HostAgentControlOperationsTest, RefusalBeforeAnActionChecksInOrder) {
    EXPECT_EQ(run(Access::refusal(coordinator, 1)), "session_not_active") << "no session";
    coordinator = makeCoordinator(std::nullopt, std::nullopt);
    beginCloud();
    EXPECT_EQ(run(Access::refusal(coordinator, 1)), std::nullopt);
    EXPECT_EQ(run(Access::refusal(coordinator, 0)), "input_epoch_stale");

    signals->needed = AgentControlReason::secureInput;
    log.entries.clear();
    EXPECT_EQ(run(Access::refusal(coordinator, 1)), "secure_input");
    EXPECT_EQ(state().phase, AgentControlPhase::needsHuman);
    EXPECT_EQ(state().reason, AgentControlReason::secureInput);
    EXPECT_TRUE(log.contains("injector.stop")) << "the signal check ran";
    signals->needed = AgentControlReason::systemDialog;
    EXPECT_EQ(run(Access::refusal(coordinator, 2)), "needs_human");
    signals->needed.reset();
    EXPECT_EQ(run(Access::refusal(coordinator, 2)), "needs_human") << "read again from the session";

    const json failure = run(Access::actFailure(coordinator, "input_epoch_stale", 3));
    EXPECT_EQ(failure["ok"], false);
    EXPECT_EQ(failure["error"], "input_epoch_stale");
    EXPECT_TRUE(failure["applied"].is_number_integer());
    EXPECT_EQ(failure["applied"], 3);
    EXPECT_EQ(failure["state"]["phase"], "needs_human");

    clock.advance(60s);  // the lease ran out
    EXPECT_EQ(run(Access::refusal(coordinator, 2)), "session_not_active");
    EXPECT_EQ(state().reason, AgentControlReason::accessLost);
}

TEST_F(HostAgentControlOperationsTest, APausedSessionRefusesActionsAsPausedByPerson) {
    beginCloud();
    personInput();
    EXPECT_EQ(run(Access::refusal(coordinator, 2)), "paused_by_person");
}

TEST_F(HostAgentControlOperationsTest, TheActLockServesWaitersInAskingOrder) {
    run(Access::acquireAct(coordinator));
    std::vector<std::unique_ptr<lumorra::testing::TestTask<>>> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(std::make_unique<lumorra::testing::TestTask<>>(runtime.main(), Access::acquireAct(coordinator)));
        clock.runUntilIdle();
    }
    for (std::size_t served = 0; served < 3; ++served) {
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(waiters[i]->done(), i < served) << served << " " << i;
        run(Access::releaseAct(coordinator));
    }
    for (const auto& waiter : waiters) EXPECT_TRUE(waiter->done());
    run(Access::releaseAct(coordinator));
    lumorra::testing::TestTask<> free(runtime.main(), Access::acquireAct(coordinator));
    clock.runUntilIdle();
    EXPECT_TRUE(free.done()) << "the last release freed the lock";
}

TEST_F(HostAgentControlOperationsTest, AnActThatStopsWaitingKeepsNoPlaceInTheLock) {
    run(Access::acquireAct(coordinator));
    lumorra::testing::TestTask<> gone(runtime.main(), Access::acquireAct(coordinator));
    lumorra::testing::TestTask<> next(runtime.main(), Access::acquireAct(coordinator));
    clock.runUntilIdle();
    gone.cancel();
    clock.runUntilIdle();
    ASSERT_TRUE(gone.cancelled());
    run(Access::releaseAct(coordinator));
    EXPECT_TRUE(next.done()) << "the release skipped the waiter that left";

    lumorra::testing::TestTask<> handed(runtime.main(), Access::acquireAct(coordinator));
    lumorra::testing::TestTask<> last(runtime.main(), Access::acquireAct(coordinator));
    clock.runUntilIdle();
    lumorra::testing::TestTask<> release(runtime.main(), Access::releaseAct(coordinator));
    handed.cancel();  // lands as the lock is handed to it
    clock.runUntilIdle();
    ASSERT_TRUE(handed.done());
    EXPECT_TRUE(last.done()) << "a waiter cancelled as it was handed the lock passes it on";
}

TEST_F(HostAgentControlOperationsTest, AStateTooLargeForAFrameRefusesTheSubscription) {
    json begin = beginRequest();
    begin["source"]["name"] = std::string(300000, '/');  // two bytes each once escaped
    a = connect();
    EXPECT_EQ(CoordinatorFixture::ask(begin, a->writer)["error"], "frame_too_large");
    auto watcher = connect();
    const json refused = subscribe(*watcher, "big");
    EXPECT_EQ(refused["error"], "frame_too_large");
    EXPECT_EQ(refused["id"], "big");
    EXPECT_EQ(Access::subscriberCount(*coordinator), 0u);
}

TEST_F(HostAgentControlOperationsTest, FrameMemoryKeepsTheEightMostRecentUntilTheEnd) {
    beginCloud();
    for (int i = 1; i <= 9; ++i) run(core::call(coordinator->strand(), [this, i]() -> asio::awaitable<void> {
        Access::remember(*coordinator, "f_" + std::to_string(i));
        co_return;
    }));
    const std::vector<std::string> expected{"f_2", "f_3", "f_4", "f_5", "f_6", "f_7", "f_8", "f_9"};
    EXPECT_EQ(Access::rememberedIds(*coordinator), expected);
    run(Access::finish(coordinator, AgentControlReason::stoppedBySource));
    EXPECT_TRUE(Access::rememberedIds(*coordinator).empty());
}

}  // namespace
}  // namespace lumorra::host::agenttest
