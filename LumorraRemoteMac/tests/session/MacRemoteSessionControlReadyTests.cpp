/*
 * Checks when a session announces that input is ready, when it withdraws that, and when it ends
 * instead. The tests run a session on a fake peer and a fake signalling socket, change the
 * accessibility trust or the connection, and read the result from messages, trace lines and the
 * input epoch. A claim with control availability uses the peer's channel and survives lost trust;
 * one without it uses the socket and ends. start() has to come first, as it makes the session the
 * other helpers use, and timed reviews and retries happen only when a test advances the clock.
 */
#include "tests/session/MacRemoteSessionFixture.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraRemoteMac/session/HostSessionCoordinator.h"
#include "LumorraRemoteMac/session/HostSignalSessionLifetime.h"
#include "LumorraRemoteMac/session/MacRemoteFailureDiagnostics.h"

namespace lumorra::host {

// Drives the session's control-readiness members on its strand.
struct MacRemoteSessionControlProbe {
    using S = MacRemoteSession;
    // The lambda holds the session by shared pointer, so it stays alive until the call has
    // finished. Going through the strand keeps the review from running alongside the session's own
    // work on the same state.
    static core::asio::awaitable<void> refresh(std::shared_ptr<S> s) {
        auto op = [s]() { return s->refreshInputPermission(); };
        return core::call(s->strand(), std::move(op));
    }
    static core::asio::awaitable<void> announce(std::shared_ptr<S> s) {
        auto op = [s]() { return s->signalControlReadyIfAvailable(std::nullopt, std::nullopt); };
        return core::call(s->strand(), std::move(op));
    }
    static bool suspended(const S& s) { return s.inputPermissionSuspended_; }
    static const auto& lifetime(const S& s) { return s.signalLifetime_; }
    // Marks the left button as held without sending any input, so that a later announcement has
    // something to clear.
    static void holdButton(S& s) { s.remoteHeldButtons_.insert(protocol::RemotePointerButton::left()); }
};

namespace {

using namespace std::chrono_literals;
using namespace sessiontest;
using Probe = MacRemoteSessionProbe;
using Control = MacRemoteSessionControlProbe;
using Kind = RemoteTransportEvent::Kind;
using protocol::RemoteHostMessage;
using protocol::RemoteSignalMessage;

class MacRemoteSessionControlReadyTest : public MacRemoteSessionTest {
protected:
    void SetUp() override {
        showOneDisplay();
    }
    void TearDown() override {
        // There is no session if a test fails before start(). Several tests have already finished
        // theirs, so finish() must bear being called again.
        if (session) run(session->finish("done", false, false));
    }
    HostClaimedSession claim(bool controlAvailability, std::vector<std::string> scopes = {"view", "input"}) {
        auto claim = claimWith(std::move(scopes));
        // The expiry is taken from the fake wall clock plus 3,600,000 ms, one hour, so the few
        // seconds a test advances cannot reach it.
        claim.signalTokenExpiresAt =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall().time_since_epoch()).count() + 3'600'000;
        claim.supportsControlAvailability = controlAvailability;
        return claim;
    }
    // Runs a session on the room's socket up to its reading of signals.
    void start(HostClaimedSession claim) {
        diag = std::make_shared<RecordingDiag>();  // each session of a table traces on its own
        // A fresh socket for each session, because readyOnSocket() reads everything ever sent on
        // it and a table test would otherwise count the previous case's messages.
        room = std::make_shared<FakeSocket>(clock);
        session = make(std::move(claim), std::nullopt, nullptr, nullptr, room);
        // Replaces the task of any earlier session, so a test with several cases ends the old
        // session and resets this before it starts the next.
        runTask.emplace(runtime.workers(), session->run());
        clock.runUntilIdle();
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(peer->connects().size(), 1u);
    }
    // Stamps the event with the session's current generation and then lets all pending work
    // finish, so a test can check results straight afterwards.
    void emit(Kind kind) {
        peer->emit(RemoteTransportEvent(Probe::generation(*session), std::move(kind)));
        clock.runUntilIdle();
    }
    // Only the second of the two permissions changes; the first stays granted throughout.
    void setTrusted(bool trusted) { permissions->set({true, trusted}); }
    std::uint64_t inputEpoch() { return run(Probe::coordinator(*session)->currentInputEpoch()).value(); }

