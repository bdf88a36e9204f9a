#include "HostAgentControlCoordinatorFixture.h"

#include <gtest/gtest.h>

namespace lumorra::host::agenttest {
namespace {

using namespace std::chrono_literals;
using protocol::AgentControlPhase;
using protocol::AgentControlReason;

// Display "1" is 1440 × 900 points, captured at two points a frame pixel; every frame has the epoch
// it was taken under.
class ActFixture : public CoordinatorFixture {
public:
    ActFixture() {
        frames->geometryOf = [](const std::string& id) -> std::optional<HostDisplayGeometry> {
            if (id != "1") return std::nullopt;
            return HostDisplayGeometry{"1", HostRect{0, 0, 1440, 900}, 2880, 1800};
        };
        frames->onCapture = [this](const std::string& id, std::uint64_t epoch, std::int64_t, const std::vector<HostRect>&,
                                   bool, std::int64_t now) {
            HostAgentFrame frame;
            frame.frameId = "f_" + std::to_string(++captures);
            frame.epoch = epoch;
            frame.displayId = id;
            frame.capturedAt = now;
            frame.width = 720;
            frame.height = 450;
            frame.pointsPerPixel = 2;
            return frame;
        };
    }

    protocol::AgentControlState state() { return run(Access::state(coordinator)); }
    void beginCloud() {
        a = connect();
        const json reply = CoordinatorFixture::ask(beginRequest(), a->writer);
        if (reply["ok"] != true) throw std::logic_error("no session: " + reply.dump());
    }
    json ask(const json& body) { return CoordinatorFixture::ask(body, a ? a->writer : nullptr); }
    // A frame of display "1"; the capture slot is free again afterwards.
    std::string capture() {
        const json reply = ask(request("capture"));
        clock.advance(500ms);
        if (reply["ok"] != true) throw std::logic_error(reply.dump());
        return reply["frame"]["frameId"];
    }
    json actBody(const std::string& frameId, json actions) {
        json body = request("act");
        body["frameId"] = frameId;
        body["epoch"] = state().epoch;
        body["actions"] = std::move(actions);
        return body;
    }
    json act(const std::string& frameId, json actions) { return ask(actBody(frameId, std::move(actions))); }
    static json move(double x, double y) { return {{"kind", "move"}, {"x", x}, {"y", y}}; }
    static json wait(int ms) { return {{"kind", "wait"}, {"ms", ms}}; }

