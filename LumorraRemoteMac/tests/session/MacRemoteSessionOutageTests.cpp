#include "tests/session/MacRemoteSessionFixture.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraRemoteMac/session/HostSessionCoordinator.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferCapability.h"
#include "LumorraRemoteProtocol/nat/RemoteDirectRetryPolicy.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"

namespace lumorra::host {

// Recovery attempts run one at a time in the retry task, so no event arms a newer attempt while a
// refresh still waits; this probe arms two to show the older refresh stands down.
struct MacRemoteSessionOutageProbe {
    static core::asio::awaitable<void> arm(std::shared_ptr<MacRemoteSession> s) {
        return core::call(s->strand(), [s]() { return s->armRecoveryAndRefreshCredentials(); });
    }
};

namespace {

using namespace std::chrono_literals;
using namespace sessiontest;
using Probe = MacRemoteSessionProbe;
using Outage = MacRemoteSessionOutageProbe;
using Kind = RemoteTransportEvent::Kind;
using protocol::RemoteSignalMessage;

protocol::RemoteICEServer turnExpiringAt(std::int64_t at) {
    return {{"turn:turn.example.test:3478"}, std::to_string(at) + ":host", "secret"};
}

class MacRemoteSessionOutageTest : public MacRemoteSessionTest {
protected:
    void SetUp() override {
        showOneDisplay();
        // The refresh double: each call waits its scripted time on the manual clock (0 once the script
        // runs out), then answers with `refreshAnswer` or throws `refreshFailure`.
        refreshCredentials = [this]() -> asio::awaitable<HostSessionSignalCredentials> {
            refreshStarts.push_back(clock.uptime());
            core::Duration wait = 0s;
            if (!refreshWaits.empty()) {
                wait = refreshWaits.front();
                refreshWaits.erase(refreshWaits.begin());
            }
            if (wait > 0s) co_await core::sleep(clock, wait);
            if (refreshFailure) std::rethrow_exception(refreshFailure);
            co_return refreshAnswer;
        };
    }
    void TearDown() override {
        if (session) run(session->finish("done", false, false));
    }
    // The claim's TURN credentials last `turnLeft` seconds from now; none leaves their expiry unknown.
    HostClaimedSession claim() {
        auto claim = claimWith(scopes);
        claim.signalTokenExpiresAt = wallSeconds() * 1000 + 3'600'000;
        if (turnLeft) claim.iceServers = {turnExpiringAt(wallSeconds() + *turnLeft)};
        return claim;
    }
    std::int64_t wallSeconds() const {
        return std::chrono::duration_cast<std::chrono::seconds>(clock.wall().time_since_epoch()).count();
    }
    // Runs a session on the room's socket up to its reading of signals.
    void start(bool connect = true) {
        room = std::make_shared<FakeSocket>(clock);
        session = make(claim(), std::nullopt, nullptr, nullptr, room);
        runTask.emplace(runtime.workers(), session->run());
        clock.runUntilIdle();
        ASSERT_EQ(peer->connects().size(), 1u);
        if (connect) {
            emit(Kind::connected());
            ASSERT_TRUE(session->streamingStarted());
        }
    }
    void restart() {
        run(session->finish("done", false, false));
        runTask.reset();
        events.clear();
        start();
    }
    void emit(Kind kind) {
        peer->emit(RemoteTransportEvent(Probe::generation(*session), std::move(kind)));
        clock.runUntilIdle();
    }
    // The controller's restart request, as it arrives on the signalling socket.
    void askRestart(std::optional<std::string> reason) {
        const RemoteSignalMessage message{RemoteSignalMessage::RestartRequest{std::move(reason)}};
        room->deliver(protocol::RemoteSignalCodec::encode(message));
        clock.runUntilIdle();
    }
    // The outage and attempt of the recovery watchdog's running timer.
    std::optional<HostRecoveryWatchdogToken> armed() { return run(session->recoveryWatchdog()->armedToken()).value(); }
    std::size_t lines(std::string_view prefix) const {
        const auto all = diag->lines();
        return std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    }
    std::size_t reconnectingEvents() const {
        return std::count(events.begin(), events.end(), MacRemoteSession::Event::reconnecting());
    }
    std::uint64_t inputEpoch() { return run(Probe::coordinator(*session)->currentInputEpoch()).value(); }
    // The offers and candidates sent on the socket, in order.
    std::vector<RemoteSignalMessage> sentSignals() const {
        std::vector<RemoteSignalMessage> messages;
        for (const auto& bytes : room->sent) {
            auto message = protocol::RemoteSignalCodec::decode(bytes);
            if (std::holds_alternative<RemoteSignalMessage::Description>(message.value) ||
                std::holds_alternative<RemoteSignalMessage::Candidate>(message.value)) {
                messages.push_back(std::move(message));
            }
        }
        return messages;
    }
    std::size_t refreshRecords(const std::string& result) const {
        return journalRecords({{"iceCredentialRefreshResult", result}});
    }