    // The epochs of the control-ready messages, on the data channel and on the signalling socket.
    std::vector<std::uint64_t> readyOnPeer() const {
        std::vector<std::uint64_t> epochs;
        for (const auto& m : peer->hostMessages()) {
            if (const auto* ready = std::get_if<RemoteHostMessage::ControlReady>(&m.value)) epochs.push_back(ready->inputEpoch);
        }
        return epochs;
    }
    std::vector<std::uint64_t> readyOnSocket() const {
        std::vector<std::uint64_t> epochs;
        for (const auto& bytes : room->sent) {
            const auto message = protocol::RemoteSignalCodec::decode(bytes);
            if (const auto* ready = std::get_if<RemoteSignalMessage::ControlReady>(&message.value)) {
                epochs.push_back(ready->inputEpoch);
            }
        }
        return epochs;
    }
    std::vector<RemoteHostMessage::ControlUnavailable> unavailable() const {
        std::vector<RemoteHostMessage::ControlUnavailable> found;
        for (const auto& m : peer->hostMessages()) {
            if (const auto* u = std::get_if<RemoteHostMessage::ControlUnavailable>(&m.value)) found.push_back(*u);
        }
        return found;
    }
    // Matches by prefix, so the caller can leave out an epoch or a time that it does not want to
    // fix.
    std::size_t lines(std::string_view prefix) const {
        const auto all = diag->lines();
        return std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    }
    // Gives the code of the last event only, or an empty string when there has been none.
    std::string endCode() const { return events.empty() ? "" : closedCode(events.back()); }