    std::unique_ptr<Connection> a;
    int captures = 0;
};

class HostAgentControlOperationsTest : public ::testing::Test, public ActFixture {
protected:
    void personInput() {
        monitor->onHuman();
        clock.runUntilIdle();
    }
    void stopFromTheIndicator() {
        indicator->onStop();
        clock.runUntilIdle();
    }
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
    stopFromTheIndicator();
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
    stopFromTheIndicator();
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

// What comes up while an act's first move is being posted decides the refusal before its second.
struct RefusalCase {
    std::string name;
    std::function<void(CoordinatorFixture&)> meanwhile;
    std::string error;
    std::string phase;
    std::string reason;
};

class HostAgentControlRefusalTest : public ::testing::TestWithParam<RefusalCase>, public ActFixture {};

TEST_P(HostAgentControlRefusalTest, TheActStopsBeforeItsNextActionWithTheFirstCheckThatFails) {
    const RefusalCase& c = GetParam();
    beginCloud();
    const std::string frame = capture();
    bool first = true;
    injector->onApply = [&](const protocol::RemoteInputEvent&) {
        if (std::exchange(first, false)) c.meanwhile(*this);
        return true;
    };
    const json reply = act(frame, json::array({move(1, 1), move(2, 2)}));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], c.error);
    EXPECT_TRUE(reply["applied"].is_number_integer());
    EXPECT_EQ(reply["applied"], 1);
    EXPECT_EQ(reply["state"]["phase"], c.phase);
    EXPECT_EQ(reply["state"]["reason"], c.reason);
    EXPECT_EQ(injector->applied.size(), 1u) << "the second move was posted";
    EXPECT_EQ(log.count("injector.stop"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, HostAgentControlRefusalTest,
    ::testing::Values(
        RefusalCase{"a_person", [](CoordinatorFixture& f) { f.monitor->onHuman(); }, "paused_by_person", "paused",
                    "person"},
        RefusalCase{"a_dialog", [](CoordinatorFixture& f) { f.signals->needed = AgentControlReason::systemDialog; },
                    "needs_human", "needs_human", "system_dialog"},
        RefusalCase{"secure_input", [](CoordinatorFixture& f) { f.signals->needed = AgentControlReason::secureInput; },
                    "secure_input", "needs_human", "secure_input"},
        // The signals are read before the session's own phase.
        RefusalCase{"a_person_and_a_dialog",
                    [](CoordinatorFixture& f) {
                        f.monitor->onHuman();
                        f.signals->needed = AgentControlReason::systemDialog;
                    },
                    "needs_human", "needs_human", "system_dialog"},
        // The lease is checked before the signals.
        RefusalCase{"the_lease_and_a_dialog",
                    [](CoordinatorFixture& f) {
                        f.leaseSkewMs = 60000;
                        f.signals->needed = AgentControlReason::systemDialog;
                    },
                    "session_not_active", "ended", "access_lost"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(HostAgentControlOperationsTest, AHandoverOutlivesItsSignalAndAPauseItsEpoch) {
    beginCloud();
    const std::string frame = capture();
    signals->needed = AgentControlReason::systemDialog;
    clock.advance(1s);
    signals->needed.reset();
    const json handedOver = act(frame, json::array({move(1, 1)}));
    EXPECT_EQ(handedOver["error"], "needs_human") << "read again from the session";
    EXPECT_EQ(handedOver["applied"], 0);

    ASSERT_EQ(ask(request("resume"))["ok"], true);
    const std::string fresh = capture();
    // Paused and resumed from the indicator while the wait runs: the move belongs to an old epoch.
    auto task = start(actBody(fresh, json::array({wait(200), move(1, 1)})).dump(), a->writer);
    monitor->onHuman();
    clock.runUntilIdle();
    indicator->onResume();
    clock.runUntilIdle();
    ASSERT_EQ(state().phase, AgentControlPhase::active);
    clock.advance(200ms);
    ASSERT_TRUE(task.done());
    const json stale = json::parse(textOf(*task.value()));
    EXPECT_EQ(stale["error"], "input_epoch_stale");
    EXPECT_EQ(stale["applied"], 1);
    EXPECT_TRUE(injector->applied.empty());
}

TEST_F(HostAgentControlOperationsTest, ActsRunOneAtATimeInTheOrderTheyAsked) {
    beginCloud();
    const std::string frame = capture();
    injector->gate = std::make_shared<core::Promise<std::monostate>>();
    const auto gate = injector->gate;
    std::vector<lumorra::testing::TestTask<std::optional<Bytes>>> acts;
    for (int i = 1; i <= 4; ++i) acts.push_back(start(actBody(frame, json::array({move(i, i)})).dump(), a->writer));
    for (const auto& task : acts) EXPECT_FALSE(task.done()) << "an act ran while the first one held the lock";
    EXPECT_TRUE(injector->applied.empty());

    gate->setValue({});
    clock.runUntilIdle();
    for (auto& task : acts) EXPECT_EQ(json::parse(textOf(*task.value()))["ok"], true);
    std::vector<double> order;
    for (const auto& applied : injector->applied) order.push_back(applied.event.positionX.value_or(-1));
    EXPECT_EQ(order, (std::vector<double>{2, 4, 6, 8})) << "two points a frame pixel";
}

TEST_F(HostAgentControlOperationsTest, AnActThatStopsWaitingKeepsNoPlaceInTheLock) {
    beginCloud();
    const std::string frame = capture();
    injector->gate = std::make_shared<core::Promise<std::monostate>>();
    const auto gate = injector->gate;
    auto holder = start(actBody(frame, json::array({move(1, 1)})).dump(), a->writer);
    auto gone = start(actBody(frame, json::array({move(2, 2)})).dump(), a->writer);
    auto next = start(actBody(frame, json::array({move(3, 3)})).dump(), a->writer);
    gone.cancel();
    clock.runUntilIdle();
    ASSERT_TRUE(gone.cancelled());
    gate->setValue({});
    clock.runUntilIdle();
    ASSERT_TRUE(holder.done());
    ASSERT_TRUE(next.done()) << "the release skipped the act that left";
    EXPECT_EQ(injector->applied.size(), 2u);
    EXPECT_EQ(act(frame, json::array({move(4, 4)}))["ok"], true) << "the lock is free again";
}

// A cancellation landing in the very turn the lock is handed over has no request-level path that
// times it; the probe hands the lock over and cancels in one turn.
TEST_F(HostAgentControlOperationsTest, AWaiterCancelledAsItIsHandedTheLockPassesItOn) {
    run(Access::acquireAct(coordinator));
    lumorra::testing::TestTask<> handed(runtime.main(), Access::acquireAct(coordinator));
    lumorra::testing::TestTask<> last(runtime.main(), Access::acquireAct(coordinator));
    clock.runUntilIdle();
    lumorra::testing::TestTask<> release(runtime.main(), Access::releaseAct(coordinator));
    handed.cancel();
    clock.runUntilIdle();
    ASSERT_TRUE(handed.done());
    EXPECT_TRUE(last.done());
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

TEST_F(HostAgentControlOperationsTest, TheEightMostRecentFramesServeUntilTheSessionEnds) {
    beginCloud();
    std::vector<std::string> ids;
    for (int i = 0; i < 9; ++i) ids.push_back(capture());
    EXPECT_EQ(act(ids[0], json::array({move(1, 1)}))["error"], "frame_stale");
    for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(act(ids[i], json::array({move(1, 1)}))["ok"], true) << ids[i];

    // A new session of the same epoch cannot act on the old session's frames.
    indicator->onStop();
    clock.runUntilIdle();
    a = connect();
    ASSERT_EQ(CoordinatorFixture::ask(beginRequest("b2", "s1"), a->writer)["ok"], true);
    ASSERT_EQ(state().epoch, 1u);
    const json old = act(ids.back(), json::array({move(1, 1)}));
    EXPECT_EQ(old["error"], "frame_stale");
    EXPECT_EQ(captures, 9);
}

}  // namespace
}  // namespace lumorra::host::agenttest
