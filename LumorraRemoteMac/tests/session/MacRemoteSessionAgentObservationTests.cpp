#include "tests/session/MacRemoteSessionFixture.h"

#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "LumorraRemoteProtocol/input/RemoteInputKind.h"

#include <string>
#include <vector>

namespace lumorra::host {

// Reads the observation loop's fields and stands in for a resolution in flight.
struct MacRemoteSessionObservationProbe {
    using S = MacRemoteSession;
    static bool running(const S& s) { return bool(s.agentObservationTask_); }
    static bool hasSignals(const S& s) { return bool(s.agentObservationSignals_); }
    static const auto& lastContext(const S& s) { return s.lastAgentContext_; }
    static const auto& lastSentAt(const S& s) { return s.lastAgentContextSentAt_; }
    static void setResolutionTask(S& s, MacRemoteSession::Task task) { s.agentResolutionTask_ = std::move(task); }
};

namespace {

using namespace sessiontest;
using namespace std::chrono_literals;
using Probe = MacRemoteSessionProbe;
using Loop = MacRemoteSessionObservationProbe;
using Engine = protocol::RemoteAgentEngine;
using protocol::RemoteAgentContext;
using protocol::RemoteHostMessage;
using protocol::RemoteInputEvent;
using protocol::RemoteInputKind;
using Published = std::vector<std::optional<RemoteAgentContext>>;

const std::string kDevice = kAgentDeviceId;

RemoteAgentContext pane(Engine engine = Engine::claude, std::string surface = "/dev/ttys003") {
    return {.engine = engine, .sourceDeviceId = kDevice, .displayId = "1", .surfaceId = std::move(surface)};
}

// With the claim's capabilities for computer and candidate contexts; the clock starts at the first
// observe event (t = 0), which comes right after streaming started.
class MacRemoteSessionAgentObservationTest : public MacRemoteSessionAgentTest {
protected:
    void adjustAgentServices(MacRemoteSessionServices& s) override {
        platform::RunningApplicationInfo first, second;
        first.pid = 501;
        second.pid = 502;
        applications->setApplications({first, second});
        applications->activate(501);
        s.focusApplications = applications;
    }
    void connect(bool terminalCandidates = true, bool computer = true) {
        connectAgent(true, terminalCandidates, computer);
        mark = peer->hostMessages().size();  // the first advertisement is behind us
    }
    void observe(bool isDown = true) {
        const std::uint64_t epoch = run(Probe::coordinator(*session)->currentInputEpoch()).value();
        emitInput({.kind = RemoteInputKind::agentObserve(),
                   .sequence = ++sequence,
                   .generation = Probe::generation(*session).rawValue,
                   .inputEpoch = epoch,
                   .isDown = isDown});
    }
    // Another program comes to the front; true when the observer was there to see it.
    bool changeFocus() {
        const bool watched = observing();
        front = front == 501 ? 502 : 501;
        applications->activate(front);
        clock.runUntilIdle();
        return watched;
    }
    bool observing() const { return applications->observers() > 0; }
    // A focus change, then the time until its settled run began.
    void changeFocusAndSettle() {
        EXPECT_TRUE(changeFocus());
        clock.advance(150ms);
    }
    // The agent-context messages since connecting.
    Published published() const {
        Published found;
        const auto messages = peer->hostMessages();
        for (std::size_t i = mark; i < messages.size(); ++i) {
            if (const auto* one = std::get_if<RemoteHostMessage::AgentContext>(&messages[i].value))
                found.push_back(one->context);
        }
        return found;
    }
    // What the controller is sent for `context`: its observation sequence set.
    std::optional<RemoteAgentContext> shown(RemoteAgentContext context, std::uint64_t observed) const {
        context.observationSequence = observed;
        return context;
    }

