#include "LumorraRemoteMac/agentcontrol/HostAgentControlSession.h"

#include "LumorraCore/testing/AsyncTesting.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

using protocol::AgentControlPhase;
using protocol::AgentControlReason;
using protocol::AgentControlState;
using Origin = HostAgentControlSession::ResumeOrigin;
using Refusal = AgentControlRefusal;

constexpr std::int64_t start = 1'700'000'000'000;

class HostAgentControlSessionTest : public ::testing::Test {
protected:
    core::asio::io_context io;
    std::int64_t now = start;

    std::unique_ptr<HostAgentControlSession> make(std::int64_t seconds = 600) {
        return std::make_unique<HostAgentControlSession>(io.get_executor(), "s1", protocol::AgentControlParty{"d1", "Phone"},
                                                         protocol::AgentControlInitiator{"agent", "Claude"}, seconds,
                                                         [this] { return now; });
    }

    template <class T>
    T run(core::asio::awaitable<T> op) {
        testing::TestTask<T> task(io.get_executor(), std::move(op));
        io.restart();
        io.run();
        return task.value();
    }
    void run(core::asio::awaitable<void> op) {
        testing::TestTask<void> task(io.get_executor(), std::move(op));
        io.restart();
        io.run();
        EXPECT_TRUE(task.succeeded());
    }

    AgentControlState state(HostAgentControlSession& session) { return run(session.state()); }
    std::optional<Refusal> refusal(HostAgentControlSession::ResumeResult result) {
        if (const auto* r = std::get_if<Refusal>(&result)) return *r;
        return std::nullopt;
    }
    std::unique_ptr<HostAgentControlSession> active() {
        auto session = make();
        run(session->activate());
        return session;
    }
    std::unique_ptr<HostAgentControlSession> paused(std::int64_t inputAt) {
        auto session = active();
        run(session->observeLocalInput(inputAt));
        return session;
    }
};

TEST_F(HostAgentControlSessionTest, TheLengthIsClampedToOneMinuteToAnHour) {
    for (const auto& [requested, length] : {std::pair{10, 60}, {600, 600}, {100000, 3600}, {-5, 60}}) {
        const AgentControlState s = state(*make(requested));
        EXPECT_EQ(s.endsAt, start + length * 1000) << requested;
        EXPECT_EQ(s.startedAt, start);
        EXPECT_EQ(s.lastRequestAt, start);
        EXPECT_EQ(s.phase, AgentControlPhase::starting);
        EXPECT_EQ(s.epoch, 0u);
    }
}

TEST_F(HostAgentControlSessionTest, ActivationHappensOnceAndOnlyFromStarting) {
    auto session = make();
    run(session->activate());
    run(session->activate());
    EXPECT_EQ(state(*session).phase, AgentControlPhase::active);
    EXPECT_EQ(state(*session).epoch, 1u);
    run(session->observeLocalInput(start));
    run(session->activate());
    EXPECT_EQ(state(*session).phase, AgentControlPhase::paused);
    EXPECT_EQ(state(*session).epoch, 2u);
    EXPECT_EQ(state(*session).reason, AgentControlReason::person);
}

TEST_F(HostAgentControlSessionTest, AnIndicatorResumeGivesASecondOfGraceASourceResumeNone) {
    const std::int64_t t = start + 10'000;
    auto session = paused(start);
    EXPECT_EQ(refusal(run(session->resume(Origin::indicator, t, true))), std::nullopt);
    EXPECT_EQ(state(*session).epoch, 3u);
    run(session->observeLocalInput(t + 999));
    EXPECT_EQ(state(*session).phase, AgentControlPhase::active);
    run(session->observeLocalInput(t + 1000));
    EXPECT_EQ(state(*session).phase, AgentControlPhase::paused);

    // A source resume: the next input pauses at once.
    EXPECT_EQ(refusal(run(session->resume(Origin::source, t + 5000, true))), std::nullopt);
    run(session->observeLocalInput(t + 5001));
    EXPECT_EQ(state(*session).phase, AgentControlPhase::paused);
}

TEST_F(HostAgentControlSessionTest, ResumeRulesInOrderAndARefusalChangesNothing) {
    const std::int64_t input = start + 1000;
    {
        auto session = paused(input);
        const AgentControlState before = state(*session);
        EXPECT_EQ(refusal(run(session->resume(Origin::source, input + 2999, true))), Refusal::personActive);
        EXPECT_EQ(state(*session), before);
        EXPECT_EQ(refusal(run(session->resume(Origin::source, input + 2999, false))), Refusal::needsHuman);
        EXPECT_EQ(state(*session), before);
        const auto accepted = run(session->resume(Origin::source, input + 3000, true));
        ASSERT_TRUE(std::holds_alternative<AgentControlState>(accepted));
        EXPECT_EQ(std::get<AgentControlState>(accepted).phase, AgentControlPhase::active);
        EXPECT_EQ(std::get<AgentControlState>(accepted).epoch, before.epoch + 1);
        EXPECT_EQ(std::get<AgentControlState>(accepted).reason, std::nullopt);
        EXPECT_EQ(refusal(run(session->resume(Origin::source, input + 9000, true))), Refusal::notPaused);
    }
    EXPECT_EQ(refusal(run(make()->resume(Origin::indicator, input, true))), Refusal::notPaused);
    EXPECT_EQ(refusal(run(paused(input)->resume(Origin::indicator, input + 1, true))), std::nullopt);
}