    std::shared_ptr<FakeSocket> room;
    std::shared_ptr<MacRemoteSession> session;
    std::optional<lumorra::testing::TestTask<void>> runTask;
    std::vector<core::UptimePoint> refreshStarts;
    std::vector<core::Duration> refreshWaits;
    std::exception_ptr refreshFailure;
    HostSessionSignalCredentials refreshAnswer;
    std::vector<std::string> scopes{"view", "input"};
    std::optional<std::int64_t> turnLeft = 3600;
};

TEST_F(MacRemoteSessionOutageTest, AnOutageOpensOnceAndTellsTheCoordinatorOnlyAfterStreamingStarted) {
    // Before streaming: the coordinator is left alone, the runtime still hears of it.
    start(false);
    const auto idleEpoch = inputEpoch();
    emit(Kind::disconnected());
    EXPECT_EQ(inputEpoch(), idleEpoch);
    EXPECT_EQ(reconnectingEvents(), 1u);
    EXPECT_EQ(lines("session presentation reconnecting"), 1u);
    emit(Kind::recoveryRequired());
    EXPECT_EQ(armed(), (HostRecoveryWatchdogToken{1, 1}));

    restart();
    const auto streamingEpoch = inputEpoch();
    emit(Kind::disconnected());
    EXPECT_EQ(run(Probe::coordinator(*session)->state()).value(), protocol::RemoteSessionState::reconnecting());
    EXPECT_EQ(inputEpoch(), streamingEpoch + 1);
    emit(Kind::recoveryRequired());
    ASSERT_EQ(armed(), (HostRecoveryWatchdogToken{1, 1}));

    // A second loss during the outage changes nothing.
    emit(Kind::disconnected());
    emit(Kind::recoveryRequired());
    EXPECT_EQ(armed(), (HostRecoveryWatchdogToken{1, 1})) << "the next attempt waits its turn in the table";
    clock.advance(1s);
    EXPECT_EQ(armed(), (HostRecoveryWatchdogToken{1, 2})) << "the outage and its attempts go on";
    EXPECT_EQ(inputEpoch(), streamingEpoch + 1);
    EXPECT_EQ(reconnectingEvents(), 1u);
    EXPECT_FALSE(session->stopped());
}

TEST_F(MacRemoteSessionOutageTest, RetriesFollowTheDelayTableAndCollapseIntoOnePendingRequest) {
    turnLeft.reset();  // every attempt refreshes; the refresh double answers at once after the first
    start();
    peer->scriptDirectTransportReady(true);  // the lease stays out of this
    // Two outage events at once: one retry at 0 s, the second waits for it as a pending request.
    refreshWaits = {500ms};
    peer->emit(RemoteTransportEvent(Probe::generation(*session), Kind::recoveryRequired()));
    peer->emit(RemoteTransportEvent(Probe::generation(*session), Kind::recoveryRequired()));
    clock.runUntilIdle();
    ASSERT_EQ(refreshStarts.size(), 1u);
    EXPECT_EQ(armed(), (HostRecoveryWatchdogToken{1, 1})) << "the second event met the first outage";
    EXPECT_EQ(reconnectingEvents(), 1u);
    const auto first = refreshStarts[0];
    EXPECT_TRUE(peer->directRetries().empty());
    clock.advance(500ms);
    EXPECT_EQ(peer->directRetries().size(), 1u);
    clock.advance(999ms);
    EXPECT_EQ(refreshStarts.size(), 1u);
    EXPECT_EQ(peer->directRetries().size(), 1u);
    clock.advance(1ms);
    ASSERT_EQ(refreshStarts.size(), 2u) << "the pending request ran";
    EXPECT_EQ(refreshStarts[1] - first, 1500ms);  // 1 s from the moment the first finished
    EXPECT_EQ(peer->directRetries().size(), 2u);
    EXPECT_EQ(lines("direct retry outcome=restarted"), 2u);

    // The table goes on from where this outage left it, each wait from its request.
    std::size_t retries = peer->directRetries().size();
    for (const auto delay : {2s, 4s, 8s, 15s, 15s}) {
        SCOPED_TRACE(delay.count());
        emit(Kind::recoveryRequired());
        clock.advance(delay - 1ms);
        EXPECT_EQ(peer->directRetries().size(), retries);
        clock.advance(1ms);
        EXPECT_EQ(peer->directRetries().size(), ++retries);
    }

    // A reconnect while the retry sleeps: nothing runs, and the next outage starts the table at 0 s.
    emit(Kind::recoveryRequired());
    clock.advance(5s);
    emit(Kind::reconnected());
    EXPECT_EQ(reconnectingEvents(), 1u);
    clock.advance(20s);
    EXPECT_EQ(peer->directRetries().size(), retries);
    emit(Kind::recoveryRequired());
    EXPECT_EQ(reconnectingEvents(), 2u);
    EXPECT_EQ(peer->directRetries().size(), retries + 1);
    EXPECT_EQ(armed(), (HostRecoveryWatchdogToken{2, 1}));
}

TEST_F(MacRemoteSessionOutageTest, AnAttemptThatTimesOutRunsTheNextRetryUntilAReconnect) {
    start();
    peer->scriptDirectTransportReady(true);  // the lease stays out of this
    emit(Kind::recoveryRequired());
    ASSERT_EQ(peer->directRetries().size(), 1u);
    clock.advance(30s - 1ms);  // an attempt has 30 s
    EXPECT_EQ(peer->directRetries().size(), 1u);
    clock.advance(1ms);
    clock.advance(1s);  // the table's second delay
    EXPECT_EQ(peer->directRetries().size(), 2u);
    EXPECT_EQ(armed(), (HostRecoveryWatchdogToken{1, 2}));

    emit(Kind::reconnected());
    clock.advance(60s);
    EXPECT_EQ(peer->directRetries().size(), 2u) << "the reconnect called off the attempt's timeout";
}

// A time-out runs the next retry only for the outage and attempt under way, and not once the outage
// or the session has ended. The session's own watchdog fires each token, as a late or a foreign timer would.
TEST_F(MacRemoteSessionOutageTest, ATimeOutOfAnotherOutageOrAttemptRunsNoRetry) {
    start();
    peer->scriptDirectTransportReady(true);
    emit(Kind::recoveryRequired());
    ASSERT_EQ(peer->directRetries().size(), 1u);
    ASSERT_EQ(armed(), (HostRecoveryWatchdogToken{1, 1}));
    const auto fire = [this](HostRecoveryWatchdogToken token) {
        ASSERT_TRUE(run(session->recoveryWatchdog()->arm(token, 1s)).succeeded());
        clock.advance(1s);
        clock.advance(5s);  // past the table's next delay
    };
    for (const HostRecoveryWatchdogToken token :
         {HostRecoveryWatchdogToken{0, 1}, HostRecoveryWatchdogToken{2, 1}, HostRecoveryWatchdogToken{1, 0},
          HostRecoveryWatchdogToken{1, 2}}) {
        SCOPED_TRACE(::testing::Message() << token.outage << "/" << token.attempt);
        fire(token);
        EXPECT_EQ(peer->directRetries().size(), 1u);
    }
    fire({1, 1});
    EXPECT_EQ(peer->directRetries().size(), 2u) << "the current attempt's time-out runs the next retry";

    emit(Kind::reconnected());
    fire({1, 2});
    EXPECT_EQ(peer->directRetries().size(), 2u) << "the outage has ended";

    emit(Kind::recoveryRequired());
    ASSERT_EQ(peer->directRetries().size(), 3u);
    const auto token = armed();
    ASSERT_TRUE(token);
    run(session->finish("done", false, false));
    fire(*token);
    EXPECT_EQ(peer->directRetries().size(), 3u) << "the session has ended";
}

TEST_F(MacRemoteSessionOutageTest, AFileOnlyConnectionEndsTheOutageAndItsWaitingRetry) {
    scopes = {std::string(protocol::RemoteFileTransferCapability::scope)};
    start(false);
    emit(Kind::recoveryRequired());
    ASSERT_EQ(peer->directRetries().size(), 1u);
    emit(Kind::recoveryRequired());  // the next waits 1 s
    emit(Kind::connected());
    clock.advance(5s);
    EXPECT_EQ(peer->directRetries().size(), 1u);
    EXPECT_FALSE(session->stopped());
    emit(Kind::recoveryRequired());
    EXPECT_EQ(peer->directRetries().size(), 2u) << "a new outage starts the table at 0 s";
    EXPECT_EQ(armed(), (HostRecoveryWatchdogToken{2, 1}));
}

TEST_F(MacRemoteSessionOutageTest, CredentialsAreRefreshedOnlyCloseToTheirExpiryAndAppliedWhileTheAttemptHolds) {
    const struct {
        std::optional<std::int64_t> left;
        bool refreshed;
    } cases[] = {{60, false}, {61, false}, {59, true}, {std::nullopt, true}, {-5, true}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.left ? std::to_string(*row.left) : "unknown");
        turnLeft = row.left;
        if (session) {
            restart();
        } else {
            start();
        }
        refreshStarts.clear();
        const auto updates = peer->iceServerUpdates().size();
        refreshAnswer.iceServers = {turnExpiringAt(wallSeconds() + 7200)};
        emit(Kind::recoveryRequired());
        EXPECT_EQ(refreshStarts.size(), row.refreshed ? 1u : 0u);
        EXPECT_EQ(peer->iceServerUpdates().size(), updates + (row.refreshed ? 1 : 0));
        if (row.refreshed) {
            EXPECT_EQ(peer->iceServerUpdates().back(), refreshAnswer.iceServers);
        }
        EXPECT_EQ(peer->directRetries().size(), 1u) << "the retry follows the attempt";

        if (!row.refreshed) continue;
        // The next attempt finds the credentials it was given still valid.
        emit(Kind::recoveryRequired());
        clock.advance(1s);
        EXPECT_EQ(armed(), (HostRecoveryWatchdogToken{1, 2}));
        EXPECT_EQ(refreshStarts.size(), 1u);
    }
    EXPECT_EQ(refreshRecords("stillValid"), 2u + 3u);
    EXPECT_EQ(journalRecords({{"iceCredentialRefreshResult", "applied"}, {"iceCredentialRefreshMs", "0"}}), 3u);