    std::shared_ptr<lumorra::testing::FixedRunningApplications> applications =
        std::make_shared<lumorra::testing::FixedRunningApplications>();
    std::int32_t front = 501;
    std::size_t mark = 0;
    std::uint64_t sequence = 0;
};

TEST_F(MacRemoteSessionAgentObservationTest, AFocusChangeIsProbedWithoutSessionDetailsAndPublished) {
    connect();
    probe->answer = pane();
    observe();
    ASSERT_TRUE(Loop::running(*session));
    EXPECT_TRUE(observing());  // on the main context
    EXPECT_EQ(probe->reads(), 0u);

    changeFocus();
    clock.advance(149ms);
    EXPECT_EQ(probe->reads(), 0u);
    clock.advance(1ms);
    ASSERT_EQ(probe->reads(), 1u);
    EXPECT_EQ(probe->displays, std::vector<std::string>{"1"});
    EXPECT_EQ(probe->includedSessions, std::vector<bool>{false});
    EXPECT_EQ(probe->withFrames, std::vector<bool>{true});
    EXPECT_EQ(probe->bindings, std::vector<bool>{false});
    EXPECT_EQ(published(), (Published{shown(pane(), 1)}));
    EXPECT_EQ(Loop::lastContext(*session), pane());  // kept as probed, before shaping
}

TEST_F(MacRemoteSessionAgentObservationTest, TheSameContextIsRepeatedOnlyOnceFourSecondsOld) {
    for (const auto gap : {3s, 4s}) {
        SCOPED_TRACE(std::to_string(gap.count()) + " s apart");
        connect();
        probe->answer = pane();
        observe();
        changeFocusAndSettle();
        clock.advance(gap - 150ms);
        changeFocusAndSettle();  // before the fallback timer's first bump at 5 s
        EXPECT_EQ(probe->reads(), 2u);
        EXPECT_EQ(published().size(), gap == 4s ? 2u : 1u);
        TearDown();
        probe->readsAt.clear();
        sequence = 0;
    }
}

TEST_F(MacRemoteSessionAgentObservationTest, ASlowProbeOrAChangeToNoAgentPublishesNoContext) {
    connect();
    probe->answer = pane();
    observe();
    changeFocusAndSettle();
    clock.advance(850ms);
    probe->delay = 2s;  // the same agent, but too late to trust
    changeFocusAndSettle();
    clock.advance(1999ms);
    EXPECT_EQ(published().size(), 1u);
    clock.advance(1ms);
    EXPECT_EQ(published(), (Published{shown(pane(), 1), std::nullopt}));

    probe->delay = 0s;
    clock.advance(2s);  // the fallback timer's first bump at 5 s, settled
    EXPECT_EQ(published().size(), 3u);
    clock.advance(850ms);
    probe->answer.reset();
    changeFocusAndSettle();
    EXPECT_EQ(published(), (Published{shown(pane(), 1), std::nullopt, shown(pane(), 1), std::nullopt}));
}

TEST_F(MacRemoteSessionAgentObservationTest, AResultOfASupersededFocusIsDroppedAndTheNewestIsProbed) {
    connect();
    probe->answer = pane();
    probe->delay = 1s;
    observe();
    changeFocusAndSettle();
    clock.advance(350ms);
    changeFocus();  // while the probe runs
    clock.advance(650ms);
    EXPECT_TRUE(published().empty());
    // The newer focus is taken once the dropped run returned, and settles from then on.
    clock.advance(1149ms);
    EXPECT_TRUE(published().empty());
    ASSERT_EQ(probe->reads(), 2u);
    EXPECT_EQ(probe->readsAt[1] - probe->readsAt[0], 1150ms);
    clock.advance(1ms);
    EXPECT_EQ(published(), (Published{shown(pane(), 1)}));
}

TEST_F(MacRemoteSessionAgentObservationTest, TheContextIsShapedForWhatTheControllerShows) {
    connect(/*terminalCandidates=*/false, /*computer=*/false);
    RemoteAgentContext candidates = pane(Engine::grok);
    candidates.candidateEngines = std::vector<Engine>{Engine::grok, Engine::claude};
    RemoteAgentContext answered = pane();
    answered.sessionId = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    answered.resolutionId = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";
    answered.canBindSession = true;
    observe();
    probe->answer = pane(Engine::computer, "lumorra");
    changeFocusAndSettle();
    clock.advance(850ms);
    probe->answer = candidates;
    changeFocusAndSettle();
    clock.advance(850ms);
    probe->answer = answered;
    changeFocusAndSettle();

    RemoteAgentContext expected = answered;
    expected.resolutionId.reset();
    EXPECT_EQ(published(), (Published{std::nullopt, std::nullopt, shown(expected, 1)}));
    EXPECT_EQ(Loop::lastContext(*session), answered);
}

TEST_F(MacRemoteSessionAgentObservationTest, TheFallbackTimerPacesTheLoopUntilTheLeaseLapses) {
    connect();
    probe->answer = pane();
    observe();
    clock.advance(150ms);  // the observer's first look at what is in front, settled
    EXPECT_EQ(published().size(), 1u);
    clock.advance(5000ms);  // the fallback timer's first bump, settled: the same context, 5 s old
    EXPECT_EQ(published().size(), 2u);
    clock.advance(4850ms);  // lapsed at 8 s; the run at 10.15 s ends the loop
    EXPECT_TRUE(Loop::running(*session));
    clock.advance(150ms);
    EXPECT_FALSE(Loop::running(*session));
    EXPECT_FALSE(Loop::hasSignals(*session));
    EXPECT_EQ(probe->reads(), 2u);
    EXPECT_FALSE(observing());
    clock.advance(10s);
    EXPECT_EQ(published().size(), 2u);
}

TEST_F(MacRemoteSessionAgentObservationTest, DisablingForgetsTheContextSoTheNextPeriodSendsItAgain) {
    connect();
    probe->answer = pane();
    observe();
    changeFocusAndSettle();
    observe(false);
    EXPECT_FALSE(Loop::running(*session));
    EXPECT_EQ(Loop::lastContext(*session), std::nullopt);
    EXPECT_FALSE(observing());
    const auto sentAt = Loop::lastSentAt(*session);

    observe();
    ASSERT_TRUE(Loop::running(*session));
    changeFocusAndSettle();  // well within 4 s of the first
    EXPECT_EQ(published(), (Published{shown(pane(), 1), shown(pane(), 3)}));
    EXPECT_NE(Loop::lastSentAt(*session), sentAt);
}

TEST_F(MacRemoteSessionAgentObservationTest, ASuspensionBlocksObservationForThreeSeconds) {
    connect();
    probe->answer = pane();
    observe();
    clock.advance(4500ms);  // the observer's first look published; the advertisement has seen the lease and ended
    ASSERT_EQ(published().size(), 1u);
    const auto sentAt = Loop::lastSentAt(*session);

    run(session->handleCaptureEvent(HostCaptureRuntimeEvent{HostCaptureRuntimeEvent::Interrupted{"stream_stopped", 1}}));
    clock.runUntilIdle();
    EXPECT_FALSE(Loop::running(*session));
    EXPECT_EQ(Loop::lastSentAt(*session), sentAt);  // only the context is forgotten
    observe();  // renewed at once: the loop's first run finds observation blocked and ends
    ASSERT_TRUE(Loop::running(*session));
    changeFocusAndSettle();
    EXPECT_FALSE(Loop::running(*session));
    EXPECT_EQ(probe->reads(), 1u);

    clock.advance(2699ms);
    observe();
    changeFocusAndSettle();  // 1 ms before the block ends
    EXPECT_FALSE(Loop::running(*session));
    EXPECT_EQ(published().size(), 1u);
    observe();
    changeFocusAndSettle();
    EXPECT_EQ(published(), (Published{shown(pane(), 1), shown(pane(), 4)}));
}

TEST_F(MacRemoteSessionAgentObservationTest, AnObserveEventDuringAResolutionOnlyExtendsTheLease) {
    connect();
    probe->answer = pane();
    Loop::setResolutionTask(*session, std::make_shared<core::TaskGroup>(runtime.workers()));
    observe();
    EXPECT_FALSE(Loop::running(*session));
    Loop::setResolutionTask(*session, nullptr);
    clock.advance(6s);  // the lease taken above keeps the advertisement quiet
    EXPECT_TRUE(published().empty());
    observe();
    ASSERT_TRUE(Loop::running(*session));
    changeFocusAndSettle();
    EXPECT_EQ(published(), (Published{shown(pane(), 2)}));
}

TEST_F(MacRemoteSessionAgentObservationTest, AResolutionPreemptsTheLoopUntilTheLeaseIsRenewed) {
    connect();
    probe->answer = pane();
    observe();
    changeFocusAndSettle();
    const std::uint64_t epoch = run(Probe::coordinator(*session)->currentInputEpoch()).value();
    emitInput({.kind = RemoteInputKind::agentResolve(),
               .sequence = 50,
               .generation = Probe::generation(*session).rawValue,
               .inputEpoch = epoch,
               .text = R"({"requestId":"0E984725-C51C-4BF4-9960-E1C80E27ABA0","engine":"claude"})",
               .displayId = "1"});
    EXPECT_FALSE(Loop::running(*session));
    EXPECT_FALSE(observing());
    clock.advance(3s);  // the resolution has answered; nothing restarts the loop
    EXPECT_FALSE(Loop::running(*session));
    EXPECT_EQ(probe->includedSessions, (std::vector<bool>{false, true}));

    observe();
    ASSERT_TRUE(Loop::running(*session));
    changeFocusAndSettle();  // the same agent, sent again: the pre-empted loop forgot it
    Published observations = published();
    std::erase_if(observations, [](const auto& context) { return context && context->resolutionId; });
    EXPECT_EQ(observations, (Published{shown(pane(), 1), shown(pane(), 2)}));
}

TEST_F(MacRemoteSessionAgentObservationTest, TheSessionsEndStopsTheLoop) {
    connect();
    probe->answer = pane();
    probe->delay = 1s;
    observe();
    changeFocusAndSettle();
    run(session->finish("done", false, false));
    clock.advance(2s);
    EXPECT_TRUE(published().empty());
    EXPECT_FALSE(Loop::running(*session));
    EXPECT_FALSE(observing());
}

}  // namespace
}  // namespace lumorra::host