TEST_F(HostAgentControlSessionTest, OnlySignalsThatNeedAPersonMoveTheSession) {
    auto session = paused(start);
    run(session->observeNeedsHuman(AgentControlReason::person));
    run(session->observeNeedsHuman(AgentControlReason::idleTimeout));
    EXPECT_EQ(state(*session).phase, AgentControlPhase::paused);
    EXPECT_EQ(state(*session).epoch, 2u);
    run(session->observeNeedsHuman(AgentControlReason::secureInput));
    EXPECT_EQ(state(*session).phase, AgentControlPhase::needsHuman);
    EXPECT_EQ(state(*session).epoch, 3u);
    run(session->observeNeedsHuman(AgentControlReason::screenLocked));
    EXPECT_EQ(state(*session).reason, AgentControlReason::screenLocked);
    EXPECT_EQ(state(*session).epoch, 3u);

    // Input while a person is needed is recorded and keeps the phase.
    run(session->observeLocalInput(start + 50'000));
    EXPECT_EQ(state(*session).phase, AgentControlPhase::needsHuman);
    EXPECT_EQ(refusal(run(session->resume(Origin::source, start + 52'000, true))), Refusal::personActive);

    auto starting = make();
    run(starting->observeNeedsHuman(AgentControlReason::systemDialog));
    EXPECT_EQ(state(*starting).phase, AgentControlPhase::starting);
}

TEST_F(HostAgentControlSessionTest, AnActNeedsAnActiveSessionTheCurrentEpochAndAFrameOfIt) {
    auto session = active();
    EXPECT_EQ(run(session->admitAct(1, 1, now)), std::nullopt);
    run(session->observeLocalInput(start));
    EXPECT_EQ(run(session->admitAct(2, 2, now)), Refusal::pausedByPerson);
    run(session->resume(Origin::indicator, start + 5000, true));  // epoch 3
    EXPECT_EQ(run(session->admitAct(1, 1, now)), Refusal::epochStale);
    EXPECT_EQ(run(session->admitAct(3, 2, now)), Refusal::frameStale);
    EXPECT_EQ(run(session->admitAct(3, 3, now)), std::nullopt);
    run(session->observeNeedsHuman(AgentControlReason::screenLocked));
    EXPECT_EQ(run(session->admitAct(4, 4, now)), Refusal::needsHuman);
    EXPECT_EQ(run(make()->admitAct(0, 0, now)), Refusal::notActive);
    run(session->beginEnding(AgentControlReason::stoppedBySource));
    EXPECT_EQ(run(session->admitAct(4, 4, now)), Refusal::notActive);
    EXPECT_EQ(toWireText(Refusal::epochStale), "input_epoch_stale");
    EXPECT_EQ(toWireText(Refusal::notActive), "session_not_active");
}

TEST_F(HostAgentControlSessionTest, ExpiryComesBeforeIdlenessAndNothingAfterTheEnd) {
    auto session = active();  // 600 s, last request at start
    const AgentControlState s = state(*session);
    EXPECT_EQ(run(session->idleOrExpired(s.lastRequestAt + 119'999)), std::nullopt);
    EXPECT_EQ(run(session->idleOrExpired(s.lastRequestAt + 120'000)), AgentControlReason::idleTimeout);
    EXPECT_EQ(run(session->idleOrExpired(s.endsAt)), AgentControlReason::maxDuration);
    run(session->noteRequest(start + 200'000));
    run(session->noteRequest(start + 100'000));  // never moves back
    EXPECT_EQ(state(*session).lastRequestAt, start + 200'000);
    EXPECT_EQ(run(session->idleOrExpired(start + 319'999)), std::nullopt);

    run(session->noteFrame());
    run(session->noteActions(3));
    run(session->noteActions(0));
    EXPECT_EQ(state(*session).frames, 1);
    EXPECT_EQ(state(*session).actions, 3);

    EXPECT_FALSE(run(make()->isTerminal()));
    run(session->finish());  // without beginEnding: nothing
    EXPECT_EQ(state(*session).phase, AgentControlPhase::active);
    EXPECT_TRUE(run(session->beginEnding(AgentControlReason::idleTimeout)));
    EXPECT_FALSE(run(session->beginEnding(AgentControlReason::stopAll)));
    EXPECT_EQ(state(*session).reason, AgentControlReason::idleTimeout);
    EXPECT_TRUE(run(session->isTerminal()));
    EXPECT_EQ(run(session->idleOrExpired(s.endsAt)), std::nullopt);
    run(session->noteRequest(start + 500'000));
    run(session->noteFrame());
    run(session->noteActions(2));
    run(session->finish());
    const AgentControlState ended = state(*session);
    EXPECT_EQ(ended.phase, AgentControlPhase::ended);
    EXPECT_EQ(ended.lastRequestAt, start + 200'000);
    EXPECT_EQ(ended.frames, 1);
    EXPECT_EQ(ended.actions, 3);
}

}  // namespace
}  // namespace lumorra::host