    // A refresh that ends after a newer attempt was armed applies nothing.
    turnLeft.reset();
    restart();
    emit(Kind::disconnected());
    const auto updates = peer->iceServerUpdates().size();
    refreshWaits = {1s, 0s};
    auto late = run(Outage::arm(session));
    auto newer = run(Outage::arm(session));
    EXPECT_TRUE(newer.succeeded());
    clock.advance(1s);
    ASSERT_TRUE(late.done());
    EXPECT_TRUE(core::isCancellation(late.error()));
    EXPECT_EQ(peer->iceServerUpdates().size(), updates + 1);
    EXPECT_EQ(journalRecords({{"iceCredentialRefreshResult", "cancelled"}, {"iceCredentialRefreshMs", "1000"}}), 1u);
}

TEST_F(MacRemoteSessionOutageTest, AFailedRefreshKeepsTheCurrentServersUnlessTheControlPlaneRefusesTheSession) {
    turnLeft.reset();
    start();

    // Slower than its limit: abandoned at 2 s, the recovery goes on with the old servers.
    refreshWaits = {3s};
    emit(Kind::recoveryRequired());
    clock.advance(1999ms);
    EXPECT_EQ(refreshRecords("timedOut"), 0u);
    EXPECT_TRUE(peer->directRetries().empty());
    clock.advance(1ms);
    EXPECT_EQ(journalRecords({{"iceCredentialRefreshResult", "timedOut"}, {"iceCredentialRefreshMs", "2000"}}), 1u);
    EXPECT_EQ(lines("ice credential refresh timedOut; retaining current configuration"), 1u);
    EXPECT_EQ(peer->directRetries().size(), 1u);

    refreshFailure = std::make_exception_ptr(HostControlPlaneError::unavailable());
    emit(Kind::recoveryRequired());
    clock.advance(1s);
    EXPECT_EQ(refreshRecords("unavailable"), 1u);
    EXPECT_EQ(peer->directRetries().size(), 2u);
    EXPECT_TRUE(peer->iceServerUpdates().empty());
    ASSERT_EQ(refreshStarts.size(), 2u);

    // A revoked host: the retry that armed the attempt ends the session with that code, telling the peer.
    refreshFailure = std::make_exception_ptr(HostControlPlaneError::credentialRevoked());
    emit(Kind::recoveryRequired());
    clock.advance(2s);
    EXPECT_EQ(refreshStarts.size(), 3u) << "the expiry is still unknown";
    EXPECT_EQ(refreshRecords("rejected"), 1u);
    EXPECT_TRUE(session->stopped());
    EXPECT_EQ(session->finishCode(), "remote_host_revoked");
    EXPECT_EQ(room->closeReasons(), (std::vector<std::string>{"remote_host_revoked"}));
    EXPECT_EQ(peer->directRetries().size(), 2u);
}

TEST_F(MacRemoteSessionOutageTest, RestartRequestsAreHandledAtMostOnceInTwoSeconds) {
    for (const auto gap : {1s, 2s}) {
        SCOPED_TRACE(gap.count());
        events.clear();
        start();
        peer->scriptDirectTransportReady(false);
        askRestart(std::nullopt);
        EXPECT_EQ(reconnectingEvents(), 1u);
        EXPECT_EQ(peer->directRetries(), std::vector<bool>{false});
        clock.advance(gap);
        askRestart(std::nullopt);
        clock.advance(10s);
        EXPECT_EQ(peer->directRetries().size(), gap == 2s ? 2u : 1u);
        EXPECT_EQ(reconnectingEvents(), 1u);
        run(session->finish("done", false, false));
        runTask.reset();
    }
}

TEST_F(MacRemoteSessionOutageTest, ARestartRequestForAnotherOfferReSendsTheUnansweredOneWithoutAnOutage) {
    start(false);
    const protocol::RemoteSessionDescription offer{protocol::RemoteSDPType::offer(), "v=0\r\n"};
    const protocol::RemoteICECandidate candidate{"candidate:1 1 udp 2122260223 192.0.2.2 50000 typ host", "0", 0};
    peer->emit(RemoteTransportEvent(Probe::generation(*session), Kind::localDescription(), std::nullopt, offer));
    peer->emit(RemoteTransportEvent(Probe::generation(*session), Kind::localCandidate(), std::nullopt, std::nullopt,
                                    candidate));
    clock.runUntilIdle();
    ASSERT_EQ(sentSignals().size(), 2u);
    const std::string otherOffer = "ice_failed:0000000000000000";
    ASSERT_NE(otherOffer, protocol::RemoteDirectRetryPolicy::failureReason(offer));

    peer->setAwaitingAnswer(true);
    askRestart(otherOffer);
    const auto sent = sentSignals();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(std::get<RemoteSignalMessage::Description>(sent[2].value).description, offer);
    EXPECT_EQ(std::get<RemoteSignalMessage::Candidate>(sent[3].value).candidate, candidate);
    EXPECT_EQ(lines("controller restart request: re-sending the unanswered offer"), 1u);
    EXPECT_EQ(reconnectingEvents(), 0u);

    // Once answered the same request does nothing at all.
    peer->setAwaitingAnswer(false);
    askRestart(otherOffer);
    clock.advance(5s);
    EXPECT_EQ(sentSignals().size(), 4u);
    EXPECT_EQ(reconnectingEvents(), 0u);
    EXPECT_TRUE(peer->directRetries().empty());
}

TEST_F(MacRemoteSessionOutageTest, ABareIceFailureWhileNotReadyOpensAnOutageAndRetriesAsReported) {
    start(false);
    askRestart("ice_failed");
    EXPECT_EQ(reconnectingEvents(), 1u);
    EXPECT_EQ(peer->directRetries(), std::vector<bool>{true});  // the reported failure reached the retry

    // The same reason while the transport is ready only counts when it names the offer.
    restart();
    askRestart("ice_failed");
    clock.advance(5s);
    EXPECT_EQ(reconnectingEvents(), 0u);
    EXPECT_TRUE(peer->directRetries().empty());
}

TEST_F(MacRemoteSessionOutageTest, APeerWithoutAReadyTransportForSixtySecondsEndsTheSession) {
    // Never ready from the run's start.
    start(false);
    clock.advance(59s);
    EXPECT_FALSE(session->stopped());
    clock.advance(1s);
    EXPECT_TRUE(session->stopped());
    EXPECT_EQ(session->finishCode(), "peer_unreachable_timeout");
    EXPECT_EQ(room->closeReasons(), (std::vector<std::string>{"peer_unreachable_timeout"}));
    EXPECT_EQ(journalRecords({{"terminalReason", "peer_unreachable_timeout"}}), 1u);
    runTask.reset();

    // Ready at 59 s, dropped again: a fresh 60 s from the first sample that finds it gone.
    events.clear();
    start(false);
    clock.advance(58500ms);
    peer->scriptDirectTransportReady(true);
    clock.advance(1s);
    peer->scriptDirectTransportReady(false);
    clock.advance(60s);  // the sample at 60 s began the new window
    EXPECT_FALSE(session->stopped());
    clock.advance(500ms);
    EXPECT_EQ(session->finishCode(), "peer_unreachable_timeout");
    runTask.reset();

    // A relayed transport is a ready one; a session that ended first is not finished again.
    events.clear();
    start(false);
    peer->emit(RemoteTransportEvent(Probe::generation(*session), Kind::connected(), protocol::RemoteTransportPath("relay")));
    clock.advance(120s);
    EXPECT_FALSE(session->stopped());
    emit(Kind::disconnected());
    clock.advance(30s);
    run(session->finish("done", true, false));
    clock.advance(120s);
    EXPECT_EQ(session->finishCode(), "done");
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const auto& e) { return std::holds_alternative<MacRemoteSession::Event::Closed>(e.value); }),
              1);
    EXPECT_EQ(journalRecords({{"terminalReason", "peer_unreachable_timeout"}}), 2u);  // the two above only
}

}  // namespace
}  // namespace lumorra::host