    std::shared_ptr<FakeSocket> room;
    std::shared_ptr<MacRemoteSession> session;
    std::optional<lumorra::testing::TestTask<void>> runTask;
};

TEST_F(MacRemoteSessionControlReadyTest, AClaimWithoutInputNeverAnnouncesButStillEstablishesTheTransport) {
    start(claim(true, {"view"}));
    // Before the peer connects, losing the signalling socket would end the attempt. The same
    // question after the connection must give awaitPeerCompletion, although no announcement was
    // made.
    EXPECT_EQ(run(Control::lifetime(*session)->signalLossDisposition()).value(), HostSignalLossDisposition::endAttempt);
    emit(Kind::connected());
    ASSERT_TRUE(session->streamingStarted());
    EXPECT_TRUE(readyOnPeer().empty());
    EXPECT_TRUE(readyOnSocket().empty());
    EXPECT_EQ(lines("controlReady signaled"), 0u);
    // The trace says why, so a session that never announces is told apart from one whose send hung.
    EXPECT_EQ(lines("controlReady withheld epoch="), 1u);
    EXPECT_EQ(run(Control::lifetime(*session)->signalLossDisposition()).value(),
              HostSignalLossDisposition::awaitPeerCompletion);
    clock.advance(3s);  // no monitor runs without the scope
    // Three seconds would cover three reviews of the once-a-second monitor; no call at all shows
    // that it was never started.
    EXPECT_EQ(permissions->accessibilityCalls(), 0);
}

TEST_F(MacRemoteSessionControlReadyTest, AnAnnouncementGoesOnTheChannelTheControllerTakesAndClearsHeldButtons) {
    for (const bool controlAvailability : {true, false}) {
        SCOPED_TRACE(controlAvailability);
        // The event list belongs to the fixture and not to the session, so without this the second
        // case would also see the first one's event.
        events.clear();
        start(claim(controlAvailability));
        // Set before the connection, so the empty set checked below can only come from the
        // announcement.
        Control::holdButton(*session);
        emit(Kind::connected());
        const auto epoch = inputEpoch();
        // Exactly one of the two lists has the epoch: a controller told on both channels, or on
        // neither, fails one of these checks.
        EXPECT_EQ(readyOnPeer(), controlAvailability ? std::vector<std::uint64_t>{epoch} : std::vector<std::uint64_t>{});
        EXPECT_EQ(readyOnSocket(), controlAvailability ? std::vector<std::uint64_t>{} : std::vector<std::uint64_t>{epoch});
        // The " (t+" closes the number: the prefix "epoch=1" alone would also match a line for
        // epoch 12.
        EXPECT_EQ(lines("controlReady signaled epoch=" + std::to_string(epoch) + " (t+"), 1u);
        EXPECT_TRUE(Probe::remoteHeldButtons(*session).empty());
        // The journal is kept across both cases, so the second one, which runs with false, finds
        // its own record and the first one's.
        EXPECT_EQ(journalRecords({{"stage", "host.controlReady"}}), controlAvailability ? 1u : 2u);
        EXPECT_EQ(events, (std::vector<MacRemoteSession::Event>{MacRemoteSession::Event::connected()}));
        run(session->finish("done", false, false));
        runTask.reset();
    }
}

// Trust missing when streaming starts, or lost while streaming: a controller that takes control
// availability is told under the new epoch; any other session ends.
TEST_F(MacRemoteSessionControlReadyTest, LostTrustSuspendsInputOrEndsTheSessionAndRegainedTrustAnnouncesANewEpoch) {
    const std::vector<std::pair<bool, bool>> cases{
        // untrusted at the start (else revoked later), control availability
        {true, true}, {true, false}, {false, true}, {false, false}};
    for (const auto& [untrustedAtStart, controlAvailability] : cases) {
        SCOPED_TRACE(::testing::Message() << untrustedAtStart << controlAvailability);
        events.clear();
        // Set before start(), so in the first two cases trust is already missing when streaming
        // begins.
        setTrusted(!untrustedAtStart);
        start(claim(controlAvailability));
        const auto before = inputEpoch();
        emit(Kind::connected());
        if (!untrustedAtStart) {
            // Trust was there at the start, so one announcement went out, on whichever channel
            // this claim uses.
            ASSERT_EQ(readyOnPeer().size() + readyOnSocket().size(), 1u);
            setTrusted(false);
            // 999 ms shows nothing yet; the next millisecond completes the second and brings the
            // review that notices the loss.
            clock.advance(999ms);
            EXPECT_FALSE(Control::suspended(*session));  // the monitor reviews once a second
            clock.advance(1ms);
        }
        EXPECT_TRUE(Control::suspended(*session));
        if (!controlAvailability) {
            EXPECT_TRUE(session->stopped());
            EXPECT_EQ(endCode(), "accessibility_revoked");
            EXPECT_EQ(room->closeReasons(), (std::vector<std::string>{"accessibility_revoked"}));  // the controller is told
            runTask.reset();
            // This session ended by itself, so there is no suspension to lift and no finish() to
            // call.
            continue;
        }
        const auto suspendedEpoch = inputEpoch();
        // Suspension must move the epoch on, so that input stamped with the old one is stale.
        EXPECT_GT(suspendedEpoch, before);
        ASSERT_EQ(unavailable().size(), 1u);
        EXPECT_EQ(unavailable()[0], (RemoteHostMessage::ControlUnavailable{suspendedEpoch, "accessibility_revoked"}));
        EXPECT_EQ(lines("input suspended: accessibility revoked epoch=" + std::to_string(suspendedEpoch)), 1u);
        // Suspending announces no readiness: none if trust was missing from the start, otherwise
        // just the one from the connection.
        EXPECT_EQ(readyOnPeer().size(), untrustedAtStart ? 0u : 1u);
        EXPECT_FALSE(session->stopped());

        setTrusted(true);
        clock.advance(1s);
        const auto restored = inputEpoch();
        EXPECT_GT(restored, suspendedEpoch);
        EXPECT_FALSE(Control::suspended(*session));
        EXPECT_EQ(lines("input permission restored epoch=" + std::to_string(restored)), 1u);
        ASSERT_FALSE(readyOnPeer().empty());
        // The announcement must carry the epoch made by the restoration, since both earlier ones
        // are out of date.
        EXPECT_EQ(readyOnPeer().back(), restored);
        clock.advance(3s);  // the state follows the trust: nothing more is sent
        // Starting untrusted gives the withdrawal and the new announcement, two messages; starting
        // trusted has the first announcement as well, three.
        EXPECT_EQ(peer->hostMessages().size(), untrustedAtStart ? 2u : 3u);
        run(session->finish("done", false, false));
        runTask.reset();
    }
}

TEST_F(MacRemoteSessionControlReadyTest, ATrustChangeDuringAnOutageSendsNothingUntilTheReconnection) {
    start(claim(true));
    emit(Kind::connected());
    // The baseline during the outage: each change of trust below must move the state but leave
    // this count alone.
    const auto sent = peer->hostMessages().size();
    emit(Kind::disconnected());
    setTrusted(false);
    clock.advance(1s);
    EXPECT_TRUE(Control::suspended(*session));
    EXPECT_EQ(peer->hostMessages().size(), sent);
    setTrusted(true);
    clock.advance(1s);
    EXPECT_FALSE(Control::suspended(*session));
    EXPECT_EQ(peer->hostMessages().size(), sent);
    // Leaves input suspended when the connection returns, so the reconnection has to report
    // unavailable and not ready.
    setTrusted(false);
    clock.advance(1s);
    EXPECT_EQ(peer->hostMessages().size(), sent);

    emit(Kind::reconnected());
    ASSERT_EQ(unavailable().size(), 1u);
    // Trust changed three times during the outage, but only the state at its end is reported,
    // under the epoch now in force.
    EXPECT_EQ(unavailable()[0].inputEpoch, inputEpoch());
    EXPECT_EQ(readyOnPeer().size(), 1u);  // only the one of the first connection

    // The reconnection armed its retries; a change of trust calls them off and announces itself.
    const auto& retries = Probe::controlReadyRetryScheduler(*session);
    // The pair is outage and attempt, as in the retry test below: outage 1, attempt 0. It has to
    // be armed here for the disarming further down to mean anything.
    ASSERT_EQ(run(retries->armedToken()).value(), (HostRecoveryWatchdogToken{1, 0}));
    setTrusted(true);
    // Reviews directly instead of advancing the clock by a second, which would also pass the retry
    // times of 0.15 s and 0.65 s.
    ASSERT_TRUE(run(Control::refresh(session)).succeeded());
    EXPECT_EQ(run(retries->armedToken()).value(), std::nullopt);
    // Two announcements in all: the first connection's and the one for the restored trust.
    EXPECT_EQ(readyOnPeer(), (std::vector<std::uint64_t>{readyOnPeer().front(), inputEpoch()}));
    // One second passes both retry times, so a retry that had not been called off would add a
    // third announcement.
    clock.advance(1s);
    EXPECT_EQ(readyOnPeer().size(), 2u);
}

// A retry armed for outage 3, attempt 1 at the current epoch goes out 0.15 s and 0.65 s after arming,
// and not at all once a newer outage, attempt or epoch owns the state.
TEST_F(MacRemoteSessionControlReadyTest, ARetriedAnnouncementGoesOutOnlyForTheOutageAttemptAndEpochItWasArmedFor) {
    enum class Change { none, outage, attempt, epoch };
    const std::vector<std::tuple<Change, bool, std::size_t>> cases{
        // what changed after arming, control availability, retries sent
        {Change::none, false, 2},    {Change::none, true, 2},    {Change::outage, false, 0}, {Change::outage, true, 0},
        {Change::attempt, false, 0}, {Change::attempt, true, 0}, {Change::epoch, false, 0},  {Change::epoch, true, 0}};
    for (const auto& [change, availability, retries] : cases) {
        const bool controlAvailability = availability;  // a variable, which a lambda can capture
        SCOPED_TRACE(::testing::Message() << static_cast<int>(change) << controlAvailability);
        start(claim(controlAvailability));
        emit(Kind::connected());
        // Looks only at the channel this claim uses, so the same counts hold for both kinds of
        // controller.
        const auto announced = [&] { return controlAvailability ? readyOnPeer() : readyOnSocket(); };
        ASSERT_EQ(announced().size(), 1u);
        // Puts the session in outage 3, attempt 1, the pair armed below, so that with no further
        // change the retry still matches.
        Probe::setOutage(*session, false, 3, 1, false);
        const auto epoch = inputEpoch();
        ASSERT_TRUE(run(Probe::controlReadyRetryScheduler(*session)->arm({3, 1}, epoch)).succeeded());
        if (change == Change::outage) Probe::setOutage(*session, false, 4, 1, false);
        if (change == Change::attempt) Probe::setOutage(*session, false, 3, 2, false);
        if (change == Change::epoch) {
            // The epoch moves on at the coordinator alone.
            const auto& coordinator = Probe::coordinator(*session);
            // Suspending and resuming each move the epoch, so permission ends as it began while
            // the armed epoch is out of date. This isolates the epoch check from the permission.
            ASSERT_TRUE(run(coordinator->suspendInputPermission(Probe::generation(*session))).succeeded());
            ASSERT_TRUE(run(coordinator->resumeInputPermission(Probe::generation(*session))).succeeded());
        }
        // The steps add up to the two retry times: 149 + 1 = 150 ms, then 499 + 1 more = 650 ms.
        // Checking a millisecond before each shows that neither goes out early.
        clock.advance(149ms);
        EXPECT_EQ(announced().size(), 1u);
        clock.advance(1ms);
        EXPECT_EQ(announced().size(), retries > 0 ? 2u : 1u);
        clock.advance(499ms);
        EXPECT_EQ(announced().size(), retries > 0 ? 2u : 1u);
        clock.advance(1ms);
        EXPECT_EQ(announced().size(), 1u + retries);
        if (retries > 0) {
            // A retry repeats the epoch it was armed for and does not make a new one.
            EXPECT_EQ(announced().back(), epoch);
        }
        clock.advance(2s);
        // Two seconds later there is still nothing more, so the schedule ends after its second
        // retry.
        EXPECT_EQ(announced().size(), 1u + retries);
        EXPECT_FALSE(session->stopped());  // a retry that cannot go out ends nothing
        run(session->finish("done", false, false));
        runTask.reset();
    }
}

TEST_F(MacRemoteSessionControlReadyTest, AnIgnoredSignallingAnnouncementEndsTheSessionAsTransportClosed) {
    start(claim(false));
    // This claim announces on the signalling socket, so without one the announcement cannot go out
    // when the peer connects.
    Probe::setSocket(*session, nullptr);  // the signalling socket is gone; the send is deferred
    emit(Kind::connected());
    EXPECT_TRUE(session->stopped());
    EXPECT_EQ(endCode(), "remote_transport_closed");
    // The send was put off and not made, and there is no signaled line: a deferred announcement
    // must not pass for a delivered one.
    EXPECT_EQ(lines("deferring signaling send"), 1u);
    EXPECT_EQ(lines("controlReady signaled"), 0u);
    // run() still waits on its read of the room, which the test keeps open; the read has to fail
    // before the task can complete.
    room->failReads(std::make_exception_ptr(core::URLError(core::URLErrorCode::cancelled)));  // as its retirement would
    clock.runUntilIdle();
    EXPECT_TRUE(runTask->done());
}

TEST_F(MacRemoteSessionControlReadyTest, AdaptiveInputSendsTheCursorStateFirstAndFailsWithoutOne) {
    auto adaptive = claim(true);
    adaptive.supportsAdaptiveInput = true;
    start(adaptive);
    // Before streaming no display is driven, so there is no cursor state to send.
    auto early = run(Control::announce(session));
    ASSERT_TRUE(early.done());
    // Without a cursor state the announcement fails with this code instead of going out alone, so
    // no control-ready is seen on the peer.
    EXPECT_EQ(MacRemoteFailureDiagnostics::publicCode(early.error()), "remote_transport_adapter_unavailable");
    EXPECT_TRUE(readyOnPeer().empty());

    emit(Kind::connected());
    ASSERT_EQ(peer->reliableCursorStates().size(), 1u);
    EXPECT_EQ(readyOnPeer(), (std::vector<std::uint64_t>{inputEpoch()}));

    // The epoch moves while the cursor state is on its way: that control-ready must not follow it.
    std::optional<lumorra::testing::TestTask<std::optional<std::uint64_t>>> move;
    peer->onReliableCursorState([&] {
        // Starts the suspension from inside the cursor send, so the epoch changes between the two
        // messages of one announcement.
        move.emplace(runtime.workers(), Probe::coordinator(*session)->suspendInputPermission(Probe::generation(*session)));
    });
    auto late = run(Control::announce(session));
    // The hook refers to the local variable move, so it is removed before later sends could call
    // it.
    peer->onReliableCursorState({});
    // Ends as cancelled and not as a failure: the epoch it was announcing has been replaced.
    EXPECT_TRUE(late.cancelled());
    ASSERT_TRUE(move && move->succeeded());
    // The second cursor state did go out; only the control-ready meant to follow it was held back,
    // so that count stays at one.
    EXPECT_EQ(peer->reliableCursorStates().size(), 2u);
    EXPECT_EQ(readyOnPeer().size(), 1u);
}

TEST_F(MacRemoteSessionControlReadyTest, TwoReviewsMeetingAtASuspensionPointSuspendOnceAndMoveTheEpochOnce) {
    start(claim(true));
    emit(Kind::connected());
    const auto before = inputEpoch();
    setTrusted(false);
    // On the session's strand in this order: the first review suspends at its first wait, trust
    // returns, and the second review sees trust that disagrees with the suspension under way.
    auto regain = [this]() -> asio::awaitable<void> {
        setTrusted(true);
        co_return;
    };
    // All three are started before the clock runs, so they meet on the strand. Waiting for each in
    // turn would let the first review finish and the overlap would never occur.
    lumorra::testing::TestTask<void> first(runtime.workers(), Control::refresh(session));
    lumorra::testing::TestTask<void> between(runtime.workers(), core::call(session->strand(), regain));
    lumorra::testing::TestTask<void> second(runtime.workers(), Control::refresh(session));
    clock.runUntilIdle();
    ASSERT_TRUE(first.succeeded());
    ASSERT_TRUE(between.succeeded());
    ASSERT_TRUE(second.succeeded());
    // One step, from before to before + 1: the second review neither suspends again nor restores
    // while the first is still under way.
    EXPECT_EQ(inputEpoch(), before + 1);
    EXPECT_EQ(lines("input suspended: accessibility revoked"), 1u);
    EXPECT_EQ(lines("input permission restored"), 0u);
    EXPECT_EQ(unavailable().size(), 1u);
    // This is still the announcement of the connection; the returned trust has not been announced
    // yet.
    EXPECT_EQ(readyOnPeer().size(), 1u);

    clock.advance(1s);  // the next review follows the trust
    // The monitor's next review finds trust present and input suspended, restores it, and takes
    // the epoch from before + 1 to before + 2.
    EXPECT_EQ(inputEpoch(), before + 2);
    EXPECT_EQ(readyOnPeer().back(), before + 2);
}

}  // namespace
}  // namespace lumorra::host
